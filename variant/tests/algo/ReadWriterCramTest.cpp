// ReadWriter writing CRAM through the driver: the records of SIM001.bam for any thread count
// and shard size, equal CRAIs across thread counts, samtools' CRAI, region and filter subsets
// equal to samtools' own, and failing runs that leave an existing output alone.
#include <gtest/gtest.h>

#include <string>

#include "support/TestSupport.h"

namespace {

// Paths are pasted into command strings that a shell runs, so each is quoted.
std::string q(const std::string& word) { return hxtest::shellQuote(word); }

// Expects exit status 0 and reports the command and its stderr otherwise; stdout is returned
// either way, so a failed command still lets the test go on.
std::string sh(const std::string& command) {
    hxtest::CommandResult r = hxtest::run(command);
    EXPECT_EQ(r.status, 0) << command << "\n" << r.err;
    return r.out;
}

struct CramRun {
    std::string bam = hxtest::dataPath("sim/SIM001.bam");
    std::string ref = hxtest::dataPath("sim/ref.fa");

    hxtest::CommandResult driver(const std::string& driverArgs, const std::string& algoArgs,
                                 const std::string& out) const {
        // Builds "driver DRIVERARGS -r REF -i BAM --algo ReadWriter ALGOARGS OUT". driverArgs and
        // algoArgs are left unquoted, so each may hold several words.
        return hxtest::run(q(hxtest::driverPath()) + " " + driverArgs + " -r " + q(ref) + " -i " +
                           q(bam) + " --algo ReadWriter " + algoArgs + " " + q(out));
    }
    // Records with their tags as sets.
    std::string records(const std::string& file, const std::string& args = "") const {
        // Perl's @F[0..10] are SAM's eleven mandatory columns, kept in order; the optional tags
        // after them are sorted, so records compare equal whatever tag order a writer used.
        return sh("samtools view " + args + " -T " + q(ref) + " " + q(file) +
                  " | perl -lane 'print join(\"\\t\", @F[0..10], sort @F[11..$#F])'");
    }
};

TEST(ReadWriterCram, SameRecordsForAnyThreadsAndShards) {
    hxtest::TempDir dir;
    CramRun run;
    const std::string expected = run.records(run.bam);
    const struct {
        const char* name;
        const char* driverArgs;
        const char* algoArgs;
    } cases[] = {
        {"t1", "-t 1 --traverse_param 50000/1000", ""},
        {"t8", "-t 8 --traverse_param 50000/1000", ""},
        {"t8_shards", "-t 8 --traverse_param 20000/500",
         "--cram_write_options bases_per_container=20000,reads_per_slice=100"},
        {"t2_tiny", "-t 2", "--cram_write_options bases_per_container=5000,reads_per_slice=10"},
    };
    std::string crai1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = dir.file(std::string(c.name) + ".cram");
        hxtest::CommandResult r = run.driver(c.driverArgs, c.algoArgs, out);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(expected, run.records(out));
        // samtools quickcheck must accept the output, and samtools index on a copy gives a CRAI to
        // compare with the one the driver wrote.
        sh("samtools quickcheck " + q(out) + " && cp " + q(out) + " " + q(dir.file("s.cram")) +
           " && samtools index " + q(dir.file("s.cram")));
        const std::string crai = sh("zcat " + q(out + ".crai"));
        EXPECT_EQ(sh("zcat " + q(dir.file("s.cram.crai"))), crai);
        // At one shard size the thread count changes nothing but the container offsets'
        // common shift (the command line in the header).
        if (std::string(c.name) == "t1") crai1 = crai;
        if (std::string(c.name) == "t8") {
            // CRAI column 4 is each container's byte offset in the file. Cutting it out leaves
            // lines that must match between 1 and 8 threads, because the header's command line
            // shifts every offset alike.
            EXPECT_EQ(sh("printf %s " + q(crai1) + " | cut -f1-3,5-"),
                      sh("printf %s " + q(crai) + " | cut -f1-3,5-"));
        }
    }
    // The header's @SQ lines must carry both listed M5 values, and exactly the ones samtools dict
    // computes from the reference.
    const std::string sq = sh("samtools view -H " + q(dir.file("t8.cram")) + " | grep @SQ");
    for (const std::string& m5 :
         {std::string("M5:a08bde045f278c4486e98122261cc2e4"), std::string("M5:8d0934c310ebe4eac0fa2d006b8415bd")})
        EXPECT_NE(std::string::npos, sq.find(m5));
    EXPECT_EQ(sh("samtools dict " + q(run.ref) + " | grep -o 'M5:[0-9a-f]*'"),
              sh("printf %s " + q(sq) + " | grep -o 'M5:[0-9a-f]*'"));
}

TEST(ReadWriterCram, SubsetsEqualSamtools) {
    hxtest::TempDir dir;
    CramRun run;
    const struct {
        const char* name;
        const char* driverArgs;
        const char* samtoolsArgs;
    } cases[] = {
        {"interval", "-t 4 --interval chr20_30M:100001-150000", "chr20_30M:100001-150000"},
        {"mapq", "-t 4 --read_filter MapQualFilter,min_map_qual=30", "-q 30"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = dir.file(std::string(c.name) + ".cram");
        hxtest::CommandResult r = run.driver(c.driverArgs, "", out);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string args = c.samtoolsArgs;
        // A samtools argument not starting with "-" is a region and goes after the file; an option
        // such as "-q 30" goes before it.
        const bool region = args[0] != '-';
        // The expected records come from samtools reading the input BAM, through the same
        // tag-sorting pipeline that records uses.
        const std::string want = sh("samtools view " + (region ? "" : args) + " " + q(run.bam) + " " +
                                    (region ? args : "") +
                                    " | perl -lane 'print join(\"\\t\", @F[0..10], sort @F[11..$#F])'");
        EXPECT_EQ(want, run.records(out));
    }
}

TEST(ReadWriterCram, FailedRunsLeaveTheOldOutput) {
    hxtest::TempDir dir;
    CramRun run;
    const std::string out = dir.file("out.cram");
    // Known old content lets the test tell whether a failed run overwrote or removed the output.
    hxtest::writeFile(out, "old");
    hxtest::CommandResult r =
        run.driver("-t 2", "--cram_write_options compressor=zstd", out);
    EXPECT_NE(r.status, 0);
    EXPECT_NE(std::string::npos, r.err.find("zstd")) << r.err;
    // The full-disk case: the output's directory is a file.
    r = run.driver("-t 2", "", dir.file("out.cram/x.cram"));
    EXPECT_NE(r.status, 0);
    EXPECT_EQ("old", hxtest::readFile(out));
    // No leftover files may remain beside out.cram. "|| true" is there because grep exits 1 when
    // it prints nothing, which sh would otherwise report as a failure.
    EXPECT_EQ("", sh("ls -A " + q(dir.path()) + " | grep -v '^out.cram$' || true"));
}

}  // namespace
