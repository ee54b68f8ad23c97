// K-mer interning and the read runs of the assembly input. The k-mer counts of whole
// harness inputs are checked against jellyfish in RegionHarnessTest.
#include <gtest/gtest.h>

#include <string>

#include "algo/assembler/AssemblyInput.h"
#include "algo/assembler/KmerTable.h"
#include "algo/vcall/StringRead.h"
#include "readdata/reads/ReadGroupRecord.h"

namespace {

// Points bases into the caller's string rather than copying it; stop covers the whole string and
// start keeps its default.
AssemblySequence sequence(const std::string& bases, bool isRef = false) {
    AssemblySequence s;
    s.bases = bases.data();
    s.stop = int32_t(bases.size());
    s.isRef = isRef;
    return s;
}

// Reads an interned k-mer's bytes and length back out of its table entry, so tests can compare ids
// by their text.
std::string kmerText(const KmerTable& table, int32_t id) {
    const Kmer* k = table.entry(id).kmer;
    return std::string(k->bases, size_t(k->length));
}

TEST(KmerTable, IdsInOrderOfFirstSightAndHashDefinition) {
    KmerTable table;
    const std::string a = "ACGTACGTTT";
    // Ten bases with k 4 give seven windows, each turned into the id of its k-mer.
    const auto ids = table.kmerize(sequence(a), 4);
    // Windows ACGT CGTA GTAC TACG ACGT CGTT GTTT: ACGT repeats.
    EXPECT_EQ(ids, (std::vector<int32_t>{0, 1, 2, 3, 0, 4, 5}));
    // Seven windows but six entries, because the fifth window ACGT reuses id 0.
    EXPECT_EQ(table.size(), 6);
    for (size_t j = 0; j < ids.size(); ++j) EXPECT_EQ(kmerText(table, ids[j]), a.substr(j, 4));
    // Signed bytes, base 33, wrapping: a high byte counts as negative.
    const char bytes[] = {'A', char(0xC8), 'T'};
    // Worked value: 65 * 1089 = 70785, the byte 0xC8 read as signed gives -56 * 33 = -1848, and T
    // adds 84, for 69021.
    EXPECT_EQ(KmerTable::hashOf(bytes, 3), uint64_t(65 * 33 * 33) + uint64_t(-56 * 33) + 84);
    EXPECT_EQ(table.entry(ids[0]).kmer->hash, KmerTable::hashOf("ACGT", 4));
    // A sequence of exactly k bases gives one id; windows before start are interned too.
    AssemblySequence s = sequence("GGGGACGT");
    s.start = 4;
    // An 8-base sequence with k 8 has one window, whatever its start.
    EXPECT_EQ(table.kmerize(s, 8).size(), 1u);
    // After six 4-mers and the one 8-mer, the first new 4-mer gets id 7: ids keep counting across
    // calls and across k sizes.
    EXPECT_EQ(table.kmerize(sequence("CCCCACGT"), 4).front(), 7);
}

TEST(KmerTable, UndeterminedBytesNeverShareASuccessor) {
    KmerTable table;
    const std::string withN = "AAAAN", withR = "AAAAR";
    table.kmerize(sequence(withN), 4);
    const auto ids = table.kmerize(sequence(withR), 4);
    // The second window of AAAAR is AAAR; the first, AAAA, is shared with AAAAN.
    EXPECT_EQ(kmerText(table, ids[1]), "AAAR");
    for (int32_t id = 0; id < table.size(); ++id)
        for (int code = 0; code < 5; ++code) {
            // Successors are indexed by a base code from 0 to 4. The checks require that only
            // codes 0 to 3 ever hold a successor, and that the successor ends in the letter of its
            // code. So neither the N nor the R step records one, and AAAN and AAAR can never be
            // reached through a shared slot.
            const int32_t next = table.entry(id).successor[code];
            if (next < 0) continue;
            EXPECT_LT(code, 4);
            EXPECT_EQ(kmerText(table, next).back(), "ACGT"[code]);
        }
}

TEST(KmerTable, LowerCaseSharesTheCodeAndTheReferenceOverwrites) {
    KmerTable table;
    const std::string lower = "ACGTa", upper = "ACGTA", ref = "ACGTA";
    const auto first = table.kmerize(sequence(lower), 4);
    // A read stepping the same way takes the successor recorded for the code.
    EXPECT_EQ(table.kmerize(sequence(upper), 4)[1], first[1]);
    // The reference hashes every window and overwrites the successor it passes.
    const auto r = table.kmerize(sequence(ref, true), 4);
    // The read interned its second window with the lower-case text, so the reference's CGTA, found
    // by its own hash, is a different entry.
    EXPECT_NE(r[1], first[1]);
    EXPECT_EQ(kmerText(table, r[1]), "CGTA");
    // After the overwrite, a read stepping from ACGT with code A reaches the reference's entry,
    // not the lower-case one.
    EXPECT_EQ(table.kmerize(sequence(upper), 4)[1], r[1]);
}

TEST(KmerTable, ManyKmersKeepTheirIdsAcrossGrowth) {
    KmerTable table;
    std::string s;
    uint32_t x = 7;
    // A fixed-seed linear congruential generator gives the same 20000 bases on every run.
    for (int i = 0; i < 20000; ++i) {
        x = x * 1103515245u + 12345u;
        s += "ACGT"[(x >> 16) & 3];
    }
    // 20000 bases with k 25 give 19976 windows, enough to force the table to grow.
    const auto ids = table.kmerize(sequence(s), 25);
    // A fresh copy of the string means the second pass hashes different memory, so equal ids show
    // that lookups by content still find every entry after growth.
    const auto again = table.kmerize(sequence(std::string(s)), 25);
    EXPECT_EQ(ids, again);
    // Holds when the last window is new, since ids count up from 0 in order of first sight.
    EXPECT_EQ(table.size(), ids.back() + 1);
}

struct ClipCase {
    const char* name;
    std::string bases;
    std::vector<uint8_t> quals;  // empty: the read has none
    // first and end bound the window of the read handed to addReadClips; run positions are counted
    // from first.
    int32_t first, end;
    // Expected runs as "start-stop;" window positions.
    const char* runs;
};

TEST(AssemblyInput, ReadRunsByBaseAndQuality) {
    // Quality 30 at every base, above the minimum of 10 set below.
    std::vector<uint8_t> q10(10, 30);
    std::vector<uint8_t> low = q10;
    // Quality 5 at base 4 is below the minimum and splits the read there, as an N does.
    low[4] = 5;
    // Every quality 255 gives no runs at all, as a read with no qualities does.
    std::vector<uint8_t> missing(10, 255);
    // Worked row: ACNTACGNAC splits into AC at 0-2, TACG at 3-7 and AC at 8-10, and the minimum
    // clip length of 4 keeps only 3-7. In the window row, bases 2 to 8 become 0-6.
    const ClipCase cases[] = {
        {"whole read", "ACGTACGTAC", q10, 0, 10, "0-10;"},
        {"N splits", "ACGTNCGTAC", q10, 0, 10, "0-4;5-10;"},
        {"lower-case n is a base", "ACGTnCGTAC", q10, 0, 10, "0-10;"},
        {"IUPAC is a base", "ACGTRCGTAC", q10, 0, 10, "0-10;"},
        {"low quality splits", "ACGTACGTAC", low, 0, 10, "0-4;5-10;"},
        {"window", "ACGTACGTAC", q10, 2, 8, "0-6;"},
        {"short runs dropped", "ACNTACGNAC", q10, 0, 10, "3-7;"},
        {"trailing N in window", "ACGTACGNNN", q10, 3, 10, "0-4;"},
        {"missing qualities 255", "ACGTACGTAC", missing, 0, 10, ""},
        {"no qualities", "ACGTACGTAC", {}, 0, 10, ""},
        {"empty window", "ACGTACGTAC", q10, 6, 6, ""},
    };
    // The group's sample name must reach every sequence that is made from the read.
    ReadGroupRecord group;
    group.sample = "S1";
    for (const ClipCase& c : cases) {
        StringRead read;
        read.readName = "r1";
        read.seq = c.bases;
        read.baseQuals = c.quals;
        read.readGroup = &group;
        read.sync();
        AssemblyInput input;
        input.minClipLength = 4;
        input.minBaseQual = 10;
        // The quality pointer is moved by first so that it lines up with the window; it is null
        // when the case has no qualities.
        input.addReadClips(read, c.first, c.end, c.quals.empty() ? nullptr : read.getQuals() + c.first);
        std::string runs;
        int64_t total = 0;
        int32_t longest = 0;
        for (const AssemblySequence& s : input.sequences) {
            runs += std::to_string(s.start) + "-" + std::to_string(s.stop) + ";";
            // Each run's bases pointer is the window start, not the run start; start and stop
            // place the run within it.
            EXPECT_EQ(s.bases, read.getBases() + c.first) << c.name;
            EXPECT_EQ(s.sample, group.sample) << c.name;
            EXPECT_STREQ(s.name, "r1");
            EXPECT_EQ(s.count, 1);
            EXPECT_FALSE(s.isRef);
            total += s.stop - s.start;
            longest = std::max(longest, s.stop - s.start);
        }
        EXPECT_EQ(runs, c.runs) << c.name;
        // The input's running counters must agree with the totals rebuilt from the sequences
        // themselves.
        EXPECT_EQ(input.clipCount, int32_t(input.sequences.size())) << c.name;
        EXPECT_EQ(input.totalClipBases, total) << c.name;
        EXPECT_EQ(input.longestClip, longest) << c.name;
    }
}

}  // namespace
