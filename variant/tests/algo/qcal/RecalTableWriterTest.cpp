/*
 * Checks the recalibration table writer against a Python reference fed the same counts. Synthetic
 * counts come from fixed seeds, so every run sees the same ones. Each count is split at random
 * between two thread copies, which are merged into fresh main tables in both orders. Both written
 * tables must be byte-equal to each other and to the script's output. Further tests cover tables
 * with no counts, the maximum-error report switched on by an environment variable, and write
 * failures that must leave no file.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include <cstdlib>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "algo/qcal/AlignQualBase.h"
#include "base/Exception.h"
#include "support/LogLines.h"
#include "support/TestSupport.h"

namespace {

// Shared by setMaxCycle and the cycle layout, which then has 2 x 1000 + 2 = 2002 slots per
// quality.
constexpr int kMaxCycle = 1000;

// One count, addressed by what it means rather than where it lives.
struct Count {
    int key;
    int event;       // 0 M, 1 I, 2 D
    std::string kind;  // rg, q, ctx, cyc
    int slot;        // quality slot (Phred, or Phred+33 for I and D)
    int value;       // context index (4^k for none) or cycle (kMaxCycle + 1 for none)
    int64_t observations;
    int64_t errors;  // units of 2^-24
};

// Cell position from the documented layout: per event a total cell, 94 quality cells,
// 94 x (4^k + 1) context cells and 94 x (2 x max cycle + 2) cycle cells.
size_t cellIndex(const Count& c) {
    // One slot per cycle from -kMaxCycle to kMaxCycle plus one for "none"; the offset c.value +
    // kMaxCycle maps -1000 to 0 and the none value 1001 to 2001.
    const int cycleSlots = 2 * kMaxCycle + 2;
    auto block = [&](int e) { return 1 + 94 + 94 * ((e == 0 ? 16 : 64) + 1) + 94 * cycleSlots; };
    size_t base = 0;
    for (int e = 0; e < c.event; ++e) base += block(e);
    const int contexts = (c.event == 0 ? 16 : 64) + 1;
    if (c.kind == "rg") return base;
    if (c.kind == "q") return base + 1 + c.slot;
    if (c.kind == "ctx") return base + 1 + 94 + c.slot * contexts + c.value;
    // Only "cyc" reaches here; for example event 0, slot 2, cycle -1000 gives 1 + 94 + 94 x 17 + 2
    // x 2002 + 0 = 5697.
    return base + 1 + 94 + 94 * contexts + c.slot * cycleSlots + (c.value + kMaxCycle);
}

// The counts below use keys 0 to 2 only.
void registerReadGroups(AlignQualBase& tables) {
    tables.setMaxCycle(kMaxCycle);
    tables.getRGId("lane1", "FC7.1", "ILLUMINA");
    tables.getRGId("lane1b", "FC7.1", "ILLUMINA");
    tables.getRGId("solo", nullptr, "ILLUMINA");
    tables.getRGId("pb", nullptr, "PACBIO");
}

std::vector<Count> syntheticCounts() {
    std::mt19937_64 random(37);
    auto pick = [&](int64_t n) { return static_cast<int64_t>(random() % static_cast<uint64_t>(n)); };
    std::vector<Count> counts;
    auto add = [&](int key, int e, const std::string& kind, int slot, int value) {
        // One count in eight exceeds 3e9, beyond 32 bits; the rest are small (1..50) or mid-sized
        // (1..200000).
        const int64_t observations = pick(8) == 0 ? 3000000000LL + pick(1000) : 1 + pick(pick(2) ? 50 : 200000);
        const double fraction = pick(5) == 0 ? 0.0 : std::pow(10.0, -0.1 * static_cast<double>(pick(50)));
        // Errors are observations times a fraction 10^(-0.1 k), k in 0..49 (zero one time in
        // five), scaled by 2^24, plus a random part below one unit; one count in nine is then set
        // to zero errors. At 3e9 observations this stays near 5e16, inside int64.
        const int64_t errors = static_cast<int64_t>(observations * fraction * (1 << 24)) + pick(1 << 24);
        counts.push_back({key, e, kind, slot, value, observations, pick(9) == 0 ? 0 : errors});
    };
    for (int key = 0; key < 3; ++key) {
        for (int e = 0; e < 3; ++e) {
            add(key, e, "rg", 0, 0);
            // Key 1 has deletion events whose qualities were all out of range.
            if (key == 1 && e == 2) continue;
            for (int i = 0; i < 12; ++i) {
                const int slot = e == 0 ? static_cast<int>(pick(94)) : (pick(6) ? 33 + pick(61) : pick(33));
                add(key, e, "q", slot, 0);
                for (int j = 0; j < 4; ++j) add(key, e, "ctx", slot, static_cast<int>(pick(e == 0 ? 17 : 65)));
                // Cycle values span -1000..1001, where 1001 is the none slot; context values
                // likewise include 16 or 64, the none context.
                for (int j = 0; j < 5; ++j) add(key, e, "cyc", slot, static_cast<int>(pick(2 * kMaxCycle + 2)) - kMaxCycle);
                // Each quality slot gets one cycle at an edge, +1000 or -1000, so the extreme
                // slots are written.
                add(key, e, "cyc", slot, pick(2) ? kMaxCycle : -kMaxCycle);
            }
        }
    }
    add(0, 0, "q", 30, 0);  // the same cell twice adds up
    return counts;
}

// Counts go to two thread copies (split at random), merged into fresh main tables in the
// given order.
void fillByThreads(AlignQualBase& main, const std::vector<Count>& counts, bool firstCopyFirst) {
    registerReadGroups(main);
    AlignQualBase one(AlignQualBase::ThreadCopy{}, main), two(AlignQualBase::ThreadCopy{}, main);
    std::mt19937_64 random(99);
    for (const Count& c : counts) {
        // o and e are uniform in [0, observations] and [0, errors], so the two copies always sum
        // back to the original count; the +1 keeps the modulus nonzero for a zero count.
        const int64_t o = static_cast<int64_t>(random() % static_cast<uint64_t>(c.observations + 1));
        const int64_t e = static_cast<int64_t>(random() % static_cast<uint64_t>(c.errors + 1));
        QCalDataUnit& a = one.cellsFor(c.key)[cellIndex(c)];
        QCalDataUnit& b = two.cellsFor(c.key)[cellIndex(c)];
        a.observations += o;
        a.errors += e;
        b.observations += c.observations - o;
        b.errors += c.errors - e;
    }
    // The test runs both call orders and then requires identical written tables.
    main.merge(firstCopyFirst ? one : two);
    main.merge(firstCopyFirst ? two : one);
}

// Writes the tables' arguments, read group keys and every count as plain lines, feeds them on
// stdin to recal_table.py run from the qcal data directory, and returns its stdout as the expected
// table.
std::string referenceTable(const AlignQualBase& tables, const std::vector<Count>& counts) {
    std::ostringstream in;
    in << "arg maximum_cycle_value " << tables.args.maximum_cycle_value << "\narg quantizing_levels "
       << tables.args.quantizing_levels << "\n";
    for (size_t i = 0; i < tables.readGroupKeys.size(); ++i) {
        auto names = tables.keyReadGroups.find(tables.readGroupKeys[i].key);
        // A key with no read group names is listed as "-"; otherwise its names are joined with
        // commas.
        std::string list = "-";
        if (names != tables.keyReadGroups.end()) {
            list.clear();
            for (const std::string& n : names->second) list += (list.empty() ? "" : ",") + n;
        }
        in << "key " << i << ' ' << tables.readGroupKeys[i].key << ' ' << list << '\n';
    }
    for (const Count& c : counts) {
        // A cycle past kMaxCycle is the none slot and is spelled "none"; rg cells print "-" for
        // slot and value, q cells "-" for value.
        const bool none = (c.kind == "cyc" && c.value > kMaxCycle);
        in << "cell " << c.key << ' ' << "MID"[c.event] << ' ' << c.kind << ' '
           << (c.kind == "rg" ? "-" : std::to_string(c.slot)) << ' '
           << (c.kind == "rg" || c.kind == "q" ? "-" : none ? "none" : std::to_string(c.value)) << ' '
           << c.observations << ' ' << c.errors << '\n';
    }
    hxtest::TempDir dir;
    hxtest::writeFile(dir.file("counts.txt"), in.str());
    const std::string script = hxtest::dataPath("qcal/recal_table.py");
    const hxtest::CommandResult result =
        hxtest::run("cd " + hxtest::shellQuote(hxtest::dataPath("qcal")) + " && /usr/bin/python3 " +
                    hxtest::shellQuote(script) + " < " + hxtest::shellQuote(dir.file("counts.txt")));
    EXPECT_EQ(result.status, 0) << result.err;
    return result.out;
}

// Returns "" when no line matches, so an absent line is asserted by comparing with "".
std::string lineStartingWith(const std::string& text, const std::string& prefix) {
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        if (line.compare(0, prefix.size(), prefix) == 0) return line;
    return "";
}

TEST(RecalTableWriterTest, MatchesReferenceAndMergeOrder) {
    const std::vector<Count> counts = syntheticCounts();
    AlignQualBase forward, backward;
    fillByThreads(forward, counts, true);
    fillByThreads(backward, counts, false);
    hxtest::TempDir dir;
    forward.writeTable(dir.file("a.table"));
    backward.writeTable(dir.file("b.table"));
    const std::string written = hxtest::readFile(dir.file("a.table"));
    // The order of the two merges must not change a byte of the table.
    EXPECT_EQ(written, hxtest::readFile(dir.file("b.table")));
    EXPECT_EQ(written, referenceTable(forward, counts));

    EXPECT_EQ(lineStartingWith(written, "maximum_cycle_value"), "maximum_cycle_value\t1000");
    EXPECT_NE(written.find("\t-1000\tCycle\t"), std::string::npos);
    EXPECT_EQ(written.find("nan"), std::string::npos);
    EXPECT_EQ(lineStartingWith(written, "solo\tD\t"), "");  // no quality cells, no mean
}

// With no counts the file still carries its header sections and must equal the reference given
// only the key lines.
TEST(RecalTableWriterTest, EmptyTables) {
    AlignQualBase tables;
    registerReadGroups(tables);
    hxtest::TempDir dir;
    tables.writeTable(dir.file("empty.table"));
    const std::string written = hxtest::readFile(dir.file("empty.table"));
    EXPECT_EQ(written, referenceTable(tables, {}));
    EXPECT_EQ(lineStartingWith(written, "#:HALVORIX_QCAL_TABLE:3:"), "#:HALVORIX_QCAL_TABLE:3:94");
    EXPECT_EQ(lineStartingWith(written, "78\t"), "78\t0\t93");
    EXPECT_EQ(lineStartingWith(written, "79\t"), "79\t0\t79");
    EXPECT_EQ(lineStartingWith(written, "#:HALVORIX_QCAL_TABLE:8:"), "#:HALVORIX_QCAL_TABLE:8:0");
}

TEST(RecalTableWriterTest, MaxErrorReport) {
    AlignQualBase tables;
    registerReadGroups(tables);
    // Set, even to an empty string, this makes writeTable log the largest error count to stderr.
    setenv("QualCal_print_max_error", "", 1);
    testing::internal::CaptureStderr();
    // The temporary TempDir lives until the end of this statement, so the file is written and then
    // removed with it.
    tables.writeTable(hxtest::TempDir().file("none"));  // the report comes before the file
    std::string log = hxtest::logMessages(testing::internal::GetCapturedStderr());
    EXPECT_NE(log.find("maxError = 0, 0 bits\n"), std::string::npos) << log;

    // Key 1, cell 7 is the M quality cell for slot 6; 5 x 2^24 + 2^23 is 5.5 units, logged as
    // maxError 5, which takes 3 bits (101).
    tables.cellsFor(1)[7].errors = (5LL << 24) + (1 << 23);
    testing::internal::CaptureStderr();
    hxtest::TempDir dir;
    tables.writeTable(dir.file("t"));
    log = hxtest::logMessages(testing::internal::GetCapturedStderr());
    // Unset so tests that follow write tables without the report.
    unsetenv("QualCal_print_max_error");
    EXPECT_NE(log.find("maxError = 5, 3 bits\n"), std::string::npos) << log;
}

std::string filesIn(const std::string& directory) {
    return hxtest::run("ls -A " + hxtest::shellQuote(directory)).out;
}

TEST(RecalTableWriterTest, FailuresLeaveNoFile) {
    AlignQualBase tables;
    registerReadGroups(tables);
    // Gives key 0's M quality slot 30 a nonzero count, so the table has a cell to write.
    tables.cellsFor(0)[1 + 30].observations = 5;
    hxtest::TempDir dir;

    const std::string missing = dir.file("missing/recal.table");
    try {
        tables.writeTable(missing);
        FAIL() << "a table was written into a missing directory";
    } catch (const InvalidArgument& e) {
        EXPECT_NE(std::string(e.what()).find("Failed to open file " + missing + ": No such file or directory"),
                  std::string::npos)
            << e.what();
    }

    // A write that fails part-way (the file size limit) removes what was written.
    struct rlimit saved;
    getrlimit(RLIMIT_FSIZE, &saved);
    struct rlimit small = saved;
    small.rlim_cur = 512;
    // Ignoring SIGXFSZ makes a write past the 512-byte limit fail with an error instead of killing
    // the test process; the previous handler is kept for restoring.
    void (*previous)(int) = signal(SIGXFSZ, SIG_IGN);
    setrlimit(RLIMIT_FSIZE, &small);
    bool failed = false;
    try {
        tables.writeTable(dir.file("cut.table"));
    } catch (const RuntimeError& e) {
        failed = std::string(e.what()).find("Failed to write to file " + dir.file("cut.table")) != std::string::npos;
    }
    // Limit and handler are restored before any assertion, so later tests never run under them.
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, previous);
    EXPECT_TRUE(failed);
    // No partial cut.table remains, and the missing-directory attempt created nothing either.
    EXPECT_EQ(filesIn(dir.path()), "");

    // An empty path neither writes nor throws.
    tables.writeTable("");  // nothing asked, nothing written
    EXPECT_EQ(filesIn(dir.path()), "");
}

}  // namespace
