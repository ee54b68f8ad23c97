// The repeat model table of the long-read repeat caller: both text forms, the lines it
// refuses, the extension to 50 copies and the gap filling, against values worked out here
// from the definitions.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "algo/demo/RepeatUnit.h"
#include "algo/vcall/HiFiHPModelTable.h"
#include "support/TestSupport.h"

namespace {

uint32_t keyOf(const std::string& unit, uint32_t copies) {
    uint32_t key = 0;
    EXPECT_TRUE(makeRepeatKey(unit.data(), uint32_t(unit.size()), copies, key));
    return key;
}

// The entry (A, 5) of the line A 5 30 30 4:20,5:0.5,6:15: known values at 4, 5, 6; below 4
// the slope v4 - v5 carries on, above 6 the slope v6 - v5.
std::vector<double> filledA5() {
    std::vector<double> v(15, 0.0);
    v[4] = -2, v[5] = -0.05, v[6] = -1.5;
    for (int t = 1; t <= 4; ++t) v[4 - t] = v[4] + t * (v[4] - v[5]);
    for (int t = 1; t <= 8; ++t) v[6 + t] = v[6] + t * (v[6] - v[5]);
    return v;
}

void expectValues(const std::vector<double>& got, const std::vector<double>& want,
                  const std::string& what) {
    ASSERT_EQ(got.size(), want.size()) << what;
    for (size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-9) << what << " [" << i << "]";
}

TEST(HiFiHPModelTable, ReadsBothFormsAndSkipsLinesTheKeyCannotHold) {
    std::string longLine = "A\t100\t30\t30\t";
    for (int i = 0; i < 300; ++i) longLine += std::to_string(i) + ":" + std::to_string(10 + i) + ".123456,";
    longLine.back() = '\n';
    ASSERT_GT(longLine.size(), 3000u);
    std::vector<double> longEntry(300);
    for (int i = 0; i < 300; ++i) longEntry[size_t(i)] = -0.1 * (10 + i + 0.123456);

    struct Case {
        std::string name, text;
        size_t skipped;
        std::string unit;
        uint32_t copies;
        std::vector<double> want;  // empty: no entry
    };
    const std::vector<Case> cases = {
        {"list form", "A\t5\t30\t30\t4:20,5:0.5,6:15\n", 0, "A", 5, filledA5()},
        // The end of the text ends the last line and its last item.
        {"no final newline", "A\t5\t30\t30\t4:20,5:0.5,6:15", 0, "A", 5, filledA5()},
        {"line longer than any buffer", longLine, 0, "A", 100, longEntry},
        {"item without ':' ends the line", "A\t5\t30\t30\t4:20,5:0.5,6;15\n", 0, "A", 5,
         [] {
             std::vector<double> v(15, 0.0);
             v[4] = -2, v[5] = -0.05;
             for (int t = 1; t <= 4; ++t) v[4 - t] = v[4] + t * (v[4] - v[5]);
             for (int t = 1; t <= 9; ++t) v[5 + t] = v[5] + t * (v[5] - v[4]);
             return v;
         }()},
        {"unit with N", "AN\t5\t30\t30\t4:20\n", 1, "A", 5, {}},
        {"lower-case unit", "a\t5\t30\t30\t4:20\n", 1, "A", 5, {}},
        {"blank instead of tab", "A\t5\t30\t30 4:20\n", 1, "A", 5, {}},
        {"unit over 10 letters", "ACACACACACA\t5\t30\t30\t4:20\n", 1, "A", 5, {}},
        {"zero copies", "A\t0\t30\t30\t0:20\n", 1, "A", 5, {}},
        {"256 copies", "A\t256\t30\t30\t4:20\n", 1, "A", 5, {}},
        {"four columns", "A 5 -1 20\n", 0, "A", 5,
         [] {
             // v5 counts as known (zero) for the slopes on both sides.
             std::vector<double> v(15, 0.0);
             v[4] = -2;
             for (int t = 1; t <= 4; ++t) v[4 - t] = v[4] + t * (v[4] - v[5]);
             for (int t = 1; t <= 9; ++t) v[5 + t] = v[5] + t * (v[5] - v[4]);
             return v;
         }()},
        {"four columns, unit over 10 letters", "ACGTACGTACGT 5 -1 20\nA 5 -1 20\n", 1, "A", 5, {}},
        {"all unknown stays zero", "A\t5\t30\t30\t\n", 0, "A", 5, std::vector<double>(15, 0.0)},
    };
    for (const Case& c : cases) {
        HiFiHPModelTable table;
        EXPECT_EQ(buildHiFiHPModelTable("GerlumenHP", c.text, table), c.skipped) << c.name;
        const std::vector<double>* entry =
            findHiFiHPModelEntry(table, repeatKeyUnitKey(keyOf(c.unit, c.copies)), c.copies);
        if (c.name == "four columns, unit over 10 letters") {
            ASSERT_NE(entry, nullptr) << c.name;  // the next record is still read
            EXPECT_NEAR((*entry)[4], -2, 1e-12);
            continue;
        }
        if (c.want.empty()) {
            EXPECT_EQ(entry, nullptr) << c.name;
            continue;
        }
        ASSERT_NE(entry, nullptr) << c.name;
        expectValues(*entry, c.want, c.name);
    }
}

TEST(HiFiHPModelTable, ExtendsTheLargestCountTo50Copies) {
    std::string line = "AC\t12\t30\t30\t";
    std::vector<double> trained(36, 0.0);
    for (int o = 9; o <= 15; ++o) {
        const double phred = 3.0 + 4.0 * std::abs(o - 12);
        line += std::to_string(o) + ":" + std::to_string(phred) + (o < 15 ? "," : "\n");
        trained[size_t(o)] = -0.1 * phred;
    }
    HiFiHPModelTable table;
    ASSERT_EQ(buildHiFiHPModelTable("GerlumenHP", line + "A\t50\t30\t30\t49:10,50:1,51:10\n", table), 0u);
    const uint32_t ac = repeatKeyUnitKey(keyOf("AC", 1));
    const uint32_t a = repeatKeyUnitKey(keyOf("A", 1));
    for (uint32_t c = 12; c <= 50; ++c) EXPECT_NE(findHiFiHPModelEntry(table, ac, c), nullptr) << c;
    EXPECT_EQ(findHiFiHPModelEntry(table, ac, 51), nullptr);
    EXPECT_EQ(findHiFiHPModelEntry(table, ac, 11), nullptr);
    // Trained at 50: nothing above it.
    EXPECT_EQ(findHiFiHPModelEntry(table, a, 51), nullptr);
    EXPECT_EQ(table.size(), 39u + 1u);

    // (AC, 13) holds (AC, 12)'s values moved up by one, before its own gap filling.
    std::vector<double> want(39, 0.0);
    for (size_t j = 0; j < trained.size(); ++j) want[j + 1] = trained[j];
    fillHiFiHPModelGaps(want, 13);
    expectValues(*findHiFiHPModelEntry(table, ac, 13), want, "AC 13");
    // Index 0 is extrapolated with the slope just above the lowest known value.
    const std::vector<double>& e13 = *findHiFiHPModelEntry(table, ac, 13);
    EXPECT_NEAR(e13[0], e13[1] + (e13[1] - e13[2]), 1e-9);
}

TEST(HiFiHPModelTable, GapFillingRunsStraightLinesBetweenKnownValues) {
    // Known at 1, 4 and 5 (the true count), 7 and 8 of 15 values.
    std::vector<double> v(15, 0.0);
    v[1] = -4, v[4] = -1, v[5] = -0.1, v[7] = -2, v[8] = -2.5;
    fillHiFiHPModelGaps(v, 5);
    const double want[15] = {-5, -4, -3, -2, -1, -0.1, -1.05, -2, -2.5, -3, -3.5, -4, -4.5, -5, -5.5};
    for (int i = 0; i < 15; ++i) EXPECT_NEAR(v[size_t(i)], want[i], 1e-9) << i;
    // NaN counts as known.
    std::vector<double> n(6, 0.0);
    n[0] = NAN, n[2] = -1;
    fillHiFiHPModelGaps(n, 2);
    EXPECT_TRUE(std::isnan(n[0]));
    EXPECT_TRUE(std::isnan(n[1]));
}

TEST(HiFiHPModelTable, LoadsTheTrainersModelWithoutSkippingALine) {
    const std::string text = hxtest::readFile(hxtest::dataPath("gerlumenhp/model.txt"));
    ASSERT_FALSE(text.empty());
    HiFiHPModelTable table;
    EXPECT_EQ(buildHiFiHPModelTable("GerlumenHP", text, table), 0u);
    EXPECT_FALSE(table.empty());
    for (const auto& [key, values] : table) {
        EXPECT_EQ(values.size(), 3u * repeatKeyCopies(key)) << repeatKeyUnit(key);
        for (double x : values) EXPECT_TRUE(std::isfinite(x)) << repeatKeyUnit(key);
    }
}

}  // namespace
