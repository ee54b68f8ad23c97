/*
 * Tests OptionTable, which turns a row array ended by a null name, or a getopt long-option array,
 * into help text and a getopt-style parser. helpText captures printHelp output in a memory stream.
 * parseAll calls parse until it returns -1 and records each result. The tests cover column-24 help
 * layout, an empty table that prints nothing, letters, long names, optional arguments, unknown
 * options and tables built from struct option.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "algo/OptionTable.h"

namespace {

std::string helpText(const OptionTable& table, const char* heading) {
    char* buf = nullptr;
    size_t len = 0;
    // open_memstream grows buf as printHelp writes, and buf and len are final only after fclose,
    // so the string is built after closing and the buffer is released with free.
    FILE* out = open_memstream(&buf, &len);
    // With a heading, "Demo" is passed for the heading's %s; without one, the call gets a null
    // heading and no name.
    if (heading)
        table.printHelp(out, heading, "Demo");
    else
        table.printHelp(out, nullptr);
    fclose(out);
    std::string text(buf, len);
    free(buf);
    return text;
}

TEST(OptionTableTest, HelpPutsEveryTextAtColumn24) {
    const OptionEntry rows[] = {
        {"thread_count", required_argument, 't', "Number of threads"},
        {"interval", required_argument, 0, "Interval string or file (BED/Picard)"},
        {"hidden_switch", no_argument, 0, nullptr},
        {"sixteen_chars_ab", no_argument, 0, "Next line"},  // start takes 24 characters
        {"x_fifteen_chars", no_argument, 0, "Fits"},        // start takes 23 characters
        {"two_lines", no_argument, 'w', "First part\nsecond part"},
        {nullptr, 0, 0, nullptr},
    };
    OptionTable table(rows);
    // Help text starts at column 24, and rows with no help text (hidden_switch) are left out. "
    // --" is 8 columns, so a 16-character name fills 24 and its text moves to the next line behind
    // this padding; a 15-character name reaches 23, leaving one space. A newline inside a help
    // text also continues at this padding.
    std::string pad24(24, ' ');
    EXPECT_EQ(helpText(table, "Options for %s:\n"),
              "Options for Demo:\n"
              "  -t, --thread_count    Number of threads\n"
              "      --interval        Interval string or file (BED/Picard)\n"
              "      --sixteen_chars_ab\n" +
                  pad24 +
                  "Next line\n"
                  "      --x_fifteen_chars Fits\n"
                  "  -w, --two_lines       First part\n" +
                  pad24 + "second part\n");
}

TEST(OptionTableTest, EmptyTablePrintsNotEvenItsHeading) {
    OptionTable table;
    EXPECT_EQ(helpText(table, "Options for %s:\n"), "");
    table.add(OptionEntry{"only", no_argument, 0, nullptr});
    EXPECT_EQ(helpText(table, "Options for %s:\n"), "Options for Demo:\n");
}

struct Parsed {
    std::vector<std::string> seen;  // letter or long name, then "=" and the argument if any
    std::vector<std::string> rest;
};

Parsed parseAll(OptionTable& table, std::vector<std::string> words) {
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    int argc = int(words.size());
    Parsed p;
    // Setting opterr to 0 keeps getopt from printing its own complaint about --bogus; it is set
    // back to 1 afterwards for later tests.
    opterr = 0;
    int index = -1;
    for (int c; (c = table.parse(argc, argv.data(), &index)) != -1;) {
        // A 0 result means a long-only option, named through the index parse filled in; any other
        // result is the short letter, or '?' for an unknown option.
        std::string item = c == 0 ? table.name(index) : std::string(1, char(c));
        if (optarg) item += "=" + std::string(optarg);
        p.seen.push_back(item);
    }
    // "word" sat between options yet ends up here, because getopt moves non-option words behind
    // the options and optind points at the first of them.
    for (int i = optind; i < argc; ++i) p.rest.push_back(argv[size_t(i)]);
    opterr = 1;
    return p;
}

TEST(OptionTableTest, ParseGivesLettersLongIndexesAndUnknowns) {
    const OptionEntry rows[] = {
        {"reference", required_argument, 'r', "Reference"},
        {"passthru", no_argument, 0, nullptr},
        {"level", optional_argument, 'l', nullptr},
        {nullptr, 0, 0, nullptr},
    };
    OptionTable table(rows);
    Parsed p = parseAll(table, {"prog", "-r", "a.fa", "word", "--reference=b.fa", "--passthru",
                                "-l3", "--bogus", "-l"});
    // "-l3" gives l=3, but a final "-l" alone gives just "l": an optional argument must be
    // attached to its letter, so optarg stays null.
    EXPECT_EQ(p.seen, (std::vector<std::string>{"r=a.fa", "r=b.fa", "passthru", "l=3", "?", "l"}));
    EXPECT_EQ(p.rest, std::vector<std::string>{"word"});

    // A second word list restarts the scan; an added option is known to the next parse.
    table.add(OptionEntry{"extra", required_argument, 'x', nullptr});
    p = parseAll(table, {"prog", "-x", "1", "--passthru"});
    EXPECT_EQ(p.seen, (std::vector<std::string>{"x=1", "passthru"}));
}

TEST(OptionTableTest, BuildsFromStandardLongOptionArray) {
    const struct option longOptions[] = {
        {"input", required_argument, nullptr, 'i'},
        {"quiet", no_argument, nullptr, 0},
        {nullptr, 0, nullptr, 0},
    };
    OptionTable table(longOptions);
    // Counts the two entries before the all-null terminator.
    ASSERT_EQ(table.size(), 2u);
    // Entries built from struct option carry no help text, so only the heading prints; an empty
    // table, by contrast, prints not even that.
    EXPECT_EQ(helpText(table, "heading\n"), "heading\n");  // no help texts: nothing listed
    Parsed p = parseAll(table, {"prog", "-i", "x.bam", "--quiet"});
    EXPECT_EQ(p.seen, (std::vector<std::string>{"i=x.bam", "quiet"}));
}

}  // namespace
