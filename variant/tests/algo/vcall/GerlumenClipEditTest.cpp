// Read clip editing of the tuned germline caller: mismatch tails beyond homopolymer runs are
// cut off, long insertions split the clip and long soft clips are shortened. Literal reads
// show each rule; over the 30x slice every edited clip must still describe its read's bases
// and the reference span its CIGAR gives them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <tuple>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "algo/vcall/ClipEditors.h"
#include "readdata/bam/BamHandle.h"
#include "readdata/fasta/FAHandle.h"
#include "readdata/reads/ReadCache.h"
#include "readdata/reads/ReadTestReads.h"
#include "support/TestSupport.h"

namespace {

constexpr uint32_t kRefStart = 1000;
const std::string kLeft = "ACGTTGCAGTCCATGAGCTTACGGATCCAT";   // 30 bases, no run
const std::string kRight = "GCTAGCATCGTTCAGGTACTGACCTGAGTC";  // 30 bases, no run

char otherBase(char b) { return b == 'A' ? 'C' : 'A'; }

struct Edited {
    int32_t soff, eoff;
    uint32_t sloc, eloc;
};

// A read laid over the reference from kRefStart + offset with cigar; its bases are the
// reference's (soft clips laid beside the aligned part) except at the mismatch positions,
// whose qualities are given; every other quality is 40.
struct LiteralRead {
    std::string cigar;
    int32_t offset = 0;  // alignment start - kRefStart
    bool reverse = false;
    std::map<uint32_t, int> mismatches;  // reference position -> quality
};

std::unique_ptr<BAMRead> makeLiteralRead(const std::string& reference, const LiteralRead& r,
                                         int32_t& leadingClip) {
    bamtest::Fields f = readtest::fields(r.cigar, int32_t(kRefStart) + r.offset);
    f.flag = r.reverse ? 16 : 0;
    leadingClip = 0;
    const std::vector<uint32_t> ops = bamtest::parseCigar(r.cigar);
    if (!ops.empty() && bam_cigar_op(ops[0]) == BAM_CSOFT_CLIP) leadingClip = int32_t(bam_cigar_oplen(ops[0]));
    const int64_t first = int64_t(r.offset) - leadingClip;
    for (size_t q = 0; q < f.seq.size(); ++q) {
        const uint32_t pos = uint32_t(int64_t(kRefStart) + first + int64_t(q));
        f.seq[q] = reference[size_t(pos - kRefStart)];
        auto m = r.mismatches.find(pos);
        if (m != r.mismatches.end()) {
            f.seq[q] = otherBase(f.seq[q]);
            f.qual[q] = char(33 + m->second);
        }
    }
    return readtest::makeRead(f);
}

// Clips the reads whole, soft clips laid beside the aligned part (these reads have no indel).
ReadClip wholeClip(const Read& read, int32_t leadingClip) {
    ReadClip c;
    c.read = &read;
    c.soff = 0;
    c.eoff = read.len;
    c.sloc = uint32_t(read.pos - leadingClip);
    c.eloc = c.sloc + uint32_t(read.len);
    return c;
}

TEST(GerlumenClipEditTest, RepeatErrorTailsAreCutBeyondTheRun) {
    const std::string polyA12 = kLeft + std::string(12, 'A') + kRight;  // run [1030, 1042)
    const std::string polyA10 = kLeft + std::string(10, 'A') + kRight;  // run [1030, 1040)
    const std::string polyA9 = kLeft + std::string(9, 'A') + kRight;
    const std::string polyN10 = kLeft + std::string(10, 'N') + kRight;
    // Two equal runs: A [1030, 1042) and C [1052, 1064).
    const std::string twoRuns = kLeft + std::string(12, 'A') + "GTCAGTCAGT" + std::string(12, 'C') + kRight;
    const std::vector<uint32_t> knownBeside{1046}, knownTwoBefore{1045}, knownInTail{1008};
    const struct {
        const char* what;
        const std::string* reference;
        LiteralRead read;
        const std::vector<uint32_t>* known;
        int minErrors;
        Edited expected;
    } cases[] = {
        {"three errors after the run: cut before the first", &polyA12,
         {"72M", 0, false, {{1047, 30}, {1052, 30}, {1062, 30}}}, nullptr, 3, {0, 47, 1000, 1047}},
        {"two errors are not enough", &polyA12, {"72M", 0, false, {{1047, 30}, {1062, 30}}},
         nullptr, 3, {0, 72, 1000, 1072}},
        {"quality equal to minQual does not count", &polyA12,
         {"72M", 0, false, {{1047, 6}, {1052, 30}, {1062, 30}}}, nullptr, 3, {0, 72, 1000, 1072}},
        {"errors before the run do not cut a forward read", &polyA12,
         {"72M", 0, false, {{1005, 30}, {1010, 30}, {1020, 30}}}, nullptr, 3, {0, 72, 1000, 1072}},
        {"a run of exactly 10 counts", &polyA10,
         {"70M", 0, false, {{1045, 30}, {1050, 30}, {1060, 30}}}, nullptr, 3, {0, 45, 1000, 1045}},
        {"a run of 9 does not", &polyA9,
         {"69M", 0, false, {{1045, 30}, {1050, 30}, {1060, 30}}}, nullptr, 3, {0, 69, 1000, 1069}},
        {"ten N are a run", &polyN10,
         {"70M", 0, false, {{1045, 30}, {1050, 30}, {1060, 30}}}, nullptr, 3, {0, 45, 1000, 1045}},
        {"reverse read: starts at the last error before the run, keeping it", &polyA12,
         {"72M", 0, true, {{1005, 30}, {1010, 30}, {1020, 30}}}, nullptr, 3, {20, 72, 1020, 1072}},
        {"reverse read: errors after the run are left", &polyA12,
         {"72M", 0, true, {{1047, 30}, {1052, 30}, {1062, 30}}}, nullptr, 3, {0, 72, 1000, 1072}},
        {"a known position one before the first error protects", &polyA12,
         {"72M", 0, false, {{1047, 30}, {1052, 30}, {1062, 30}}}, &knownBeside, 3, {0, 72, 1000, 1072}},
        {"a known position two before does not", &polyA12,
         {"72M", 0, false, {{1047, 30}, {1052, 30}, {1062, 30}}}, &knownTwoBefore, 3,
         {0, 47, 1000, 1047}},
        {"reverse read: a known position inside the tail protects", &polyA12,
         {"72M", 0, true, {{1005, 30}, {1010, 30}, {1020, 30}}}, &knownInTail, 3, {0, 72, 1000, 1072}},
        {"minErrors 5 needs five", &polyA12,
         {"72M", 0, false, {{1047, 30}, {1052, 30}, {1062, 30}, {1065, 30}}}, nullptr, 5,
         {0, 72, 1000, 1072}},
        // A leading soft clip lies just before the aligned start and is searched too.
        {"errors in a leading soft clip", &polyA12,
         {"10S62M", 10, true, {{1002, 30}, {1005, 30}, {1008, 30}}}, nullptr, 3, {8, 72, 1008, 1072}},
        {"errors in a trailing soft clip", &polyA12,
         {"62M10S", 0, false, {{1063, 30}, {1066, 30}, {1069, 30}}}, nullptr, 3, {0, 63, 1000, 1063}},
        // Equal overlaps: a forward read takes the later run, a reverse read the earlier.
        {"tie: forward read searches after the later run", &twoRuns,
         {"94M", 0, false, {{1044, 30}, {1046, 30}, {1048, 30}}}, nullptr, 3, {0, 94, 1000, 1094}},
        {"tie: forward read cut after the later run", &twoRuns,
         {"94M", 0, false, {{1070, 30}, {1075, 30}, {1080, 30}}}, nullptr, 3, {0, 70, 1000, 1070}},
        {"tie: reverse read searches before the earlier run", &twoRuns,
         {"94M", 0, true, {{1044, 30}, {1046, 30}, {1048, 30}}}, nullptr, 3, {0, 94, 1000, 1094}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        int32_t lead = 0;
        auto read = makeLiteralRead(*c.reference, c.read, lead);
        std::vector<ReadClip> clips{wholeClip(*read, lead)};
        clipStrErrors(clips, c.minErrors, 6, *c.reference, kRefStart, c.known);
        ASSERT_EQ(clips.size(), 1u);
        EXPECT_EQ(clips[0].soff, c.expected.soff);
        EXPECT_EQ(clips[0].eoff, c.expected.eoff);
        EXPECT_EQ(clips[0].sloc, c.expected.sloc);
        EXPECT_EQ(clips[0].eloc, c.expected.eloc);
    }
}

TEST(GerlumenClipEditTest, LongInsertionsSplitAndLongSoftClipsShorten) {
    const struct {
        const char* what;
        std::string cigar;
        int half;
        std::vector<Edited> expected;  // in clip order
    } cases[] = {
        {"an insertion of 2h stays whole", "30M10I30M", 5, {{0, 70, 1000, 1060}}},
        {"one longer splits, each piece keeping h inserted bases", "30M11I30M", 5,
         {{0, 35, 1000, 1030}, {36, 71, 1030, 1060}}},
        {"two long insertions make three pieces", "20M12I20M12I20M", 5,
         {{0, 25, 1000, 1020}, {27, 57, 1020, 1040}, {59, 84, 1040, 1060}}},
        {"a leading soft clip keeps its last h bases", "6S60M", 5, {{1, 66, 995, 1060}}},
        {"a trailing soft clip keeps its first h bases", "60M6S", 5, {{0, 65, 1000, 1065}}},
        {"soft clips of h stay", "5S60M5S", 5, {{0, 70, 995, 1065}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto read = readtest::makeRead(c.cigar, int32_t(kRefStart));
        const std::vector<uint32_t> ops = bamtest::parseCigar(c.cigar);
        const int32_t lead = bam_cigar_op(ops[0]) == BAM_CSOFT_CLIP ? int32_t(bam_cigar_oplen(ops[0])) : 0;
        int32_t trail = bam_cigar_op(ops.back()) == BAM_CSOFT_CLIP ? int32_t(bam_cigar_oplen(ops.back())) : 0;
        ReadClip clip;
        clip.read = read.get();
        clip.soff = 0;
        clip.eoff = read->len;
        clip.sloc = uint32_t(read->pos - lead);
        clip.eloc = uint32_t(read->end + trail);
        std::vector<ReadClip> clips{clip};
        trimLargeInserts(clips, c.half);
        ASSERT_EQ(clips.size(), c.expected.size());
        for (size_t i = 0; i < clips.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(clips[i].soff, c.expected[i].soff);
            EXPECT_EQ(clips[i].eoff, c.expected[i].eoff);
            EXPECT_EQ(clips[i].sloc, c.expected[i].sloc);
            EXPECT_EQ(clips[i].eloc, c.expected[i].eloc);
        }
    }
}

// After an edit the clips are ordered by start, forward reads first on equal starts, pieces
// of one read by their query offsets, and mate links still name the right clips.
TEST(GerlumenClipEditTest, EditedClipsAreReorderedAndKeepTheirMates) {
    readtest::ReadSet reads;
    bamtest::Fields split = readtest::fields("30M11I30M", 1000);
    split.name = "split";
    bamtest::Fields mate = readtest::fields("40M", 1040);
    mate.name = "split";
    mate.flag = 16;
    bamtest::Fields other = readtest::fields("50M", 1030);
    other.name = "other";
    const Read* a = reads.add(split);
    const Read* b = reads.add(mate);
    const Read* o = reads.add(other);
    std::vector<ReadClip> clips(3);
    clips[0] = {a, 0, 71, 1000, 1060};
    clips[1] = {o, 0, 50, 1030, 1080};
    clips[2] = {b, 0, 40, 1040, 1080};
    // The mates overlap on [1040, 1060): query 51-71 of the split read, 0-20 of its mate.
    clips[0].mate = &clips[2];
    clips[0].overlapOffset = 51;
    clips[0].overlapLen = 20;
    clips[2].mate = &clips[0];
    clips[2].overlapOffset = 0;
    clips[2].overlapLen = 20;
    trimLargeInserts(clips, 5);
    ASSERT_EQ(clips.size(), 4u);
    const std::vector<std::pair<const Read*, int32_t>> order = {{a, 0}, {o, 0}, {a, 36}, {b, 0}};
    for (size_t i = 0; i < order.size(); ++i) {
        EXPECT_EQ(clips[i].read, order[i].first) << i;
        EXPECT_EQ(clips[i].soff, order[i].second) << i;
    }
    // The mate links the piece that holds the overlap; the overlap stays on the same bases.
    EXPECT_EQ(clips[3].mate, &clips[2]);
    EXPECT_EQ(clips[2].mate, &clips[3]);
    EXPECT_EQ(clips[2].soff + clips[2].overlapOffset, 51);
    EXPECT_EQ(clips[0].mate, &clips[3]);
}

// Where each query base of a read sits on the reference, from its CIGAR: aligned bases at
// their position, inserted bases at the position they precede (an empty span), soft clips
// laid beside the aligned part.
struct QuerySpans {
    std::vector<int64_t> start, end;
    explicit QuerySpans(const Read& read) {
        std::vector<uint32_t> ops(read.cigar, read.cigar + read.nCigar);
        int64_t ref = read.pos;
        size_t lead = 0;
        if (!ops.empty() && bam_cigar_op(ops[0]) == BAM_CSOFT_CLIP) lead = bam_cigar_oplen(ops[0]);
        for (size_t i = 0; i < ops.size(); ++i) {
            const uint32_t op = bam_cigar_op(ops[i]), n = bam_cigar_oplen(ops[i]);
            for (uint32_t k = 0; k < n; ++k) {
                if (op == BAM_CSOFT_CLIP && i == 0) {
                    start.push_back(read.pos - int64_t(lead) + k);
                    end.push_back(start.back() + 1);
                } else if (op == BAM_CSOFT_CLIP) {
                    start.push_back(ref + k);
                    end.push_back(ref + k + 1);
                } else if (op == BAM_CINS) {
                    start.push_back(ref);
                    end.push_back(ref);
                } else if (bam_cigar_consumes_read(op)) {
                    start.push_back(ref + k);
                    end.push_back(ref + k + 1);
                }
            }
            if (bam_cigar_consumes_ref(op)) ref += n;
        }
    }
};

TEST(GerlumenClipEditTest, EditedSliceClipsMatchTheirReadsAndCigars) {
    const std::string ref = hxtest::dataPath("haplotyper/ref.fa");
    FAHandle reference(ref);
    std::unique_ptr<BAMHandle> bam = BAMHandle::open(hxtest::dataPath("haplotyper/SIM001.bam"), nullptr, true);
    ReadCache cache({bam.get()}, {});
    ASSERT_NE(cache.setContig("chr20_30M"), nullptr);
    const uint32_t start = 10000, end = 60000;
    cache.advance(start, end);
    std::vector<Read*> reads;
    cache.fetch(start, end, 0x704, reads);
    ASSERT_GT(reads.size(), 5000u);
    std::string bases(end - start, 'N');
    ASSERT_EQ(reference.fetch("chr20_30M", start, end, &bases[0]), int32_t(end - start));
    for (char& b : bases) b = char(std::toupper((unsigned char)b));

    std::vector<ReadClip> clips;
    clipReadsTrimmed(start, end, 10, reads, clips, 0);
    std::set<std::tuple<const Read*, int32_t, int32_t>> before;
    for (const ReadClip& c : clips) before.insert({c.read, c.soff, c.eoff});
    clipStrErrors(clips, 2, 6, bases, start, nullptr);
    trimLargeInserts(clips, 1);

    size_t edited = 0;
    for (size_t i = 0; i < clips.size(); ++i) {
        const ReadClip& c = clips[i];
        if (i > 0) EXPECT_FALSE(clipOrderWithOffsets(c, clips[i - 1])) << i;
        if (before.count({c.read, c.soff, c.eoff})) continue;
        ++edited;
        SCOPED_TRACE(std::string(c.read->name) + " " + c.read->getCigarString());
        ASSERT_LT(c.soff, c.eoff);
        ASSERT_LE(c.eoff, c.read->len);
        const QuerySpans spans(*c.read);
        EXPECT_EQ(int64_t(c.sloc), spans.start[size_t(c.soff)]);
        // The end may reach over a deletion up to the next base's position.
        const int64_t last = spans.end[size_t(c.eoff - 1)];
        const int64_t next = c.eoff < c.read->len ? spans.start[size_t(c.eoff)] : last;
        EXPECT_TRUE(int64_t(c.eloc) == last || int64_t(c.eloc) == next)
            << c.soff << "-" << c.eoff << " " << c.sloc << "-" << c.eloc << " last " << last;
    }
    EXPECT_GT(edited, 20u);
}

}  // namespace
