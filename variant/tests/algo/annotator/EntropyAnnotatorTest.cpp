/*
 * Checks the haplotype entropy INFO value against an independent gamma-function formula, and
 * checks how the phasing and entropy annotators are registered. The fixture builds one ten-base
 * read and wraps it in read clips over [100, 110). Each clip gets a REF/ALT likelihood pair and,
 * for a non-negative index, a RealignedRead. Each run then annotates a fresh record through an
 * AnnotationContext that points at those vectors. The fixture lives across the case loop, so each
 * case empties the vectors before it adds its reads.
 */
#include "algo/annotator/EntropyAnnotator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "algo/annotator/AnnotationContext.h"
#include "algo/annotator/AnnotatorRegistry.h"
#include "algo/annotator/PhaserAnnotator.h"
#include "algo/assembler/Cigar.h"
#include "algo/vcall/HapReads.h"
#include "algo/vcall/StringRead.h"
#include "readdata/reads/ReadClip.h"
#include "readdata/vcf/VCFHeader.h"
#include "readdata/vcf/VCFRecord.h"

namespace {

// log10 of the multinomial coefficient over n, from the gamma function.
double textbookEntropy(const std::vector<int>& counts, int others) {
    // Reads without a haplotype count toward n but add no factorial of their own, so ten of them
    // give log10(10!)/10 ≈ 0.66.
    int n = others;
    for (int c : counts) n += c;
    double sum = std::lgamma(n + 1.0);
    for (int c : counts) sum -= std::lgamma(c + 1.0);
    // Dividing by ln 10 turns the natural-log gamma values into log10, and dividing by n makes the
    // value per read; five and five reads give log10(252)/10 ≈ 0.24.
    return sum / std::log(10.0) / n;
}

class EntropyTest : public ::testing::Test {
protected:
    EntropyTest() : annotator(kEntropyAnnotations, false) {
        // Requests the Entropy key, the one annotate() reads back from the record.
        annotator.infoNames.insert("Entropy");
        base.readName = "r";
        base.seq = "ACGTACGTAC";
        base.baseQuals.assign(10, 30);
        base.sync();
    }

    // One read clip over [100, 110) per haplotype index (-1: a plain read, not realigned).
    void addReads(const std::vector<int>& haplotypes) {
        for (int h : haplotypes) {
            ReadClip clip;
            // Every clip points at the same fixture-owned read, so base must outlive clips.
            clip.read = &base;
            clip.soff = 0;
            clip.eoff = 10;
            clip.sloc = 100;
            clip.eloc = 110;
            // reads keeps each RealignedRead alive for the annotate call; a negative index still
            // gets a clip and a likelihood pair.
            if (h >= 0) {
                reads.push_back(std::make_unique<RealignedRead>(
                    clip, 100, Cigar{cigarElement(CIGAR_M, 10)}, h, false));
            }
            clips.push_back(clip);
            // Two likelihoods per clip, so clip i's pair sits at [2i] and [2i + 1].
            likelihoods.push_back(-1.0);  // REF
            likelihoods.push_back(-2.0);  // ALT
        }
    }

    std::string annotate(int pos, bool pileup = false) {
        // A fresh record on each call keeps INFO from an earlier run out of the result.
        VCFRecord record;
        AnnotationContext context;
        std::vector<AlleleSpan> alts = {{"G", 1}};
        std::vector<Read*> pileupReads;
        context.pos = pos;
        // The context holds pointers to locals and members, which are valid only for the annotate
        // call below.
        context.alts = &alts;
        context.readClips = &clips;
        context.readLikelihoods = likelihoods.data();
        // Only the pileup flag sets context.pileup, to an empty vector; WhichClipsCount shows that
        // this alone makes the site yield no value.
        if (pileup) context.pileup = &pileupReads;
        annotator.annotate(record, context);
        auto it = record.INFO.find("Entropy");
        // "none" stands for an absent key; otherwise the first value string is returned.
        return it == record.INFO.end() ? "none" : it->second.at(0);
    }

    EntropyAnnotator annotator;
    StringRead base;
    std::vector<std::unique_ptr<RealignedRead>> reads;
    std::vector<ReadClip> clips;
    std::vector<double> likelihoods;
};

TEST_F(EntropyTest, SpreadOverHaplotypes) {
    struct Case {
        std::vector<int> haplotypes;
        const char* want;
    } cases[] = {
        {{0, 0, 0, 0, 0, 1, 1, 1, 1, 1}, "0.24"},
        {{2, 2, 2, 2}, "0.00"},
        {{-1, -1, -1, -1, -1, -1, -1, -1, -1, -1}, "0.66"},
        {{0, 1, 2, 3, -1, 1, 1}, nullptr},
    };
    for (const Case& c : cases) {
        // All cases share one fixture, so the vectors are emptied first.
        reads.clear();
        clips.clear();
        likelihoods.clear();
        addReads(c.haplotypes);
        std::vector<int> counts;
        int others = 0;
        for (int h : c.haplotypes) {
            if (h < 0) {
                ++others;
                continue;
            }
            // counts grows to the highest index seen; unused indexes stay 0 and add lgamma(1) = 0.
            if (counts.size() <= size_t(h)) counts.resize(size_t(h) + 1);
            ++counts[size_t(h)];
        }
        char expected[32];
        snprintf(expected, sizeof expected, "%.2f", textbookEntropy(counts, others));
        // Position 105 lies inside every clip. The last case has no fixed string and is checked
        // only against the formula, with counts {1, 3, 1, 1}, one other read and n = 7.
        EXPECT_EQ(annotate(105), expected);
        if (c.want) {
            EXPECT_EQ(annotate(105), c.want);
        }
    }
}

TEST_F(EntropyTest, WhichClipsCount) {
    addReads({0, 0, 1, 1});
    // A NaN with the sign bit set leaves a read out; a plain NaN does not.
    likelihoods[0] = -std::nan("");
    // Index 0 is clip 0's REF and index 2 is clip 1's REF. Only clip 0 drops, which leaves
    // haplotype counts {1, 2}.
    likelihoods[2] = std::nan("");
    EXPECT_EQ(annotate(105), [] {
        char t[16];
        snprintf(t, sizeof t, "%.2f", textbookEntropy({1, 2}, 0));
        return std::string(t);
    }());
    // No covering clip: 0/0, no value. A pileup caller's site: no value.
    EXPECT_EQ(annotate(110), "none");
    EXPECT_EQ(annotate(99), "none");
    EXPECT_EQ(annotate(105, true), "none");
}

TEST(PhasingAnnotatorsTest, RegisteredUnderTheirNames) {
    PhaserAnnotator phaser(kPhaserAnnotations, false);  // links the registration in
    AnnotatorBuilder* pgt = pickAnnotatorBuilder(formatBuilders(), "PGT", nullptr);
    AnnotatorBuilder* pid = pickAnnotatorBuilder(formatBuilders(), "PID", nullptr);
    ASSERT_NE(pgt, nullptr);
    EXPECT_EQ(pgt, pid);
    AnnotatorBuilder* entropy = pickAnnotatorBuilder(infoBuilders(), "Entropy", nullptr);
    ASSERT_NE(entropy, nullptr);

    // Both phasing keys from one annotator; only the requested ones get header lines.
    VCFHeader header;
    std::vector<std::unique_ptr<Annotator>> annotators;
    // Entropy and PGT come from different builders, hence two annotators.
    createAnnotators({"Entropy"}, {"PGT"}, nullptr, false, header, annotators);
    EXPECT_EQ(annotators.size(), 2u);
    const char *number = nullptr, *type = nullptr, *description = nullptr;
    EXPECT_TRUE(header.getFormat("PGT", &number, &type, &description));
    EXPECT_FALSE(header.getFormat("PID", &number, &type, &description));
    ASSERT_TRUE(header.getInfo("Entropy", &number, &type, &description));
    // The stored description keeps its surrounding quotes.
    EXPECT_STREQ(description, "\"Haplotype entropy\"");

    // The raw form of Entropy is a sum.
    std::unique_ptr<Annotator::RawData> raw(entropy->createRawData("Entropy"));
    ASSERT_TRUE(raw);
    raw->reset();
    std::string name, text;
    // Nothing has been accumulated yet, so print reports no output.
    EXPECT_FALSE(raw->print(name, text));
    EXPECT_TRUE(raw->accumulate(nullptr, 0, "0.25", 4));
    EXPECT_TRUE(raw->accumulate(nullptr, 0, "1", 1));
    // A value with a leading non-numeric character is refused and leaves the sum untouched, so
    // 0.25 + 1 prints as 1.250.
    EXPECT_FALSE(raw->accumulate(nullptr, 0, "x1", 2));
    ASSERT_TRUE(raw->print(name, text));
    EXPECT_EQ(name, "Entropy");
    EXPECT_EQ(text, "1.250");
}

}  // namespace
