// The read-writing algo's options, program-record command line, help and the checks made
// before any read is written. Whole runs over real reads are in the driver's tests.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "algo/AlgoRegistry.h"
#include "algo/ReadWriterAlgo.h"
#include "base/Exception.h"
#include "readdata/reads/Read.h"

namespace {

// argv points into the strings of text and ends with a null, as getopt expects. A Words must
// therefore not be copied, and text must not change after construction.
struct Words {
    explicit Words(std::vector<std::string> w) : text(std::move(w)) {
        for (std::string& s : text) argv.push_back(s.data());
        argv.push_back(nullptr);
    }
    int argc() const { return int(text.size()); }
    std::vector<std::string> text;
    std::vector<char*> argv;
};

// The constructor only asks whether the run has a read cache; it never reads through it.
ReadCache* someReadCache() {
    // Being a static, its address is non-null and valid for the whole run, which is all the
    // constructor's check needs.
    static int stand_in;
    return reinterpret_cast<ReadCache*>(&stand_in);
}

std::unique_ptr<ReadWriterAlgo> create(AlgoContext& ctx, std::vector<std::string> words) {
    Words w(std::move(words));
    // The first word names the algo; the static_cast assumes it is "ReadWriter", as every caller
    // here passes.
    std::unique_ptr<Algo> algo = createAlgo(ctx, w.argc(), w.argv.data());
    return std::unique_ptr<ReadWriterAlgo>(static_cast<ReadWriterAlgo*>(algo.release()));
}

std::string errorOf(AlgoContext& ctx, std::vector<std::string> words) {
    try {
        // The created algo is discarded; only whether construction throws InvalidArgument matters,
        // and any other exception escapes and fails the test.
        create(ctx, std::move(words));
    } catch (const InvalidArgument& e) {
        return e.what();
    }
    return "(no exception)";
}

TEST(ReadWriterAlgoTest, CommandLineDropsShardWordsAndNamesTheOutput) {
    struct Case {
        std::string driverWords, expected;
    };
    // Each --shard and its argument are removed from the driver words, and if any was present the
    // output word is replaced by the sharded-output name. When the shard words end the driver
    // words, the space before them stays, leaving two spaces before --algo in the last case.
    const Case cases[] = {
        {"driver -t 8 -i in.bam", "driver -t 8 -i in.bam --algo ReadWriter -x 1 out.bam"},
        {"driver -t 8 --shard chr1:1-100 -i in.bam",
         "driver -t 8 -i in.bam --algo ReadWriter -x 1 HALVORIX_SHARDED_BAM_OUTPUT"},
        {"driver --shard  chr1  --shard chr2 -i in.bam",
         "driver -i in.bam --algo ReadWriter -x 1 HALVORIX_SHARDED_BAM_OUTPUT"},
        {"driver -i in.bam --shard chr1",
         "driver -i in.bam  --algo ReadWriter -x 1 HALVORIX_SHARDED_BAM_OUTPUT"},
    };
    // The 4 passed with these is their count; they follow "--algo" unchanged, except that the last
    // one is the output.
    const char* words[] = {"ReadWriter", "-x", "1", "out.bam"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.driverWords);
        EXPECT_EQ(makeReadWriterCommandLine(c.driverWords, 4, words), c.expected);
    }
}

TEST(ReadWriterAlgoTest, OptionsFillTheWriterOptionsAndOutput) {
    AlgoContext ctx;
    ctx.readCache = someReadCache();
    ctx.commandLine = "driver -i in.bam";
    // --bam_compression 1 comes before the CRAM options' bam_compression=4, and the expected
    // writer options hold 4.
    auto algo = create(ctx, {"ReadWriter", "--bam_compression", "1", "--cram_write_options",
                             "version=3.0,bam_compression=4", "--output_format", "BAM", "o.bam"});
    EXPECT_EQ(algo->outputPath(), "o.bam");
    EXPECT_EQ(algo->outputFormat(), "BAM");  // settled by init
    const WriterOptions expected{{"bam_compression", "4"}, {"version", "3.0"}};
    EXPECT_EQ(algo->writerOptions(), expected);
    // The program-record command line is the context's command line, then "--algo" and the algo
    // words exactly as given.
    EXPECT_EQ(algo->commandLine(),
              "driver -i in.bam --algo ReadWriter --bam_compression 1 --cram_write_options "
              "version=3.0,bam_compression=4 --output_format BAM o.bam");
    // Traversal and sharded modes only; the help bit is checked separately, under a help context.
    EXPECT_EQ(algo->supportedModes, (1u << MODE_TRAVERSAL) | (1u << MODE_SHARDED));
    EXPECT_FALSE(algo->ignoreNoCoor());
    EXPECT_EQ(algo->readFlagMask(), 0u);
}

TEST(ReadWriterAlgoTest, OutputFiltersAllMustPass) {
    AlgoContext ctx;
    ctx.readCache = someReadCache();
    auto algo = create(ctx, {"ReadWriter", "--output_flag_filter", "0x400:0",
                             "--output_mapq_filter", "min_map_qual=30", "out.bam"});
    struct Case {
        uint16_t flag;
        uint8_t mapq;
        bool written;
    };
    // Both filters must pass. 0x400:0 keeps reads whose 0x400 bit is clear, so 0x410 fails on its
    // flag whatever its mapq. mapq 29 fails min_map_qual=30 while 30 passes, so the bound is
    // inclusive.
    const Case cases[] = {
        {0x0, 30, true}, {0x10, 60, true}, {0x400, 60, false}, {0x0, 29, false}, {0x410, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "flag " << c.flag << " mapq " << int(c.mapq));
        Read read;
        read.flag = c.flag;
        read.mapq = c.mapq;
        // A written read comes back as the same pointer; any other result counts as not written.
        EXPECT_EQ(algo->filterOutput(&read) == &read, c.written);
    }
}

TEST(ReadWriterAlgoTest, ConstructorRefusesBadWords) {
    AlgoContext ctx;
    ctx.readCache = someReadCache();
    // Silences getopt's own message for --bogus, so only the thrown error is compared.
    opterr = 0;
    struct Case {
        std::vector<std::string> words;
        std::string error;
    };
    const Case cases[] = {
        {{"ReadWriter"}, "Error: ReadWriter: missing output file\n"},
        {{"ReadWriter", "a.bam", "b.bam"}, "Error: ReadWriter: extra argument after output\n"},
        {{"ReadWriter", "--bogus", "a.bam"}, "Error: ReadWriter: unknown option\n"},
        {{"ReadWriter", "--output_flag_filter", "nonsense", "a.bam"},
         "Error: ReadWriter: invalid output_flag_filter nonsense\n"},
        {{"ReadWriter", "--output_mapq_filter", "min_map_qual=x", "a.bam"},
         "Error: ReadWriter: invalid output_mapq_filter min_map_qual=x\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        testing::internal::CaptureStderr();  // the filters say why they refuse
        EXPECT_EQ(errorOf(ctx, c.words), c.error);
        testing::internal::GetCapturedStderr();
    }
    AlgoContext noInput;
    // A default context has no read cache, and construction refuses it; unlike the others, this
    // message has no trailing newline.
    EXPECT_EQ(errorOf(noInput, {"ReadWriter", "a.bam"}), "Error: ReadWriter: Missing bam input");
}

TEST(ReadWriterAlgoTest, HelpModePrintsUsageAndOptions) {
    // In help mode the constructor prints usage and option help and needs neither an output word
    // nor a read cache.
    AlgoContext ctx = AlgoContext::help();
    testing::internal::CaptureStderr();
    auto algo = create(ctx, {"ReadWriter"});
    const std::string err = testing::internal::GetCapturedStderr();
    // Help texts start at column 24: "--bam_compression" fills 23 columns, so its text stays on
    // its line, while the longer names push theirs to the next.
    EXPECT_EQ(err,
              "Usage for ReadWriter:\n"
              "  driver -i input.bam [driver_options] \\\n"
              "         --algo ReadWriter [algo_options] output.bam\n\n"
              "Options for ReadWriter:\n"
              "      --bam_compression BAM compression: 0-9, 0-faster, 9-better (default: 6)\n"
              "      --cram_write_options\n"
              "                        CRAM output options\n"
              "      --output_flag_filter\n"
              "                        Output only reads whole flag bits in MASK match one\n"
              "                        listed value: MASK:V1[,V2,V3 ...].\n"
              "                        Ref to \"driver --help read_flag_bits\" for read flag "
              "descr\n"
              "      --output_mapq_filter\n"
              "                        Filter output by mapq using min_map_qual/max_map_qual\n");
    EXPECT_TRUE(algo->supportedModes & (1u << MODE_HELP));
    const std::vector<std::string> listed = listAlgos();
    EXPECT_NE(std::find(listed.begin(), listed.end(), "ReadWriter"), listed.end());
}

TEST(ReadWriterAlgoTest, InitRefusesStandardOutputAndUnsupportedModes) {
    AlgoContext ctx;
    ctx.readCache = someReadCache();
    // The constructor accepts "-" as output; only init refuses it.
    auto dash = create(ctx, {"ReadWriter", "-"});
    try {
        dash->init();
        ADD_FAILURE() << "no exception";
    } catch (const InvalidArgument& e) {
        EXPECT_STREQ(e.what(),
                     "Error: ReadWriter: Don't support using \"-\" as output file name\n");
    }
    AlgoContext nonTraversal;
    nonTraversal.readCache = someReadCache();
    nonTraversal.mode = MODE_NON_TRAVERSAL;
    auto algo = create(nonTraversal, {"ReadWriter", "out.bam"});
    // Non-traversal mode is outside supportedModes, and init reports it as RuntimeError, not
    // InvalidArgument.
    EXPECT_THROW(algo->init(), RuntimeError);
}

}  // namespace
