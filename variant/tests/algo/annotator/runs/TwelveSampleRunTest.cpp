// A whole run over twelve samples (read groups of one BAM header) whose genotype likelihoods
// come scripted through the caller's pileup input: InbreedingCoeff, AS_InbreedingCoeff and
// ExcessHet of every call against a numpy reference from the pileup's PLs and the called
// genotypes, the exact het-count distribution (Levene) giving ExcessHet.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "RunSupport.h"

namespace {

using hxtest::shellQuote;

// Used as the SAM header's LN, the pileup's contig length and the number of bases contigBases
// generates, so the scripted sites at 1001 to 1301 lie well inside the contig.
constexpr int kContigLength = 2000;
// One read group, one BAM read and one pileup sample column per index 0..11; it also sizes
// ScriptedSite::pls.
constexpr int kSamples = 12;

// One scripted pileup row: REF is taken from the generated contig at pos, and each PL list must
// hold one entry per genotype of 1 + alts alleles, so three values for one ALT and six for two.
struct ScriptedSite {
    const char* label;
    int pos;        // 1-based
    int alts;       // ALT bases: the first ones of ACGT other than REF
    // Per sample the PL list in VCF order, or "." for a sample without data.
    const char* pls[kSamples];
};

// Four sites, each chosen for the check it drives. The Python reference prints no coefficient when
// fewer than ten samples have a called genotype, which is the case the 1201 site targets.
// Identical 200,0,200 lists make every sample heterozygous at 1301.
const ScriptedSite kSites[] = {
    {"two alternates, uncertain likelihoods", 1001, 2,
     {"0,30,80,35,90,95", "0,22,60,25,70,80", "40,0,50,45,60,90", "60,0,25,70,30,90",
      "90,40,0,90,50,90", "0,4,30,10,20,40", "30,10,0,40,20,50", "50,60,70,0,60,60",
      "80,70,60,60,0,50", "0,50,90,50,90,90", "10,0,30,20,30,60", "90,80,90,40,60,0"}},
    {"one alternate, mixed", 1101, 1,
     {"0,10,40", "0,3,25", "15,0,30", "20,0,8", "35,12,0", "0,20,60", "5,0,40", "0,1,20",
      "25,0,25", "0,30,70", "40,5,0", "0,8,35"}},
    {"nine samples with data", 1201, 1,
     {"0,12,50", "18,0,40", "0,6,30", "30,0,30", "45,15,0", "0,25,70", "9,0,35", "0,40,80",
      "22,0,11", ".", ".", "."}},
    {"every sample certainly heterozygous", 1301, 1,
     {"200,0,200", "200,0,200", "200,0,200", "200,0,200", "200,0,200", "200,0,200",
      "200,0,200", "200,0,200", "200,0,200", "200,0,200", "200,0,200", "200,0,200"}},
};

// Pads indices below ten to two digits, so 3 gives S03 and 11 gives S11; the BAM read groups and
// the pileup columns both take their names from here, so they match.
std::string sampleName(int s) { return (s < 10 ? "S0" : "S") + std::to_string(s); }

// A fixed pseudo-random contig.
std::string contigBases() {
    // The seed is fixed, so every run builds the same contig and each site gets the same REF base.
    std::string bases;
    uint32_t seed = 2024;
    for (int k = 0; k < kContigLength; ++k) {
        // A 32-bit linear congruential step; the arithmetic wraps modulo 2^32, and bits 16 and 17
        // of the new state pick one of the four bases.
        seed = seed * 1103515245u + 12345u;
        bases += "ACGT"[(seed >> 16) & 3];
    }
    return bases;
}

// Reference, a BAM of twelve read groups (one read each, away from the sites) and the
// scripted pileup, bgzipped and indexed.
void writeInputs(const hxtest::TempDir& dir, const std::string& bases) {
    // Every line holds 60 bases except possibly the last, which is the equal-line-length layout
    // samtools faidx needs to index the file.
    std::string fasta = ">ctg\n";
    for (size_t k = 0; k < bases.size(); k += 60) fasta += bases.substr(k, 60) + "\n";
    hxtest::writeFile(dir.file("ref.fa"), fasta);

    std::ostringstream sam;
    sam << "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:ctg\tLN:" << kContigLength << "\n";
    for (int s = 0; s < kSamples; ++s)
        sam << "@RG\tID:rg" << s << "\tSM:" << sampleName(s) << "\n";
    // Read s starts at 1-based position 101 + s and takes the 0-based substring at 100 + s, so its
    // 50 bases match the reference exactly. Each read ends by position 161, far from every
    // scripted site.
    for (int s = 0; s < kSamples; ++s)
        sam << "r" << s << "\t0\tctg\t" << 101 + s << "\t60\t50M\t*\t0\t0\t"
            << bases.substr(size_t(100 + s), 50) << "\t" << std::string(50, 'I') << "\tRG:Z:rg"
            << s << "\n";
    hxtest::writeFile(dir.file("reads.sam"), sam.str());

    // The header declares PL with Number=G, which ties each sample's list length to the number of
    // alleles in the row.
    std::ostringstream vcf;
    vcf << "##fileformat=VCFv4.2\n##contig=<ID=ctg,length=" << kContigLength << ">\n"
        << "##INFO=<ID=INDEL,Number=0,Type=Flag,Description=\"Indel\">\n"
        << "##FORMAT=<ID=PL,Number=G,Type=Integer,Description=\"Likelihoods\">\n"
        << "##FORMAT=<ID=DP,Number=1,Type=Integer,Description=\"Depth\">\n"
        << "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT";
    for (int s = 0; s < kSamples; ++s) vcf << "\t" << sampleName(s);
    vcf << "\n";
    for (const ScriptedSite& site : kSites) {
        // Converts the 1-based site position to a 0-based index into the contig string.
        const char ref = bases[size_t(site.pos - 1)];
        std::string alts;
        // Takes ACGT bases other than REF until the comma-joined string has 2 * alts - 1
        // characters. With REF C and alts 2 this gives "A,G"; with alts 1 it gives just "A".
        for (char b : std::string("ACGT"))
            if (b != ref && int(alts.size()) < 2 * site.alts - 1)
                alts += alts.empty() ? std::string(1, b) : std::string(",") + b;
        vcf << "ctg\t" << site.pos << "\t.\t" << ref << "\t" << alts << "\t.\t.\t.\tPL:DP";
        // Every column gets DP 10, so a sample without data is written as ".:10".
        for (const char* pl : site.pls) vcf << "\t" << pl << ":10";
        vcf << "\n";
    }
    hxtest::writeFile(dir.file("pileup.vcf"), vcf.str());

    // Runs inside the temporary directory so the bare file names resolve there. The && chain stops
    // at the first failing tool, and bgzip -f replaces pileup.vcf with pileup.vcf.gz before tabix
    // indexes it.
    const hxtest::CommandResult made = annruns::sh(
        "cd " + shellQuote(dir.path()) +
        " && samtools faidx ref.fa && samtools view -b -o reads.bam reads.sam"
        " && samtools index reads.bam && bgzip -f pileup.vcf && tabix -p vcf pileup.vcf.gz");
    ASSERT_EQ(made.status, 0) << made.err;
}

// Per call and key: the reference value ("absent" for none, "nan" for an undefined
// allele-specific slot). The genotype j/k (j <= k) of the pileup's alleles sits at
// k(k+1)/2 + j; only the called alleles take part.
const char* const kReference = R"PY(
import sys, math
import numpy as np, pysam

def levene(n, nA, h):
    # P(h heterozygotes | n diploids, nA copies of A) under Hardy-Weinberg.
    nB = 2 * n - nA
    if h < 0 or h > min(nA, nB) or (nA - h) % 2: return 0.0
    nAA, nBB = (nA - h) // 2, (nB - h) // 2
    return math.exp(h * math.log(2) + math.lgamma(n + 1) + math.lgamma(nA + 1) + math.lgamma(nB + 1)
                    - math.lgamma(nAA + 1) - math.lgamma(h + 1) - math.lgamma(nBB + 1) - math.lgamma(2 * n + 1))

pile = {r.pos: r for r in pysam.VariantFile(sys.argv[1])}
for rec in pysam.VariantFile(sys.argv[2]):
    src = pile[rec.pos]
    emitted = [0] + [src.alleles.index(a) for a in rec.alts]
    m = len(emitted)
    pairs = [(k, j) for j in range(m) for k in range(j + 1)]
    n = 0; refhom = het = althom = 0.0
    copies = np.zeros(m); hets = np.zeros(m); counts = [0, 0, 0]
    for name in rec.samples:
        gt = rec.samples[name]['GT']
        if gt is None or None in gt: continue
        pl = src.samples[name]['PL']
        L = np.array([10.0 ** (-pl[emitted[j] * (emitted[j] + 1) // 2 + emitted[k]] / 10.0) for k, j in pairs])
        P = dict(zip(pairs, L / L.sum()))
        n += 1
        g = sorted(gt)
        if g[0] != g[1] and g[0] != 0:
            althom += 1; counts[2] += 1
        else:
            x = g[1] if g[1] != 0 else 1
            refhom += P[(0, 0)]; het += P[(0, x)]; althom += P[(x, x)]
            for i, v in enumerate((P[(0, 0)], P[(0, x)], P[(x, x)])): counts[i] += int(math.floor(v + 0.5))
        for (k, j), v in P.items():
            copies[k] += v; copies[j] += v
            if k != j: hets[k] += v; hets[j] += v
    if n >= 10:
        p = (0.5 * het + refhom) / (refhom + het + althom)
        f = 1 - het / (2 * n * p * (1 - p))
        print(rec.pos, 'InbreedingCoeff', repr(f) if np.isfinite(f) else 'absent')
        fa = copies[1:] / (2 * n)
        with np.errstate(divide='ignore', invalid='ignore'):
            print(rec.pos, 'AS_InbreedingCoeff', ','.join(repr(v) for v in 1 - hets[1:] / (2 * n * fa * (1 - fa))))
    else:
        print(rec.pos, 'InbreedingCoeff absent')
        print(rec.pos, 'AS_InbreedingCoeff absent')
    N = sum(counts); nA = 2 * counts[0] + counts[1]
    q = sum(levene(N, nA, h) for h in range(counts[1] + 1, 2 * N + 1)) + 0.5 * levene(N, nA, counts[1])
    print(rec.pos, 'ExcessHet', repr(-10 * math.log10(q)))
)PY";

TEST(TwelveSampleRun, InbreedingAndExcessHetMatchTheReferences) {
    hxtest::TempDir dir;
    const std::string bases = contigBases();
    writeInputs(dir, bases);
    const std::string out = dir.file("calls.vcf.gz");
    // Only AS_InbreedingCoeff is requested, yet the checks below also expect InbreedingCoeff and
    // ExcessHet in the output.
    const hxtest::CommandResult run = annruns::runProbe(
        "-r " + dir.file("ref.fa") + " -i " + dir.file("reads.bam") + " -t 2",
        "--pileup " + dir.file("pileup.vcf.gz") + " --annotation AS_InbreedingCoeff", out);
    ASSERT_EQ(run.status, 0) << run.err;

    hxtest::writeFile(dir.file("reference.py"), kReference);
    const hxtest::CommandResult reference =
        annruns::sh("/usr/bin/python3 " + shellQuote(dir.file("reference.py")) + " " +
                    shellQuote(dir.file("pileup.vcf.gz")) + " " + shellQuote(out));
    ASSERT_EQ(reference.status, 0) << reference.err;

    const std::vector<annruns::Record> records = annruns::readRecords(out);
    // Exactly one record per scripted site, so no site is dropped and no extra site is called.
    ASSERT_EQ(records.size(), std::size(kSites));
    std::istringstream rows(reference.out);
    int compared = 0;
    // Each reference row is "pos key value". An absent row prints "key absent" as two words, which
    // this parse reads just like a value.
    for (std::string row; std::getline(rows, row);) {
        std::istringstream fields(row);
        int pos = 0;
        std::string key, expected;
        fields >> pos >> key >> expected;
        SCOPED_TRACE(row);
        const annruns::Record* record = nullptr;
        for (const annruns::Record& r : records)
            if (r.pos == pos) record = &r;
        ASSERT_NE(record, nullptr);
        if (expected == "absent") {
            EXPECT_FALSE(record->has(key));
            ++compared;
            continue;
        }
        // Four decimals, each within half a unit of the last.
        for (const std::string& value : annruns::splitOn(record->get(key), ','))
            if (value != ".") {
                // Demands four decimals: "-1.0000" has size 7 and its point at index 2, and 7 - 2
                // = 5. A value with no point makes find return npos, so the difference cannot
                // equal 5.
                EXPECT_EQ(value.size() - value.find('.'), 5u) << value;
            }
        // A "nan" slot in the reference, for example from an allele frequency of zero, must be
        // printed as "." in our output.
        annruns::expectPrintedValues(record->get(key), expected);
        ++compared;
    }
    // The reference writes three rows per site, for InbreedingCoeff, AS_InbreedingCoeff and
    // ExcessHet, so four sites give 12.
    EXPECT_EQ(compared, 3 * int(std::size(kSites)));

    // The nine-sample site gives ExcessHet and no coefficient; the all-heterozygous one
    // the textbook -1.
    for (const annruns::Record& r : records) {
        if (r.pos == 1201) {
            EXPECT_FALSE(r.has("InbreedingCoeff"));
            EXPECT_FALSE(r.has("AS_InbreedingCoeff"));
            EXPECT_TRUE(r.has("ExcessHet"));
        }
        if (r.pos == 1301) {
            // All twelve samples are heterozygous, so het = 12 and p = 0.5, giving F = 1 - 12 / (2
            // * 12 * 0.25) = 1 - 2 = -1.
            EXPECT_EQ(r.get("InbreedingCoeff"), "-1.0000");
        }
        if (r.pos == 1001) {
            // "X,Y" has size 3, so both scripted alternates survived into the call.
            EXPECT_EQ(r.alt.size(), 3u) << "both alternates called";
        }
    }
}

}  // namespace
