// The realigner's building blocks on hand-made reads: allele kinds, target merging, the
// gapless mismatch cost, the indel left shift, placing reads on a consensus, the accepted
// record's tags, and serial against pooled consensus scoring.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "algo/preprocess/AlignedRead.h"
#include "algo/preprocess/RealignConsensus.h"
#include "algo/preprocess/RealignScoring.h"
#include "algo/preprocess/RealignTargetEvent.h"
#include "base/ThreadCoop.h"
#include "readdata/bam/BamTestRecords.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadGroupRecord.h"

namespace {

using bamtest::Fields;

// One default read group shared by every test read, kept in a function-local static so the pointer
// handed to each BAMRead stays valid for the whole test run.
const ReadGroupRecord& group() {
    static ReadGroupRecord g;
    return g;
}

// Builds a BAM record from the given fields and wraps it in a BAMRead that points at the shared
// read group.
std::unique_ptr<BAMRead> makeRead(const Fields& f) {
    bamtest::RecordPtr r = bamtest::makeRecord(f);
    return std::make_unique<BAMRead>(r.get(), &group(), 0);
}

// cigar turns CIGAR text into packed BAM words and text turns them back, so expectations can be
// written and compared as readable strings.
std::vector<uint32_t> cigar(const std::string& text) { return bamtest::parseCigar(text); }
std::string text(const std::vector<uint32_t>& c) { return cigarOpsToString(int(c.size()), c.data()); }

// The allele kind depends on the reference length and the alt text. Equal lengths give an SNP at
// one base and an MNP at more. Differing lengths give an indel. Symbolic, breakend, '.'-based and
// control-character alts are not sequence. For a comma list, alts of one kind keep that kind, and
// any two kinds make it mixed.
TEST(RealignAlleleTest, KindsOfAllelesAndSites) {
    struct Case {
        size_t ref;
        std::string alt;
        int kind;
    } cases[] = {{1, "C", kAltSnp},       {2, "CT", kAltMnp},          {1, "AT", kAltIndel},
                 {3, "A", kAltIndel},     {1, "", kAltIndel},          {1, "<DEL>", kAltNotSequence},
                 {1, "A[chr1:5[", kAltNotSequence}, {1, ".", kAltNotSequence},
                 {1, ".A", kAltNotSequence}, {1, std::string(1, '\x01'), kAltNotSequence}};
    // The alt is streamed on failure so the failing case can be identified.
    for (const Case& c : cases) EXPECT_EQ(classifyAltAllele(c.ref, c.alt), c.kind) << c.alt;
    EXPECT_EQ(classifyAltAlleles(1, "AT,ATT"), kAltIndel);
    EXPECT_EQ(classifyAltAlleles(1, "AT,C"), kAltMixed);
    EXPECT_EQ(classifyAltAlleles(1, "C,<DEL>"), kAltMixed);
}

// Two point targets 9 bases apart merge into a cleanable event spanning 100..109. At 10 bases
// apart the merged target still keeps both points and the earlier locus start, but it is not
// cleanable.
TEST(RealignAlleleTest, TwoPointsMakeASpanOnlyWithinNineBases) {
    for (int gap : {9, 10}) {
        TargetEvent t;
        t.locusStart = t.locusStop = 100;
        t.kind = kTargetPoint;
        t.points = {100};
        t.farestPos = 150;
        TargetEvent n;
        n.locusStart = n.locusStop = 100 + gap;
        n.kind = kTargetPoint;
        n.points = {100 + gap};
        n.farestPos = 160;
        // merge is called on the earlier target with the later one, so locusStart stays 100 in
        // both rounds.
        t.merge(n);
        EXPECT_EQ(t.cleanable(), gap == 9) << gap;
        if (gap == 9) { EXPECT_EQ(std::make_pair(t.eventStart, t.eventStop), std::make_pair(100, 109)); }
        EXPECT_EQ(t.points.size(), 2u);
        EXPECT_EQ(t.locusStart, 100);
    }
    // A later indel stretches the span to its own stop.
    TargetEvent t;
    // For indel targets the merged event keeps the first start (50), takes the later stop (52) and
    // takes the later farestPos (300).
    t.kind = kTargetIndel;
    t.eventStart = t.eventStop = 50;
    TargetEvent n;
    n.kind = kTargetIndel;
    n.eventStart = n.eventStop = 52;
    n.farestPos = 300;
    t.merge(n);
    EXPECT_EQ(t.eventStart, 50);
    EXPECT_EQ(t.eventStop, 52);
    EXPECT_EQ(t.farestPos, 300);
}

// The gapless cost from its definition: regular-base mismatches weigh their quality, bases
// past the sequence 99 each.
int directCost(const std::string& bases, const std::vector<int>& quals, int a, int b,
               const std::string& seq, long o) {
    // Sums over the aligned bases only, from index a up to size minus b. Base i maps to x = o + i
    // - a in seq. For example a = 2 and o = 5 put read base 2 at seq index 5.
    long sum = 0;
    for (long i = a; i < long(bases.size()) - b; ++i) {
        const long x = o + i - a;
        // Any aligned base falling before or past the sequence costs a flat 99, whatever its
        // quality.
        if (x < 0 || x >= long(seq.size())) {
            sum += 99;
            continue;
        }
        const char r = bases[size_t(i)], g = seq[size_t(x)];
        // Only A, C, G and T count as regular bases, so an N on either side never adds cost.
        if (r != g && strchr("ACGT", r) && strchr("ACGT", g)) sum += quals[size_t(i)];
    }
    return int(sum);
}

TEST(RealignCostTest, GaplessCostMatchesDefinitionWithNsAndClips) {
    std::mt19937 rng(7);
    const char* letters = "ACGTN";
    for (int round = 0; round < 300; ++round) {
        // qual is the Phred+33 text form of quals, which the record stores. directCost reads the
        // integer copy.
        std::string seq(80, 'A'), bases(30, 'A'), qual(30, 'I');
        std::vector<int> quals(30);
        for (char& c : seq) c = letters[rng() % 5];
        for (size_t i = 0; i < bases.size(); ++i) {
            bases[i] = letters[rng() % 5];
            quals[i] = int(rng() % 41);
            qual[i] = char(quals[i] + 33);
        }
        // Up to 3 bases are soft-clipped at each end. For a = 2 and b = 1 the CIGAR built below is
        // "2S27M1S".
        const int a = int(rng() % 4), b = int(rng() % 4);
        Fields f;
        f.seq = bases;
        f.qual = qual;
        f.pos = 1000 + int(rng() % 50);
        f.cigar = (a ? std::to_string(a) + "S" : "") + std::to_string(30 - a - b) + "M" +
                  (b ? std::to_string(b) + "S" : "");
        auto read = makeRead(f);
        // The offset ranges from -40 to 39 and shifts the read relative to the window start of
        // 1000.
        const int offset = int(rng() % 80) - 40;
        const long o = long(f.pos) - 1000 + offset;
        // Rounds where the read's shifted start falls before the window are skipped, so only
        // starts at or after the window start are compared.
        if (o < 0) continue;
        const int want = directCost(bases, quals, a, b, seq, o);
        // INT32_MAX as the limit means no early stop, so the full sum must match.
        EXPECT_EQ(mismatchQualSum(*read, seq, 1000, a, b, offset, INT32_MAX), want);
        // With a limit the result only has to say whether the limit was passed.
        const int limit = want / 2;
        EXPECT_EQ(mismatchQualSum(*read, seq, 1000, a, b, offset, limit) > limit, want > limit);
    }
    // A read without qualities and all Ns is scored without harm.
    Fields f;
    // No qualities are set and every base is N, so no position is a regular-base pair and the cost
    // is 0.
    f.seq = "NNNNNNNNNN";
    auto read = makeRead(f);
    EXPECT_EQ(mismatchQualSum(*read, "ACGTACGTACGTACGT", 100, 0, 0, 0, INT32_MAX), 0);
}

// The leftmost position where applying the indel gives the same sequence as at pos.
long leftmostEquivalent(const std::string& ref, long pos, const std::string& inserted,
                        long deleted) {
    // apply builds the sequence with the indel placed at offset p: the deleted bases removed, or
    // the inserted text put in before ref[p].
    auto apply = [&](long p) {
        if (deleted) return ref.substr(0, size_t(p)) + ref.substr(size_t(p + deleted));
        return ref.substr(0, size_t(p)) + inserted + ref.substr(size_t(p));
    };
    const std::string target = apply(pos);
    long best = pos;
    // The scan stops at the first position giving a different sequence and never goes below 1. In
    // the reference below, the A run spans indices 34..42, so deleting one A at 41 walks back to
    // 34.
    for (long p = pos; p >= 1 && apply(p) == target; --p) best = p;
    return best;
}

TEST(RealignShiftTest, IndelsMoveToTheLeftmostEquivalentPosition) {
    const std::string ref = "GGTTCAGACACACACACACACACACATTGCAGGCAAAAAAAAATTCGAT";
    struct Case {
        long pos;  // reference offset where the indel sits
        std::string inserted;
        long deleted;
    } cases[] = {{20, "", 1}, {22, "", 2}, {24, "AC", 0}, {41, "", 1}, {42, "AA", 0}, {5, "", 1},
                 {28, "", 1}};
    for (const Case& c : cases) {
        // The read is the reference with the indel applied, so it aligns to the reference with no
        // mismatches.
        const std::string seq = c.deleted ? ref.substr(0, size_t(c.pos)) + ref.substr(size_t(c.pos + c.deleted))
                                          : ref.substr(0, size_t(c.pos)) + c.inserted + ref.substr(size_t(c.pos));
        const long n = c.deleted ? c.deleted : long(c.inserted.size());
        const long tail = long(ref.size()) - c.pos - c.deleted;
        // For the deletion at 41 the input CIGAR is "41M1D7M", since the reference holds 49 bases.
        const std::vector<uint32_t> in = cigar(std::to_string(c.pos) + "M" + std::to_string(n) +
                                               (c.deleted ? "D" : "I") + std::to_string(tail) + "M");
        const long want = leftmostEquivalent(ref, c.pos, c.inserted, c.deleted);
        const std::vector<uint32_t> out = shiftIndelLeft(in, ref, seq, 0, 0);
        // Moving the indel left shrinks the leading match to want and grows the trailing match by
        // the same distance. For the case at 41 this expects "34M1D14M".
        const std::string expect = std::to_string(want) + "M" + std::to_string(n) +
                                   (c.deleted ? "D" : "I") + std::to_string(tail + c.pos - want) + "M";
        EXPECT_EQ(text(out), expect) << c.pos;
    }
    // Two indels, or none, leave the CIGAR alone; adjacent matches of one are merged.
    EXPECT_EQ(text(shiftIndelLeft(cigar("5M1D5M1I5M"), ref, ref, 0, 0)), "5M1D5M1I5M");
    EXPECT_EQ(text(shiftIndelLeft(cigar("5M5M"), ref, ref, 0, 0)), "5M5M");
}

// Window offset 4 is the first C. A 3-base reference allele "CCG" with alt "C" deletes "CG",
// giving "AAAACTTTT" and 5M2D4M. A 1-base reference "C" with alt "CAG" inserts "AG" after it,
// giving "AAAACAGCGTTTT" and 5M2I6M.
TEST(RealignShiftTest, KnownIndelConsensusSplicesTheAllele) {
    const std::string window = "AAAACCGTTTT";
    Consensus del = makeKnownIndelConsensus(window, 100, 104, 3, "C");
    EXPECT_EQ(del.sequence, "AAAACTTTT");
    EXPECT_EQ(text(del.cigar), "5M2D4M");
    Consensus ins = makeKnownIndelConsensus(window, 100, 104, 1, "CAG");
    EXPECT_EQ(ins.sequence, "AAAACAGCGTTTT");
    EXPECT_EQ(text(ins.cigar), "5M2I6M");
}

// A consensus of 200 window bases with one event at index 40 after its start.
Consensus eventConsensus(const std::string& event, int32_t start = 0) {
    // The sequence is all A, so only the CIGAR decides where reads land. The start is added to the
    // length so the sequence still covers it.
    Consensus c;
    c.start = start;
    c.cigar = cigar("40M" + event + "150M");
    c.sequence.assign(size_t(start) + 200, 'A');
    return c;
}

// Each read's position is 1000 plus placement, and 1000 is passed as the consensus window start.
// The insertion or deletion sits 40 bases into the consensus.
TEST(RealignUpdateTest, ReadsArePlacedAroundTheConsensusIndel) {
    struct Case {
        std::string event, readCigar;
        int32_t placement;
        bool ok;
        std::string newCigar;  // "" = keeps its alignment
        int32_t newStart;      // -1 = unset
    } cases[] = {
        {"2I", "5S95M", 0, true, "5S40M2I53M", 1000},
        {"5I", "100M", 42, true, "3I97M", 1040},   // starts two bases into the insertion
        {"5I", "100M", 45, true, "", -1},          // starts after the insertion
        {"5I", "3M", 41, true, "3I", -1},          // lies inside the insertion
        {"3D", "100M", 10, true, "30M3D70M", 1010},
        {"3D", "100M", 40, true, "", -1},          // starts at the deletion
        {"3D", "30M", 5, true, "", 1005},          // ends before it
    };
    for (const Case& c : cases) {
        Fields f;
        f.pos = 1000 + c.placement;
        f.cigar = c.readCigar;
        const int len = int(bamtest::cigarText(bamtest::makeRecord(Fields{}).get()).size());
        (void)len;
        int32_t n = 0;
        // The read's length is the sum of read-consuming operations, so "5S95M" gives 100 bases.
        for (uint32_t w : cigar(c.readCigar))
            if (bam_cigar_consumes_read(bam_cigar_op(w))) n += int32_t(bam_cigar_oplen(w));
        f.seq.assign(size_t(n), 'A');
        auto read = makeRead(f);
        // The lead clip is 5 only when the CIGAR's second character is 'S', which matches the
        // "5S95M" case.
        int32_t lead = c.readCigar[1] == 'S' ? 5 : 0;
        AlignedRead a(read.get(), lead, 0);
        // In the 5I case at 42 the read starts two bases into the 5-base insertion. Its first 3
        // bases fall inside the insertion, giving 3I97M at 1040.
        EXPECT_EQ(updateRead(eventConsensus(c.event), 1000, a, c.placement), c.ok) << c.readCigar;
        EXPECT_EQ(text(a.newCigar), c.newCigar) << c.event << " at " << c.placement;
        EXPECT_EQ(a.newStart, c.newStart) << c.event << " at " << c.placement;
    }
    // A consensus opening with a deletion cannot take reads: the read stays as it was.
    Fields f;
    f.seq.assign(50, 'A');
    auto read = makeRead(f);
    AlignedRead a(read.get(), 0, 0);
    // The bad consensus has a default start and a CIGAR that opens with 2D.
    Consensus bad;
    bad.cigar = cigar("2D50M");
    EXPECT_FALSE(updateRead(bad, 0, a, 100));
    EXPECT_TRUE(a.newCigar.empty());
    // newStart -1 means no new start was set.
    EXPECT_EQ(a.newStart, -1);
}

// acceptUpdate(200) allows a move of up to 200 from position 1000. In the cases, 1200 and 800 are
// accepted while 1201 and 799 are not. A plain 100M and an empty CIGAR are rejected.
TEST(RealignUpdateTest, AcceptanceNeedsARealChangeWithinTheMoveLimit) {
    Fields f;
    f.pos = 1000;
    f.seq.assign(100, 'A');
    auto read = makeRead(f);
    struct Case {
        std::string cigar;
        int32_t start;
        bool accepted;
    } cases[] = {{"100M", 1001, false}, {"50M2I48M", 1200, true}, {"50M2I48M", 1201, false},
                 {"50M2I48M", 800, true},  {"50M2I48M", 799, false}, {"", 1000, false},
                 {"50M2I48M", -1, true}};
    for (const Case& c : cases) {
        AlignedRead a(read.get(), 0, 0);
        a.newCigar = c.cigar.empty() ? std::vector<uint32_t>() : cigar(c.cigar);
        a.newStart = c.start;
        EXPECT_EQ(a.acceptUpdate(200), c.accepted) << c.cigar << " " << c.start;
        // An unset start (-1) is accepted and filled in with the read's original position.
        if (c.start == -1) { EXPECT_EQ(a.newStart, 1000); }
    }
    // The realigned mapping quality adds 10, is capped at 254, and leaves 255 as 255.
    for (auto [in, out] : std::vector<std::pair<int, int>>{{60, 70}, {250, 254}, {255, 255}, {244, 254}, {0, 10}})
        EXPECT_EQ(realignedMapq(in), out);
}

TEST(RealignUpdateTest, RealignedRecordCarriesOldCigarPositionAndEditDistance) {
    //                   0         1         2         3
    const std::string window = "TTTTTTTTTTACGTACGTAAGGCCTTAACCGGTTGCA";
    struct Case {
        bool withNm;
        std::string newCigar;
        int32_t newStart;
        int nm;
    } cases[] = {{true, "2S6M2I6M", 12, 0}, {false, "2S6M2I6M", 11, 0},
                 {true, "2S6M2D8M", 10, 0}, {true, "2S14M2D", 10, 0}};
    const std::string bases = "GGACGTACTTGAACCG";  // 2 clipped, then aligned bases
    for (const Case& c : cases) {
        Fields f;
        f.pos = 112;
        f.mapq = 60;
        f.seq = bases;
        f.qual.assign(bases.size(), 'I');
        f.cigar = "2S14M";
        bamtest::Aux aux;
        aux.str("MD", 'Z', "14");
        // NM is given only in some cases, to check that it is rewritten when present and not added
        // when absent.
        if (c.withNm) aux.num("NM", 'C', uint8_t(3));
        f.aux = aux.data();
        auto read = makeRead(f);
        AlignedRead a(read.get(), 2, 0);
        a.newCigar = cigar(c.newCigar);
        a.newStart = 100 + c.newStart;
        a.realignedMappingQual = realignedMapq(60);
        // computeEditTags compares the new alignment against the window starting at position 100.
        a.computeEditTags(window, 100);
        // NM from its definition: mismatches, inserted bases and inner deleted bases.
        int want = 0;
        // w walks the window and r walks the read's bases. Soft clips and insertions advance r
        // only, and deletions advance w only.
        long w = c.newStart, r = 0;
        const std::vector<uint32_t> ops = cigar(c.newCigar);
        for (size_t k = 0; k < ops.size(); ++k) {
            const uint32_t op = bam_cigar_op(ops[k]), n = bam_cigar_oplen(ops[k]);
            if (op == BAM_CMATCH)
                for (uint32_t i = 0; i < n; ++i, ++w, ++r) want += bases[size_t(r)] != window[size_t(w)];
            else if (op == BAM_CINS || op == BAM_CSOFT_CLIP)
                want += op == BAM_CINS ? int(n) : 0, r += n;
            else if (op == BAM_CDEL)
                want += (k == 0 || k + 1 == ops.size()) ? 0 : int(n), w += n;
        }
        EXPECT_EQ(a.nm, want) << c.newCigar;
        BamRecord* b = a.toBamRecord(false);
        EXPECT_EQ(bamtest::cigarText(b), c.newCigar);
        EXPECT_EQ(b->pos, 100 + c.newStart);
        // 70 is realignedMapq(60), stored on the AlignedRead above.
        EXPECT_EQ(b->mapq, 70);
        // The bin must be recomputed from the new start and reference end, not kept from the old
        // alignment.
        EXPECT_EQ(b->bin, bam_reg2bin(b->pos, bam_ref_end(b, bam_cigar(b))));
        EXPECT_STREQ(bam_aux_as_string(bam_aux_find(b, "OC")), "2S14M");
        // OP only where the read moved.
        const uint8_t* op = bam_aux_find(b, "OP");
        if (c.newStart == 12) {
            EXPECT_EQ(op, nullptr);
        } else {
            // 113 is the old 0-based position 112 written 1-based. The case with newStart 12 lands
            // back on 112, so it gets no OP.
            EXPECT_EQ(bam_aux_as_int(op), 113);
        }
        // MD is removed, since it described the old alignment.
        EXPECT_EQ(bam_aux_find(b, "MD"), nullptr);
        const uint8_t* nm = bam_aux_find(b, "NM");
        EXPECT_EQ(nm != nullptr, c.withNm);
        if (nm) { EXPECT_EQ(bam_aux_as_int(nm), want); }
        // The case ending in a trailing deletion must still produce a CIGAR that passes the
        // malformed check.
        EXPECT_EQ(bam_cigar_check(b, bam_cigar(b)) & BAM_CIGAR_MALFORMED, 0);
    }
}

// Reads sampled from one of several candidate haplotypes, scored serially and in tasks.
TEST(RealignScoringTest, SerialAndPooledScoringChooseAlike) {
    // Three workers with empty bodies are enough for findBestConsensusParallel to spread its
    // tasks.
    thread_coop pool;
    for (int i = 0; i < 3; ++i) pool.addWorker([](int) {});
    std::mt19937 rng(11);
    const char* letters = "ACGT";
    for (int round = 0; round < 20; ++round) {
        std::string window(300, 'A');
        for (char& c : window) c = letters[rng() % 4];
        std::vector<Consensus> consensuses;
        for (int k = 0; k < 6; ++k) {
            const int32_t at = 100 + int32_t(rng() % 80);
            const int len = 1 + int(rng() % 4);
            // Each consensus is either a deletion of len bases (a reference allele of 1 + len
            // bases with a one-base alt) or an insertion of len G bases after the base at 'at'.
            consensuses.push_back(rng() % 2 ? makeKnownIndelConsensus(window, 0, at, 1 + len, window.substr(size_t(at), 1))
                                            : makeKnownIndelConsensus(window, 0, at, 1, window.substr(size_t(at), 1) + std::string(size_t(len), 'G')));
        }
        // Every other round two consensuses tie: the earlier must win.
        if (round % 2) consensuses.push_back(consensuses[2]);
        // The reads are cut from one chosen consensus, so realigning against it lowers their cost.
        const Consensus& truth = consensuses[rng() % consensuses.size()];
        std::vector<std::unique_ptr<BAMRead>> reads;
        AlignedReadList aligned;
        for (int i = 0; i < 25; ++i) {
            Fields f;
            // Reads start between 20 and 169 and take 60 bases of the chosen sequence, with one
            // quality for the whole read between 10 and 39.
            const int32_t at = 20 + int32_t(rng() % 150);
            f.pos = at;
            f.seq = truth.sequence.substr(size_t(at), 60);
            f.qual.assign(60, char(33 + 10 + rng() % 30));
            // Reads 0, 7, 14 and 21 carry the duplicate flag 0x400. The reference total below
            // leaves them out.
            f.flag = i % 7 == 0 ? 0x400 : 0;
            reads.push_back(makeRead(f));
            auto a = std::make_unique<AlignedRead>(reads.back().get(), 0, 0);
            a->mismatchScore = mismatchQualSum(*reads.back(), window, 0, 0, 0, 0, INT32_MAX);
            a->alignedScore = a->mismatchScore;
            // Only reads that mismatch the window enter the list, so the list can be empty.
            if (a->mismatchScore > 0) aligned.push_back(std::move(a));
        }
        ConsensusChoice serial;
        std::vector<Consensus> copy = consensuses;
        // Each call gets its own copy of the consensus list, so serial and pooled runs start from
        // the same input.
        const bool found = findBestConsensus(0, aligned, copy, serial);
        // The choice from its definition: the first lowest total.
        int32_t bestTotal = INT32_MAX, bestIndex = -1;
        for (size_t k = 0; k < consensuses.size(); ++k) {
            int64_t total = 0;
            for (const auto& a : aligned) {
                int32_t cost = 0;
                bestPlacement(*a, consensuses[k], 0, cost);
                // A placement counts only if it is no worse than the read's aligned score and
                // strictly better than its mismatch score. Otherwise the read keeps its mismatch
                // score.
                const bool placed = cost <= a->alignedScore && cost < a->mismatchScore;
                if (!(a->read->flag & 0x400)) total += placed ? cost : a->mismatchScore;
            }
            // The strict less-than keeps the earliest consensus on a tie, which the duplicated
            // entry checks.
            if (total < bestTotal) bestTotal = int32_t(total), bestIndex = int32_t(k);
        }
        if (aligned.empty()) continue;
        ASSERT_TRUE(found);
        EXPECT_EQ(serial.index, bestIndex);
        EXPECT_EQ(serial.total, bestTotal);
        // Chunk sizes of 0, 1, 10000 and 40 must all give the serial index, total and read set.
        for (uint32_t chunk : {0u, 1u, 10000u, 40u}) {
            ConsensusChoice pooled;
            std::vector<Consensus> c2 = consensuses;
            ASSERT_TRUE(findBestConsensusParallel(&pool, 0, aligned, c2, pooled, chunk));
            EXPECT_EQ(pooled.index, serial.index) << chunk;
            EXPECT_EQ(pooled.total, serial.total) << chunk;
            EXPECT_EQ(pooled.reads, serial.reads) << chunk;
        }
    }
}

// The window repeats ACGT, and every read starts at position 100, the window's first base.
TEST(RealignScoringTest, ColumnTestCountsHeavyMismatchColumns) {
    const std::string window = "ACGTACGTACGTACGTACGT";
    struct Case {
        std::vector<std::pair<std::string, std::string>> reads;  // bases, new CIGAR ("" none)
        bool reduces;
    } cases[] = {
        // A read with an inserted T misaligned from index 5 on; the insertion removes it.
        {{{"ACGTATCGTA", "5M1I4M"}}, true},
        // The same with a second such read left as it was: the columns stay heavy.
        {{{"ACGTATCGTA", "5M1I4M"}, {"ACGTATCGTA", ""}}, false},
        // No heavy column in the input: the test passes whatever the new alignment does.
        {{{"ACGTACGTAC", "1M1I8M"}}, true},
    };
    for (const Case& c : cases) {
        std::vector<std::unique_ptr<BAMRead>> owned;
        AlignedReadList reads;
        for (const auto& [seq, newCigar] : c.reads) {
            Fields f;
            f.pos = 100;
            f.seq = seq;
            f.qual.assign(seq.size(), 'I');
            owned.push_back(makeRead(f));
            reads.push_back(std::make_unique<AlignedRead>(owned.back().get(), 0, 0));
            if (!newCigar.empty()) reads.back()->newCigar = cigar(newCigar);
        }
        // The reads' count and first sequence are streamed on failure to name the case.
        EXPECT_EQ(reducesMismatchColumns(reads, window, 100, nullptr), c.reduces)
            << c.reads.size() << " " << c.reads[0].first;
    }
}

}  // namespace
