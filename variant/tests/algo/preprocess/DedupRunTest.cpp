// Whole duplicate-marking runs over the bundled reads (duplicate flags cleared), checked
// against Picard MarkDuplicates' marks and metrics (committed outputs), samtools markdup's
// marks and its own test cases, samtools view for removal and name lists, and the input
// itself for mate fixing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/TestSupport.h"

namespace {

using hxtest::shellQuote;

// Splits on '\n' only, so a final newline adds no empty last element and empty text gives an empty
// vector; a '\r' would stay on its line.
std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Empty fields between two tabs are kept, but a trailing tab adds no empty last field, because
// getline stops at end of input.
std::vector<std::string> splitTabs(const std::string& line) {
    std::vector<std::string> fields;
    std::istringstream in(line);
    for (std::string field; std::getline(in, field, '\t');) fields.push_back(field);
    return fields;
}

// "name flag contig pos" of the primary records that a samtools view text holds.
std::set<std::string> primaryRecords(const std::string& viewText, int requiredFlag) {
    std::set<std::string> out;
    for (const std::string& line : splitLines(viewText)) {
        // Header lines and blank lines are skipped; every other line is taken as a record with at
        // least the four leading columns.
        if (line.empty() || line[0] == '@') continue;
        const std::vector<std::string> f = splitTabs(line);
        const int flag = std::stoi(f[1]);
        // 0x900 covers the SAM secondary (0x100) and supplementary (0x800) bits. A requiredFlag of
        // 0 keeps every primary record; 0x400 keeps only duplicate-marked ones. For example, flag
        // 1107 (0x453) passes with 0x400, and flag 2147 (0x863) is dropped for its 0x800 bit.
        if ((flag & 0x900) || (flag & requiredFlag) != requiredFlag) continue;
        // The key includes the whole flag, so two records that differ in any flag bit, not only
        // 0x400, count as different.
        out.insert(f[0] + "\t" + f[1] + "\t" + f[2] + "\t" + f[3]);
    }
    return out;
}

// Column name -> value of a metrics table's first row.
std::map<std::string, std::string> metricsRow(const std::string& text) {
    // Comment lines starting with '#' and blank lines are dropped; the first remaining row is
    // taken as column names and the second as values.
    std::vector<std::string> rows;
    for (const std::string& line : splitLines(text))
        if (!line.empty() && line[0] != '#') rows.push_back(line);
    std::map<std::string, std::string> row;
    // With fewer than two rows the map is empty, so later lookups through operator[] yield empty
    // strings.
    if (rows.size() < 2) return row;
    const std::vector<std::string> names = splitTabs(rows[0]), values = splitTabs(rows[1]);
    // Pairs only as many columns as the shorter row has.
    for (size_t i = 0; i < names.size() && i < values.size(); ++i) row[names[i]] = values[i];
    return row;
}

// The text without its "#HalvorixCommandLine" line.
std::string withoutCommandLine(const std::string& text) {
    // Only the first line is dropped. Text with no newline comes back whole, because find returns
    // npos and npos + 1 wraps to 0.
    return text.substr(text.find('\n') + 1);
}

// Shares one unmarked input, its score-info file and one reference Dedup run (output, metrics and
// view text) across every test; each test also gets its own temporary directory for extra runs.
class DedupRunTest : public testing::Test {
protected:
    // Runs once before all tests. The order matters: the duplicate flags are cleared first,
    // LocusCollector writes the score info from that input, and Dedup then reads both to produce
    // the reference output and metrics.
    static void SetUpTestSuite() {
        ASSERT_TRUE(hxtest::haveTool("samtools")) << "samtools is not installed";
        shared = new hxtest::TempDir();
        nodup = shared->file("nodup.bam");
        // Clearing 0x400 makes every run start from unmarked reads, so any mark in an output comes
        // from the driver.
        hxtest::CommandResult r = hxtest::run(
            "samtools view -b --remove-flags 0x400 -o " + shellQuote(nodup) + " " +
            shellQuote(hxtest::dataPath("sim/SIM001.bam")) + " && samtools index " +
            shellQuote(nodup));
        ASSERT_EQ(r.status, 0) << r.err;
        scoreInfo = shared->file("score.txt.gz");
        ASSERT_EQ(runDriver("-t 8 -i " + shellQuote(nodup) + " --algo LocusCollector " +
                            shellQuote(scoreInfo))
                      .status,
                  0);
        marked = shared->file("marked.bam");
        metrics = shared->file("marked.metrics");
        r = runDriver("-t 8 -i " + shellQuote(nodup) + " --algo Dedup --score_info " +
                      shellQuote(scoreInfo) + " --metrics " + shellQuote(metrics) + " " +
                      shellQuote(marked));
        ASSERT_EQ(r.status, 0) << r.err;
        // Cached once; most tests compare their own outputs against this text.
        markedView = view(marked);
    }
    static void TearDownTestSuite() {
        delete shared;
        shared = nullptr;
    }

    // Stdin comes from /dev/null, so a driver read from stdin hits end of file at once instead of
    // waiting.
    static hxtest::CommandResult runDriver(const std::string& words) {
        return hxtest::run(shellQuote(hxtest::driverPath()) + " " + words + " </dev/null");
    }
    // Uses EXPECT, not ASSERT, because gtest's ASSERT macros only work in functions returning
    // void; a failed view still returns whatever text was produced. Options go before the path, as
    // samtools view expects.
    static std::string view(const std::string& bam, const std::string& options = "") {
        hxtest::CommandResult r = hxtest::run("samtools view " + options + " " + shellQuote(bam));
        EXPECT_EQ(r.status, 0) << r.err;
        return r.out;
    }
    // Marks the bundled reads with extra driver and algo words; the output's view text.
    std::string markedWith(const std::string& driverWords, const std::string& algoWords,
                           const std::string& metricsPath = "") {
        // The runs counter gives each call in one test its own output name. tmp belongs to the
        // test instance, so the numbering restarts in every test.
        const std::string out = tmp.file("out" + std::to_string(runs++) + ".bam");
        hxtest::CommandResult r = runDriver(
            driverWords + " -i " + shellQuote(nodup) + " --algo Dedup --score_info " +
            shellQuote(scoreInfo) + " " + algoWords +
            (metricsPath.empty() ? "" : " --metrics " + shellQuote(metricsPath)) + " " +
            shellQuote(out));
        EXPECT_EQ(r.status, 0) << r.err;
        return view(out);
    }

    // Owned by the suite: allocated in SetUpTestSuite and deleted in TearDownTestSuite, so these
    // files live across all tests.
    static hxtest::TempDir* shared;
    static std::string nodup, scoreInfo, marked, metrics, markedView;
    hxtest::TempDir tmp;
    int runs = 0;
};

hxtest::TempDir* DedupRunTest::shared = nullptr;
std::string DedupRunTest::nodup, DedupRunTest::scoreInfo, DedupRunTest::marked,
    DedupRunTest::metrics, DedupRunTest::markedView;

TEST_F(DedupRunTest, MarksAndMetricsAgreeWithPicard) {
    // Picard's marks on the same input (README next to them): primary records only.
    std::set<std::string> picard;
    for (const std::string& line :
         splitLines(hxtest::readFile(hxtest::dataPath("dedup/picard_SIM001.dups.tsv"))))
        if (!line.empty()) picard.insert(line);
    const std::set<std::string> ours = primaryRecords(markedView, 0x400);
    std::vector<std::string> differ;
    // set_symmetric_difference needs sorted ranges, and std::set iterates in order. The result
    // holds records marked by only one side.
    std::set_symmetric_difference(ours.begin(), ours.end(), picard.begin(), picard.end(),
                                  std::back_inserter(differ));
    // Guards against a trivially passing comparison on a near-empty mark set.
    EXPECT_GT(picard.size(), 900u);
    // Groups whose best scores tie may keep another pair; under 0.1% of the duplicates.
    EXPECT_LE(differ.size() * 1000, picard.size()) << differ.size() << " differ";

    std::map<std::string, std::string> expected =
        metricsRow(hxtest::readFile(hxtest::dataPath("dedup/picard_SIM001.metrics.tsv")));
    std::map<std::string, std::string> got = metricsRow(hxtest::readFile(metrics));
    // These counts must match Picard exactly; only the estimated and optical figures below get a
    // tolerance.
    for (const char* column :
         {"LIBRARY", "UNPAIRED_READS_EXAMINED", "READ_PAIRS_EXAMINED", "UNMAPPED_READS",
          "SECONDARY_OR_SUPPLEMENTARY_RDS", "READ_PAIR_DUPLICATES", "UNPAIRED_READ_DUPLICATES"})
        EXPECT_EQ(got[column], expected[column]) << column;
    const double picardSize = std::stod(expected["ESTIMATED_LIBRARY_SIZE"]);
    // Relative tolerance of 0.5%: an estimate of 100000 may be off by up to 500.
    EXPECT_NEAR(std::stod(got["ESTIMATED_LIBRARY_SIZE"]), picardSize, picardSize * 0.005);
    // Absolute tolerance on the duplication fraction.
    EXPECT_NEAR(std::stod(got["PERCENT_DUPLICATION"]), std::stod(expected["PERCENT_DUPLICATION"]),
                1e-5);
    // Picard's pairwise rule differs from clusters on chains only.
    const double picardOptical = std::stod(expected["READ_PAIR_OPTICAL_DUPLICATES"]);
    // Relative tolerance of 2% on optical pair duplicates.
    EXPECT_NEAR(std::stod(got["READ_PAIR_OPTICAL_DUPLICATES"]), picardOptical,
                picardOptical * 0.02);

    // Apart from the marks, every record is the input's.
    EXPECT_EQ(view(marked, "--remove-flags 0x400"), view(nodup));
}

TEST_F(DedupRunTest, OverlapsSamtoolsMarkdup) {
    // The bundled file carries samtools markdup's marks.
    const std::set<std::string> theirs =
        primaryRecords(view(hxtest::dataPath("sim/SIM001.bam")), 0x400);
    const std::set<std::string> ours = primaryRecords(markedView, 0x400);
    std::vector<std::string> both;
    std::set_intersection(ours.begin(), ours.end(), theirs.begin(), theirs.end(),
                          std::back_inserter(both));
    // Union by inclusion and exclusion. For example, ours 1000, theirs 1005 and both 998 give a
    // union of 1007 and a ratio of 0.991, which passes.
    const size_t unionSize = ours.size() + theirs.size() - both.size();
    EXPECT_GT(both.size(), 900u);
    // Requires at least 99% overlap (a Jaccard index).
    EXPECT_GE(double(both.size()) / double(unionSize), 0.99);
}

TEST_F(DedupRunTest, SameOutputForAnyThreadCountShardSizeAndShardedRun) {
    // The command line differs between runs, so only the rest of the metrics is compared.
    const std::string wholeMetrics = withoutCommandLine(hxtest::readFile(metrics));
    for (const char* driverWords :
         {"-t 1", "-t 8 --traverse_param 50000/1000", "-t 3 --traverse_param 30000/250"}) {
        SCOPED_TRACE(driverWords);
        // Named from runs before markedWith increments it, so metrics files stay distinct across
        // the loop.
        const std::string m = tmp.file("m" + std::to_string(runs) + ".txt");
        EXPECT_EQ(markedWith(driverWords, "", m), markedView);
        EXPECT_EQ(withoutCommandLine(hxtest::readFile(m)), wholeMetrics);
    }

    // Three --shard runs cover the genome and the unplaced reads; their parts joined and
    // their partial metrics merged equal one whole run.
    const char* shards[] = {"--shard chr20_30M:1-150000",
                            "--shard chr20_30M:150001-300000 --shard chr20_55M",
                            "--shard NO_COOR"};
    std::string parts, partials;
    for (size_t i = 0; i < std::size(shards); ++i) {
        const std::string bam = tmp.file("part" + std::to_string(i) + ".bam");
        const std::string partial = tmp.file("part" + std::to_string(i) + ".metrics");
        hxtest::CommandResult r =
            runDriver("-t 4 -i " + shellQuote(nodup) + " " + shards[i] +
                      " --algo Dedup --score_info " + shellQuote(scoreInfo) + " --metrics " +
                      shellQuote(partial) + " " + shellQuote(bam));
        ASSERT_EQ(r.status, 0) << r.err;
        parts += " " + shellQuote(bam);
        partials += " " + shellQuote(partial);
    }
    // samtools cat joins the parts in the order the shards ran. That order must match the record
    // order of the whole run for the view texts to be equal.
    hxtest::CommandResult joined = hxtest::run("samtools cat" + parts + " | samtools view -");
    ASSERT_EQ(joined.status, 0) << joined.err;
    EXPECT_EQ(joined.out, markedView);
    const std::string merged = tmp.file("merged.metrics");
    // The merge takes the output path first, then the partial files, and no -i input.
    hxtest::CommandResult r = runDriver("--algo Dedup --merge " + shellQuote(merged) + partials);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(withoutCommandLine(hxtest::readFile(merged)), wholeMetrics);
}

TEST_F(DedupRunTest, RemovalAndDuplicateNameLists) {
    // Removal must give exactly the records the marking run left unmarked, in the same order.
    EXPECT_EQ(markedWith("-t 8", "--rmdup"), view(marked, "-F 0x400"));

    std::set<std::string> markedNames;
    // The view has no header, so every line is a record. The set holds each read name once,
    // however many records share it.
    for (const std::string& line : splitLines(view(marked, "-f 0x400")))
        markedNames.insert(line.substr(0, line.find('\t')));
    // Guards against comparing near-empty name sets.
    ASSERT_GT(markedNames.size(), 400u);
    // Both lists must be written and reapplied. Only the .txt list is read directly; the other is
    // checked only by using it as --dup_read_name input.
    for (const char* name : {"names.txt", "names.db"}) {
        SCOPED_TRACE(name);
        const std::string out = tmp.file(name);
        hxtest::CommandResult r =
            runDriver("-t 8 -i " + shellQuote(nodup) + " --algo Dedup --score_info " +
                      shellQuote(scoreInfo) + " --output_dup_read_name " + shellQuote(out));
        ASSERT_EQ(r.status, 0) << r.err;
        if (std::string(name) == "names.txt") {
            std::set<std::string> listed;
            for (const std::string& line : splitLines(hxtest::readFile(out))) listed.insert(line);
            EXPECT_EQ(listed, markedNames);
        }
        // Applying the list marks exactly the same reads.
        const std::string applied = tmp.file(std::string(name) + ".bam");
        // No --score_info here: it may not be combined with --dup_read_name.
        r = runDriver("-t 8 -i " + shellQuote(nodup) + " --algo Dedup --dup_read_name " +
                      shellQuote(out) + " " + shellQuote(applied));
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(view(applied), markedView);
    }
}

TEST_F(DedupRunTest, NameListMarksExactlyTheListedReadsPlacedOrNot) {
    // Every 17th name, and every name of the unplaced pairs.
    std::set<std::string> names, others;
    const std::vector<std::string> records = splitLines(view(nodup));
    for (size_t i = 0; i < records.size(); ++i) {
        const std::vector<std::string> f = splitTabs(records[i]);
        // Picks by record index, not by name. Choosing a name selects all its records; a "*"
        // contig marks an unplaced record.
        if (i % 17 == 0 || f[2] == "*") names.insert(f[0]);
    }
    for (const std::string& record : records) {
        const std::string name = record.substr(0, record.find('\t'));
        // Every name not chosen above; together the two lists partition the input's names.
        if (!names.count(name)) others.insert(name);
    }
    std::string list, otherList;
    for (const std::string& name : names) list += name + "\n";
    for (const std::string& name : others) otherList += name + "\n";
    const std::string listPath = tmp.file("list.txt"), otherPath = tmp.file("others.txt");
    hxtest::writeFile(listPath, list);
    hxtest::writeFile(otherPath, otherList);
    const std::string out = tmp.file("listed.bam");
    hxtest::CommandResult r = runDriver("-t 8 -i " + shellQuote(nodup) +
                                        " --algo Dedup --dup_read_name " + shellQuote(listPath) +
                                        " " + shellQuote(out));
    ASSERT_EQ(r.status, 0) << r.err;
    // Marked records, with the mark cleared, must be exactly the input's records with a listed
    // name (-N reads names from the file).
    EXPECT_EQ(view(out, "-f 0x400 --remove-flags 0x400"), view(nodup, "-N " + shellQuote(listPath)));
    // Unmarked records must be exactly those with an unlisted name.
    EXPECT_EQ(view(out, "-F 0x400"), view(nodup, "-N " + shellQuote(otherPath)));
    // Apart from 0x400 the output equals the input.
    EXPECT_EQ(view(out, "--remove-flags 0x400"), view(nodup));
    const std::string removed = tmp.file("removed.bam");
    r = runDriver("-t 8 -i " + shellQuote(nodup) + " --algo Dedup --rmdup --dup_read_name " +
                  shellQuote(listPath) + " " + shellQuote(removed));
    ASSERT_EQ(r.status, 0) << r.err;
    // With --rmdup the listed names' records are gone and everything else stays.
    EXPECT_EQ(view(removed), view(nodup, "-N " + shellQuote(otherPath)));
}

TEST_F(DedupRunTest, FixmateRestoresCorruptedMateFlagsAndTemplateLengths) {
    // Flip 0x8 or 0x20, or shift TLEN, on a fifth of the placed paired primary records;
    // the input's values come from samtools fixmate.
    const char* corrupt = R"(
import random, sys
random.seed(5)
for line in sys.stdin:
    f = line.rstrip("\n").split("\t")
    if not line.startswith("@") and f[2] != "*":
        flag = int(f[1])
        if flag & 0x1 and not flag & 0x900 and random.random() < 0.2:
            k = random.randrange(3)
            if k == 0: flag ^= 0x20
            elif k == 1: flag ^= 0x8
            else: f[8] = str(int(f[8]) + random.choice([-7, 3, 100]))
            f[1] = str(flag)
    sys.stdout.write("\t".join(f) + "\n")
)";
    // The script seeds its generator, so the corruption is the same on every run. It touches only
    // placed paired primary records: 0x20 is the SAM mate-reverse bit, 0x8 mate-unmapped, and
    // column 9 is TLEN.
    const std::string script = tmp.file("corrupt.py");
    hxtest::writeFile(script, corrupt);
    const std::string bad = tmp.file("bad.bam"), info = tmp.file("bad.txt.gz"),
                      fixed = tmp.file("fixed.bam");
    hxtest::CommandResult r = hxtest::run(
        "samtools view -h " + shellQuote(nodup) + " | /usr/bin/python3 " + shellQuote(script) +
        " | samtools view -b -o " + shellQuote(bad) + " - && samtools index " + shellQuote(bad));
    ASSERT_EQ(r.status, 0) << r.err;
    // Guards against a run where the script changed nothing, which would make the restore check
    // trivial.
    ASSERT_NE(view(bad), view(nodup));
    // Two passes: the score_info function with --fixmate writes the info file, then the fixmate
    // function with --fixisize reads it to rewrite the reads.
    r = runDriver("-i " + shellQuote(bad) + " --algo Dedup --fun score_info --fixmate " +
                  shellQuote(info));
    ASSERT_EQ(r.status, 0) << r.err;
    r = runDriver("-t 8 -i " + shellQuote(bad) + " --algo Dedup --fun fixmate --fixisize " +
                  "--score_info " + shellQuote(info) + " " + shellQuote(fixed));
    ASSERT_EQ(r.status, 0) << r.err;
    // Restoring must reproduce the input's flags and template lengths exactly.
    EXPECT_EQ(view(fixed), view(nodup));
    // The error counters must be reported on stderr.
    EXPECT_NE(r.err.find("u_errors"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("isize_errors"), std::string::npos) << r.err;
}

TEST_F(DedupRunTest, ScoreInfoFunctionWritesTheFirstPassFile) {
    const std::string out = tmp.file("first.txt.gz");
    // --rmdup and --clip 0 are passed too; the file and its tabix index must still match
    // LocusCollector's byte for byte.
    hxtest::CommandResult r =
        runDriver("-t 8 -i " + shellQuote(nodup) + " --algo Dedup --fun score_info --rmdup " +
                  "--clip 0 " + shellQuote(out));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(hxtest::readFile(out), hxtest::readFile(scoreInfo));
    EXPECT_EQ(hxtest::readFile(out + ".tbi"), hxtest::readFile(scoreInfo + ".tbi"));
}

TEST_F(DedupRunTest, SoftClipsCountUnlessClipIsOff) {
    // Two pairs whose forward ends start 5 bases apart but share their unclipped 5' base.
    std::string sam = "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:c1\tLN:10000\n@RG\tID:g\tSM:s\tLB:l\n";
    // b's qualities ('5') are lower than a's ('I'); the test expects b to be the pair marked.
    const std::string bases(50, 'A'), quals = std::string(50, 'I'), low = std::string(50, '5');
    sam += "a\t99\tc1\t1001\t60\t50M\t=\t1301\t350\t" + bases + "\t" + quals + "\tRG:Z:g\n";
    sam += "b\t99\tc1\t1006\t60\t5S45M\t=\t1301\t345\t" + bases + "\t" + low + "\tRG:Z:g\n";
    sam += "a\t147\tc1\t1301\t60\t50M\t=\t1001\t-350\t" + bases + "\t" + quals + "\tRG:Z:g\n";
    sam += "b\t147\tc1\t1301\t60\t50M\t=\t1006\t-345\t" + bases + "\t" + low + "\tRG:Z:g\n";
    hxtest::writeFile(tmp.file("clip.sam"), sam);
    const std::string bam = tmp.file("clip.bam"), info = tmp.file("clip.txt.gz");
    ASSERT_EQ(hxtest::run("samtools view -b -o " + shellQuote(bam) + " " +
                          shellQuote(tmp.file("clip.sam")) + " && samtools index " + shellQuote(bam))
                  .status,
              0);
    // Score info is built from the same small file, since Dedup reads it with --score_info.
    ASSERT_EQ(runDriver("-i " + shellQuote(bam) + " --algo LocusCollector " + shellQuote(info)).status, 0);
    for (const char* clip : {"", "--clip 0"}) {
        SCOPED_TRACE(clip);
        const std::string out = tmp.file("clip" + std::to_string(runs++) + ".bam");
        ASSERT_EQ(runDriver("-i " + shellQuote(bam) + " --algo Dedup " + clip + " --score_info " +
                            shellQuote(info) + " " + shellQuote(out))
                      .status,
                  0);
        const std::string marked = view(out, "-f 0x400");
        // With "--clip 0" (non-empty) the starts 1001 and 1006 differ, so nothing is marked. By
        // default the pairs share a start and both of b's records are marked.
        EXPECT_EQ(splitLines(marked).size(), *clip ? 0u : 2u) << marked;
        // rfind with position 0 tests only whether the text begins with "b\t".
        if (!*clip) EXPECT_EQ(marked.rfind("b\t", 0), 0u) << marked;
    }
}

// samtools' own markdup cases whose rules these share, each with a read group added.
TEST_F(DedupRunTest, SamtoolsMarkdupCases) {
    const std::string dir = "/usr/share/samtools/test/markdup/";
    for (const char* name : {"5_markdup", "6_remove_dups", "8_optical_dup", "10_optical_chain",
                             "11_optical_dup_regex", "12_optical_chain_regex"}) {
        SCOPED_TRACE(name);
        const std::string bam = tmp.file(std::string(name) + ".bam");
        const std::string info = bam + ".txt.gz", out = bam + ".out.bam";
        // addreplacerg gives each case the read group with an LB library; the output is sorted and
        // indexed before the driver reads it.
        hxtest::CommandResult r = hxtest::run(
            "samtools addreplacerg -r ID:g -r SM:s -r LB:l " + shellQuote(dir + name + ".sam") +
            " | samtools sort -o " + shellQuote(bam) + " - && samtools index " + shellQuote(bam));
        ASSERT_EQ(r.status, 0) << r.err;
        ASSERT_EQ(runDriver("-i " + shellQuote(bam) + " --algo LocusCollector " + shellQuote(info))
                      .status,
                  0);
        // Only the removal case gets --rmdup.
        const std::string removal = std::string(name) == "6_remove_dups" ? " --rmdup" : "";
        r = runDriver("-i " + shellQuote(bam) + " --algo Dedup" + removal + " --score_info " +
                      shellQuote(info) + " " + shellQuote(out));
        ASSERT_EQ(r.status, 0) << r.err;
        // Required flag 0 keeps every primary record, so the sets match only if each record's
        // flags, duplicate mark included, equal samtools' expected file.
        EXPECT_EQ(primaryRecords(view(out), 0),
                  primaryRecords(hxtest::readFile(dir + name + ".expected.sam"), 0));
    }
}

TEST_F(DedupRunTest, RefusesBadInputWithoutOutput) {
    // A score-info line with four values instead of five and a name.
    const std::string badInfo = tmp.file("bad.txt.gz");
    // bgzip replaces bad.txt with bad.txt.gz, and tabix indexes it as VCF.
    hxtest::writeFile(tmp.file("bad.txt"),
                      "##fileformat=VCFv4.2\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n"
                      "chr20_30M\t1000\t*\t*\t*\t*\t*\t1;2;3;4\n");
    ASSERT_EQ(hxtest::run("bgzip " + shellQuote(tmp.file("bad.txt")) + " && tabix -p vcf " +
                          shellQuote(badInfo))
                  .status,
              0);
    const std::string partial = tmp.file("partial.txt");
    hxtest::writeFile(partial, "#LIBRARY lib\n0 duped x\n");
    const std::string in = "-i " + shellQuote(nodup);
    const std::string si = " --score_info " + shellQuote(scoreInfo);
    struct Case {
        std::string words, message;
    };
    const Case cases[] = {
        {in + " --algo Dedup @O1@", "Dedup: missing score_info file"},
        {in + " --algo Dedup --score_info " + shellQuote(tmp.file("none.txt.gz")) + " @O1@",
         "none.txt.gz"},
        {in + " --algo Dedup --score_info " + shellQuote(badInfo) + " @O1@",
         "score info"},
        {in + " --algo Dedup" + si + " --dup_read_name " + shellQuote(badInfo) + " @O1@",
         "Dedup: --score_info and --dup_read_name are exclusive"},
        {in + " --algo Dedup" + si + " --fun markdup @O1@", "Dedup: unknown function markdup"},
        {in + " --algo Dedup" + si + " --readbehind 50 @O1@",
         "Dedup: readbehind 50 is below readahead 600"},
        {in + " --algo Dedup" + si + " --readahead 1x @O1@",
         "Dedup: invalid value for readahead: \"1x\""},
        {in + " --algo Dedup" + si + " --merge @O3@ @O1@",
         "Dedup: --merge must not have input reference or bam files"},
        {"--algo Dedup --merge @O3@", "Dedup: no partial files for merge"},
        {"--algo Dedup --merge @O3@ " + shellQuote(partial), "Dedup: cannot read file"},
        {in + " --interval chr20_30M:1-1000 --algo Dedup" + si + " @O1@",
         "Dedup: interval not supported."},
        {in + " --algo Dedup" + si, "Dedup: missing output file"},
        {in + " --algo Dedup" + si + " @O1@ @O2@", "Dedup: extra argument after output"},
    };
    // Every case must fail, print its message, and leave no output file behind.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words);
        std::string words = c.words;
        const std::pair<const char*, const char*> outputs[] = {
            {"@O1@", "o_1.bam"}, {"@O2@", "o_2.bam"}, {"@O3@", "o_3.txt"}};
        // Each token may occur more than once, so find is repeated until none is left; all outputs
        // go into tmp.
        for (const auto& [token, file] : outputs)
            for (size_t at; (at = words.find(token)) != std::string::npos;)
                words.replace(at, strlen(token), shellQuote(tmp.file(file)));
        // Temporary files also go to tmp, so the check below sees anything the driver left there.
        words.insert(0, "--temp_dir " + shellQuote(tmp.path()) + " ");
        hxtest::CommandResult r = runDriver(words);
        EXPECT_NE(r.status, 0);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        hxtest::CommandResult left = hxtest::run("ls " + shellQuote(tmp.path()));
        // Output files all start with "o_", and no other file in tmp contains that text.
        EXPECT_EQ(left.out.find("o_"), std::string::npos) << left.out;
    }
}

}  // namespace
