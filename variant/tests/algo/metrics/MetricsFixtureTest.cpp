// The read-metric rules on small SAM fixtures over a made-up contig: chimeras, adapters,
// indels, reads stored without qualities, strand-aware cycles, pair categories, empty input,
// and reads that intervals and shards cut.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "MetricsTestSupport.h"

using metricstest::readTable;
using metricstest::Table;

namespace {

using metricstest::Fixture;
using metricstest::ref;
using metricstest::Sam;

std::string field(const Table& t, const std::string& rowLabel, const std::string& column) {
    for (const std::vector<std::string>& row : t.rows)
        if (row.at(0) == rowLabel) return row.at(size_t(t.column(column)));
    ADD_FAILURE() << "no row " << rowLabel;
    return "";
}

std::vector<std::string> labels(const Table& t) {
    std::vector<std::string> out;
    for (const std::vector<std::string>& row : t.rows) out.push_back(row.at(0));
    return out;
}

const std::string Q20(20, 'I');

// Pairs of 20-base reads at 101 and 301 copying the contig.
std::vector<Sam> pair(const std::string& name, int tlen, int mapq1, int mapq2,
                      const std::string& tags1, const std::string& tags2) {
    return {{name, 99, "c1", 101, mapq1, "20M", "=", 301, tlen, ref(101, 20), Q20, tags1},
            {name, 147, "c1", 301, mapq2, "20M", "=", 101, -tlen, ref(301, 20), Q20, tags2}};
}

TEST(MetricsFixtureTest, ChimerasFollowInsertSizeOrientationAndMateQuality) {
    Fixture f;
    std::vector<Sam> reads;
    for (auto p : {pair("within", 100000, 60, 60, "MQ:i:60", "MQ:i:60"),
                   pair("beyond", 100001, 60, 60, "MQ:i:60", "MQ:i:60"),
                   // The mate-quality tag keeps both reads out of the candidates.
                   pair("lowmate", 220, 10, 60, "MQ:i:60", "MQ:i:10"),
                   // Without the tag a read is a candidate whatever its own quality.
                   pair("notag", 220, 10, 10, "", "")})
        reads.insert(reads.end(), p.begin(), p.end());
    // A forward read near the contig start whose mate starts before it: the template length
    // is negative, so the pair is not forward-reverse.
    reads.push_back({"early", 97, "c1", 11, 60, "20M", "=", 1, -30, ref(11, 20), Q20, "MQ:i:60"});
    reads.push_back({"early", 145, "c1", 1, 60, "20M", "=", 11, 30, ref(1, 20), Q20, "MQ:i:60"});
    f.run(f.bam("pairs", reads), "-t 2", {"AlignmentStat " + f.dir.file("aln.txt")});

    const Table t = readTable(f.report("aln.txt"), "CATEGORY");
    // All reads are paired: no UNPAIRED row.
    EXPECT_EQ(labels(t), (std::vector<std::string>{"FIRST_OF_PAIR", "SECOND_OF_PAIR", "PAIR"}));
    // Candidates: within 2, beyond 2, notag 2, early 2; chimeras: beyond 2, early's first.
    EXPECT_EQ(field(t, "PAIR", "PCT_CHIMERAS"), "0.375000");
    EXPECT_EQ(field(t, "FIRST_OF_PAIR", "PCT_CHIMERAS"), "0.500000");
    EXPECT_EQ(field(t, "SECOND_OF_PAIR", "PCT_CHIMERAS"), "0.250000");
    EXPECT_EQ(field(t, "PAIR", "READS_ALIGNED_IN_PAIRS"), "10");
    EXPECT_EQ(field(t, "PAIR", "PF_HQ_ALIGNED_READS"), "7");
    EXPECT_EQ(field(t, "PAIR", "PF_MISMATCH_RATE"), "0.000000");
}

TEST(MetricsFixtureTest, UnpairedReadsIndelsAdaptersAndMissingQualities) {
    Fixture f;
    const std::string q40(27, 'I');
    const std::vector<Sam> reads = {
        // 10M2I5M3D10M: two indel events over 25 aligned bases.
        {"indel", 0, "c1", 101, 60, "10M2I5M3D10M", "*", 0, 0,
         ref(101, 10) + "AC" + ref(111, 5) + ref(119, 10), q40, ""},
        // Reverse, qualities 10, 20, 30 as stored.
        {"rev", 16, "c1", 201, 60, "3M", "*", 0, 0, ref(201, 3), "+5?", ""},
        // No qualities: its bases are bases, in no quality tally.
        {"noqual", 0, "c1", 301, 60, "10M", "*", 0, 0, ref(301, 10), "*", ""},
        // Unplaced: the first 16 bases of an adapter with one difference, and 15 bases.
        {"adapter16", 4, "*", 0, 0, "*", "*", 0, 0, "AGATCGGAAGAGCTCC", std::string(16, 'I'), ""},
        {"adapter15", 4, "*", 0, 0, "*", "*", 0, 0, "AGATCGGAAGAGCTC", std::string(15, 'I'), ""},
    };
    const std::string bam = f.bam("unpaired", reads);
    f.run(bam, "-t 2",
          {"AlignmentStat " + f.dir.file("aln.txt"), "QualityYield " + f.dir.file("qy.txt"),
           "QualDistribution " + f.dir.file("qd.txt")});

    const Table aln = readTable(f.report("aln.txt"), "CATEGORY");
    EXPECT_EQ(labels(aln), std::vector<std::string>{"UNPAIRED"});
    struct Expect {
        const char* column;
        const char* value;
    };
    for (const Expect& e : {Expect{"TOTAL_READS", "5"}, Expect{"PF_READS_ALIGNED", "3"},
                            Expect{"PF_ALIGNED_BASES", "38"}, Expect{"PF_HQ_ALIGNED_Q20_BASES", "27"},
                            Expect{"PF_INDEL_RATE", "0.052632"}, Expect{"MEAN_READ_LENGTH", "14.200000"},
                            Expect{"PCT_ADAPTER", "0.200000"}, Expect{"STRAND_BALANCE", "0.666667"},
                            Expect{"PF_MISMATCH_RATE", "0.000000"}})
        EXPECT_EQ(field(aln, "UNPAIRED", e.column), e.value) << e.column;

    // 71 bases; qualities 27 x 40, 10, 20, 30, 31 x 40; none for the read without them.
    EXPECT_EQ(f.report("qy.txt"),
              "TOTAL_READS\tPF_READS\tREAD_LENGTH\tTOTAL_BASES\tPF_BASES\tQ20_BASES\tPF_Q20_BASES\t"
              "Q30_BASES\tPF_Q30_BASES\tQ20_EQUIVALENT_YIELD\tPF_Q20_EQUIVALENT_YIELD\n"
              "5\t5\t14\t71\t71\t60\t60\t59\t59\t119\t119\n\n");
    EXPECT_EQ(f.report("qd.txt"), "QUALITY\tCOUNT_OF_Q\n10\t1\n20\t1\n30\t1\n40\t58\n\n\n\n");

    // An empty adapter list finds no adapter; the command line shows the empty word.
    // The header keeps the words in the order given.
    f.run(bam, "", {"AlignmentStat " + f.dir.file("none.txt") + " --adapter_seq ''"});
    const std::string none = hxtest::readFile(f.dir.file("none.txt"));
    EXPECT_NE(none.find("--algo AlignmentStat " + f.dir.file("none.txt") + " --adapter_seq ''\n"),
              std::string::npos)
        << none;
    EXPECT_EQ(field(readTable(none, "CATEGORY"), "UNPAIRED", "PCT_ADAPTER"), "0.000000");
}

TEST(MetricsFixtureTest, MismatchesMakeTheHqMedianAndBadCycles) {
    Fixture f;
    auto withMismatches = [](std::string bases, std::vector<int> at) {
        for (int i : at) bases[size_t(i)] = bases[size_t(i)] == 'A' ? 'C' : 'A';
        return bases;
    };
    const std::string b = ref(101, 10);
    const std::vector<Sam> reads = {
        {"m0", 0, "c1", 101, 60, "10M", "*", 0, 0, b, std::string(10, 'I'), ""},
        {"m1", 0, "c1", 101, 60, "10M", "*", 0, 0, b, std::string(10, 'I'), ""},
        {"m2", 0, "c1", 101, 60, "10M", "*", 0, 0, b, std::string(10, 'I'), ""},
        {"m3", 0, "c1", 101, 60, "10M", "*", 0, 0, withMismatches(b, {0, 9}), std::string(10, 'I'),
         ""},
        // Reverse: the mismatch at its last stored base is cycle 1; a no-call at cycle 2.
        {"m4", 16, "c1", 101, 60, "10M", "*", 0, 0, withMismatches(b, {9}).substr(0, 8) + "N" +
                                                        withMismatches(b, {9}).substr(9),
         std::string(10, 'I'), ""},
    };
    f.run(f.bam("mismatch", reads), "", {"AlignmentStat " + f.dir.file("aln.txt")});
    const Table aln = readTable(f.report("aln.txt"), "CATEGORY");
    // HQ mismatches per read 0, 0, 0, 2, 2 (the N differs from the reference too).
    EXPECT_EQ(field(aln, "UNPAIRED", "PF_HQ_MEDIAN_MISMATCHES"), "0.000000");
    EXPECT_EQ(field(aln, "UNPAIRED", "PF_HQ_ERROR_RATE"), "0.080000");
    // Cycle 1 is bad in m3 and m4, cycle 2 in m4 only, cycle 10 in m3: none reaches 4 of 5.
    EXPECT_EQ(field(aln, "UNPAIRED", "BAD_CYCLES"), "0");
}

TEST(MetricsFixtureTest, QualityByCycleIsStrandAwareAndSecondReadsFollowTheLongestRead) {
    Fixture f;
    const std::vector<Sam> reads = {
        {"r", 16, "c1", 201, 60, "3M", "*", 0, 0, ref(201, 3), "+5?", ""},
        // A second read longer than every first read: its cycles start after 4.
        {"p", 145, "c1", 301, 60, "4M", "=", 401, 0, ref(301, 4), "5555", ""},
        {"p", 97, "c1", 401, 60, "2M", "=", 301, 0, ref(401, 2), "??", ""},
        // Stored without qualities: no quality at any cycle.
        {"noqual", 0, "c1", 501, 60, "3M", "*", 0, 0, ref(501, 3), "*", ""},
    };
    f.run(f.bam("cycles", reads), "",
          {"MeanQualityByCycle " + f.dir.file("mq.txt"),
           "BaseDistributionByCycle " + f.dir.file("bd.txt")});
    // First-read cycles: r reversed (30, 20, 10) and p's first read (30, 30).
    EXPECT_EQ(f.report("mq.txt"),
              "CYCLE\tMEAN_QUALITY\n1\t30.000000\n2\t25.000000\n3\t10.000000\n4\tnan\n"
              "5\t20.000000\n6\t20.000000\n7\t20.000000\n8\t20.000000\n\n\n\n");
    const Table bd = readTable(f.report("bd.txt"), "READ_END");
    ASSERT_EQ(bd.rows.size(), 8u);
    EXPECT_EQ(bd.rows[3][2], "nan");
    EXPECT_EQ(bd.rows[4][0] + "/" + bd.rows[4][1], "2/5");
}

TEST(MetricsFixtureTest, EmptyInputWritesTitlesAndTheUnpairedRow) {
    Fixture f;
    const std::string bam = f.bam("empty", {});
    f.run(bam, "",
          {"AlignmentStat " + f.dir.file("aln.txt"), "QualityYield " + f.dir.file("qy.txt"),
           "MeanQualityByCycle " + f.dir.file("mq.txt"),
           "QualDistribution " + f.dir.file("qd.txt"),
           "BaseDistributionByCycle " + f.dir.file("bd.txt")});
    const std::string zeros =
        "UNPAIRED\t0\t0\t0.000000\t0\t0\t0.000000\t0\t0\t0\t0\t0.000000\t0.000000\t0.000000\t"
        "0.000000\t0.000000\t0\t0.000000\t0\t0.000000\t0.000000\t0.000000\n\n";
    EXPECT_EQ(f.report("aln.txt").substr(f.report("aln.txt").find('\n') + 1), zeros);
    EXPECT_EQ(f.report("qy.txt").substr(f.report("qy.txt").find('\n') + 1),
              "0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\n\n");
    EXPECT_EQ(f.report("mq.txt"), "CYCLE\tMEAN_QUALITY\n\n\n\n");
    EXPECT_EQ(f.report("qd.txt"), "QUALITY\tCOUNT_OF_Q\n\n\n\n");
    EXPECT_EQ(f.report("bd.txt"), "READ_END\tCYCLE\tPCT_A\tPCT_C\tPCT_G\tPCT_T\tPCT_N\n\n");
}

TEST(MetricsFixtureTest, IntervalsAndShardsCountEveryReadOnce) {
    Fixture f;
    auto read = [](const char* name, int pos, int len) {
        return Sam{name, 0, "c1", pos, 60, std::to_string(len) + "M", "*", 0, 0, ref(pos, len),
                   std::string(size_t(len), 'I'), ""};
    };
    // Intervals 101-200 and 301-400 (1-based).
    const std::vector<Sam> reads = {
        read("before", 91, 20),   // overlaps the first interval from before it: counted
        read("intoGap", 191, 20), // starts in the first interval: counted
        read("across", 195, 120), // reaches the second interval: counted once
        read("gapOnly", 221, 20), // overlaps no interval: not counted
        read("fromGap", 291, 20), // starts in the gap, overlaps the second: counted
        read("after", 501, 20),   // overlaps no interval: not counted
    };
    const std::string bam = f.bam("intervals", reads);
    hxtest::writeFile(f.dir.file("two.bed"), "c1\t100\t200\nc1\t300\t400\n");
    std::string first;
    for (const char* words : {"-t 1", "-t 8 --traverse_param 30/10", "-t 3 --traverse_param 7/3"}) {
        SCOPED_TRACE(words);
        f.run(bam, std::string(words) + " --interval " + f.dir.file("two.bed"),
              {"QualityYield " + f.dir.file("qy.txt")});
        const std::string report = f.report("qy.txt");
        EXPECT_EQ(readTable(report, "TOTAL_READS").rows.at(0).at(0), "4");
        if (first.empty()) first = report;
        EXPECT_EQ(report, first);
    }
}

}  // namespace

namespace {

// MEAN_READ_LENGTH counts vendor-failed reads (Picard's counts PF reads only): the rule's own
// reference, computed over samtools' text of the reads.
const char* const kMeanReadLengthReference = R"PY(
import sys
cats = {}
for line in sys.stdin:
    f = line.split("\t")
    flag = int(f[1])
    if flag & 0x900: continue
    names = ["PAIR", "FIRST_OF_PAIR" if flag & 0x40 else "SECOND_OF_PAIR"] if flag & 1 else ["UNPAIRED"]
    for c in names:
        t = cats.setdefault(c, [0, 0, 0])
        t[0] += 1; t[1] += 0 if flag & 0x200 else 1; t[2] += len(f[9])
for c in sorted(cats):
    t = cats[c]
    print("%s\t%d\t%d\t%.6f" % (c, t[0], t[1], t[2] / t[0]))
)PY";

TEST(MetricsFixtureTest, MeanReadLengthCountsVendorFailedReads) {
    Fixture f;
    auto read = [](const char* name, int flag, int pos, int len) {
        return Sam{name, flag, "c1", pos, 60, std::to_string(len) + "M", "*", 0, 0,
                   ref(pos, len), std::string(size_t(len), 'I'), ""};
    };
    const std::vector<Sam> reads = {
        read("u1", 0, 101, 10),   read("u2", 0x200, 111, 30), read("u3", 0x210, 121, 45),
        read("s", 0x900, 131, 70), read("p1", 0x41, 141, 20), read("p1", 0x281, 151, 35),
        read("p2", 0x241, 161, 12), read("p2", 0x91, 171, 16),
    };
    const std::string bam = f.bam("lengths", reads);
    f.run(bam, "", {"AlignmentStat " + f.dir.file("aln.txt")});
    const Table t = readTable(f.report("aln.txt"), "CATEGORY");
    std::string ours;
    for (const std::vector<std::string>& row : t.rows)
        ours += row[0] + "\t" + row[size_t(t.column("TOTAL_READS"))] + "\t" +
                row[size_t(t.column("PF_READS"))] + "\t" +
                row[size_t(t.column("MEAN_READ_LENGTH"))] + "\n";
    hxtest::writeFile(f.dir.file("ref.py"), kMeanReadLengthReference);
    hxtest::CommandResult r = hxtest::run("samtools view " + bamfile::q(bam) + " | /usr/bin/python3 " +
                                          bamfile::q(f.dir.file("ref.py")) + " | sort");
    ASSERT_EQ(r.status, 0) << r.err;
    hxtest::CommandResult sorted = hxtest::run("printf '%s' " + hxtest::shellQuote(ours) + " | sort");
    EXPECT_EQ(sorted.out, r.out);
    EXPECT_NE(r.out.find("UNPAIRED\t3\t1\t28.333333"), std::string::npos) << r.out;
}

}  // namespace
