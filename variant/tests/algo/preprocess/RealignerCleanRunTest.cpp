// The realigner's target detection and cleaning on a hand-made contig: reads simulated from
// a haplotype with one insertion, a few of them aligned gaplessly the way an aligner that
// missed the insertion would, and known sites. Checked with samtools view and the debug
// lines of the evidence and of the cleaned targets.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "support/TestSupport.h"

namespace {

using hxtest::shellQuote;

constexpr int kLength = 9000;

struct SamRead {
    std::string name;
    int flag = 0;
    int pos = 0;  // 0-based
    int mapq = 60;
    std::string cigar;
    int mpos = -1;  // 0-based; -1 none
    int isize = 0;
    std::string seq, qual;
};

struct Fixture {
    std::string ref;
    std::vector<SamRead> reads;
    std::string vcf;

    // ref[0, at) + ins + ref[at, ...)
    std::string haplotype(int at, const std::string& ins) const {
        return ref.substr(0, size_t(at)) + ins + ref.substr(size_t(at));
    }
    void add(SamRead r) {
        if (r.qual.empty()) r.qual.assign(r.seq.size(), '?');
        reads.push_back(std::move(r));
    }
};

// Two reads from the haplotype with a 2-base insertion before `at`: one carries it (50M2I48M),
// one is aligned gaplessly; their mismatch qualities sum to `total`, so the improvement is
// total / 10 (realignment needs 5).
void addImprovementCase(Fixture& f, int at, const std::string& ins, int total, const std::string& tag) {
    const std::string h = f.haplotype(at, ins);
    SamRead carrier{tag + "_carrier", 0, at - 50, 60, "50M2I48M"};
    carrier.seq = h.substr(size_t(at - 50), 100);
    carrier.qual.assign(100, '!');
    int first = -1;
    for (int i = 0; i < 100 && first < 0; ++i)
        if (carrier.seq[size_t(i)] != f.ref[size_t(at - 50 + i)]) first = i;
    carrier.qual[size_t(first)] = char(33 + 10);
    SamRead gapless{tag + "_gapless", 0, at - 40, 60, "100M"};
    gapless.seq = h.substr(size_t(at - 40), 100);
    std::vector<int> mismatches;
    for (int i = 0; i < 100; ++i)
        if (gapless.seq[size_t(i)] != f.ref[size_t(at - 40 + i)]) mismatches.push_back(i);
    gapless.qual.assign(100, char(33 + 30));
    int left = total - 10;
    for (size_t k = 0; k < mismatches.size(); ++k) {
        const int q = left / int(mismatches.size() - k);
        gapless.qual[size_t(mismatches[k])] = char(33 + q);
        left -= q;
    }
    f.add(carrier);
    f.add(gapless);
}

class RealignerCleanRunTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(hxtest::haveTool("samtools")) << "samtools is not installed";
        std::mt19937 rng(5);
        f.ref.resize(kLength);
        for (char& c : f.ref) c = "ACGT"[rng() % 4];
        // The insertion of region one: its second base differs from the base before it, so
        // it cannot shift left.
        const int at = 1000;
        const std::string ins = std::string(1, f.ref[998] == 'C' ? 'G' : 'C') + (f.ref[999] == 'T' ? "G" : "T");
        const std::string h = f.haplotype(at, ins);
        for (int start : {950, 955}) {
            SamRead r{"carrier" + std::to_string(start), 0, start, 60,
                      std::to_string(at - start) + "M2I" + std::to_string(98 - at + start) + "M"};
            r.seq = h.substr(size_t(start), 100);
            f.add(r);
        }
        auto gapless = [&](const std::string& name, int start, int mapq, int isize) {
            SamRead r{name, isize ? 0x1 | 0x20 : 0, start, mapq, "100M"};
            if (isize) {
                // Only the insert size matters here; the mate is not in the input.
                r.mpos = start;
                r.isize = isize;
                if (isize < 0) r.flag = 0x1 | 0x10;
            }
            r.seq = h.substr(size_t(start), 100);
            f.add(r);
        };
        gapless("plain", 960, 60, 0);
        gapless("mapq0", 962, 0, 0);
        gapless("mapq255", 964, 255, 0);
        gapless("isize3000", 966, 60, 3000);
        gapless("isize3001", 968, 60, 3001);
        gapless("isizeM3000", 970, 60, -3000);
        gapless("isizeM3001", 972, 60, -3001);
        SamRead clipped{"clipped", 0, 975, 60, "5S95M"};
        clipped.seq = h.substr(970, 100);
        f.add(clipped);
        // Starts on the insertion's second base; aligned gaplessly one base before it.
        SamRead inside{"inside", 0, 999, 60, "100M"};
        inside.seq = h.substr(size_t(at + 1), 100);
        f.add(inside);

        addImprovementCase(f, 2500, "TT", 49, "improve49");
        addImprovementCase(f, 3500, "TT", 50, "improve50");

        // Evidence from reads alone: a deletion read.
        SamRead del{"del", 0, 5000, 60, "50M3D50M"};
        del.seq = f.ref.substr(5000, 50) + f.ref.substr(5053, 50);
        f.add(del);
        // Reference reads under the known points of region five and six.
        for (int start : {5480, 6480}) {
            SamRead r{"cover" + std::to_string(start), 0, start, 60, "100M"};
            r.seq = f.ref.substr(size_t(start), 100);
            f.add(r);
        }

        std::ostringstream v;
        v << "##fileformat=VCFv4.2\n##contig=<ID=chrT,length=" << kLength << ">\n"
          << "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n";
        auto site = [&](int pos, const std::string& refText, const std::string& alt) {
            v << "chrT\t" << pos + 1 << "\t.\t" << refText << "\t" << alt << "\t.\t.\t.\n";
        };
        site(4000, f.ref.substr(4000, 3), f.ref.substr(4000, 1));  // ACG -> A
        site(4200, f.ref.substr(4200, 1), "<DEL>");
        site(4300, f.ref.substr(4300, 1), "N[chrT:10[");
        site(4400, f.ref.substr(4400, 1), ".");
        site(5520, f.ref.substr(5520, 1), f.ref[5520] == 'A' ? "C" : "A");
        site(5529, f.ref.substr(5529, 1), f.ref[5529] == 'A' ? "C" : "A");
        site(6520, f.ref.substr(6520, 1), f.ref[6520] == 'A' ? "C" : "A");
        site(6530, f.ref.substr(6530, 1), f.ref[6530] == 'A' ? "C" : "A");
        site(7000, f.ref.substr(7000, 500), f.ref.substr(7000, 1));  // span 499
        site(8000, f.ref.substr(8000, 501), f.ref.substr(8000, 1));  // span 500
        f.vcf = v.str();
    }

    // Runs the realigner; returns the output records by name and fills the debug text.
    std::map<std::string, std::vector<std::string>> run(const std::string& debugLevel, std::string& err) {
        hxtest::writeFile(tmp.file("ref.fa"), ">chrT\n" + f.ref + "\n");
        std::ostringstream sam;
        sam << "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:chrT\tLN:" << kLength
            << "\n@RG\tID:rg1\tSM:S1\tPL:ILLUMINA\n";
        for (const SamRead& r : f.reads)
            sam << r.name << "\t" << r.flag << "\tchrT\t" << r.pos + 1 << "\t" << r.mapq << "\t"
                << r.cigar << "\t" << (r.mpos >= 0 ? "=" : "*") << "\t" << r.mpos + 1 << "\t"
                << r.isize << "\t" << r.seq << "\t" << r.qual << "\tNM:i:5\tMD:Z:100\tRG:Z:rg1\n";
        hxtest::writeFile(tmp.file("in.sam"), sam.str());
        hxtest::writeFile(tmp.file("known.vcf"), f.vcf);
        const std::string q = shellQuote(tmp.path());
        const hxtest::CommandResult prep = hxtest::run(
            "cd " + q + " && samtools faidx ref.fa && samtools sort -o in.bam in.sam 2>&1 && samtools index in.bam && "
            "bgzip -f known.vcf && tabix -p vcf known.vcf.gz");
        EXPECT_EQ(prep.status, 0) << prep.out << prep.err;
        hxtest::CommandResult r = hxtest::run(
            "dbglevel=" + debugLevel + " " + shellQuote(hxtest::driverPath()) + " -t 2 -r " +
            shellQuote(tmp.file("ref.fa")) + " -i " + shellQuote(tmp.file("in.bam")) +
            " --algo Realigner -k " + shellQuote(tmp.file("known.vcf.gz")) + " " +
            shellQuote(tmp.file("out.bam")) + " </dev/null");
        EXPECT_EQ(r.status, 0) << r.err;
        err = r.err;
        std::map<std::string, std::vector<std::string>> out;
        std::istringstream lines(hxtest::run("samtools view " + shellQuote(tmp.file("out.bam"))).out);
        for (std::string line; std::getline(lines, line);) {
            std::vector<std::string> fields;
            std::istringstream in(line);
            for (std::string field; std::getline(in, field, '\t');) fields.push_back(field);
            out[fields[0]] = fields;
        }
        return out;
    }

    static std::string tag(const std::vector<std::string>& fields, const std::string& name) {
        for (size_t i = 11; i < fields.size(); ++i)
            if (fields[i].compare(0, 3, name + ":") == 0) return fields[i].substr(5);
        return "-";
    }

    Fixture f;
    hxtest::TempDir tmp;
};

TEST_F(RealignerCleanRunTest, MovesOnlyTheReadsThatMayMove) {
    std::string err;
    auto out = run("0", err);
    ASSERT_EQ(out.size(), f.reads.size());
    struct Case {
        std::string name;
        bool realigned;
        std::string cigar, pos, mapq, oc, op;  // 1-based positions as samtools prints them
    } cases[] = {
        {"plain", true, "40M2I58M", "961", "70", "100M", "-"},
        {"mapq0", false, "100M", "963", "0", "-", "-"},
        {"mapq255", true, "36M2I62M", "965", "255", "100M", "-"},
        {"isize3000", true, "34M2I64M", "967", "70", "100M", "-"},
        {"isize3001", false, "100M", "969", "60", "-", "-"},
        {"isizeM3000", true, "30M2I68M", "971", "70", "100M", "-"},
        {"isizeM3001", false, "100M", "973", "60", "-", "-"},
        {"clipped", true, "5S25M2I68M", "976", "70", "5S95M", "-"},
        {"inside", true, "1I99M", "1001", "70", "100M", "1000"},
        {"carrier950", false, "50M2I48M", "951", "60", "-", "-"},
        {"improve49_gapless", false, "100M", "2461", "60", "-", "-"},
        {"improve50_gapless", true, "40M2I58M", "3461", "70", "100M", "-"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(out.count(c.name), 1u);
        const std::vector<std::string>& r = out[c.name];
        EXPECT_EQ(r[5], c.cigar);
        EXPECT_EQ(r[3], c.pos);
        EXPECT_EQ(r[4], c.mapq);
        EXPECT_EQ(tag(r, "OC"), c.oc);
        EXPECT_EQ(tag(r, "OP"), c.op);
        // Edit tags of realigned reads: MD goes, NM is recomputed (a perfect fit: the
        // inserted bases only).
        EXPECT_EQ(tag(r, "MD"), c.realigned ? "-" : "100");
        EXPECT_EQ(tag(r, "NM"), c.realigned ? (c.name == "inside" ? "1" : "2") : "5");
    }
    // samtools calmd agrees with the recomputed NM.
    const std::string calmd = hxtest::run("samtools calmd " + shellQuote(tmp.file("out.bam")) + " " +
                                          shellQuote(tmp.file("ref.fa")) + " 2>/dev/null | grep OC:Z: | grep -o 'NM:i:[0-9]*' | sort | uniq -c").out;
    EXPECT_EQ(calmd.find("NM:i:5"), std::string::npos) << calmd;
}

TEST_F(RealignerCleanRunTest, EvidenceAndTargetsFromKnownSitesAndReads) {
    std::string err;
    run(std::to_string(0x8 | 0x4), err);
    auto has = [&](const std::string& text) { return err.find(text) != std::string::npos; };
    // ACG -> A marks its three bases, with no read over them.
    for (int x : {4001, 4002, 4003})
        EXPECT_TRUE(has("locus:chrT:" + std::to_string(x) + "-" + std::to_string(x) +
                        " indel:t point:f insertion:f farestPos:4003\n")) << x;
    EXPECT_FALSE(has("locus:chrT:4004-"));
    // Symbolic, breakend and missing alleles contribute nothing.
    for (int x : {4201, 4301, 4401}) EXPECT_FALSE(has("locus:chrT:" + std::to_string(x) + "-")) << x;
    // 50M2I48M marks its 50th aligned base as an insertion; 50M3D50M its three deleted bases.
    EXPECT_TRUE(has("locus:chrT:1000-1001 indel:t point:f insertion:t"));
    for (int x : {5051, 5052, 5053})
        EXPECT_TRUE(has("locus:chrT:" + std::to_string(x) + "-" + std::to_string(x) +
                        " indel:t point:f insertion:f farestPos:5103\n")) << x;
    // Points 9 bases apart give a cleanable span; 10 apart do not.
    EXPECT_TRUE(has("\nchrT:5521-5530\n"));
    EXPECT_FALSE(has("\nchrT:6521"));
    // A span of 499 bases is cleaned, one of 500 is not.
    EXPECT_TRUE(has("\nchrT:7001-7500\n"));
    EXPECT_FALSE(has("\nchrT:8001"));
}

}  // namespace
