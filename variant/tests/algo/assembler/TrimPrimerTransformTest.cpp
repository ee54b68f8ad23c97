// The primer-trimming read transform end to end on decoded reads: what it passes, drops and
// replaces, and the match statistics its clones count and the first object reports.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "algo/assembler/PrimerTestSupport.h"
#include "algo/assembler/TrimPrimerReadTransform.h"
#include "readdata/bam/BamAux.h"
#include "readdata/bam/BamTestRecords.h"
#include "readdata/filter/ReadFilterRegistry.h"
#include "readdata/reads/ReadTestReads.h"

namespace {

// Test panel: a reference plus an amplicon table written next to it, one row per amplicon with PCR
// start and end in columns two and three and insert start and end in the last two, as the metrics
// output below reports them.
struct Panel {
    primertest::Reference ref;
    // Initialized from ref.dir, so ref must stay declared before table.
    std::string table = ref.dir.file("panel.bed");
    explicit Panel(const std::string& rows) { hxtest::writeFile(table, rows); }

    // params is appended after the table path and must start with a comma; failures of creation or
    // init are recorded as test failures.
    std::unique_ptr<ReadFilter> create(const std::string& params) {
        std::unique_ptr<ReadFilter> f =
            createReadFilter("TrimPrimerReadTransform,amplicon_table=" + table + params);
        EXPECT_NE(f, nullptr);
        EXPECT_TRUE(f->init(nullptr, ref.handle.get(), nullptr));
        return f;
    }
};

// A read on contig 0; a negative mpos means no mate, so mtid becomes -1 as well.
bamtest::Fields readFields(uint32_t flag, int32_t pos, const std::string& cigar, int32_t mpos = -1,
                           int32_t isize = 0) {
    bamtest::Fields f = readtest::fields(cigar, pos);
    f.flag = flag;
    f.mtid = mpos < 0 ? -1 : 0;
    f.mpos = mpos;
    f.isize = isize;
    return f;
}

TEST(TrimPrimerTransformTest, MatchedReadsAreReplacedAndUnmatchedOnesDropped) {
    // PCR product [100, 300) with insert [120, 280): a 20-base primer at each end.
    Panel panel("chr1 100 300 a 0 + 120 280\n");
    std::unique_ptr<ReadFilter> f = panel.create(",calc_stat=0");

    // Built with spare room, which the replacement keeps for later transforms.
    std::unique_ptr<BAMRead> read =
        readtest::makeRead(readFields(0, 100, "200M"), readtest::testGroup(), 16);
    // By default primers are not clipped but their qualities set to 0, so cigar, position and
    // bases stay while a new record is returned.
    std::unique_ptr<Read> out(f->apply(read.get()));
    ASSERT_NE(out, nullptr);
    ASSERT_NE(out.get(), read.get());
    auto* trimmed = dynamic_cast<BAMRead*>(out.get());
    ASSERT_NE(trimmed, nullptr);
    EXPECT_EQ(trimmed->getCigarString(), "200M");
    EXPECT_EQ(trimmed->pos, 100);
    EXPECT_EQ(std::string(trimmed->getBases(), 200), std::string(read->getBases(), 200));
    // Read bases 0-19 cover [100, 120) and 180-199 cover [280, 300), the two primers.
    for (int i = 0; i < 200; ++i) EXPECT_EQ(trimmed->quals[i], i < 20 || i >= 180 ? 0 : 40) << i;
    // ZA holds the index of the matched amplicon's table row.
    EXPECT_STREQ(bam_aux_as_string(bam_aux_find(&trimmed->bam, "ZA")), "0");
    EXPECT_EQ(trimmed->readGroup, read->readGroup);
    EXPECT_EQ(trimmed->bam.m_data - trimmed->bam.data_len - trimmed->len, 16);

    std::unique_ptr<BAMRead> elsewhere = readtest::makeRead(readFields(0, 1000, "200M"));
    // At 1000 the read overlaps no amplicon, and unmatched reads are dropped unless
    // discard_unmatched=0.
    EXPECT_EQ(f->apply(elsewhere.get()), nullptr);

    // A clone trims alike; soft clipping moves the read.
    std::unique_ptr<ReadFilter> soft = panel.create(",calc_stat=0,clip=soft");
    std::unique_ptr<ReadFilter> clone = soft->clone(panel.ref.handle.get());
    std::unique_ptr<Read> clipped(clone->apply(read.get()));
    ASSERT_NE(clipped, nullptr);
    // The 20 primer bases at each end become soft clips and the position moves to 120, the first
    // aligned base.
    EXPECT_EQ(clipped->getCigarString(), "20S160M20S");
    EXPECT_EQ(clipped->pos, 120);
}

TEST(TrimPrimerTransformTest, KeptUnmatchedReadsPassUnchanged) {
    Panel panel("chr1 100 300 a 0 + 120 280\n");
    std::unique_ptr<ReadFilter> f = panel.create(",calc_stat=0,discard_unmatched=0");
    // Flag 0 sits at 1000 away from the amplicon; the flagged reads lie at 102 to 297, inside it,
    // yet unmapped, secondary and supplementary records come back as the same pointer.
    for (uint32_t flag : {0x0u, 0x4u, 0x100u, 0x800u}) {
        SCOPED_TRACE(flag);
        std::unique_ptr<BAMRead> read =
            readtest::makeRead(readFields(flag, flag ? 102 : 1000, "195M"));
        EXPECT_EQ(f->apply(read.get()), read.get());
    }
}

// Counts of two clones, merged into the first object when they are destroyed; the first
// prints the summary, and the details go to the metrics file.
TEST(TrimPrimerTransformTest, ClonesCountAndTheFirstReports) {
    // a5 lies between a3 and a4, so a pair can start on a3 and end on a5.
    Panel panel(
        "chr1 100 300 a0 0 + 120 280\nchr1 1000 1200 a1 0 + 1020 1180\n"
        "chr1 1500 1700 a2 0 + 1520 1680\nchr1 2000 2200 a3 0 + 2020 2180\n"
        "chr1 2500 2700 a4 0 + 2520 2680\nchr1 2300 2400 a5 0 + 2320 2380\n");
    const std::string metrics = panel.ref.dir.file("metrics.txt");
    std::unique_ptr<ReadFilter> first =
        panel.create(",match_mode=0,calc_stat=0,metrics=" + metrics);
    std::unique_ptr<ReadFilter> cloneA = first->clone(panel.ref.handle.get());
    std::unique_ptr<ReadFilter> cloneB = first->clone(panel.ref.handle.get());

    // fwd has a reverse mate; rev is itself reverse; both are paired.
    const uint32_t fwd = 0x1 | 0x20, rev = 0x1 | 0x10;
    struct Job {
        ReadFilter* filter;
        bamtest::Fields read;
    };
    const Job jobs[] = {
        {cloneA.get(), readFields(0, 100, "200M")},  // whole fragment of 0
        {cloneB.get(), readFields(0, 102, "196M")},
        // Own start on 3, fragment end on 5: a cross-matched pair (3, 5).
        {cloneA.get(), readFields(fwd, 2000, "150M", 2250, 400)},
        // Own end on 5, fragment start on 3: no pair.
        {cloneB.get(), readFields(rev, 2250, "150M", 2000, -400)},
        // Only the end of an unpaired read: a start match.
        {cloneA.get(), readFields(0, 1050, "150M")},
        {cloneB.get(), readFields(0x4, 1050, "150M")},  // skipped
        {cloneA.get(), readFields(0, 4000, "150M")},
    };
    for (const Job& job : jobs) {
        std::unique_ptr<BAMRead> read = readtest::makeRead(job.read);
        Read* out = job.filter->apply(read.get());
        // The transform may return the read itself, a new record or null; only a new record is
        // owned here.
        if (out != read.get()) delete out;
    }
    auto& trimmer = dynamic_cast<TrimPrimerReadTransform&>(*first).trimmer();
    EXPECT_EQ(trimmer.stats().unmatched, 0);  // nothing merged yet
    // Clones are reset before first so their counts are merged before first reports.
    cloneA.reset();
    cloneB.reset();
    EXPECT_EQ(trimmer.stats().unmatched, 2);

    testing::internal::CaptureStderr();
    // Destroying first prints the summary to stderr and writes the metrics file.
    first.reset();
    const std::string summary =
        "Amplicon stat:\ntotal_matched : 5\nmatch_start : 2\nmatch_end : 1\n"
        "match_both_ends : 2\nunmatched : 2\nskipped : 1\ncross_matched : 1\n";
    EXPECT_EQ(testing::internal::GetCapturedStderr(), summary);
    const std::string rule(67, '-');
    // Coordinates print 1-based at the start, so table start 100 shows as 101 and insert start 120
    // as 121; ends are unchanged.
    EXPECT_EQ(hxtest::readFile(metrics),
              summary + rule +
                  "\nid total_matches match_start match_end match_both chr pcr_start pcr_end "
                  "insert_start insert_end\n"
                  "0 2 0 0 2 chr1 101 300 121 280\n"
                  "1 1 1 0 0 chr1 1001 1200 1021 1180\n"
                  "2 0 0 0 0 chr1 1501 1700 1521 1680\n"
                  "3 1 1 0 0 chr1 2001 2200 2021 2180\n"
                  "4 0 0 0 0 chr1 2501 2700 2521 2680\n"
                  "5 1 0 1 0 chr1 2301 2400 2321 2380\n" +
                  rule + "\ncross matched:\namp1 amp2 matches\n3 5 1\n");
}

// With fragment matching by default, this pair starting on a3 and ending on a5 matches no amplicon
// and is dropped, yet its start on a3 and the cross match are counted.
TEST(TrimPrimerTransformTest, SingleEndsAreCountedEvenWhenOnlyFragmentsMatch) {
    Panel panel("chr1 2000 2200 a3 0 + 2020 2180\nchr1 2300 2400 a5 0 + 2320 2380\n");
    std::unique_ptr<ReadFilter> f = panel.create("");
    std::unique_ptr<BAMRead> read =
        readtest::makeRead(readFields(0x1 | 0x20, 2000, "150M", 2250, 400));
    EXPECT_EQ(f->apply(read.get()), nullptr);
    const TrimPrimer& trimmer = dynamic_cast<TrimPrimerReadTransform&>(*f).trimmer();
    EXPECT_EQ(primertest::printed([&](FILE* out) { trimmer.printStats(out, false); }),
              "Amplicon stat:\ntotal_matched : 1\nmatch_start : 1\nmatch_end : 0\n"
              "match_both_ends : 0\nunmatched : 1\nskipped : 0\ncross_matched : 1\n");
    testing::internal::CaptureStderr();
    f.reset();
    // Counting is on by default, so destruction prints the summary.
    EXPECT_NE(testing::internal::GetCapturedStderr(), "");

    // Without counting nothing is printed at the end.
    std::unique_ptr<ReadFilter> quiet = panel.create(",calc_stat=0");
    EXPECT_EQ(quiet->apply(read.get()), nullptr);
    testing::internal::CaptureStderr();
    quiet.reset();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// The metrics directory exists at parse time; removing it before destruction makes writing the
// report fail, which exits the process with code 1.
TEST(TrimPrimerTransformDeathTest, UnwritableMetricsEndTheProcess) {
    Panel panel("chr1 100 300 a 0 + 120 280\n");
    const std::string dir = panel.ref.dir.file("out");
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    const std::string metrics = dir + "/m.txt";
    EXPECT_EXIT(
        {
            std::unique_ptr<ReadFilter> f = panel.create(",metrics=" + metrics);
            rmdir(dir.c_str());
            f.reset();
        },
        testing::ExitedWithCode(1), "Failed to open file " + metrics + ": No such file");
}

}  // namespace
