// Alignment quality checked against htslib's probaln_glocal on the aligned parts of the
// simulated reads that disagree with the reference, plus the model's edge cases.
#include <gtest/gtest.h>
#include <htslib/faidx.h>
#include <htslib/hts.h>
#include <htslib/sam.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "algo/qcal/BaseAlignmentQuality.h"
#include "support/TestSupport.h"

namespace {

// A reference window, the aligned query bases, and one quality per query base.
struct Segment {
    std::string ref, query;
    std::vector<uint8_t> quals;
};

// The aligned part of a read (first to last M or I base) and the reference around it, the
// way collection hands it to the model.
bool alignedSegment(const bam1_t* b, const char* contig, int contigLength, Segment& out) {
    // q counts query positions through soft clips, M, =, X and I, while D and H do not move it.
    // first is the query index of the first aligned or inserted base and last is one past the
    // final one. For 5S10M2I8M2H this gives first 5 and last 25, with no leading or trailing
    // insertion.
    const uint32_t* cigar = bam_get_cigar(b);
    const int n = b->core.n_cigar;
    int first = -1, last = 0, q = 0;
    int leadIns = 0, tailIns = 0;
    for (int j = 0; j < n; ++j) {
        const int op = bam_cigar_op(cigar[j]), len = bam_cigar_oplen(cigar[j]);
        // Reads with a reference skip or padding are left out.
        if (op == BAM_CREF_SKIP || op == BAM_CPAD) return false;
        if (op == BAM_CMATCH || op == BAM_CEQUAL || op == BAM_CDIFF || op == BAM_CINS) {
            if (first < 0) {
                first = q;
                if (op == BAM_CINS) leadIns = len;
            }
            q += len;
            last = q;
            tailIns = op == BAM_CINS ? len : 0;
        } else if (op == BAM_CSOFT_CLIP) {
            q += len;
        }
    }
    // Fewer than two aligned bases, or none at all, are left out.
    if (first < 0 || last - first < 2) return false;
    // The window pads 3 reference bases on each side, widened by a leading or trailing insertion's
    // length and clamped to the contig. bam_endpos is one past the last reference base.
    const int64_t start = std::max<int64_t>(0, b->core.pos - 3 - leadIns);
    const int64_t end = std::min<int64_t>(contigLength, bam_endpos(b) + 3 + tailIns);
    out.ref.assign(contig + start, contig + end);
    out.query.clear();
    out.quals.clear();
    const uint8_t* seq = bam_get_seq(b);
    for (int i = first; i < last; ++i) {
        out.query += seq_nt16_str[bam_seqi(seq, i)];
        out.quals.push_back(bam_get_qual(b)[i]);
    }
    return true;
}

// Maps letters to the 0-4 codes probaln_glocal takes: seq_nt16_table gives the 4-bit code and
// seq_nt16_int turns it into 0-3 for ACGT or 4 for anything else.
std::vector<uint8_t> codes(const std::string& s) {
    std::vector<uint8_t> out;
    for (char c : s) out.push_back(seq_nt16_int[seq_nt16_table[static_cast<uint8_t>(c)]]);
    return out;
}

TEST(BaseAlignmentQualityTest, AgreesWithHtslibOnSimulatedReadsWithEvents) {
    const std::string bamPath = hxtest::dataPath("sim/SIM001.bam");
    const std::string refPath = hxtest::dataPath("sim/ref.fa");
    std::unique_ptr<samFile, int (*)(samFile*)> in(sam_open(bamPath.c_str(), "r"), hts_close);
    ASSERT_TRUE(in);
    std::unique_ptr<sam_hdr_t, void (*)(sam_hdr_t*)> header(sam_hdr_read(in.get()), sam_hdr_destroy);
    std::unique_ptr<faidx_t, void (*)(faidx_t*)> fai(fai_load(refPath.c_str()), fai_destroy);
    ASSERT_TRUE(header && fai);
    std::vector<std::string> contigs;
    for (int t = 0; t < sam_hdr_nref(header.get()); ++t) {
        hts_pos_t length = 0;
        // The INT32_MAX end fetches each whole contig, and length receives its real size.
        char* seq = faidx_fetch_seq64(fai.get(), sam_hdr_tid2name(header.get(), t), 0, INT32_MAX, &length);
        ASSERT_TRUE(seq);
        contigs.emplace_back(seq, static_cast<size_t>(length));
        free(seq);
    }

    BaqModel model;
    // htslib's gap-open and gap-extension probabilities and band width.
    const probaln_par_t par = {1e-4f, 0.1f, 7};
    std::unique_ptr<bam1_t, void (*)(bam1_t*)> b(bam_init1(), bam_destroy1);
    int64_t bases = 0, stateAgree = 0, qualityAgree = 0, farApart = 0, reads = 0;
    Segment seg;
    std::vector<int32_t> ours;
    std::vector<uint8_t> ourQ, theirQ;
    std::vector<int> theirs;
    while (sam_read1(in.get(), header.get(), b.get()) >= 0) {
        const bam1_core_t& c = b->core;
        // Only mapped primary reads on a contig with nonzero MAPQ are kept.
        if ((c.flag & (BAM_FUNMAP | BAM_FSECONDARY | BAM_FSUPPLEMENTARY)) || c.tid < 0 || c.qual == 0) continue;
        const uint8_t* nm = bam_aux_get(b.get(), "NM");
        // Reads without NM or with NM 0 match the reference and are skipped.
        if (!nm || bam_aux2i(nm) == 0) continue;
        const std::string& contig = contigs[c.tid];
        if (!alignedSegment(b.get(), contig.data(), static_cast<int>(contig.size()), seg)) continue;
        const int lq = static_cast<int>(seg.query.size()), lr = static_cast<int>(seg.ref.size());
        ours.assign(lq, 0);
        ourQ.assign(lq, 0);
        model.forwardBackward(seg.ref.data(), lr, seg.query.data(), lq, seg.quals.data(), ours.data(), ourQ.data());

        // Qualities below 4 are raised to 4 for htslib, and its output qualities are raised to 4
        // below, because the model treats 4 and lower as 4.
        std::vector<uint8_t> floored(seg.quals);
        for (uint8_t& q : floored) q = std::max<uint8_t>(q, 4);
        const std::vector<uint8_t> refCodes = codes(seg.ref), queryCodes = codes(seg.query);
        theirs.assign(lq, 0);
        theirQ.assign(lq, 0);
        probaln_glocal(refCodes.data(), lr, queryCodes.data(), lq, floored.data(), &par, theirs.data(), theirQ.data());
        ++reads;
        for (int i = 0; i < lq; ++i) {
            ++bases;
            const int expected = std::max<int>(theirQ[i], 4);
            stateAgree += ours[i] == theirs[i];
            qualityAgree += ourQ[i] == expected;
            // Where both put a base in the same state, the qualities may differ by at most 1.
            if (ours[i] == theirs[i] && std::abs(ourQ[i] - expected) > 1) ++farApart;
        }
    }
    // At least 1000 reads must be compared, and at least 99.9% of their bases must agree on both
    // state and quality.
    ASSERT_GT(reads, 1000);
    EXPECT_GE(stateAgree, bases * 0.999) << stateAgree << " of " << bases;
    EXPECT_GE(qualityAgree, bases * 0.999) << qualityAgree << " of " << bases;
    EXPECT_EQ(farApart, 0);
    std::printf("alignment quality of %lld reads, %lld bases: states equal %lld, qualities equal %lld\n",
                static_cast<long long>(reads), static_cast<long long>(bases), static_cast<long long>(stateAgree),
                static_cast<long long>(qualityAgree));
}

TEST(BaseAlignmentQualityTest, EdgeCases) {
    BaqModel model;
    // Emission table: mismatch and match probabilities of quality 4 and below are those of 4.
    EXPECT_DOUBLE_EQ(model.emission()[2 * 0 + 1], model.emission()[2 * 4 + 1]);
    EXPECT_NEAR(model.emission()[2 * 30], 1e-3 * 0.33333333333, 1e-15);

    // A query identical to a unique reference stretch sits on the diagonal with high quality;
    // qualities above 93 behave as 93 instead of reading past the table.
    const std::string ref = "TTGACCGTAGCATCGGATCCAGTTACGATG";
    // The query is reference bases 3 to 26.
    const std::string query = ref.substr(3, 24);
    std::vector<uint8_t> high(query.size(), 93), beyond(query.size(), 120);
    std::vector<int32_t> s1(query.size()), s2(query.size());
    std::vector<uint8_t> q1(query.size()), q2(query.size());
    model.forwardBackward(ref.data(), static_cast<int>(ref.size()), query.data(), static_cast<int>(query.size()),
                          high.data(), s1.data(), q1.data());
    model.forwardBackward(ref.data(), static_cast<int>(ref.size()), query.data(), static_cast<int>(query.size()),
                          beyond.data(), s2.data(), q2.data());
    for (size_t i = 0; i < query.size(); ++i) {
        // The state holds the reference position above the low two bits, which are 0 here. For i =
        // 0 that is 3 << 2 = 12.
        EXPECT_EQ(s1[i], static_cast<int32_t>((3 + i) << 2)) << i;
        EXPECT_GE(q1[i], 40) << i;
    }
    // Quality 120 gives the same states and qualities as 93.
    EXPECT_EQ(s1, s2);
    EXPECT_EQ(q1, q2);
}

}  // namespace
