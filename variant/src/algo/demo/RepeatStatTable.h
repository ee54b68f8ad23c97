// The counts of the short-read repeat statistics: per motif and reference copy count, how
// many reads crossed the repeat with the reference number of copies and how many showed
// whole-copy insertions or deletions at its first base. Also the detail file that stores
// them, so that a later run can fit the model without the reads.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct RepeatStatParam {
    uint32_t max_repeat_unit_size = 3;
    uint32_t min_repeat_count = 3;
    uint32_t max_repeat_count = 100;
    uint32_t min_map_qual = 20;
    uint32_t min_depth = 1;
    double max_allele_frac = 0.1;
};

// 0: net copy change; 1: reads with the reference count; 2-8: insertions of 1..7+ copies;
// 9-15: deletions of 1..7+ copies.
using RepeatCounts = std::array<int64_t, 16>;

// Motif -> one row per reference copy count 1..max_repeat_count (the last row takes every
// larger count).
using RepeatStatTable = std::map<std::string, std::vector<RepeatCounts>, std::less<>>;

// Adds rows into `into` counter by counter, index by index.
void addRepeatRows(std::vector<RepeatCounts>& into, const std::vector<RepeatCounts>& rows);
// Adds b into a row by row; a motif new to a takes b's rows.
void mergeRepeatStatTables(RepeatStatTable& a, RepeatStatTable&& b);

// One line per row with reference reads: motif, copy count, counter 0, then counters
// 15..9, 1, 2..8.
void writeRepeatStatDetail(FILE* out, const RepeatStatTable& table);
// Reads the lines back into table (rows of maxRepeatCount entries); lines that are not
// 18 fields of valid numbers, or whose copy count has no row, are skipped with a warning
// naming the file and line. Throws RuntimeError when the file cannot be read.
void readRepeatStatDetail(const std::string& algoName, const std::string& path,
                          uint32_t maxRepeatCount, RepeatStatTable& table);

// The detail file's counter order after the copy count.
extern const int kRepeatDetailColumns[16];
