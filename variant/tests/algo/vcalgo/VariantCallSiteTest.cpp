// Per-site calling of the callers' base: which ALTs stay and what comes back, the genotype
// columns (GT numbering, PL, GQ, no-calls), AD and DP counted from hand-made reads, and the
// matching of known sites written with different padding.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "VariantCallProbe.h"
#include "base/Log10Math.h"
#include "readdata/bam/BamFlags.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadGroupRecord.h"
#include "readdata/vcf/VCFEvent.h"

namespace {

AlleleSpan span(const char* s) { return {s, int32_t(strlen(s))}; }

std::string joined(const VCFRecord& rec, const std::string& sample, const std::string& key) {
    auto s = rec.FORMAT.find(sample);
    if (s == rec.FORMAT.end()) return "-";
    auto k = s->second.find(key);
    if (k == s->second.end()) return "-";
    std::string text;
    for (const std::string& v : k->second) text += (text.empty() ? "" : ",") + v;
    return text;
}

// The engine's per-site operations without a walk.
struct SiteEngine : VariantCallAlgo::Engine {
    using Engine::Engine;
    void exec(uint32_t, uint32_t) override {}
};

class VariantCallSiteTest : public testing::Test {
protected:
    void SetUp() override {
        probe_.samples = {"A", "B", "C", "D"};
        probe_.sampleIndex = {0, 1, 2, 3};
        probe_.outputIndex = {0, 1, 2, 3};
        growMathTables(9);
        engine_ = std::make_unique<SiteEngine>(ctx_, probe_);
        for (int i = 0; i < 4; ++i) groups_[i].sampleIndex = i;
    }

    // A read of `sample` starting at pos with one CIGAR operation per (length, op) pair.
    Read& read(int sample, int32_t pos, const std::string& bases,
               std::vector<std::pair<uint32_t, uint32_t>> ops, uint16_t flag = 0,
               int32_t mpos = -1, int32_t isize = 0) {
        auto r = std::make_unique<Read>();
        texts_.push_back(std::make_unique<std::string>(bases));
        cigars_.emplace_back();
        int32_t ref = 0;
        for (auto [length, op] : ops) {
            cigars_.back().push_back(length << 4 | op);
            if (op == BAM_CMATCH || op == BAM_CDEL) ref += int32_t(length);
        }
        r->bases = texts_.back()->data();
        r->len = int32_t(bases.size());
        r->pos = pos;
        r->end = pos + ref;
        r->cigar = cigars_.back().data();
        r->nCigar = int32_t(ops.size());
        r->flag = flag;
        r->mpos = mpos;
        r->isize = isize;
        r->readGroup = &groups_[sample];
        reads_.push_back(std::move(r));
        pileup_.push_back(reads_.back().get());
        return *reads_.back();
    }

    // fillSite and fillGenotypes at position 100 over REF "A".
    VCFRecord genotype(const std::vector<AlleleSpan>& alts,
                       std::vector<SampleLikelihoods>& likelihoods, bool withPileup) {
        AnnotationContext context;
        context.contig = "chr1";
        context.pos = 100;
        context.ref = span("A");
        context.alts = &alts;
        context.qual = 50;
        context.sampleLikelihoods = &likelihoods;
        context.pileup = withPileup ? &pileup_ : nullptr;
        std::vector<AlleleSpan> kept;
        for (const AlleleSpan& alt : alts)
            if (alt.length > 0) kept.push_back(alt);
        context.variantTypes = VariantCallAlgo::variantTypeMask(context.ref, kept);
        VCFRecord rec;
        engine_->fillSite(context, rec);
        engine_->fillGenotypes(context, rec);
        counts_ = context.alleleCounts;
        gqMean_ = context.gqMean;
        return rec;
    }

    AlgoContext ctx_;
    VariantCallProbe probe_{ctx_};
    std::unique_ptr<VariantCallAlgo::Engine> engine_;
    ReadGroupRecord groups_[4];
    std::vector<std::unique_ptr<Read>> reads_;
    std::vector<Read*> pileup_;
    std::vector<std::unique_ptr<std::string>> texts_;
    std::vector<std::vector<uint32_t>> cigars_;
    std::vector<std::vector<int>> counts_;
    double gqMean_ = 0;
};

// Diploid order over REF, G, T: 0/0 0/1 1/1 0/2 1/2 2/2.
const std::vector<double> kHetG = {-12, 0, -15, -14, -16, -30};
const std::vector<double> kHomRef = {0, -9, -20, -9, -20, -20};

TEST_F(VariantCallSiteTest, CallAllelesKeepsConfidentAltsAndSaysWhatToEmit) {
    using V = VariantCallAlgo;
    struct Case {
        int mode;
        std::vector<double> values;
        int verdict;
        bool secondKept;
    } cases[] = {
        {V::VARIANT, kHetG, 1, false},  {V::GVCF, kHetG, 1, true},
        {V::VARIANT, kHomRef, 0, false}, {V::CONFIDENT, kHomRef, -1, false},
        {V::ALL, kHomRef, -1, false},   {V::GVCF, kHomRef, 0, true},
        {V::ALL, {}, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.mode) + " " + std::to_string(c.values.size()));
        std::vector<AlleleSpan> alts = {span("G"), span("T")};
        std::vector<SampleLikelihoods> likelihoods(1);
        likelihoods[0].values = c.values;
        double qual = -1;
        const int verdict = engine_->callAlleles(span("A"), alts, likelihoods, qual, c.mode, 30,
                                                 30, V::COALESCENT, true);
        EXPECT_EQ(verdict, c.verdict);
        EXPECT_EQ(alts[1].length != 0, c.secondKept);
        if (c.values.empty()) continue;
        const AlleleCount& ac = engine_->alleleCount;
        // QUAL: against AC = 0 when an ALT passes, else the confidence of the reference call.
        const double expected = -10 * (verdict > 0 ? ac.log10PosteriorAC0 : ac.log10PosteriorACgt0);
        EXPECT_DOUBLE_EQ(qual, expected);
        EXPECT_EQ(-10 * ac.log10PAltAbsent[0] > 30, c.values == kHetG);
    }
}

TEST_F(VariantCallSiteTest, GenotypeColumnsFollowTheKeptAlleles) {
    // T dropped: GT numbers G as 1 and PL covers REF and G only.
    std::vector<AlleleSpan> alts = {span("T"), span("G")};
    std::vector<SampleLikelihoods> likelihoods(4);
    // Over REF, T, G: 0/0 0/T T/T 0/G T/G G/G.
    likelihoods[0].values = {-12, -14, -30, 0, -16, -15};
    likelihoods[1].values = std::vector<double>(6, 0);  // says nothing: no call
    likelihoods[2].ploidy = 1;                          // haploid G: 0, T, G
    likelihoods[2].values = {-8, -9, 0};
    alts[0] = EMPTY_ALLELE;
    // Sample A: two G, two REF, an N (no DP), a deletion over the site, one read beyond a
    // short fragment's end (first, as the list is by start); sample B: one read that is not counted for A.
    read(0, 80, std::string(30, 'G'), {{30, BAM_CMATCH}}, BAM_FPAIRED | BAM_FMREVERSE, 85, 20);
    read(0, 90, std::string(20, 'G'), {{20, BAM_CMATCH}});
    read(0, 95, "AAAAAGAAAA", {{10, BAM_CMATCH}});
    read(0, 96, "AAAAAAAAAA", {{10, BAM_CMATCH}});
    read(0, 97, "CCCAC", {{5, BAM_CMATCH}});
    read(0, 98, "NNNNN", {{5, BAM_CMATCH}});
    read(0, 99, "AAAA", {{1, BAM_CMATCH}, {2, BAM_CDEL}, {3, BAM_CMATCH}});
    read(1, 100, "G", {{1, BAM_CMATCH}});
    const VCFRecord rec = genotype(alts, likelihoods, true);
    EXPECT_EQ(rec.ALT.size(), 1u);
    struct Expect {
        const char* sample;
        const char* gt;
        const char* pl;
        const char* gq;
        const char* ad;
        const char* dp;
    } expected[] = {
        {"A", "0/1", "120,0,150", "99", "2,2", "4"},
        {"B", "./.", "-", "-", "-", "-"},
        {"C", "1", "80,0", "80", "0,0", "0"},
        {"D", "./.", "-", "-", "-", "-"},
    };
    for (const Expect& e : expected) {
        SCOPED_TRACE(e.sample);
        EXPECT_EQ(joined(rec, e.sample, "GT"), e.gt);
        EXPECT_EQ(joined(rec, e.sample, "PL"), e.pl);
        EXPECT_EQ(joined(rec, e.sample, "GQ"), e.gq);
        EXPECT_EQ(joined(rec, e.sample, "AD"), e.ad);
        EXPECT_EQ(joined(rec, e.sample, "DP"), e.dp);
    }
    EXPECT_TRUE(likelihoods[1].values.empty());
    EXPECT_EQ(counts_[0], (std::vector<int>{1, 0, 1}));
    EXPECT_EQ(counts_[2], (std::vector<int>{0, 0, 1}));
    EXPECT_DOUBLE_EQ(gqMean_, (99 + 80) / 2.0);
}

TEST_F(VariantCallSiteTest, ReferenceRecordHasGenotypeAndDepthOnly) {
    std::vector<AlleleSpan> alts = {EMPTY_ALLELE};
    std::vector<SampleLikelihoods> likelihoods(4);
    likelihoods[0].values = {0, -5, -9};
    read(0, 95, "AAAAAAAAAA", {{10, BAM_CMATCH}});
    read(0, 99, "AC", {{2, BAM_CMATCH}});
    const VCFRecord rec = genotype(alts, likelihoods, true);
    EXPECT_TRUE(rec.ALT.empty());
    EXPECT_EQ(joined(rec, "A", "GT"), "0/0");
    EXPECT_EQ(joined(rec, "A", "DP"), "2");
    for (const char* key : {"PL", "GQ", "AD"}) EXPECT_EQ(joined(rec, "A", key), "-") << key;
    EXPECT_EQ(joined(rec, "B", "GT"), "./.");
}

// Reads of short fragments count only the insert: a forward read stops at its start plus the
// template length, a reverse read starts at its mate.
TEST_F(VariantCallSiteTest, ShortFragmentsCountOnlyTheInsert) {
    const uint16_t fwd = BAM_FPAIRED | BAM_FMREVERSE, rev = BAM_FPAIRED | BAM_FREVERSE;
    struct Case {
        int32_t pos;
        uint16_t flag;
        int32_t mpos, isize;
        int dp;
    } cases[] = {
        {90, fwd, 92, 10, 0},    // fragment ends at 100
        {90, fwd, 92, 11, 1},
        {90, fwd, 70, 10, 1},    // mate + t before the read start: no cut
        {90, fwd, 92, 101, 1},   // long fragment
        {90, rev, 101, -20, 0},  // starts before its mate at 101
        {90, rev, 100, -20, 1},
        {90, rev, 109, -20, 1},  // read ends at 110 <= 109 + 1: no cut
        {90, BAM_FPAIRED, 101, 20, 1},  // same strand as its mate
        {90, fwd | BAM_FMUNMAP, 92, 10, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.flag) + " " + std::to_string(c.mpos) + " " +
                     std::to_string(c.isize));
        pileup_.clear();
        read(0, c.pos, std::string(20, 'A'), {{20, BAM_CMATCH}}, c.flag, c.mpos, c.isize);
        std::vector<AlleleSpan> alts = {span("G")};
        std::vector<SampleLikelihoods> likelihoods(1);
        likelihoods[0].values = {0, -5, -9};
        const VCFRecord rec = genotype(alts, likelihoods, true);
        EXPECT_EQ(joined(rec, "A", "DP"), std::to_string(c.dp));
    }
}

TEST_F(VariantCallSiteTest, KnownSitesMatchWhateverThePadding) {
    struct Case {
        std::vector<std::string> known;  // "POS ID REF ALT"
        const char* ref;
        std::vector<const char*> alts;
        const char* id;
    } cases[] = {
        {{"101 rs1 AT A"}, "ATT", {"AT"}, "rs1"},
        {{"101 rs1 ATT AT"}, "AT", {"A"}, "rs1"},
        {{"101 rs1 A G"}, "A", {"C"}, ""},
        {{"101 rs1 A AC"}, "A", {"AG"}, ""},
        {{"100 rs0 CA C", "102 rs2 A G"}, "A", {"G"}, ""},
        {{"101 rsTwo A G,T", "101 rsOne A G", "101 rsNone A C"}, "A", {"G"}, "rsOne"},
        {{"101 rsOne A G", "101 rsBoth A G,T"}, "A", {"G", "T"}, "rsBoth"},
        {{"101 rsSym A <NON_REF>"}, "A", {"G"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.known[0]);
        std::vector<std::string> lines;
        for (const std::string& k : c.known) {
            std::string line = "chr1\t" + k + "\t.\t.\t.";
            for (char& ch : line)
                if (ch == ' ') ch = '\t';
            lines.push_back(line);
        }
        std::vector<VCFEvent> events(lines.size());
        std::vector<const VCFEvent*> known;
        for (size_t i = 0; i < lines.size(); ++i) {
            ASSERT_EQ(events[i].parse(lines[i].data()), 0);
            known.push_back(&events[i]);
        }
        std::vector<AlleleSpan> alts;
        for (const char* a : c.alts) alts.push_back(span(a));
        AnnotationContext context;
        context.pos = 100;
        context.ref = span(c.ref);
        context.alts = &alts;
        VCFRecord rec;
        VariantCallAlgo::Engine::fillKnownSite(context, rec, known);
        EXPECT_EQ(rec.ID, c.id);
        EXPECT_EQ(rec.INFO.count("DB"), *c.id ? 1u : 0u);
    }
}

}  // namespace
