/*
 * Tests the algo protocol with ProtocolTestAlgo: option parsing in its constructor, the help
 * topic's output, the registry's rules for builders, mode checks in init, an engine's pass over a
 * shard, and shard temporary names. Words turns a list of strings into the argc and argv
 * createAlgo takes, and create builds each algo through it. Tests that check messages capture
 * standard error and compare it whole.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "ProtocolTestAlgo.h"
#include "algo/AlgoRegistry.h"
#include "base/Exception.h"
#include "support/TestSupport.h"

namespace {

// Owns the words of one --algo group in the form createAlgo takes.
struct Words {
    explicit Words(std::vector<std::string> w) : text(std::move(w)) {
        // argv holds pointers into text's strings, so text must stay unchanged while argv is used;
        // the trailing null ends the list as in main's argv.
        for (std::string& s : text) argv.push_back(s.data());
        argv.push_back(nullptr);
    }
    // The count leaves out argv's trailing null.
    int argc() const { return int(text.size()); }
    std::vector<std::string> text;
    std::vector<char*> argv;
};

std::unique_ptr<Algo> create(AlgoContext& ctx, std::vector<std::string> words) {
    // w, and so every string argv points to, lasts only for this call.
    Words w(std::move(words));
    return createAlgo(ctx, w.argc(), w.argv.data());
}

TEST(AlgoProtocolTest, ConstructorParsesItsGroupWords) {
    struct Case {
        std::vector<std::string> args;  // after the algo name
        int minDepth;
        std::string label, output, error;
    };
    // Options may come before or after the output, "--min_depth=7" is accepted as well as "-d 5",
    // and an omitted depth gives 10; the error rows cover an unknown option, a depth that is not a
    // number, and zero or two outputs.
    const Case cases[] = {
        {{"-d", "5", "--label", "x y", "out.txt"}, 5, "x y", "out.txt", ""},
        {{"out.txt", "--min_depth=7"}, 7, "", "out.txt", ""},
        {{"out.txt"}, 10, "", "out.txt", ""},
        {{"--bogus", "out.txt"}, 0, "", "", "Error: ProtocolTestAlgo: unknown option\n"},
        {{"-d", "x", "out.txt"}, 0, "", "", "Error: ProtocolTestAlgo: invalid min_depth x\n"},
        {{}, 0, "", "", "Error: ProtocolTestAlgo: one output file expected\n"},
        {{"a.txt", "b.txt"}, 0, "", "", "Error: ProtocolTestAlgo: one output file expected\n"},
    };
    AlgoContext ctx;
    // opterr = 0 keeps getopt from printing its own message for the unknown option; the loop's end
    // sets it back to 1.
    opterr = 0;
    for (const Case& c : cases) {
        std::vector<std::string> words{ProtocolTestAlgo::kName};
        words.insert(words.end(), c.args.begin(), c.args.end());
        // Traces the first word after the algo name, which tells the cases apart.
        SCOPED_TRACE(words.size() > 1 ? words[1] : "(no argument)");
        if (!c.error.empty()) {
            try {
                // The returned algo is dropped; only the InvalidArgument text is checked, and any
                // other exception type fails the test.
                create(ctx, words);
                ADD_FAILURE() << "no exception";
            } catch (const InvalidArgument& e) {
                EXPECT_EQ(e.what(), c.error);
            }
            continue;
        }
        std::unique_ptr<Algo> algo = create(ctx, words);
        // A reference dynamic_cast throws std::bad_cast when createAlgo made another kind of algo.
        auto& a = dynamic_cast<ProtocolTestAlgo&>(*algo);
        EXPECT_EQ(a.name, ProtocolTestAlgo::kName);
        EXPECT_EQ(&a.ctx, &ctx);
        EXPECT_EQ(a.minDepth, c.minDepth);
        EXPECT_EQ(a.label, c.label);
        EXPECT_EQ(a.output, c.output);
    }
    opterr = 1;
}

TEST(AlgoProtocolTest, HelpTopicPrintsUsageOfNamedAlgosAndGoesOnAfterUnknownOnes) {
    Words w({"algo", ProtocolTestAlgo::kName, "Xyz"});
    testing::internal::CaptureStderr();
    printAlgoHelp(w.argc(), w.argv.data());
    std::string err = testing::internal::GetCapturedStderr();
    // Usage and options of the named algo come first, then "Unknown algo Xyz": an unknown name
    // does not stop the help for the names before it.
    EXPECT_EQ(err,
              "Usage for ProtocolTestAlgo:\n"
              "  driver [driver_options] \\\n"
              "         --algo ProtocolTestAlgo [algo_options] output.txt\n\n"
              "Options for ProtocolTestAlgo:\n"
              "  -d, --min_depth       Minimum depth (default: 10)\n"
              "      --label           Label written into the output\n"
              "                        (default: none)\n"
              "Unknown algo Xyz\n");
}

TEST(AlgoProtocolTest, HelpTopicListsListedAlgosInByteOrder) {
    std::vector<std::string> names = listAlgos();
    // std::sort on strings is byte-wise, so is_sorted checks the byte order the test's name asks
    // for.
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    EXPECT_NE(std::find(names.begin(), names.end(), ProtocolTestAlgo::kName), names.end());

    Words w({"algo"});
    testing::internal::CaptureStderr();
    printAlgoHelp(w.argc(), w.argv.data());
    // Built from listAlgos, so the test holds whatever algos are registered.
    std::string expected = "\nAvailable algos:\n";
    for (const std::string& n : names) expected += "  " + n + "\n";
    expected += "\nFor specific algo help information, type\n  driver --help algo algo_name\n";
    EXPECT_EQ(testing::internal::GetCapturedStderr(), expected);
}

// Builders that say which of them made an algo.
struct ProbeBuilder : AlgoBuilder {
    ProbeBuilder(bool listed, bool makes) : listed_(listed), makes_(makes) {}
    // argc and argv are ignored; calls shows which builder the registry used.
    std::unique_ptr<Algo> create(AlgoContext& ctx, int argc, char** argv) override {
        ++calls;
        if (!makes_) return nullptr;
        char* words[] = {const_cast<char*>(ProtocolTestAlgo::kName), const_cast<char*>("o"),
                         nullptr};
        // The output word "o" satisfies the constructor's one-output rule.
        return std::make_unique<ProtocolTestAlgo>(ctx, 2, words);
    }
    bool listed() const override { return listed_; }
    int calls = 0;
    bool listed_, makes_;
};

TEST(AlgoProtocolTest, RegistryKeepsLaterBuilderAndHidesUnlistedOnes) {
    // static: the registry is given their addresses, which must stay valid after this test
    // returns.
    static ProbeBuilder first(true, true), second(true, true), hidden(false, true),
        refusing(true, false);
    registerAlgo("ProbeTwice", &first);
    registerAlgo("ProbeTwice", &second);
    registerAlgo("ProbeHidden", &hidden);
    registerAlgo("ProbeRefusing", &refusing);

    AlgoContext ctx;
    EXPECT_NE(create(ctx, {"ProbeTwice"}), nullptr);
    // The second registration under one name replaces the first, which is never called.
    EXPECT_EQ(first.calls, 0);
    EXPECT_EQ(second.calls, 1);
    EXPECT_NE(create(ctx, {"ProbeHidden"}), nullptr);  // unlisted, still made by name
    // A builder that returns null makes create return null.
    EXPECT_EQ(create(ctx, {"ProbeRefusing"}), nullptr);

    std::vector<std::string> names = listAlgos();
    EXPECT_NE(std::find(names.begin(), names.end(), "ProbeTwice"), names.end());
    EXPECT_EQ(std::find(names.begin(), names.end(), "ProbeHidden"), names.end());

    testing::internal::CaptureStderr();
    // Lookup is case-sensitive, so the lowercase name is reported as unknown on standard error.
    EXPECT_EQ(create(ctx, {"probetwice"}), nullptr);  // names are case-sensitive
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Unknown algo probetwice\n");
}

TEST(AlgoProtocolTest, InitRefusesModesTheAlgoDoesNotSupport) {
    struct Case {
        uint32_t mask;
        int mode;
        const char* error;  // null: accepted
    };
    // Each mask holds one bit per supported mode. Mode 37 with bit 5 set is accepted, while mode 5
    // with only bit 0 set is reported as an unknown mode rather than an unsupported one.
    const Case cases[] = {
        {1, MODE_TRAVERSAL, nullptr},
        {1, MODE_SHARDED, "Error: Algo ProtocolTestAlgo does not support sharded traversal mode"},
        {1, MODE_NON_TRAVERSAL, "Error: Algo ProtocolTestAlgo does not support non-traversal mode"},
        {3, MODE_SHARDED, nullptr},
        {7, MODE_NON_TRAVERSAL, nullptr},
        {6, MODE_TRAVERSAL, "Error: Algo ProtocolTestAlgo does not support traversal mode"},
        {1, 5, "Error: Algo ProtocolTestAlgo unknown mode 5"},
        {1u << 5, 37, nullptr},  // the bit index is the mode modulo 32
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        AlgoContext ctx;
        std::unique_ptr<Algo> algo = create(ctx, {ProtocolTestAlgo::kName, "out.txt"});
        // supportedModes is set after construction; init reads it with ctx.mode.
        algo->supportedModes = c.mask;
        ctx.mode = c.mode;
        if (!c.error) {
            EXPECT_NO_THROW(algo->init());
            continue;
        }
        try {
            algo->init();
            ADD_FAILURE() << "no exception";
        } catch (const RuntimeError& e) {
            EXPECT_STREQ(e.what(), c.error);
        }
    }
}

TEST(AlgoProtocolTest, EngineCoversItsShardAndHandsResultsToTheAlgo) {
    AlgoContext driverCtx;
    std::unique_ptr<Algo> algo = create(driverCtx, {ProtocolTestAlgo::kName, "out.txt"});
    EXPECT_TRUE(algo->ignoreNoCoor());

    AlgoContext walkerCtx;
    // The shard spans 1000 to 3500 on chr20.
    walkerCtx.shard = {"chr20", 1000, 3500, 0, 4, nullptr};
    Algo::Engine* engine = algo->newEngine(walkerCtx);
    EXPECT_EQ(&engine->ctx, &walkerCtx);
    EXPECT_EQ(&engine->algo, algo.get());
    // The need bounds stay 0 until begin reads them from the shard.
    EXPECT_EQ(engine->needStart, 0u);
    EXPECT_EQ(engine->needEnd, 0u);

    engine->begin();
    EXPECT_EQ(engine->needStart, 1000u);
    EXPECT_EQ(engine->needEnd, 3500u);
    // s takes 1000, 2000 and 3000, so exec sees [1000,2000), [2000,3000) and [3000,3500), the last
    // one clipped to the shard's end.
    for (uint32_t s = 1000; s < 3500; s += 1000) engine->exec(s, std::min(s + 1000, 3500u));
    std::unique_ptr<Algo::Result> result = engine->end();
    ASSERT_NE(result, nullptr);
    // 1024 is the estimate the algo reports for its result.
    EXPECT_EQ(result->size(), 1024u);  // the base estimate
    algo->accumulate(walkerCtx.shard, std::move(result));

    engine->begin();
    // The engine is reused: a second begin with no exec between gives no result.
    EXPECT_EQ(engine->end(), nullptr);  // a shard without windows produced nothing
    algo->releaseEngine(engine);
    // 3 counts only the first pass's windows, since the second pass ran none.
    EXPECT_EQ(dynamic_cast<ProtocolTestAlgo&>(*algo).windowsSeen, 3u);
}

TEST(AlgoProtocolTest, ShardTempfileLiesBesideTheOutputWithoutTempDir) {
    struct Case {
        const char* output;
        int slen;
        int32_t index;
        const char* expected;
    };
    const Case cases[] = {
        {"/results/out.vcf.gz", 7, 12, "/results/out_12.vcf.gz"},
        {"out.txt", 0, 3, "out.txt_3"},
        {"out.bam", 4, 0, "out_0.bam"},
    };
    AlgoContext driverCtx;
    std::unique_ptr<Algo> algo = create(driverCtx, {ProtocolTestAlgo::kName, "out.txt"});
    for (const Case& c : cases) {
        AlgoContext walkerCtx;
        walkerCtx.shard.index = c.index;
        // The unique_ptr frees the engine here, instead of releaseEngine as above.
        std::unique_ptr<Algo::Engine> engine(algo->newEngine(walkerCtx));
        EXPECT_EQ(tempfile(*engine, c.output, c.slen), c.expected);
    }
}

TEST(AlgoProtocolTest, ShardTempfileIsFreshAndPrivateInTheTempDir) {
    hxtest::TempDir dir;
    AlgoContext driverCtx;
    std::unique_ptr<Algo> algo = create(driverCtx, {ProtocolTestAlgo::kName, "out.txt"});
    AlgoContext walkerCtx;
    walkerCtx.tempDir = dir.path();
    walkerCtx.shard.index = 12;
    std::unique_ptr<Algo::Engine> engine(algo->newEngine(walkerCtx));

    // The same arguments twice must give two different names, each with six letters or digits
    // after the shard index.
    std::string a = tempfile(*engine, "/results/out.vcf.gz", 7);
    std::string b = tempfile(*engine, "/results/out.vcf.gz", 7);
    std::regex shape(dir.path() + "/out_12_[A-Za-z0-9]{6}\\.vcf\\.gz");
    EXPECT_TRUE(std::regex_match(a, shape)) << a;
    EXPECT_TRUE(std::regex_match(b, shape)) << b;
    EXPECT_NE(a, b);
    struct stat st;
    // The name is reserved by creating the file, which is left empty.
    ASSERT_EQ(stat(a.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 0);

    // A directory that cannot take the file is an error, never a name beside the output.
    walkerCtx.tempDir = dir.file("missing");
    // RuntimeError is expected rather than a fallback name beside the output.
    EXPECT_THROW(tempfile(*engine, "/results/out.vcf.gz", 7), RuntimeError);
}

}  // namespace
