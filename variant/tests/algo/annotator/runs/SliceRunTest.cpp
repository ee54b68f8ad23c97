// Runs of the test-only caller over the committed 30x slice. Pileup likelihoods: the
// coverage, strand and rank-sum values at the truth SNPs against the pysam script. Clip
// likelihoods: AN, AC and AF against `bcftools +fill-tags` on our output, and STR, RU and
// RPA of every call against a python reference (the shortest period of the inserted or
// deleted bases, its copies counted along ref.fa).
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "../SliceOracle.h"
#include "RunSupport.h"

namespace {

using annruns::Record;
using hxtest::shellQuote;

std::string data(const std::string& name) { return hxtest::dataPath("sim30/" + name); }

// The pileup of the whole slice, bgzipped and indexed.
std::string makePileup(const hxtest::TempDir& dir) {
    const std::string pileup = dir.file("pileup.vcf.gz");
    const hxtest::CommandResult made = annruns::sh(
        "bcftools mpileup -f " + shellQuote(data("ref.fa")) + " -a AD,DP -Oz -o " +
        shellQuote(pileup) + " " + shellQuote(data("SIM001.bam")) + " && tabix -p vcf " +
        shellQuote(pileup));
    EXPECT_EQ(made.status, 0) << made.err;
    return pileup;
}

TEST(SliceRun, PileupAnnotationsAtTruthSnpsMatchPysam) {
    hxtest::TempDir dir;
    const std::string pileup = makePileup(dir), out = dir.file("calls.vcf.gz");
    const hxtest::CommandResult run = annruns::runProbe(
        "-r " + data("ref.fa") + " -i " + data("SIM001.bam") + " -t 4", "--pileup " + pileup, out);
    ASSERT_EQ(run.status, 0) << run.err;
    std::map<int, Record> calls;
    for (const Record& r : annruns::readRecords(out)) calls[r.pos] = r;

    hxtest::writeFile(dir.file("oracle.py"), kSliceOracle);
    const hxtest::CommandResult oracle =
        annruns::sh("/usr/bin/python3 " + shellQuote(dir.file("oracle.py")) + " " +
                    shellQuote(data("SIM001.bam")) + " " + shellQuote(data("germline.truth.vcf.gz")));
    ASSERT_EQ(oracle.status, 0) << oracle.err;
    std::istringstream lines(oracle.out);
    int sites = 0;
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        int pos = 0;
        std::string ref, alt;
        std::vector<std::string> expected(9);
        fields >> pos >> ref >> alt;
        for (std::string& e : expected) fields >> e;
        // The script sorts reads into the truth's two alleles only.
        auto call = calls.find(pos + 1);
        if (call == calls.end() || call->second.ref != ref || call->second.alt != alt) continue;
        SCOPED_TRACE(line);
        // QD divides the caller's own QUAL: left to the unit tests.
        const char* keys[] = {"DP", "MQ", "MQ0", "QD", "FS", "SOR", "BaseQRankSum", "MQRankSum",
                              "ReadPosRankSum"};
        for (size_t k = 0; k < 9; ++k) {
            if (k == 3) continue;
            EXPECT_EQ(call->second.get(keys[k]), expected[k] == "NA" ? "<absent>" : expected[k])
                << keys[k];
        }
        ++sites;
    }
    EXPECT_GT(sites, 50);
}

// Per call: "pos RU RPA" of the reference, or "pos - -" for a call that gets none. For each
// ALT: nothing when it has the REF's length; else the unit is the shortest period of the
// longer allele's bases after the anchor, and each allele's copies are its own bases after
// the anchor matching the unit, then, when all match, the reference bases after the anchor
// with the allele's phase, less the copies the REF allele itself holds.
const char* const kRepeats = R"PY(
import sys, pysam
fasta = pysam.FastaFile(sys.argv[2])
for rec in pysam.VariantFile(sys.argv[1]):
    ref = rec.ref; after = fasta.fetch(rec.chrom, rec.start + 1, fasta.get_reference_length(rec.chrom))
    unit = None; rpa = []; none = False
    for alt in rec.alts:
        if len(alt) == len(ref): none = True; break
        seq = max(ref, alt, key=len)[1:]
        u = next((p for p in range(1, len(seq) // 2 + 1)
                  if len(seq) % p == 0 and all(seq[k] == seq[k + p] for k in range(len(seq) - p))), len(seq))
        unit = seq[:u]
        def copies(allele):
            own = 0
            while own < len(allele) - 1 and allele[1 + own] == unit[own % u]: own += 1
            more = 0
            if own == len(allele) - 1:
                phase = (len(allele) - 1) % u
                while more < len(after) and after[more] == unit[(phase + more) % u]: more += 1
            return own, own + more
        refOwn, refAll = copies(ref)
        f = refOwn // u
        refRepeats, altRepeats = refAll // u - f, copies(alt)[1] // u - f
        if refRepeats == 0 or altRepeats == 0: none = True; break
        rpa = ([refRepeats] if not rpa else [refRepeats] + rpa[1:]) + [altRepeats]
    print(rec.pos, '-' if none or unit is None else unit, '-' if none or unit is None else ','.join(map(str, rpa)))
)PY";

TEST(SliceRun, AlleleCountsAndTandemRepeatsMatchTheOracles) {
    hxtest::TempDir dir;
    const std::string pileup = makePileup(dir), out = dir.file("calls.vcf.gz");
    const hxtest::CommandResult run =
        annruns::runProbe("-r " + data("ref.fa") + " -i " + data("SIM001.bam") + " -t 4",
                          "--pileup " + pileup + " --likelihoods clip --annotation RPA,RU,STR", out);
    ASSERT_EQ(run.status, 0) << run.err;
    std::map<int, Record> calls;
    for (const Record& r : annruns::readRecords(out)) calls[r.pos] = r;
    ASSERT_GT(calls.size(), 80u);

    const hxtest::CommandResult filled = annruns::sh(
        "bcftools +fill-tags " + shellQuote(out) +
        " -- -t AN,AC,AF | bcftools query -f '%POS\\t%INFO/AN\\t%INFO/AC\\t%INFO/AF\\n'");
    ASSERT_EQ(filled.status, 0) << filled.err;
    size_t counted = 0;
    for (const std::vector<std::string>& f : hxtest::tabRows(filled.out)) {
        ASSERT_EQ(f.size(), 4u);
        const Record& r = calls.at(std::stoi(f[0]));
        SCOPED_TRACE(f[0]);
        EXPECT_EQ(r.get("AN"), f[1]);
        EXPECT_EQ(r.get("AC"), f[2]);
        annruns::expectPrintedValues(r.get("AF"), f[3]);
        ++counted;
    }
    EXPECT_EQ(counted, calls.size());

    hxtest::writeFile(dir.file("repeats.py"), kRepeats);
    const hxtest::CommandResult repeats =
        annruns::sh("/usr/bin/python3 " + shellQuote(dir.file("repeats.py")) + " " +
                    shellQuote(out) + " " + shellQuote(data("ref.fa")));
    ASSERT_EQ(repeats.status, 0) << repeats.err;
    std::istringstream rows(repeats.out);
    int withRepeat = 0;
    for (std::string row; std::getline(rows, row);) {
        std::istringstream fields(row);
        int pos = 0;
        std::string unit, rpa;
        fields >> pos >> unit >> rpa;
        const Record& r = calls.at(pos);
        SCOPED_TRACE(row + " " + r.ref + ">" + r.alt);
        if (unit == "-") {
            EXPECT_FALSE(r.has("RU") || r.has("RPA") || r.has("STR"));
            continue;
        }
        EXPECT_EQ(r.get("RU"), unit);
        EXPECT_EQ(r.get("RPA"), rpa);
        EXPECT_EQ(r.get("STR"), "");
        ++withRepeat;
    }
    EXPECT_GE(withRepeat, 5);
}

}  // namespace
