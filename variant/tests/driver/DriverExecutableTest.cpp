// The built driver run as a user runs it: outputs and exit statuses of the command line.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "algo/AlgoRegistry.h"
#include "readdata/filter/ReadFilterRegistry.h"
#include "readdata/filter/ReadFlagNames.h"
#include "support/TestSupport.h"
#include "support/LogLines.h"

namespace {

// Algos registered only inside this test program; the driver executable has none of them.
const char* const kTestOnlyAlgos[] = {"DriverProbeAlgo", "ReadProbe"};

// args is pasted unquoted so the shell splits it into words; "--progress ''" passes one empty
// word.
hxtest::CommandResult driver(const std::string& args) {
    return hxtest::run(hxtest::shellQuote(hxtest::driverPath()) + " " + args + " </dev/null");
}

// argv[0] is the quoted driverPath(), so the usage line names that full path.
std::string usageHead() {
    return "Usage: " + hxtest::driverPath() + " [options] --algo <algo_name> [algo_options]\n";
}

// Compared character for character, so any change to option order, spacing or wording must be made
// here too.
const char* const kUsageBody =
    "\nOptions:\n"
    "  -r, --reference       Reference file (FASTA)\n"
    "  -i, --input           Read sequence input file (BAM/CRAM)\n"
    "  -q, --qual_cal        Base quality calibration table\n"
    "  -t, --thread_count    Number of threads\n"
    "      --interval        Interval string or file (BED/Picard)\n"
    "      --interval_padding\n"
    "                        Amount to pad all intervals\n"
    "      --skip_no_coor    Skip unmapped reads\n"
    "      --temp_dir        Directory for temporary files\n"
    "      --cram_read_options\n"
    "                        CRAM read options\n"
    "      --version         Display version string\n"
    "  -h, --help            Display help information\n"
    "      --read_filter     Read filter name and params\n";

// The same list ends the plain usage and also follows "Unknown --help nope".
std::string topicList() {
    std::string text = "\nFor algo or other help information, type\n";
    for (const char* topic :
         {"algo", "cram_read_options", "cram_write_options", "read_filter", "read_flag_bits"})
        text += std::string("  driver --help ") + topic + "\n";
    return text;
}

// No arguments, -h and --help all give status 0, nothing on standard output and the full usage on
// standard error.
TEST(DriverExecutableTest, UsageAloneAndWithHelp) {
    for (const char* args : {"", "-h", "--help"}) {
        SCOPED_TRACE(args);
        hxtest::CommandResult r = driver(args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, usageHead() + kUsageBody + topicList());
    }
}

TEST(DriverExecutableTest, HelpTopicsListWhatTheRegistriesHold) {
    std::string algos = "\nAvailable algos:\n";
    // Built from the registries linked into this test program, in their order, minus the test-only
    // algos that the driver does not have.
    for (const std::string& name : listAlgos())
        if (std::find(std::begin(kTestOnlyAlgos), std::end(kTestOnlyAlgos), name) ==
            std::end(kTestOnlyAlgos))
            algos += "  " + name + "\n";
    algos += "\nFor specific algo help information, type\n  driver --help algo algo_name\n";

    std::string filters = "\nAvailable read filters:\n";
    for (const std::string& name : listReadFilters()) filters += "  " + name + "\n";
    filters +=
        "\nFor specific read filter help information, type\n"
        "  driver --help read_filter read_filter_name\n";

    // Of the filters built into the driver only these are listed.
    EXPECT_NE(filters.find("\n  OverclippingFilter\n"), std::string::npos) << filters;
    // The case below still prints MapQualFilter's help, so a named filter's help is found even
    // though the topic list leaves it out.
    EXPECT_EQ(filters.find("MapQualFilter"), std::string::npos) << filters;

    // The table's own text is checked with the flag rules; the topic prints it.
    testing::internal::CaptureStderr();
    // printFlagTable writes to standard error; capturing it makes the expected text whatever the
    // library prints.
    printFlagTable();
    const std::string flagTable = testing::internal::GetCapturedStderr();

    struct Case {
        const char* args;
        int status;
        std::string err;
    };
    // Unknown names under --help print nothing, or nothing for that name, and still exit 0. Only
    // an unknown topic gives status 1.
    const Case cases[] = {
        {"--help algo", 0, algos},
        {"-h read_filter", 0, filters},
        {"--help read_filter NoSuchFilter", 0, ""},
        {"--help read_filter MapQualFilter NoSuchFilter", 0,
         "MapQualFilter option:\n\n"
         "  --read_filter MapQualFilter,min_map_qual=INT,max_map_qual=INT\n\n"},
        {"--help read_flag_bits", 0, flagTable},
        {"--help algo NoSuchAlgo", 0, "Unknown algo NoSuchAlgo\n"},
        {"--help nope", 1, "Unknown --help nope\n" + topicList()},
        {"-h --algo NoSuchAlgo --algo", 0, "Unknown algo NoSuchAlgo\n\nMissing algo name\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        hxtest::CommandResult r = driver(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.err);
    }
}

TEST(DriverExecutableTest, VersionAndErrorFormatTable) {
    // --version wins over the unknown --bogus: the version goes to standard output, status is 0
    // and standard error is empty.
    hxtest::CommandResult r = driver("--version --bogus");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "halvorix-genomics-202112\n");
    EXPECT_EQ(r.err, "");

    r = driver("--query_error_format");
    EXPECT_EQ(r.status, 0);
    // Only one row of the printed table is checked: code -1, a tab, then its format string.
    EXPECT_NE(r.err.find("-1\tInvalid read filter string \"%s\"\n"), std::string::npos) << r.err;
}

std::string fullUsage() { return usageHead() + kUsageBody + topicList(); }

// Every bad word before the first --algo ends the run with status 1 and a message naming it.
TEST(DriverExecutableTest, BadOptionsAndValuesEndWithStatusOne) {
    struct Case {
        const char* args;
        std::string err;
        // When exact is set, logMessages(r.err) must equal err.
        bool exact;  // otherwise err only has to occur in the output
    };
    // Inexact cases cover text that varies, such as the thread limit after "at most ", or output
    // with extra lines before the expected part.
    const Case cases[] = {
        {"-t 0 --algo X", "Invalid thread count 0\n", true},
        {"-t -2 --algo X", "Invalid thread count -2\n", true},
        {"--thread_count=many --algo X", "Invalid thread count many\n", true},
        {"-t 5000 --algo X", "Invalid thread count 5000, at most ", false},
        {"foo --algo X", "driver: extra argument \"foo\"\n", true},
        {"--passthru --shard chr1 --algo X", "Non-sharded mode with --shard options\n", true},
        {"--shard chr1:1-100 --algo X", "Non-sharded mode with --shard options\n", true},
        {"-i - --algo X", "driver: Don't support \"-\" as input file name\n", true},
        {"--scheduler_memory_capacity 512X --algo X", "Invalid scheduler_memory_capacity 512X\n",
         true},
        {"--scheduler_capacity -5 --algo X", "Invalid scheduler_capacity -5\n", true},
        {"--traverse_param 0/1000 --algo X", "Invalid traverse_param 0/1000\n", true},
        {"--traverse_group_ref_len 1x --algo X", "Invalid traverse_group_ref_len 1x\n", true},
        {"--interval_padding ten --algo X", "Invalid interval_padding ten\n", true},
        {"--progress '' --algo X", "Invalid progress \n", true},
        {"--intra_traverse_group_steal_policy middle --algo X",
         "Invalid --intra_traverse_group_steal_policy middle, first/last/random expected\n", true},
        {"--inter_traverse_group_steal_policy FIRST --algo X",
         "Invalid --inter_traverse_group_steal_policy FIRST, least/most/random expected\n", true},
        {"--read_filter NoSuch,x=1 --algo X",
         "Unknown ReadFilter NoSuch\nError: Invalid read filter string \"NoSuch,x=1\"\n", true},
        {"--read_filter MapQualFilter,min_map_qual=300 --algo X",
         "MapQualFilter: min_map_qual val 300 is out of range [0, 255]\n"
         "Error: Invalid read filter string \"MapQualFilter,min_map_qual=300\"\n",
         true},
        {"--passthru", "Please specify at least one algo.\n" + fullUsage(), true},
        // getopt names the unknown option on the line before
        {"--bogus --algo X", "'--bogus'\nUnknown option\n" + fullUsage(), false},
        {"-t", "'t'\nUnknown option\n" + fullUsage(), false},
        {"--algo NoSuchAlgo", "\nUnknown algo NoSuchAlgo\n", false},
        {"--passthru --algo", "\nMissing algo name\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        hxtest::CommandResult r = driver(c.args);
        // Every case must stop with status 1, whatever message it checks.
        EXPECT_EQ(r.status, 1);
        if (c.exact)
            EXPECT_EQ(hxtest::logMessages(r.err), c.err);
        else
            EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    }
}

TEST(DriverExecutableTest, ReplaceRgWithoutInputAfterItOnlyWarns) {
    // --replace_rg comes after the only -i, so nothing follows it and the driver only warns.
    // Status is not checked, since in.bam does not exist.
    hxtest::CommandResult r = driver("-i in.bam --replace_rg ID:a --algo X");
    EXPECT_NE(r.err.find("Warning: No input BAM is after option --replace_rg ID:a\n"),
              std::string::npos)
        << r.err;
    // The run went on to start-up.
    EXPECT_NE(r.err.find("cmdline: "), std::string::npos) << r.err;

    // With an input after the option, no line of standard error contains "Warning".
    r = driver("--replace_rg ID:a -i in.bam --algo X");
    EXPECT_EQ(r.err.find("Warning"), std::string::npos) << r.err;
}

}  // namespace
