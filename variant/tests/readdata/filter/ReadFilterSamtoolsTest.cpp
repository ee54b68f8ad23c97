// The read filters on the records of a real BAM file keep exactly what samtools' own
// selection options keep.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "readdata/bam/BamFileRecords.h"
#include "readdata/reads/Read.h"
#include "readdata/filter/ReadFilterRegistry.h"
#include "support/TestSupport.h"

namespace {

// Runs samtools view with the options on the quoted path and returns its SAM lines. A nonzero exit
// fails the test and shows samtools' stderr.
std::string samtoolsView(const std::string& options, const std::string& input) {
    hxtest::CommandResult r =
        hxtest::run("samtools view " + options + " " + hxtest::shellQuote(input));
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
}

TEST(ReadFilterSamtoolsTest, FiltersKeepWhatSamtoolsKeeps) {
    // A missing samtools fails the test rather than skipping it.
    if (!hxtest::haveTool("samtools")) FAIL() << "samtools is not installed";
    const std::string input = hxtest::dataPath("sim/SIM001.bam");
    readtest::BamFileRecords file;
    readtest::readBamFile(input, file);

    std::vector<std::string> lines;
    std::istringstream all(samtoolsView("", input));
    for (std::string line; std::getline(all, line);) lines.push_back(line + "\n");
    // With no options samtools prints one line per record in file order, so lines[i] is the text
    // of file.records[i].
    ASSERT_EQ(lines.size(), file.records.size());

    struct Case {
        const char* filter;
        const char* samtoolsOptions;
    };
    // ReadFlagFilter PROPER_PAIR+SECONDARY+UNMAP:PROPER_PAIR has mask 0x106 and value 0x2. A kept
    // read is therefore a proper pair that is neither secondary nor unmapped, which matches -f 0x2
    // -F 0x104.
    const Case cases[] = {
        {"MapQualFilter,min_map_qual=30", "-q 30"},
        {"AlgoFlagFilterModifier,drop=DUP", "-F 0x400"},
        {"ReadFlagFilter,DUP:0", "-F 0x400"},
        {"AlgoFlagFilterModifier,drop=all,pass=PROPER_PAIR", "-f 0x2"},
        {"ReadFlagFilter,PROPER_PAIR+SECONDARY+UNMAP:PROPER_PAIR", "-f 0x2 -F 0x104"},
        {"ReadTagFilter,NM:i:0", "-d NM:0"},
        {"ReadTagFilter,-MC:Z:", "-e '!exists([MC])'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.filter);
        std::unique_ptr<ReadFilter> filter = createReadFilter(c.filter);
        ASSERT_NE(filter, nullptr);
        std::string kept;
        size_t count = 0;
        for (size_t i = 0; i < file.records.size(); ++i) {
            // Each record is wrapped in a fresh BAMRead with the file's group. Kept lines are
            // joined in file order to match samtools' output.
            BAMRead read(file.records[i].get(), &file.group, 0);
            if (filter->apply(&read)) {
                kept += lines[i];
                ++count;
            }
        }
        // Each selection splits the file, so the comparison sees both outcomes.
        EXPECT_GT(count, 0u);
        EXPECT_LT(count, file.records.size());
        EXPECT_EQ(kept, samtoolsView(c.samtoolsOptions, input));
    }
}

}  // namespace
