// Whole runs of the algo ReadWriter on the bundled simulated reads, checked against samtools:
// the records written, the index, and the independence of the output from threads, shard
// sizes and --shard runs.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "support/TestSupport.h"

namespace {

using hxtest::shellQuote;

std::string sim(const std::string& name) { return hxtest::dataPath("sim/" + name); }

class ReadWriterRunTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(hxtest::haveTool("samtools")) << "samtools is not installed";
    }

    // Runs the driver on the simulated reads with ReadWriter writing out; the driver options
    // go before --algo, the algo options after it.
    hxtest::CommandResult driver(const std::string& driverArgs, const std::string& out,
                                 const std::string& algoArgs = "",
                                 const std::string& input = sim("SIM001.bam")) {
        return hxtest::run(shellQuote(hxtest::driverPath()) + " -r " + shellQuote(sim("ref.fa")) +
                           " -i " + shellQuote(input) + " --temp_dir " + shellQuote(tmp.path()) +
                           " " + driverArgs + " --algo ReadWriter " + algoArgs + " " +
                           shellQuote(out) + " </dev/null");
    }

    // Standard output of a samtools command, which must succeed.
    std::string samtools(const std::string& args) {
        hxtest::CommandResult r = hxtest::run("samtools " + args);
        EXPECT_EQ(r.status, 0) << "samtools " << args << "\n" << r.err;
        return r.out;
    }

    // A finished output of a run that must succeed.
    std::string written(const std::string& driverArgs, const std::string& algoArgs = "") {
        const std::string out = tmp.file("out" + std::to_string(runs++) + ".bam");
        hxtest::CommandResult r = driver(driverArgs, out, algoArgs);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(hxtest::run("samtools quickcheck " + shellQuote(out)).status, 0);
        return out;
    }

    std::string records(const std::string& path) { return samtools("view " + shellQuote(path)); }

    hxtest::TempDir tmp;
    int runs = 0;
};

TEST_F(ReadWriterRunTest, CopiesEveryReadWithAnIndexLikeSamtools) {
    const std::string out = tmp.file("all.bam");
    hxtest::CommandResult r = driver("-t 8", out);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(hxtest::run("samtools quickcheck " + shellQuote(out)).status, 0);
    EXPECT_EQ(records(out), records(sim("SIM001.bam")));
    struct stat st;
    ASSERT_EQ(stat(out.c_str(), &st), 0);
    EXPECT_NE(r.err.find("output file size: " + std::to_string(st.st_size) + "\n"),
              std::string::npos)
        << r.err;

    // The program record closes the input's chains with the run's command line.
    const std::string header = samtools("view --no-PG -H " + shellQuote(out));
    EXPECT_NE(header.find("@PG\tID:halvorix-ReadWriter\t"), std::string::npos) << header;
    EXPECT_NE(header.find("--algo ReadWriter " + out + "\t"), std::string::npos) << header;

    // Our index against samtools' index of the same file, and region queries through ours.
    const std::string copy = tmp.file("copy.bam");
    ASSERT_EQ(hxtest::run("cp " + shellQuote(out) + " " + shellQuote(copy)).status, 0);
    samtools("index " + shellQuote(copy));
    EXPECT_EQ(samtools("idxstats " + shellQuote(out)), samtools("idxstats " + shellQuote(copy)));
    for (const char* region : {"chr20_30M:1-400", "chr20_55M:100001-100600", "chr20_55M:199000"}) {
        SCOPED_TRACE(region);
        EXPECT_EQ(samtools("view " + shellQuote(out) + " " + region),
                  samtools("view " + shellQuote(sim("SIM001.bam")) + " " + region));
    }
}

TEST_F(ReadWriterRunTest, OutputDoesNotDependOnThreadsOrShardSize) {
    // The headers differ only in the program record's command line.
    const std::string expected = records(sim("SIM001.bam"));
    const std::string expectedStats = samtools("idxstats " + shellQuote(sim("SIM001.bam")));
    // Small shards and windows cut through many reads; each is still written once.
    for (const char* args :
         {"-t 1", "-t 8", "-t 8 --traverse_param 7919/101", "-t 3 --traverse_param 50000/1000"}) {
        SCOPED_TRACE(args);
        const std::string out = written(args);
        EXPECT_EQ(records(out), expected);
        EXPECT_EQ(samtools("idxstats " + shellQuote(out)), expectedStats);
    }
}

TEST_F(ReadWriterRunTest, IntervalsWriteTheReadsOverlappingThem) {
    struct Case {
        std::string intervals;  // driver words
        std::string regions;    // samtools view -M words
    };
    const Case cases[] = {
        {"--interval chr20_30M:150001-160000", "chr20_30M:150001-160000"},
        // Reads that overlap both intervals of a contig are written once.
        {"--interval chr20_55M:1000-1100 --interval chr20_55M:1150-1300 --interval "
         "chr20_30M:299900-300000",
         "chr20_30M:299900-300000 chr20_55M:1000-1100 chr20_55M:1150-1300"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.intervals);
        const std::string out = written("-t 8 --traverse_param 60/20 " + c.intervals);
        EXPECT_EQ(records(out),
                  samtools("view -M " + shellQuote(sim("SIM001.bam")) + " " + c.regions));
    }
}

TEST_F(ReadWriterRunTest, FiltersSelectWhatSamtoolsSelects) {
    struct Case {
        std::string driverArgs, algoArgs, samtoolsArgs;
    };
    const Case cases[] = {
        {"--read_filter MapQualFilter,min_map_qual=30", "", "-q 30"},
        {"", "--output_flag_filter 0x400:0", "-F 0x400"},
        {"", "--output_mapq_filter min_map_qual=30", "-q 30"},
        {"", "--output_flag_filter 0x400:0 --output_mapq_filter min_map_qual=30", "-F 0x400 -q 30"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.driverArgs + c.algoArgs);
        const std::string out = written("-t 8 " + c.driverArgs, c.algoArgs);
        EXPECT_EQ(records(out),
                  samtools("view " + c.samtoolsArgs + " " + shellQuote(sim("SIM001.bam"))));
    }
}

TEST_F(ReadWriterRunTest, ReadNameFilterKeepsOrDropsExactlyTheNamedReads) {
    // Every 50th record's name: both mates of most pairs, one of some.
    const std::string names = tmp.file("names.txt");
    ASSERT_EQ(hxtest::run("samtools view " + shellQuote(sim("SIM001.bam")) +
                          " | awk 'NR % 50 == 1 {print $1}' | sort -u > " + shellQuote(names))
                  .status,
              0);
    const std::string kept =
        written("-t 4 --read_filter ReadNameFilter,include=true,read_name_file=" + names);
    EXPECT_EQ(records(kept),
              samtools("view -N " + shellQuote(names) + " " + shellQuote(sim("SIM001.bam"))));
    const std::string dropped =
        written("-t 4 --read_filter ReadNameFilter,exclude=true,read_name_file=" + names);
    EXPECT_EQ(records(dropped), samtools("view -N " + shellQuote(names) +
                                         " -o /dev/null -U /dev/stdout " +
                                         shellQuote(sim("SIM001.bam"))));
}

TEST_F(ReadWriterRunTest, ShardRunsJoinIntoTheWholeRun) {
    const std::string whole = records(sim("SIM001.bam"));
    std::string joined, header;
    for (const char* shard : {"chr20_30M:1-123456", "chr20_30M:123457-300000,chr20_55M:1-50000",
                              "chr20_55M:50001-200000,NO_COOR"}) {
        SCOPED_TRACE(shard);
        const std::string out = written(std::string("-t 4 --shard ") + shard);
        joined += records(out);
        const std::string h = samtools("view --no-PG -H " + shellQuote(out));
        EXPECT_NE(h.find(" HALVORIX_SHARDED_BAM_OUTPUT\t"), std::string::npos) << h;
        EXPECT_EQ(h.find("--shard"), std::string::npos) << h;
        if (header.empty()) header = h;
        EXPECT_EQ(h, header);
    }
    EXPECT_EQ(joined, whole);
}

TEST_F(ReadWriterRunTest, FailedRunLeavesNoFinishedOutput) {
    // The input cut in the middle of its records, with the index of the whole file.
    const std::string cut = tmp.file("cut.bam");
    struct stat st;
    ASSERT_EQ(stat(sim("SIM001.bam").c_str(), &st), 0);
    ASSERT_EQ(hxtest::run("head -c " + std::to_string(st.st_size / 2) + " " +
                          shellQuote(sim("SIM001.bam")) + " > " + shellQuote(cut) + " && cp " +
                          shellQuote(sim("SIM001.bam.bai")) + " " + shellQuote(cut + ".bai"))
                  .status,
              0);
    const std::string out = tmp.file("failed.bam");
    for (const char* threads : {"-t 1", "-t 8"}) {
        SCOPED_TRACE(threads);
        hxtest::CommandResult r = driver(threads, out, "", cut);
        EXPECT_EQ(r.status, 255) << r.err;
        EXPECT_NE(hxtest::run("samtools quickcheck " + shellQuote(out)).status, 0);
        EXPECT_NE(stat((out + ".bai").c_str(), &st), 0);
    }
}

}  // namespace
