/*
 * Tests the registry that turns creation text into read filters, using a probe filter that only
 * records the parameter text it is parsed with. Two namespace-scope builders register the probe
 * under a listed and an unlisted name before any test runs. createReadFilter splits the text at
 * the first comma, looks up the name with case, and returns the filter only when its parse
 * succeeds. The help printer is checked both as a listing of listed names and as blocks printed
 * for named filters. The last test covers parseUnsignedInRange and formatRangeText, whose text
 * appears in the filters' range messages.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "readdata/filter/ReadFilterParams.h"
#include "readdata/filter/ReadFilterRegistry.h"
#include "support/LogLines.h"

namespace {

// A key=value filter that only records what it was given.
class ProbeFilter : public ReadFilter {
public:
    explicit ProbeFilter(std::string name) : ReadFilter(std::move(name)) {}
    Read* apply(Read* read) override { return read; }
    bool parse(const char* params) override {
        // hadParams tells a missing parameter part (no comma, null) from an empty one (trailing
        // comma, empty string).
        hadParams = params != nullptr;
        text = params ? params : "";
        // Refusing the text bad lets a test check that a failed parse yields no filter.
        return text != "bad";
    }
    // Copy-constructs, so a clone keeps name, hadParams and text.
    std::unique_ptr<ReadFilter> clone(FAHandle*) const override {
        return std::make_unique<ProbeFilter>(*this);
    }
    // The block this prints is what the help printer shows for a named probe, as the unlisted
    // probe's expected output proves.
    static void printHelp(const char* name) {
        fprintf(stderr, "%s option:\n\n  --read_filter %s,key=<value>\n\n", name, name);
    }
    bool hadParams = false;
    std::string text;
};

// The second argument decides whether the name appears in the listing; both names can be created.
TemplateReadFilterBuilder<ProbeFilter> gListed("ProbeListedFilter", true);
TemplateReadFilterBuilder<ProbeFilter> gInternal("ProbeInternalFilter", false);

TEST(ReadFilterRegistryTest, CreationTextSplitsAtTheFirstComma) {
    struct Case {
        const char* text;
        bool hadParams;
        const char* params;
    };
    const Case cases[] = {
        {"ProbeListedFilter", false, ""},
        {"ProbeListedFilter,", true, ""},
        {"ProbeInternalFilter,0x4:0,4", true, "0x4:0,4"},
        {"ProbeListedFilter,a=1,,b=2", true, "a=1,,b=2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::unique_ptr<ReadFilter> f = createReadFilter(c.text);
        ASSERT_NE(f, nullptr);
        auto& probe = dynamic_cast<ProbeFilter&>(*f);
        // The name is the text before the first comma. With no comma, find returns npos and substr
        // keeps the whole text.
        EXPECT_EQ(probe.name, std::string(c.text).substr(0, std::string(c.text).find(',')));
        EXPECT_EQ(probe.hadParams, c.hadParams);
        EXPECT_EQ(probe.text, c.params);
    }
}

TEST(ReadFilterRegistryTest, UnknownNamesAndRefusedParametersGiveNoFilter) {
    testing::internal::CaptureStderr();
    // Names are matched with their case, so the lower-case text is unknown. Each unknown name, an
    // empty one included, prints its own line.
    EXPECT_EQ(createReadFilter("probelistedfilter,a=1"), nullptr);  // case-sensitive
    EXPECT_EQ(createReadFilter(""), nullptr);
    EXPECT_EQ(hxtest::logMessages(testing::internal::GetCapturedStderr()),
              "Unknown ReadFilter probelistedfilter\nUnknown ReadFilter \n");
    // A known name whose parse refuses the parameters also gives nullptr.
    EXPECT_EQ(createReadFilter("ProbeListedFilter,bad"), nullptr);
}

TEST(ReadFilterRegistryTest, HelpListsOnlyListedFiltersAndPrintsBlocksOfKnownNames) {
    std::vector<std::string> all = listReadFilters(true), listed = listReadFilters();
    EXPECT_TRUE(std::is_sorted(all.begin(), all.end()));
    EXPECT_NE(std::find(all.begin(), all.end(), "ProbeInternalFilter"), all.end());
    EXPECT_EQ(std::find(listed.begin(), listed.end(), "ProbeInternalFilter"), listed.end());
    EXPECT_NE(std::find(listed.begin(), listed.end(), "ProbeListedFilter"), listed.end());

    char topic[] = "read_filter";
    char* none[] = {topic, nullptr};
    testing::internal::CaptureStderr();
    // With only the topic, the help lists each listed name, indented by two spaces, between a
    // header and a usage footer.
    printReadFilterHelp(1, none);
    std::string expected = "\nAvailable read filters:\n";
    for (const std::string& n : listed) expected += "  " + n + "\n";
    expected +=
        "\nFor specific read filter help information, type\n"
        "  driver --help read_filter read_filter_name\n";
    EXPECT_EQ(testing::internal::GetCapturedStderr(), expected);

    char internal[] = "ProbeInternalFilter", unknown[] = "NoSuchFilter";
    char* named[] = {topic, unknown, internal, nullptr};
    testing::internal::CaptureStderr();
    // Names are handled one by one: NoSuchFilter prints nothing, and an unlisted filter still
    // prints its block when named.
    printReadFilterHelp(3, named);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "ProbeInternalFilter option:\n\n  --read_filter ProbeInternalFilter,key=<value>\n\n");
}

// On success parseUnsignedInRange returns 0 and stores the value. For text that is not a whole
// number, such as a sign, a space, trailing letters or bad digits, it returns 22 and leaves the
// output untouched. For a number outside the bounds it returns 34 and stores the nearer bound.
TEST(ReadFilterParamsTest, UnsignedInRange) {
    struct Case {
        const char* text;
        uint32_t lower, upper;
        int code;
        uint32_t value;  // 7 when nothing is stored
    };
    // A 0x prefix reads hex and a leading 0 reads octal, so 0x1f is 31, 010 is 8, and 08 is no
    // number.
    const Case cases[] = {
        {"30", 0, 255, 0, 30},
        {"12abc", 0, 255, 22, 7},
        {"0x1f", 0, 255, 0, 31},
        {"010", 0, 255, 0, 8},
        {"abc", 0, 255, 22, 7},
        {"", 0, 255, 22, 7},
        {"150x", 0, 255, 22, 7},
        {" 30", 0, 255, 22, 7},
        {"+30", 0, 255, 22, 7},
        {"0x", 0, 255, 22, 7},
        {"08", 0, 255, 22, 7},
        {"0xfg", 0, 255, 22, 7},
        {"3000000000", 0, 4294967295u, 0, 3000000000u},
        {"3000000000", 0, 255, 34, 255},
        {"-1", 0, 255, 34, 255},  // wraps, so it lies above the range
        {"256", 0, 255, 34, 255},
        {"99999999999999999999999", 0, 255, 34, 255},
        {"3", 5, 255, 34, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        uint32_t v = 7;
        EXPECT_EQ(parseUnsignedInRange(c.text, c.lower, c.upper, v), c.code);
        EXPECT_EQ(v, c.value);
    }
    EXPECT_EQ(formatRangeText(0, 255), "out of range [0, 255]");
}

}  // namespace
