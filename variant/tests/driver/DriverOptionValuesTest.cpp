/*
 * Table-driven checks of the driver's option-value parsers: memory sizes with an optional unit
 * letter, the shard-size/step pair given to --traverse_param, and the work-steal policy names.
 * Each case starts its outputs at sentinel values and then checks that any rejected text leaves
 * them untouched, so a parser may write its outputs only when it succeeds.
 */
#include <gtest/gtest.h>

#include <string>

#include "driver/DriverOptionParser.h"

namespace {

TEST(DriverOptionValuesTest, SchedulerMemoryCapacity) {
    struct Case {
        const char* text;
        bool ok;
        int64_t bytes;
    };
    // Units scale by powers of 1024, so 512M gives 512 * 2^20 = 536870912 and 2k gives 2048; a
    // negative count or one whose scaled size overflows int64_t is rejected.
    const Case cases[] = {
        {"512M", true, 536870912},
        {"512", true, 512},
        {"2k", true, 2048},
        {"6GB", true, int64_t(6) << 30},  // only the first character after the number counts
        {"512X", false, 0},
        {"", false, 0},
        {"G", false, 0},
        {"-1", false, 0},
        {"99999999999G", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // No accepted case yields -7, so a failed parse that wrote anything would show up in the
        // second check.
        int64_t bytes = -7;
        EXPECT_EQ(parseMemoryCapacity(c.text, bytes), c.ok);
        EXPECT_EQ(bytes, c.ok ? c.bytes : -7);
    }
}

TEST(DriverOptionValuesTest, TraverseParamSetsShardSizeAndStep) {
    struct Case {
        const char* text;
        bool ok;
        uint32_t shard, step;
    };
    const Case cases[] = {
        {"2000000/500", true, 2000000, 500},
        {"5000", true, 5000, 1000},
        {"5000/", true, 5000, 1000},
        {"/500", true, 1000000, 500},
        {"0/1000", false, 0, 0},
        {"1000/0", false, 0, 0},
        {"1000/2/3", false, 0, 0},
        {"a/b", false, 0, 0},
        {"", false, 0, 0},
        {"/", false, 0, 0},
        {"4294967296/1", false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // These starting values act as defaults: an empty side, as in "5000" or "/500", keeps its
        // default, and a shard or step of zero is refused.
        uint32_t shard = 1000000, step = 1000;
        EXPECT_EQ(parseTraverseParam(c.text, shard, step), c.ok);
        if (c.ok) {
            EXPECT_EQ(shard, c.shard);
            EXPECT_EQ(step, c.step);
        } else {
            EXPECT_EQ(shard, 1000000u);
            EXPECT_EQ(step, 1000u);
        }
    }
}

TEST(DriverOptionValuesTest, StealPoliciesInAnyLetterCase) {
    int32_t p = -1;
    EXPECT_TRUE(parseIntraStealPolicy("FIRST", p));
    EXPECT_EQ(p, 0);
    EXPECT_TRUE(parseIntraStealPolicy("Random", p));
    EXPECT_EQ(p, 2);
    // The inter and intra parsers accept different name sets: "least" fails here, and a rejected
    // name leaves p at its last accepted value, 1 from "MoSt".
    EXPECT_FALSE(parseIntraStealPolicy("least", p));
    EXPECT_TRUE(parseInterStealPolicy("MoSt", p));
    EXPECT_EQ(p, 1);
    EXPECT_FALSE(parseInterStealPolicy("last", p));
    EXPECT_EQ(p, 1);
}

}  // namespace
