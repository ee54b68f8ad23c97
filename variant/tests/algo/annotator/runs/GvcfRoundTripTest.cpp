// The raw GVCF forms through files: the test-only caller (likelihoods from the reads clipped
// round each site of a `bcftools mpileup` pileup of the 30x slice) writes a GVCF whose
// calls carry RAW_MQ, SB, AS_SB_TABLE and the AS_RAW_ rank-sum histograms; GVCFtyper turns
// them back into final values without reads. One GVCF gives the values of the plain run;
// two (the slice's templates split in halves, each its own sample) give the values a python
// script computes from the sums of their raw fields with scipy.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "../SliceOracle.h"
#include "RunSupport.h"

namespace {

using annruns::Record;
using hxtest::shellQuote;

const char* const kAlleleSpecific =
    "AS_FS,AS_SOR,AS_MQRankSum,AS_BaseQRankSum,AS_ReadPosRankSum";

std::string data(const std::string& name) { return hxtest::dataPath("sim30/" + name); }

class GvcfRoundTrip : public testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new hxtest::TempDir();
        const hxtest::CommandResult r = annruns::sh(
            "bcftools mpileup -f " + shellQuote(data("ref.fa")) + " -a AD,DP -Oz -o " + shellQuote(pileup()) + " " + shellQuote(data("SIM001.bam")) +
            " && tabix -p vcf " + shellQuote(pileup()));
        ASSERT_EQ(r.status, 0) << r.err;
    }
    static void TearDownTestSuite() { delete dir_; }

    static std::string pileup() { return dir_->file("pileup.vcf.gz"); }

    // The caller in clip mode, plain or GVCF.
    static void call(const std::string& bam, bool gvcf, const std::string& out) {
        const hxtest::CommandResult r = annruns::runProbe(
            "-r " + data("ref.fa") + " -i " + bam + " -t 4",
            "--pileup " + pileup() + " --likelihoods clip --annotation " + kAlleleSpecific +
                (gvcf ? " --emit_mode gvcf" : ""),
            out);
        ASSERT_EQ(r.status, 0) << r.err;
    }

    // GVCFtyper of the real driver over the inputs.
    static void joint(const std::vector<std::string>& inputs, const std::string& out) {
        std::string command = shellQuote(hxtest::driverPath()) + " -r " +
                              shellQuote(data("ref.fa")) + " --algo GVCFtyper --annotation " +
                              kAlleleSpecific + " " + shellQuote(out);
        for (const std::string& in : inputs) command += " " + shellQuote(in);
        const hxtest::CommandResult r = annruns::sh(command);
        ASSERT_EQ(r.status, 0) << r.err;
    }

    static hxtest::TempDir* dir_;
};
hxtest::TempDir* GvcfRoundTrip::dir_ = nullptr;

bool isCall(const Record& r) { return r.alt != "<NON_REF>"; }

// REF and the real ALTs without the trailing bases all of them share (one kept), as the
// joint output writes them.
std::string alleleKey(const Record& r) {
    std::vector<std::string> alleles = {r.ref};
    for (const std::string& alt : annruns::splitOn(r.alt, ','))
        if (alt != "<NON_REF>") alleles.push_back(alt);
    for (;;) {
        bool shared = true;
        for (const std::string& a : alleles) shared &= a.size() > 1 && a.back() == alleles[0].back();
        if (!shared) break;
        for (std::string& a : alleles) a.pop_back();
    }
    std::string key;
    for (const std::string& a : alleles) key += (key.empty() ? "" : ",") + a;
    return key;
}

TEST_F(GvcfRoundTrip, OneGvcfGivesThePlainValues) {
    const std::string plain = dir_->file("plain.vcf.gz"), gvcf = dir_->file("one.g.vcf.gz"),
                      typed = dir_->file("one.typed.vcf.gz");
    call(data("SIM001.bam"), false, plain);
    call(data("SIM001.bam"), true, gvcf);
    joint({gvcf}, typed);

    // The GVCF's calls carry the raw forms and none of the final values. Calls of <NON_REF>
    // have no plain counterpart and are left out. A GVCF keeps the ALTs a plain run drops and
    // has <NON_REF> besides; reads showing those count as alternate reads in its site-level
    // strand table and rank sums, and as no allele's in the plain run. The site-level values
    // are therefore compared only where the GVCF lists no more alleles than the plain call and
    // no read went to <NON_REF> (its AS_SB_TABLE pair is 0,0).
    std::set<int> compareAt;
    std::map<int, size_t> siteLevelAt;  // position -> the GVCF's real ALTs
    for (const Record& r : annruns::readRecords(gvcf)) {
        if (!isCall(r)) continue;
        SCOPED_TRACE(r.pos);
        for (const char* key : {"RAW_MQ", "AS_SB_TABLE", "AS_RAW_MQRankSum",
                                "AS_RAW_BaseQRankSum", "AS_RAW_ReadPosRankSum"})
            EXPECT_TRUE(r.has(key)) << key;
        for (const char* key : {"MQ", "FS", "SOR", "AS_FS", "AS_SOR", "AS_MQRankSum"})
            EXPECT_FALSE(r.has(key)) << key;
        ASSERT_EQ(r.samples.size(), 1u);
        const std::map<std::string, std::string>& sample = r.samples[0];
        EXPECT_EQ(annruns::splitOn(sample.count("SB") ? sample.at("SB") : "", ',').size(), 4u);
        const std::string nonRef = std::to_string(annruns::splitOn(r.alt, ',').size());
        bool callsNonRef = false;
        for (const std::string& allele : annruns::splitOn(sample.at("GT"), '/'))
            callsNonRef |= allele == nonRef;
        if (callsNonRef) continue;
        compareAt.insert(r.pos);
        const std::vector<std::string> strands = annruns::splitOn(r.get("AS_SB_TABLE"), '|');
        if (strands.back() == "0,0") siteLevelAt[r.pos] = strands.size() - 2;
    }
    EXPECT_GE(compareAt.size(), 10u);

    std::map<int, Record> plainCalls;
    for (const Record& r : annruns::readRecords(plain)) plainCalls[r.pos] = r;
    int compared = 0, comparedSiteLevel = 0;
    for (const Record& r : annruns::readRecords(typed)) {
        if (!compareAt.count(r.pos)) continue;
        auto same = plainCalls.find(r.pos);
        ASSERT_TRUE(same != plainCalls.end() && alleleKey(same->second) == alleleKey(r)) << r.pos;
        SCOPED_TRACE(std::to_string(r.pos) + " " + r.ref + ">" + r.alt);
        // The site rank sums go through as values (the median of one input).
        for (const char* key : {"DP", "MQ", "AS_FS", "AS_SOR", "AS_MQRankSum",
                                "AS_BaseQRankSum", "AS_ReadPosRankSum"})
            EXPECT_EQ(r.get(key), same->second.get(key)) << key;
        auto siteLevel = siteLevelAt.find(r.pos);
        if (siteLevel != siteLevelAt.end() &&
            siteLevel->second == annruns::splitOn(same->second.alt, ',').size()) {
            ++comparedSiteLevel;
            for (const char* key : {"FS", "SOR", "MQRankSum", "BaseQRankSum", "ReadPosRankSum"})
                EXPECT_EQ(r.get(key), same->second.get(key)) << key;
        }
        for (const char* key : {"RAW_MQ", "AS_SB_TABLE", "AS_RAW_MQRankSum"})
            EXPECT_FALSE(r.has(key)) << key;
        ++compared;
    }
    EXPECT_EQ(compared, int(compareAt.size()));
    EXPECT_GE(comparedSiteLevel, 10);
}

// Sums of both inputs' raw fields at the calls where both inputs called the same alleles,
// and the final values from them: MQ over the summed depth, Fisher and odds ratio of the
// summed SB tables (samples of at least 3 reads for Fisher, of any for the odds ratio) and
// of the AS_SB_TABLE sums, rank sums of the merged histograms.
const std::string kSums = std::string(R"PY(
import gzip, itertools, math, sys
import numpy as np
from scipy.stats import fisher_exact, mannwhitneyu, norm

def records(path):
    out = {}
    for line in gzip.open(path, 'rt'):
        if line.startswith('#'): continue
        f = line.rstrip('\n').split('\t')
        info = dict((kv.split('=', 1) + [''])[:2] for kv in f[7].split(';')) if f[7] != '.' else {}
        samples = [dict(zip(f[8].split(':'), s.split(':'))) for s in f[9:]]
        out[int(f[1])] = (f[3], f[4].split(','), info, samples)
    return out

)PY") + kRankSumZ + R"PY(
def zn(alt, ref):
    v = z(alt, ref)
    return float('nan') if v is None else v

def fs(t): return max(0.0, -10 * np.log10(fisher_exact([t[:2], t[2:]])[1]))
def sor(t):
    t = np.array(t) + 1.0; r = t[1] * t[2] / (t[0] * t[3])
    return np.log((r + 1 / r) * min(t[0], t[1]) / max(t[0], t[1]) / (min(t[2], t[3]) / max(t[2], t[3])))
def trimmed(ref, alts):
    alleles = [ref] + [a for a in alts if a != '<NON_REF>']
    while all(len(a) > 1 and a[-1] == ref[-1] for a in alleles):
        alleles = [a[:-1] for a in alleles]; ref = alleles[0]
    return alleles

def ints(text): return [int(v) for v in text.replace('|', ',').split(',') if v != '']

a, b, joint = (records(p) for p in sys.argv[1:4])
for pos, (ref, alts, info, samples) in sorted(joint.items()):
    if pos not in a or pos not in b: continue
    inputs = (a[pos], b[pos])
    if any(r[1][-1] != '<NON_REF>' or trimmed(r[0], r[1]) != [ref] + alts for r in inputs): continue
    raws = ('RAW_MQ', 'AS_SB_TABLE', 'AS_RAW_MQRankSum', 'AS_RAW_BaseQRankSum', 'AS_RAW_ReadPosRankSum')
    if any(k not in r[2] for r in inputs for k in raws): continue
    dp = sum(int(r[2]['DP']) for r in inputs)
    print(pos, 'DP', dp)
    print(pos, 'MQ', repr(math.sqrt(sum(float(r[2]['RAW_MQ']) for r in inputs) / dp)))
    tables = [ints(r[3][0]['SB']) for r in inputs]
    print(pos, 'FS', repr(fs([sum(t[k] for t in tables if sum(t) >= 3) for k in range(4)])))
    print(pos, 'SOR', repr(sor([sum(t[k] for t in tables if sum(t) > 0) for k in range(4)])))
    sb = [sum(v) for v in zip(*(ints(r[2]['AS_SB_TABLE']) for r in inputs))]
    pairs = [[sb[0], sb[1], sb[2 * k], sb[2 * k + 1]] for k in range(1, len(alts) + 1)]
    print(pos, 'AS_FS', ','.join(repr(fs(t)) for t in pairs))
    print(pos, 'AS_SOR', ','.join(repr(sor(t)) for t in pairs))
    for test in ('MQRankSum', 'BaseQRankSum', 'ReadPosRankSum'):
        merged = [{} for _ in range(len(alts) + 1)]
        for r in inputs:
            for allele, field in enumerate(r[2]['AS_RAW_' + test].split('|')[:len(alts) + 1]):
                items = ints(field)
                for v, c in zip(items[::2], items[1::2]):
                    merged[allele][v] = merged[allele].get(v, 0) + c
        values = [[v for v, c in sorted(h.items()) for _ in range(c)] for h in merged]
        print(pos, 'AS_' + test, ','.join(repr(zn(values[k], values[0])) for k in range(1, len(alts) + 1)))
)PY";

TEST_F(GvcfRoundTrip, TwoGvcfsGiveTheValuesOfTheirSummedRawFields) {
    // Templates split by the parity of the name's last number, each half its own sample.
    std::vector<std::string> gvcfs;
    for (const char* half : {"A", "B"}) {
        const std::string bam = dir_->file(std::string(half) + ".bam");
        const std::string keep = half[0] == 'A' ? "0" : "1";
        const hxtest::CommandResult split = annruns::sh(
            "samtools view -h " + shellQuote(data("SIM001.bam")) +
            " | awk 'BEGIN { FS = OFS = \"\\t\" } /^@/ { if ($1 == \"@RG\") sub(/SM:SIM001/, \"SM:" +
            half + "\"); print; next } { n = split($1, f, \":\"); if (f[n] % 2 == " + keep +
            ") print }' | samtools view -b -o " + shellQuote(bam) + " - && samtools index " +
            shellQuote(bam));
        ASSERT_EQ(split.status, 0) << split.err;
        gvcfs.push_back(dir_->file(std::string(half) + ".g.vcf.gz"));
        call(bam, true, gvcfs.back());
    }
    const std::string typed = dir_->file("two.typed.vcf.gz");
    joint(gvcfs, typed);

    hxtest::writeFile(dir_->file("sums.py"), kSums);
    const hxtest::CommandResult sums =
        annruns::sh("/usr/bin/python3 " + shellQuote(dir_->file("sums.py")) + " " +
                    shellQuote(gvcfs[0]) + " " + shellQuote(gvcfs[1]) + " " + shellQuote(typed));
    ASSERT_EQ(sums.status, 0) << sums.err;

    std::map<int, Record> calls;
    for (const Record& r : annruns::readRecords(typed)) calls[r.pos] = r;
    std::istringstream rows(sums.out);
    std::map<int, int> keysPerSite;
    for (std::string row; std::getline(rows, row);) {
        std::istringstream fields(row);
        int pos = 0;
        std::string key, expected;
        fields >> pos >> key >> expected;
        SCOPED_TRACE(row);
        ASSERT_TRUE(calls.count(pos));
        const Record& r = calls.at(pos);
        if (key == "DP")
            EXPECT_EQ(r.get(key), expected);
        else
            annruns::expectPrintedValues(r.get(key), expected);
        ++keysPerSite[pos];
    }
    EXPECT_GE(keysPerSite.size(), 6u);
}

}  // namespace
