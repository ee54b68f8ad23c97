/*
 * Checks AlignQualBase's table layout, its read-group keys and the merging of per-thread copies.
 * The layout sizes follow fixed context sizes plus a cycle range set by setMaxCycle. getRGId maps
 * a read group, PU and platform to a key shared by read groups with the same PU and to a platform
 * id, and its const form only looks keys up. Copies made with ThreadCopy share the key maps but
 * fill their own cell arrays. merge then adds those counts into the main tables or takes over an
 * array the main tables lack.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "algo/qcal/AlignQualBase.h"
#include "base/Exception.h"
#include "support/LogLines.h"

namespace {

TEST(AlignQualBaseTest, LayoutFollowsTheContextSizesAndCycleRange) {
    AlignQualBase tables;
    const int cycles = 94 * 1002;
    EXPECT_EQ(tables.eventCells[0], 1 + 94 + 94 * 17 + cycles);
    EXPECT_EQ(tables.eventCells[1], 1 + 94 + 94 * 65 + cycles);
    EXPECT_EQ(tables.cellsPerReadGroup, tables.eventCells[0] + 2 * tables.eventCells[1]);
    // Only the cycle part and minCycle change: the cycle cells become 94 * 2002 and minCycle
    // becomes -1000.
    tables.setMaxCycle(1000);
    EXPECT_EQ(tables.minCycle, -1000);
    EXPECT_EQ(tables.cycleCells, 94 * 2002);
    EXPECT_EQ(tables.cycleRow(1)[0], 2000);  // reverse first of pair, cycle 1000
    // 0 and -5 are refused with InvalidArgument naming the flag and the value, and the earlier
    // value of 1000 stays, as checked below.
    for (int bad : {0, -5}) {
        try {
            tables.setMaxCycle(bad);
            FAIL() << bad << " was accepted";
        } catch (const InvalidArgument& e) {
            EXPECT_NE(std::string(e.what()).find("--cycle_val_max " + std::to_string(bad)), std::string::npos);
        }
    }
    EXPECT_EQ(tables.args.maximum_cycle_value, 1000);
}

TEST(AlignQualBaseTest, ReadGroupKeys) {
    AlignQualBase tables;
    // stderr is captured so the check can require exactly the two unsupported-platform warnings,
    // each printed once.
    testing::internal::CaptureStderr();
    const int shared = tables.getRGId("a", "FC1.1", "ILLUMINA");
    EXPECT_EQ(tables.getRGId("b", "FC1.1", "Illumina-HiSeq"), shared);
    const int plain = tables.getRGId("c", nullptr, "ILLUMINA");
    const int pacbio = tables.getRGId("d", "FC2", "PacBio");
    const int solid = tables.getRGId("e", nullptr, "solid");
    const int odd = tables.getRGId("f", nullptr, "nanoquark");
    const int samePuOtherPlatform = tables.getRGId("g", "FC2", "LS454");
    const std::string log = hxtest::logMessages(testing::internal::GetCapturedStderr());

    EXPECT_EQ(log,
              "Unsupported platform: solid, no recalibration will be performed.\n"
              "Unsupported platform: nanoquark, no recalibration will be performed.\n");
    // Read groups that have a PU are keyed "PU" plus the PU and listed in keyReadGroups. Without a
    // PU the key is "RG" plus the name. PacBio uses the bare name and is not listed. g shares FC2
    // with d, but its different platform gives it its own id.
    EXPECT_EQ(tables.readGroupKeys[shared].key, "PUFC1.1");
    EXPECT_EQ(tables.keyReadGroups["PUFC1.1"], (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(tables.readGroupKeys[plain].key, "RGc");
    EXPECT_EQ(tables.readGroupKeys[pacbio].key, "d");
    EXPECT_EQ(tables.readGroupKeys[pacbio].platformId, 2);
    EXPECT_EQ(tables.keyReadGroups.count("d"), 0u);
    EXPECT_EQ(tables.readGroupKeys[solid].platformId, -1);
    EXPECT_EQ(tables.readGroupKeys[odd].platformId, -1);
    EXPECT_EQ(tables.readGroupKeys[samePuOtherPlatform].platformId, 5);
    // One cell array per key.
    EXPECT_EQ(tables.cellArrays.size(), tables.readGroupKeys.size());

    // The const getRGId only looks keys up: the unknown "z" gives -1 and the key count stays at
    // the six added above.
    const AlignQualBase& lookup = tables;
    EXPECT_EQ(lookup.getRGId("b", "FC1.1", "Illumina-HiSeq"), shared);
    EXPECT_EQ(lookup.getRGId("d", "FC2", "PacBio"), pacbio);
    EXPECT_EQ(lookup.getRGId("e", nullptr, "solid"), solid);
    EXPECT_EQ(lookup.getRGId("z", nullptr, "ILLUMINA"), -1);
    EXPECT_EQ(tables.readGroupKeys.size(), 6u);
}

// Adds to one cell of the key's table in the given copy.
void count(AlignQualBase& tables, int key, int cell, int64_t observations, int64_t errors) {
    QCalDataUnit& unit = tables.cellsFor(key)[cell];
    unit.observations += observations;
    unit.errors += errors;
}

TEST(AlignQualBaseTest, MergeAddsCountsAndMovesArrays) {
    AlignQualBase main;
    main.getRGId("a", nullptr, "ILLUMINA");
    main.getRGId("b", nullptr, "ILLUMINA");
    // A copy that never counts anything.
    AlignQualBase idle(AlignQualBase::ThreadCopy{}, main);
    AlignQualBase one(AlignQualBase::ThreadCopy{}, main);
    AlignQualBase two(AlignQualBase::ThreadCopy{}, main);
    EXPECT_EQ(one.keyReadGroups, main.keyReadGroups);
    EXPECT_TRUE(one.readGroupKeyIndex.empty());

    // 3 << 24 is 50331648, so the merged sum 50331649 must come out exact.
    count(one, 0, 5, 10, 3 << 24);
    count(two, 0, 5, 4, 1);
    count(two, 1, main.cellsPerReadGroup - 1, 7, 2);
    // two's array for key 1 is remembered: main has no counts there, so merge is expected to take
    // this buffer rather than copy it.
    const QCalDataUnit* moved = two.cellArrays[1].data();

    main.merge(idle);
    // Merging an untouched copy leaves main's array empty.
    EXPECT_TRUE(main.cellArrays[0].empty());
    main.merge(one);
    main.merge(two);
    EXPECT_EQ(main.cellArrays[0][5].observations, 14);
    EXPECT_EQ(main.cellArrays[0][5].errors, (3 << 24) + 1);
    // Counts are added, but empirical keeps -1.0.
    EXPECT_EQ(main.cellArrays[0][5].empirical, -1.0);
    EXPECT_EQ(main.cellArrays[1].data(), moved);
    EXPECT_EQ(main.cellArrays[1].back().observations, 7);
    // Every merged copy is left with empty arrays.
    for (const AlignQualBase* copy : {&one, &two})
        for (const QCalCellArray& cells : copy->cellArrays) EXPECT_TRUE(cells.empty());

    // One 10-cell array does not fit main's layout, and addTables refuses it with RuntimeError.
    std::vector<QCalCellArray> wrongSize(1, QCalCellArray(10));
    EXPECT_THROW(main.addTables(wrongSize), RuntimeError);
}

}  // namespace
