// The recalibration model on small hand-written tables: what the table reader accepts,
// stores, skips and refuses; static quantization levels; a pooled build equal to a serial one;
// and the read filter's parameter checks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "algo/qcal/QualCalFilter.h"
#include "algo/qcal/ReadQualCal.h"
#include "base/Exception.h"
#include "base/ThreadCoop.h"
#include "readdata/filter/ReadFilterRegistry.h"
#include "support/TestSupport.h"

namespace {

// Prefix of every header line in a table file. The first line adds ".V1:" and the section count.
const char* const kTag = "#:HALVORIX_QCAL_TABLE";

// One table section: its name, the column count it declares, and its data rows.
struct Section {
    std::string name;
    int columns;
    std::vector<std::string> rows;
};

// A table file: header, sections, each followed by its separator line unless cut.
std::string tableText(const std::vector<Section>& sections, int declared = -1, bool lastSeparator = true) {
    // A negative declared count means the real number of sections. Any other value lets a test
    // declare a different count from the sections it actually writes.
    std::string text = std::string(kTag) + ".V1:" + std::to_string(declared < 0 ? sections.size() : declared) + "\n";
    for (size_t i = 0; i < sections.size(); ++i) {
        const Section& s = sections[i];
        // Each section begins with a line giving its column count and row count, ended by ';',
        // then a name line and a column header line.
        text += std::string(kTag) + ":" + std::to_string(s.columns) + ":" + std::to_string(s.rows.size()) + ";\n";
        text += std::string(kTag) + ":" + s.name + ":description\ncolumns\n";
        for (const std::string& row : s.rows) text += row + "\n";
        // When lastSeparator is false, the blank line is left out after the final section only.
        if (lastSeparator || i + 1 < sections.size()) text += "\n";
    }
    return text;
}

std::vector<Section> baseSections() {
    return {
        {"Arguments", 2, {"maximum_cycle_value\t500", "covariate\tnull"}},
        {"Quantized", 3, {"0\t0\t0", "1\t5\t1"}},
        {"RecalTable0", 6, {"rg1\tM\t30.0\t30.0\t1000\t1.00", "rg1\tI\t45.0\t45.0\t1000\t0.00"}},
        {"RecalTable1", 6, {"rg1\t30\tM\t30.00\t1000\t1.00"}},
        {"RecalTable2", 8, {"rg1\t30\tAC\tContext\tM\t30.00\t500\t0.00", "rg1\t30\t7\tCycle\tM\t30.00\t500\t1.00"}},
    };
}

class ReadQualCalTest : public testing::Test {
protected:
    // Every call writes to a new numbered file, so the models built in one test never share a
    // path.
    std::string write(const std::string& text) {
        const std::string path = tmp.file("t" + std::to_string(files++) + ".table");
        hxtest::writeFile(path, text);
        return path;
    }
    hxtest::TempDir tmp;
    int files = 0;
};

TEST_F(ReadQualCalTest, ReaderStoresSkipsAndRefusesRows) {
    struct Case {
        const char* what;
        int section;       // section to edit, -1 none
        std::string row;   // row appended to it
        std::string fault;  // empty: loads
    };
    // The prefix "binary_tag_name\t" is 16 characters, so the row is exactly 4093 characters long.
    // ReaderLayoutFaults shows that one character more is refused.
    const std::string longRow = "binary_tag_name\t" + std::string(4093 - 16, 'x');
    const Case cases[] = {
        {"valid", -1, "", ""},
        {"quality 93 of M kept", 3, "rg1\t93\tM\t30.00\t10\t0.00", ""},
        {"quality 94 of M skipped", 3, "rg1\t94\tM\t30.00\t10\t0.00", ""},
        {"quality 60 of I kept", 3, "rg1\t60\tI\t30.00\t10\t0.00", ""},
        {"quality 61 of I skipped", 3, "rg1\t61\tI\t30.00\t10\t0.00", ""},
        {"cycle 500 kept", 4, "rg1\t30\t500\tCycle\tM\t30.00\t10\t0.00", ""},
        {"cycle -500 kept", 4, "rg1\t30\t-500\tCycle\tM\t30.00\t10\t0.00", ""},
        {"cycle 501 skipped", 4, "rg1\t20\t501\tCycle\tM\t30.00\t10\t0.00", ""},
        {"indel context of 3", 4, "rg1\t45\tACG\tContext\tI\t30.00\t10\t0.00", ""},
        {"line of 4093 characters", 0, longRow, ""},
        {"carriage return", 3, "rg1\t31\tM\t30.00\t10\t0.00\r", ""},
        {"mismatch context of 3", 4, "rg1\t30\tACG\tContext\tM\t30.00\t10\t0.00",
         "length of context ACG does not meet the requirement"},
        {"context letter", 4, "rg1\t45\tACN\tContext\tI\t30.00\t10\t0.00", "other than A, C, G and T"},
        {"bad observations", 3, "rg1\t31\tM\t30.00\t10x\t0.00", "invalid observation count \"10x\""},
        {"bad errors", 3, "rg1\t31\tM\t30.00\t10\tabc", "invalid error count \"abc\""},
        {"negative quality", 3, "rg1\t-3\tM\t30.00\t10\t0.00", "invalid quality score \"-3\""},
        {"negative quantized quality", 1, "-1\t0\t0", "invalid quality score \"-1\""},
        {"quantized beyond rows", 1, "9\t0\t0", "the quantization level 9 exceeds the maximum 3"},
        {"read group without table 0 row", 3, "rg2\t30\tM\t30.00\t10\t0.00", "read group rg2 has no RecalTable0 row"},
        {"bad event", 2, "rg1\tX\t30.0\t30.0\t10\t0.00", "invalid operation X"},
        {"bad boolean", 0, "no_standard_covs\tyes", "invalid no_standard_covs value \"yes\""},
        {"field count", 3, "rg1\t30\tM\t30.00\t10", "there should be 6 tokens in this line"},
    };
    // Each case starts again from baseSections, so an appended row is the only difference from the
    // valid table.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Section> sections = baseSections();
        if (c.section >= 0) sections[size_t(c.section)].rows.push_back(c.row);
        const std::string path = write(tableText(sections));
        ReadQualCal model(path, true);
        if (c.fault.empty()) {
            // A fault must surface as InvalidArgument whose text names the file path and a line
            // number.
            ASSERT_NO_THROW(model.load(false));
        } else {
            try {
                model.load(false);
                ADD_FAILURE() << "loaded";
            } catch (const InvalidArgument& e) {
                const std::string text = e.what();
                EXPECT_NE(text.find(c.fault), std::string::npos) << text;
                EXPECT_NE(text.find(path), std::string::npos) << text;
                EXPECT_NE(text.find(", line "), std::string::npos) << text;
            }
            continue;
        }
        // Rows are held per read group and then per event.
        const auto& m = model.qualityRows["rg1"][ReadQualCal::M];
        const auto& i = model.qualityRows["rg1"][ReadQualCal::I];
        const auto& cycles = model.cycleRows["rg1"][ReadQualCal::M];
        if (std::string(c.what) == "quality 93 of M kept") {
            EXPECT_EQ(m.count(93), 1u);
        }
        if (std::string(c.what) == "quality 94 of M skipped") {
            EXPECT_EQ(m.count(94), 0u);
        }
        if (std::string(c.what) == "quality 60 of I kept") {
            EXPECT_EQ(i.count(93), 1u);
        }
        if (std::string(c.what) == "quality 61 of I skipped") {
            EXPECT_EQ(i.count(94), 0u);
        }
        if (std::string(c.what) == "cycle 500 kept") {
            EXPECT_EQ(model.maxCycle, 500);
        }
        if (std::string(c.what) == "cycle -500 kept") {
            EXPECT_EQ(model.minCycle, -500);
        }
        if (std::string(c.what) == "cycle 501 skipped") {
            // The cycle row 501 is skipped, so the largest cycle stays at 7, the value from the
            // base row.
            EXPECT_EQ(model.maxCycle, 7);
            // The skipped row still widened the quality range.
            EXPECT_EQ(model.qualityRanges["rg1"][ReadQualCal::M].min, 20);
            EXPECT_EQ(cycles.count(20), 0u);
        }
        if (std::string(c.what) == "carriage return") {
            EXPECT_EQ(m.at(31).observations, 10);
        }
        if (std::string(c.what) == "valid") {
            // The text "1.00" errors is stored in fixed point as 1 × 2^24.
            EXPECT_EQ(m.at(30).errors, 1 << 24);
            // The reported quality for an event comes from the RecalTable0 row, here 45.0 for I.
            EXPECT_EQ(model.readGroupRows["rg1"][ReadQualCal::I].reported, 45.0);
        }
    }
}

TEST_F(ReadQualCalTest, ReaderLayoutFaults) {
    // A 4094-character line is too long with its newline, not as the file's last line.
    std::vector<Section> sections = baseSections();
    sections[0].rows.push_back("binary_tag_name\t" + std::string(4094 - 16, 'x'));
    ReadQualCal tooLong(write(tableText(sections)), true);
    // An overlong line fails as RuntimeError, unlike the InvalidArgument used for the other
    // faults.
    EXPECT_THROW(tooLong.load(false), RuntimeError);

    // Three declared sections load without the covariate tables.
    sections = baseSections();
    // The header declares 3 sections although 5 are written. Only Arguments, Quantized and
    // RecalTable0 are read, so there are read group rows but no quality rows.
    ReadQualCal three(write(tableText(sections, 3)), true);
    ASSERT_NO_THROW(three.load(false));
    EXPECT_TRUE(three.qualityRows.empty());
    EXPECT_EQ(three.readGroupRows.size(), 1u);

    struct Case {
        const char* what;
        std::string text;
        const char* fault;
    };
    std::vector<Section> swapped = baseSections();
    // With RecalTable1 and RecalTable2 swapped, RecalTable2 turns up at index 3. The message
    // counts sections from 0: Arguments is 0 and RecalTable1 is expected at 3.
    std::swap(swapped[3], swapped[4]);
    std::vector<Section> columns = baseSections();
    // RecalTable0 declares 5 columns while its rows have 6 fields.
    columns[2].columns = 5;
    const std::string whole = tableText(baseSections());
    // The cut falls just before the only RecalTable1 row, after its header lines. The header
    // promises one row that never comes.
    const std::string cut = whole.substr(0, whole.find("rg1\t30\tM"));
    const Case cases[] = {
        {"no separator after the last section", tableText(baseSections(), -1, false), "failed to read table file"},
        {"cut inside a section", cut, "terminates prematurely"},
        {"sections out of order", tableText(swapped), "expecting 3-th table RecalTable1 but got RecalTable2"},
        {"column count", tableText(columns), "there should be 6 columns but got 5"},
        {"empty file", "", "failed to read table file"},
        {"bad section count", std::string(kTag) + ".V1:five\n", "invalid section count"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ReadQualCal model(write(c.text), true);
        try {
            model.load(false);
            ADD_FAILURE() << "loaded";
        } catch (const InvalidArgument& e) {
            EXPECT_NE(std::string(e.what()).find(c.fault), std::string::npos) << e.what();
        }
    }
}

TEST(StaticQuantizationTest, NearestAndRoundingDownLevels) {
    // Starts from the identity map over qualities 0 to 93 and applies the levels to it. The levels
    // may be given in any order.
    auto quantize = [](std::vector<int> levels, bool down) {
        std::vector<uint8_t> map(94);
        for (size_t q = 0; q < map.size(); ++q) map[q] = uint8_t(q);
        applyStaticQuantization(map, levels, down);
        return map;
    };
    // Nearest by accuracy 1 - 10^(-q/10): 7 is nearer 6 than 10, 8 nearer 10; 12 nearer 10,
    // 13 nearer 20.
    const std::vector<uint8_t> nearest = quantize({30, 10, 20}, false);
    const int expectNearest[][2] = {{0, 0}, {5, 5}, {6, 6}, {7, 6}, {8, 10}, {9, 10}, {12, 10},
                                    {13, 20}, {25, 30}, {30, 30}, {93, 30}};
    for (const auto& p : expectNearest) EXPECT_EQ(nearest[size_t(p[0])], p[1]) << p[0];
    // Rounding down maps a quality to the largest target not above it: 19 goes to 10 and 29 to 20.
    // In both multi-level maps, qualities 5 and 6 stay as they are, and 7 to 9 fall to 6.
    const std::vector<uint8_t> down = quantize({10, 20, 30}, true);
    const int expectDown[][2] = {{5, 5}, {6, 6}, {9, 6}, {10, 10}, {19, 10}, {29, 20}, {93, 30}};
    for (const auto& p : expectDown) EXPECT_EQ(down[size_t(p[0])], p[1]) << p[0];
    // With the single level 20, quality 5 still maps to itself, but 6 and everything above it map
    // to 20.
    const std::vector<uint8_t> single = quantize({20}, false);
    EXPECT_EQ(single[5], 5);
    EXPECT_EQ(single[6], 20);
    EXPECT_EQ(single[93], 20);
}

TEST_F(ReadQualCalTest, PooledBuildEqualsSerialBuild) {
    std::vector<Section> sections = baseSections();
    // Adds read groups rg2 to rg6, each with rows in all three RecalTables and with qualities that
    // differ by group. This makes the per-group results tell the groups apart.
    for (int g = 2; g <= 6; ++g) {
        const std::string rg = "rg" + std::to_string(g);
        sections[2].rows.push_back(rg + "\tM\t25.0\t27.0\t" + std::to_string(900 * g) + "\t" + std::to_string(g) + ".00");
        sections[3].rows.push_back(rg + "\t" + std::to_string(20 + g) + "\tM\t30.00\t800\t" + std::to_string(g * 3) + ".00");
        sections[4].rows.push_back(rg + "\t" + std::to_string(20 + g) + "\tCA\tContext\tM\t30.00\t400\t3.00");
        sections[4].rows.push_back(rg + "\t" + std::to_string(20 + g) + "\t-3\tCycle\tM\t30.00\t300\t4.00");
    }
    const std::string path = write(tableText(sections));
    const std::string bases = "ACGTTGCAACCAGT";
    const int len = int(bases.size());
    auto recalibrated = [&](thread_coop* pool) {
        ReadQualCal model(path, false);
        model.load(true);
        std::vector<std::string> out;
        // Read groups are numbered from 0 in the order they first appear in RecalTable0.
        for (int g = 1; g <= 6; ++g) EXPECT_EQ(model.getReadGroupIndex("rg" + std::to_string(g), "illumina"), g - 1);
        // The same table is prepared once without a pool and once with a pool. Every read group
        // and flag combination must then give identical qualities.
        model.prepare(pool);
        for (int g = 0; g < 6; ++g)
            for (int flag : {0, 0x10, 0x81, 0x91}) {
                std::vector<uint8_t> quals(static_cast<size_t>(len));
                // The input qualities are 2, 5, 8 and so on up to 41, one for each of the 14
                // bases.
                for (int j = 0; j < len; ++j) quals[size_t(j)] = uint8_t(2 + 3 * j);
                model.recalibrateBases(g, len, bases.c_str(), flag & 0x10, flag & 1, flag & 0x80, quals.data(), nullptr,
                                       nullptr);
                out.emplace_back(quals.begin(), quals.end());
            }
        return out;
    };
    thread_coop pool;
    // The three workers do nothing on their own. They only make the pool usable by prepare.
    for (int i = 0; i < 3; ++i) pool.addWorker([](int) {});
    const std::vector<std::string> serial = recalibrated(nullptr);
    EXPECT_EQ(recalibrated(&pool), serial);
    // The first two bytes lie below the minimum quality 6 and stay.
    EXPECT_EQ(serial[0][0], 2);
    EXPECT_EQ(serial[0][1], 5);
}

TEST_F(ReadQualCalTest, FilterParameterChecks) {
    const std::string table = write(tableText(baseSections()));
    struct Case {
        std::string params;
        bool ok;
        int32_t flags;
        std::vector<std::string> messages;
    };
    const Case cases[] = {
        {"table=" + table, true, 0, {}},
        {"table=" + table + ",indel=false,keep_oq=TRUE,prior=30,min_qual=0,levels=10/20,rounding_down=true", true, 3, {}},
        {"use_oq=true", true, 28, {}},
        {"use_oq=true,remove_oq=false,remove_bi_bd=false", true, 4, {}},
        {"table=" + table + ",use_oq=true", false, 0, {"F: table and use_oq cannot be used together"}},
        {"prior=30", false, 0, {"F: missing param table"}},
        {"table=" + table + ",remove_oq=true", false, 0, {"F: remove_oq should be used with use_oq=true"}},
        {"table=" + table + ",levels=10/-5", false, 0, {"F: Negative level -5"}},
        {"table=" + table + ",levels=10/254", false, 0, {"F: Level 254 is above 253"}},
        {"table=" + table + ",prior=abc,min_qual=6x", false, 0,
         {"F: Invalid prior val abc", "F: Invalid min_qual val 6x"}},
        {"table=" + table + ",indel=maybe,colour=red,prior=x,levels=5/-1", false, 0,
         {"F: Unknown indel val maybe", "F: Unknown param colour", "F: Invalid prior val x", "F: Negative level -1"}},
        {"table=" + table + ",rounding_down=yes", false, 0, {"F: Unknown rounding_down val yes"}},
    };
    // Messages are prefixed with the filter name F. One parse reports every bad parameter it
    // meets, so a case can expect several messages.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.params);
        QualCalFilter filter("F");
        testing::internal::CaptureStderr();
        const bool ok = filter.parse(c.params.c_str());
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(ok, c.ok) << err;
        if (ok) {
            // The flag values are only compared when parsing succeeded.
            EXPECT_EQ(filter.flags(), c.flags);
        }
        for (const std::string& m : c.messages) EXPECT_NE(err.find(m), std::string::npos) << err;
    }
    QualCalFilter missing("F");
    // A table path that does not exist throws InvalidArgument instead of making parse return
    // false.
    EXPECT_THROW(missing.parse(("table=" + tmp.file("none.table")).c_str()), InvalidArgument);
}

}  // namespace
