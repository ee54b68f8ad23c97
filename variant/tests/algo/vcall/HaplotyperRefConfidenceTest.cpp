// The reference-confidence model of gvcf mode against sums written out in the test: which
// read positions could hide a short indel, which likelihood row each base, deletion and
// indel-edge base adds, the reads that are left out, and the cap on informative reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "algo/vcall/HaplotyperRefConfidenceModel.h"
#include "algo/vcall/QualLikelihoodTable.h"
#include "readdata/reads/ReadGroupRecord.h"
#include "StringRead.h"

namespace {

// Textbook informativeness of position d: the in-place mismatch sum is below every sum with
// the read or the reference shifted by 1..10 bases.
std::vector<uint8_t> directInformativeness(const std::string& read, const std::vector<uint8_t>& q,
                                           const std::string& ref, int count) {
    // K is the largest shift tried in either direction.
    const int K = 10;
    const int readLeft = int(read.size()), refLeft = int(ref.size());
    // Mismatch-quality sum with the read moved forward by readShift and the reference by refShift,
    // stopping at the end of either. A read shift of k lines the read up as if it held k extra
    // bases at d; a reference shift lines it up as if it lacked k.
    auto sum = [&](int d, int readShift, int refShift) {
        int total = 0;
        for (int j = 0; d + j + readShift < readLeft && d + j + refShift < refLeft; ++j)
            if (read[size_t(d + j + readShift)] != ref[size_t(d + j + refShift)])
                total += q[size_t(d + j + readShift)];
        return total;
    };
    std::vector<uint8_t> out(size_t(count), 0);
    // With ten or fewer bases in either sequence, no position can be informative and the all-zero
    // vector is returned.
    if (std::min(readLeft, refLeft) <= K) return out;
    for (int d = 0; d < count; ++d) {
        // Positions with ten or fewer bases left before the shorter end stay 0: with a 40-base
        // read and a 60-base reference, d 30 to 39 never count.
        if (std::min(readLeft, refLeft) - d <= K) continue;
        const int b = sum(d, 0, 0);
        bool informative = true;
        for (int k = 1; k <= K; ++k)
            informative = informative && b < sum(d, k, 0) && b < sum(d, 0, k);
        out[size_t(d)] = informative;
    }
    return out;
}

// A fixed, repeat-poor sequence.
std::string genome(size_t n) {
    static const char* bases = "ACGT";
    std::string s;
    // Fixed seed, so every run builds the same sequence.
    uint32_t x = 12345;
    while (s.size() < n) {
        x = x * 1103515245u + 12345u;
        const char c = bases[(x >> 16) & 3];
        // A base that would make a third identical one in a row is skipped, so runs are at most
        // two long.
        if (s.size() >= 2 && s[s.size() - 1] == c && s[s.size() - 2] == c) continue;
        s += c;
    }
    return s;
}

TEST(IndelInformativenessTest, AgreesWithDirectSums) {
    const std::string g = genome(80);
    // Two extra T bases after read position 30; the reference goes on without them.
    std::string withInsertion = g.substr(0, 30) + "TT" + g.substr(30, 30);
    std::string withMismatch = g.substr(0, 40);
    // Base 20 becomes a different base, giving one mismatch against the reference.
    withMismatch[20] = withMismatch[20] == 'A' ? 'C' : 'A';
    const struct {
        const char* name;
        std::string read, ref;
        int count;
    } cases[] = {
        {"perfect match", g.substr(0, 40), g.substr(0, 60), 40},
        {"window ends first", g.substr(0, 40), g.substr(0, 25), 25},
        {"ten bases left", g.substr(0, 10), g.substr(0, 40), 10},
        {"homopolymer", std::string(30, 'A'), std::string(40, 'A'), 30},
        {"mismatch", withMismatch, g.substr(0, 60), 40},
        {"hidden insertion", withInsertion, g.substr(0, 70), 40},
        {"dinucleotide repeat", std::string("ACACACACACACACACACACACGTTGCA"),
         std::string("ACACACACACACACACACACACGTTGCAGGTA"), 28},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> q(c.read.size());
        // Qualities cycle through 20 to 40 (20, 27, 34, 20, ...), so the sums differ from position
        // to position.
        for (size_t i = 0; i < q.size(); ++i) q[i] = uint8_t(20 + (i * 7) % 21);
        // Prefilled with 9, so a position the function leaves unwritten cannot match the 0 or 1 of
        // the direct version.
        std::vector<uint8_t> got(size_t(c.count), 9);
        indelInformativeness(c.read.data(), q.data(), int32_t(c.read.size()), c.ref.data(),
                             int32_t(c.ref.size()), c.count, got.data());
        EXPECT_EQ(got, directInformativeness(c.read, q, c.ref, c.count));
    }
    // The plain cases spelled out: the last ten bases before the window's end never count.
    std::vector<uint8_t> q(40, 30), got(40);
    const std::string read = g.substr(0, 40);
    // A 40-base read against the same 40 reference bases: the first 30 positions are informative
    // and the last ten fall under the ten-base rule.
    indelInformativeness(read.data(), q.data(), 40, g.data(), 40, 40, got.data());
    EXPECT_EQ(std::count(got.begin(), got.begin() + 30, 1), 30);
    EXPECT_EQ(std::count(got.begin() + 30, got.end(), 0), 10);
    const std::string run(30, 'A');
    // Thirty A's against themselves: every shift also gives sum 0, so the ties leave all thirty
    // uninformative.
    indelInformativeness(run.data(), q.data(), 30, run.data(), 30, 30, got.data());
    EXPECT_EQ(std::count(got.begin(), got.begin() + 30, 0), 30);
}

// Packs each operation as length << 4 | index in MIDNSHP=X, the BAM CIGAR layout. Digits before a
// letter build the length, so 30M3D gives 480 then 50.
std::vector<uint32_t> parseCigar(const std::string& text) {
    std::vector<uint32_t> ops;
    uint32_t n = 0;
    for (char c : text) {
        if (c >= '0' && c <= '9') {
            n = n * 10 + uint32_t(c - '0');
            continue;
        }
        const uint32_t op = uint32_t(std::string("MIDNSHP=X").find(c));
        ops.push_back(n << 4 | op);
        n = 0;
    }
    return ops;
}

// Owns the CIGAR words that the read's cigar pointer refers to.
struct TestRead : StringRead {
    std::vector<uint32_t> ops;
};

class RefConfidenceModelTest : public testing::Test {
protected:
    // Reference position of ref_[0], so position 1100 is ref_[100].
    static constexpr uint32_t kOrigin = 1000;

    // 400 bases cover positions 1000 to 1399; the table is built for ploidy 2, giving three
    // likelihoods per position.
    RefConfidenceModelTest() : ref_(genome(400)), table_(2) {
        group_.sampleIndex = 0;
        // Mapping quality 20 passes; the ReadsLeftOut case with 19 falls just below it.
        filter_.minMapQual = 20;
        filter_.flagMask = 0x10000;
        // columns_ maps sample 0 to an output column; setting its entry to -1 leaves that sample's
        // reads out.
        filter_.outputIndex = &columns_;
    }

    // A read at pos whose bases follow the CIGAR over the reference, every quality q.
    TestRead& addRead(uint32_t pos, const std::string& cigar, int q = 30) {
        reads_.push_back(std::make_unique<TestRead>());
        TestRead& r = *reads_.back();
        r.ops = parseCigar(cigar);
        uint32_t x = pos;
        for (uint32_t w : r.ops) {
            const uint32_t op = w & 0xf, len = w >> 4;
            if (op == 0) r.seq += ref_.substr(x - kOrigin, len);
            if (op == 1 || op == 4) r.seq += std::string(len, 'G');
            if (op == 0 || op == 2) x += len;
        }
        r.baseQuals.assign(r.seq.size(), uint8_t(q));
        r.readName = "r" + std::to_string(reads_.size());
        r.sync();
        r.pos = int32_t(pos);
        // end is one past the last reference position covered.
        r.end = int32_t(x);
        r.cigar = r.ops.data();
        r.nCigar = int32_t(r.ops.size());
        r.mapq = 60;
        r.readGroup = &group_;
        return r;
    }

    // The model over [start, end) from clips of the reads over [start - 100, windowEnd).
    RefConfidenceModel& run(uint32_t start, uint32_t end, uint32_t windowEnd) {
        std::vector<Read*> reads;
        for (auto& r : reads_) reads.push_back(r.get());
        // Cleared so each run sees only the reads currently in reads_.
        clips_.clear();
        clipReadsTrimmed(start - 100, windowEnd, 10, reads, clips_, 0);
        model_ = std::make_unique<RefConfidenceModel>(table_, 1, filter_);
        model_->reset(start, end - start);
        // The reference pointer is moved to position start: ref_.data() + 100 for start 1100.
        model_->pileup(start, end, ref_.data() + (start - kOrigin), windowEnd, clips_);
        return *model_;
    }

    void expectVector(const RefConfidenceModel& m, uint32_t x, const std::vector<double>& want) {
        const double* v = m.likelihoods(0, x);
        // The 1e-12 tolerance means the stored values must be the table rows summed exactly, up to
        // rounding.
        for (size_t j = 0; j < want.size(); ++j) EXPECT_NEAR(v[j], want[j], 1e-12) << "at " << x;
    }

    // Three entries for ploidy 2, scaled by times. backwards reverses the row for a base that
    // disagrees with the reference, so that base weighs toward the alternate copies.
    std::vector<double> row(int q, bool backwards, double times = 1) const {
        const double* r = table_.row(q);
        return {times * r[backwards ? 2 : 0], times * r[1], times * r[backwards ? 0 : 2]};
    }

    std::string ref_;
    QualLikelihoodTable table_;
    ReadGroupRecord group_;
    std::vector<int> columns_{0};
    RefConfidenceModel::Filter filter_;
    // Held through unique_ptr so the references returned by addRead stay valid as more reads are
    // added.
    std::vector<std::unique_ptr<TestRead>> reads_;
    std::vector<ReadClip> clips_;
    std::unique_ptr<RefConfidenceModel> model_;
};

TEST_F(RefConfidenceModelTest, EachBaseAddsItsRow) {
    TestRead& r = addRead(1100, "60M");
    r.baseQuals[10] = 6;  // ignored, not counted
    r.baseQuals[11] = 7;  // the lowest quality that counts
    // Read index 20 sits at position 1120, which then adds the reversed row.
    r.seq[20] = r.seq[20] == 'A' ? 'C' : 'A';
    const RefConfidenceModel& m = run(1100, 1160, 1300);
    expectVector(m, 1110, {0, 0, 0});
    EXPECT_EQ(*m.depth(1110), 0);
    expectVector(m, 1111, row(7, false));
    expectVector(m, 1120, row(30, true));
    expectVector(m, 1130, row(30, false));
    EXPECT_EQ(*m.depth(1130), 1);
}

TEST_F(RefConfidenceModelTest, IndelsAndTheirEdges) {
    // The deletion covers 1130 to 1132; the read's bases resume at 1133.
    addRead(1100, "30M3D30M");
    // The insertion falls between 1229 and 1230: the first 30M ends at 1229 and the second starts
    // at 1230.
    addRead(1200, "30M2I30M");
    const RefConfidenceModel& m = run(1100, 1300, 1400);
    // Deleted positions always count at quality 30.
    for (uint32_t x = 1130; x < 1133; ++x) {
        expectVector(m, x, row(30, true));
        EXPECT_EQ(*m.depth(x), 1);
    }
    // Matching bases beside a deletion or an insertion count against the reference.
    for (uint32_t x : {1129u, 1133u, 1229u, 1230u}) expectVector(m, x, row(30, true));
    for (uint32_t x : {1128u, 1134u, 1228u, 1231u}) expectVector(m, x, row(30, false));
}

TEST_F(RefConfidenceModelTest, SoftClippedBasesSitBesideTheAlignment) {
    // The ten clipped bases sit at 1100 to 1109, just before the alignment start at 1110.
    TestRead& r = addRead(1110, "10S50M");
    // The clipped bases are set to the reference there, so only the base changed next, at 1105,
    // disagrees.
    for (int i = 0; i < 10; ++i) r.seq[size_t(i)] = ref_[1100 + size_t(i) - kOrigin];
    r.seq[5] = r.seq[5] == 'A' ? 'C' : 'A';
    const RefConfidenceModel& m = run(1100, 1160, 1300);
    expectVector(m, 1104, row(30, false));
    expectVector(m, 1105, row(30, true));
    // The depth at 1100 comes from a clipped base alone.
    EXPECT_EQ(*m.depth(1100), 1);
}

TEST_F(RefConfidenceModelTest, ReadsLeftOut) {
    const struct {
        const char* name;
        void (*spoil)(TestRead&, std::vector<int>&);
    } cases[] = {
        {"mapping quality", [](TestRead& r, std::vector<int>&) { r.mapq = 19; }},
        {"masked flag", [](TestRead& r, std::vector<int>&) { r.ownFlags = 1; }},
        {"sample not called", [](TestRead&, std::vector<int>& columns) { columns[0] = -1; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from one fresh read, with the sample mapped to column 0.
        reads_.clear();
        columns_ = {0};
        c.spoil(addRead(1100, "60M"), columns_);
        const RefConfidenceModel& m = run(1100, 1160, 1300);
        expectVector(m, 1120, {0, 0, 0});
        EXPECT_EQ(*m.depth(1120), 0);
    }
    // A clip of nine bases says nothing either; ten do.
    for (uint32_t length : {9u, 10u}) {
        reads_.clear();
        columns_ = {0};
        addRead(1100, std::to_string(length) + "M");
        const RefConfidenceModel& m = run(1100, 1160, 1300);
        EXPECT_EQ(*m.depth(1100), length == 10 ? 1 : 0) << length;
    }
}

TEST_F(RefConfidenceModelTest, InformativeReadsBackTheConfidence) {
    for (int i = 0; i < 50; ++i) addRead(1100, "60M");
    {
        // Fifty informative reads count as forty fixed-error observations.
        RefConfidenceModel& m = run(1100, 1160, 1300);
        // Counted before finish, which then turns the count into informative evidence.
        EXPECT_EQ(m.informative(1120), 50);
        m.finish(1100, 1160);
        expectVector(m, 1120, row(RefConfidenceModel::kInformativeRow, false, 40));
        // Depth still counts all fifty reads.
        EXPECT_EQ(*m.depth(1120), 50);
    }
    {
        // A window that ends within ten bases: no read is informative, no confidence.
        RefConfidenceModel& m = run(1100, 1160, 1165);
        EXPECT_EQ(m.informative(1156), 0);
        m.finish(1100, 1160);
        expectVector(m, 1156, {0, 0, 0});
    }
    {
        // Few reads: the base evidence is weaker than the informative bound and stays.
        reads_.resize(1);
        RefConfidenceModel& m = run(1100, 1160, 1300);
        m.finish(1100, 1160);
        expectVector(m, 1120, row(30, false));
    }
}

}  // namespace
