// Runs of the test-only caller over the committed 30x slice. Pileup likelihoods: the
// coverage, strand and rank-sum values at the truth SNPs against the pysam script. Clip
// likelihoods (SNP rows from base qualities): FS, SOR, SAC, the medians and the rank sums
// (clipping included) at the truth SNPs against a pysam script; AN, AC and AF against `bcftools +fill-tags` on our output, and STR, RU and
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

// Clip mode at each truth SNP whose pileup row offers exactly its ALT: a read with a match at
// the site supports REF or ALT when its base is that allele and the likelihood margin
// log10((1 - e) / (e / 3)), e = 10^(-max(q, 1) / 10), exceeds 0.2; deletions and other bases
// support none. From the supporting reads (MAPQ 0 and 255 left out of all but the tables):
// the strand table's FS, SOR and SAC; the medians (rounded up) of fragment lengths per
// allele, of the ALT's base and mapping qualities; the rank sums of base quality and read
// position inside the narrowed span, of mapping quality, and of the read bases outside the
// window clip (the aligned part within 30 bases of the site, a soft clip kept at an
// alignment end inside it, insertions right after its end kept). One line per SNP:
// "pos FS SOR SAC MFRL MBQ MMQ BaseQ MQ ReadPos Clipping".
const std::string kClipOracle = kSliceOracleFunctions + R"PY(
pile = pysam.VariantFile(sys.argv[3])
def median(v): return int(np.ceil(np.median(v))) if v else 0
def clipped(r, lo, hi):
    pairs = r.get_aligned_pairs()
    inside = [i for i, (q, p) in enumerate(pairs) if q is not None and p is not None and lo <= p < hi]
    first = 0 if r.reference_start >= lo else pairs[inside[0]][0]
    k = inside[-1] + 1
    while k < len(pairs) and pairs[k][1] is None: k += 1
    last = max(q for q, p in pairs[:k] if q is not None) + 1
    return r.query_length - (last - first)
for rec in truth:
    if len(rec.ref) != 1 or len(rec.alts) != 1 or len(rec.alts[0]) != 1: continue
    pos = rec.pos - 1; ref, alt = rec.ref, rec.alts[0]
    rows = [p for p in pile.fetch(rec.chrom, pos, pos + 1) if p.pos == rec.pos and 'INDEL' not in p.info]
    if len(rows) != 1 or rows[0].alts != (alt, '<*>'): continue
    sac = [0] * 4; frl = ([], []); bq = []; mq = []
    vals = {k: ([], []) for k in ('q', 'mq', 'rp', 'clip')}
    for r in bam.fetch(rec.chrom, pos, pos + 1):
        if r.flag & 0x704 or not r.reference_start <= pos < r.reference_end: continue
        at = [q for q, p in r.get_aligned_pairs(matches_only=True) if p == pos]
        if not at: continue
        b = r.query_sequence[at[0]]; q = r.query_qualities[at[0]]; e = 10 ** (-max(q, 1) / 10)
        if b not in (ref, alt) or np.log10((1 - e) / (e / 3)) <= 0.2: continue
        side = int(b == alt)
        sac[2 * side + r.is_reverse] += 1
        if r.mapping_quality in (0, 255): continue
        frl[side].append(abs(r.template_length))
        if side: bq.append(q); mq.append(r.mapping_quality)
        s, e = span(r)
        if s <= pos < e:
            L = r.query_length
            vals['q'][side].append(q); vals['rp'][side].append(at[0] if at[0] < L // 2 else L - at[0] - 1)
        vals['mq'][side].append(r.mapping_quality)
        vals['clip'][side].append(clipped(r, max(pos - 30, 0), pos + 31))
    p = fisher_exact([sac[:2], sac[2:]])[1] if sum(sac) >= 3 else 1.0
    t = np.array(sac) + 1.0; R = t[1] * t[2] / (t[0] * t[3])
    sor = np.log((R + 1 / R) * min(t[0], t[1]) / max(t[0], t[1]) / (min(t[2], t[3]) / max(t[2], t[3])))
    print(rec.pos, '%.3f' % max(0.0, -10 * np.log10(p)), '%.3f' % sor, ','.join(map(str, sac)),
          '%d,%d' % (median(frl[0]), median(frl[1])), median(bq), median(mq),
          *(f3(z(vals[k][1], vals[k][0])) for k in ('q', 'mq', 'rp', 'clip')))
)PY";

TEST(SliceRun, ClipModeStrandValuesMediansAndRankSumsMatchPysam) {
    hxtest::TempDir dir;
    const std::string pileup = makePileup(dir), out = dir.file("calls.vcf.gz");
    const hxtest::CommandResult run = annruns::runProbe(
        "-r " + data("ref.fa") + " -i " + data("SIM001.bam") + " -t 4",
        "--pileup " + pileup + " --likelihoods clip --annotation SAC,MFRL,MBQ,MMQ", out);
    ASSERT_EQ(run.status, 0) << run.err;
    std::map<int, Record> calls;
    for (const Record& r : annruns::readRecords(out)) calls[r.pos] = r;

    hxtest::writeFile(dir.file("oracle.py"), kClipOracle);
    const hxtest::CommandResult oracle = annruns::sh(
        "/usr/bin/python3 " + shellQuote(dir.file("oracle.py")) + " " +
        shellQuote(data("SIM001.bam")) + " " + shellQuote(data("germline.truth.vcf.gz")) + " " +
        shellQuote(pileup));
    ASSERT_EQ(oracle.status, 0) << oracle.err;
    std::istringstream lines(oracle.out);
    int sites = 0;
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        int pos = 0;
        std::string fs, sor, sac, mfrl, mbq, mmq, ranks[4];
        fields >> pos >> fs >> sor >> sac >> mfrl >> mbq >> mmq;
        for (std::string& rank : ranks) fields >> rank;
        auto call = calls.find(pos);
        if (call == calls.end()) continue;
        SCOPED_TRACE(line);
        const Record& r = call->second;
        ASSERT_EQ(r.samples.size(), 1u);
        const std::map<std::string, std::string>& sample = r.samples[0];
        EXPECT_EQ(r.get("FS"), fs);
        EXPECT_EQ(r.get("SOR"), sor);
        for (const auto& [key, value] : std::map<std::string, std::string>{
                 {"SAC", sac}, {"MFRL", mfrl}, {"MBQ", mbq}, {"MMQ", mmq}})
            EXPECT_EQ(sample.count(key) ? sample.at(key) : "<absent>", value) << key;
        const char* rankKeys[] = {"BaseQRankSum", "MQRankSum", "ReadPosRankSum", "ClippingRankSum"};
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ(r.get(rankKeys[k]), ranks[k] == "NA" ? "<absent>" : ranks[k]) << rankKeys[k];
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
