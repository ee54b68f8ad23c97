// The repeat error model of the long-read repeat caller: for a unit and a true copy count n,
// log10 of the probability that a read shows each copy count 0 .. 3n - 1. Built once from
// the trainer's list-form model text (or an older four-column text), extended to 50 copies
// and with its unknown values filled; read-only during the walk.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// Repeat key (unit and true count, see RepeatUnit.h) -> log10 probabilities per observed count.
using HiFiHPModelTable = std::map<uint32_t, std::vector<double>>;

// Builds the table from the model text. Lines (list form) or records (four-column form)
// that do not fit the key are skipped with a warning naming the line; the number of skipped
// lines is returned. RuntimeError when the text cannot be opened as a stream.
size_t buildHiFiHPModelTable(const std::string& algoName, const std::string& text,
                             HiFiHPModelTable& table);

// The entry of a unit key and true count, or null when the table has none (an entry with no
// values counts as none).
const std::vector<double>* findHiFiHPModelEntry(const HiFiHPModelTable& table, uint32_t unitKey,
                                                uint32_t copies);

// The stages of the build, for tests: copies the entry of each unit's largest trained count
// to every count up to 50, then fills the unknown (exactly 0.0) values of every entry.
void extendHiFiHPModelTable(HiFiHPModelTable& table, const std::map<uint32_t, uint32_t>& largest);
void fillHiFiHPModelGaps(std::vector<double>& entry, uint32_t copies);
