// The long-read repeat model's counts: per repeat key (unit and reference copy count) the
// number of spanning reads that showed each copy count, and the files made from them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

struct RepeatModelParam {
    uint32_t readFlagMask = 0x370704;
    uint32_t maxRepeatUnitSize = 2;
    uint32_t minRepeatCount = 4;
    uint32_t maxRepeatCount = 100;
    uint32_t minMapQual = 20;
    uint32_t minGroupCount = 100;
    double minDecay = 1.5;
    bool phased = false;
};

// Key (see RepeatUnit.h) -> reads per observed copy count; 3 x copies x unit length entries.
using RepeatCopyTable = std::map<uint32_t, std::vector<uint32_t>>;

// Adds b into a entry by entry.
void mergeRepeatCopyTables(RepeatCopyTable& a, RepeatCopyTable&& b);

// "unit<TAB>copies" and the non-zero counts as "<TAB>count:reads,count:reads...".
void writeRepeatCopyDetail(FILE* out, const RepeatCopyTable& table);

// One modelled group: the canonical unit, its reference copy count, the copy counts kept.
struct RepeatModelGroup {
    std::string unit;
    int copies = 0;
    int lo = 0;
    int hi = 0;
    double total = 0;
    int insCap = 0;
    int delCap = 0;
};

// The kept range lo..hi around copies, falling off by minDecay with neighbours of at least
// 10 reads, and their reads; false when the group is not modelled.
bool repeatGroupRange(const std::vector<uint32_t>& h, int copies, double minDecay,
                      uint32_t minGroupCount, int& lo, int& hi, double& total);
// The closed-form starting caps of a group.
void repeatGroupStartCaps(const std::vector<uint32_t>& h, int copies, int unitLength,
                          double total, int& insCap, int& delCap);

// Groups the table into unit classes, fits every group and writes the model lines; returns
// the groups modelled.
size_t writeRepeatModel(FILE* out, const RepeatCopyTable& table, const RepeatModelParam& param);
