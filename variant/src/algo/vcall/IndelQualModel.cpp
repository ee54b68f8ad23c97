/*
 * Caps insertion and deletion qualities by the repeat that follows a position, in two ways. One is
 * a fixed curve over counts 0..20 from a rate factor. The other is a table loaded from a PCR indel
 * model file and keyed by unit text. Both apply methods only lower ins and del, never raise them.
 * The table's constructor parses the whole file at once, and its apply looks the unit up by
 * string_view without building a string.
 */
#include "algo/vcall/IndelQualModel.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "algo/vcall/PairHMMLog.h"
#include "base/Exception.h"
#include "base/TextParse.h"

IndelQualModel::~IndelQualModel() = default;

OriginalIndelQualModel::OriginalIndelQualModel(double rateFactor) {
    // With rate factor 1, count 0 gives 40 and count 10 gives 17 (40 - 24.1 + 1). From count 11
    // on, the floor of 10 applies.
    for (int k = 0; k <= 20; ++k) {
        double v = std::round(40.0 - std::exp(k / (rateFactor * M_PI)) + 1.0);
        cap[k] = static_cast<uint8_t>(std::max(10.0, v));
    }
}

void OriginalIndelQualModel::apply(const char*, int32_t, int32_t count, uint8_t& ins,
                                   uint8_t& del) const {
    // Counts above 20 use the cap of 20, and negative counts use that of 0.
    const uint8_t q = cap[std::clamp(count, 0, 20)];
    ins = std::min(ins, q);
    del = std::min(del, q);
}

namespace {

// Repeat counts never exceed a read's length; a larger one is a broken file, not a table.
constexpr unsigned kMaxRepeatLength = 100000;

// The line's blank-separated fields.
void splitFields(std::string_view line, std::vector<std::string>& fields) {
    fields.clear();
    size_t at = 0;
    while (true) {
        at = line.find_first_not_of(" \t\r\n\v\f", at);
        if (at == std::string_view::npos) return;
        const size_t end = std::min(line.find_first_of(" \t\r\n\v\f", at), line.size());
        fields.emplace_back(line.substr(at, end - at));
        at = end;
    }
}

struct FileCloser {
    void operator()(FILE* f) const { fclose(f); }
};

}  // namespace

IndelQualCalTable::IndelQualCalTable(const std::string& path) {
    std::unique_ptr<FILE, FileCloser> f(fopen(path.c_str(), "r"));
    if (!f)
        throw RuntimeError(formatMessage("PairHMM failed to load PCR indel model file %s: %s",
                                         path.c_str(), strerror(errno)));
    char* buf = nullptr;
    size_t cap = 0;
    unsigned lineNo = 0;
    ssize_t len;
    // Frees the getline buffer on every exit, thrown errors included.
    struct Free {
        char*& p;
        ~Free() { free(p); }
    } freeBuf{buf};
    while ((len = getline(&buf, &cap, f.get())) >= 0) {
        ++lineNo;
        std::vector<std::string> fields;
        splitFields(std::string_view(buf, size_t(len)), fields);
        unsigned rl = 0, insCap = 0, delCap = 0;
        if (fields.size() != 4 || parseInteger(fields[1], rl) != 0 ||
            parseInteger(fields[2], insCap) != 0 || parseInteger(fields[3], delCap) != 0 ||
            insCap > 255 || delCap > 255) {
            pairHMMLog().log(Logger::kWarn,
                             "Invalid data format at line %u of PCR indel model file %s", lineNo,
                             path.c_str());
            continue;
        }
        const std::string& unit = fields[0];
        auto& caps = table[unit];
        // caps.size() is the unit's previous largest repeat length, so lengths must strictly
        // increase; a length of 0 also throws.
        if (rl <= caps.size() || rl > kMaxRepeatLength)
            throw RuntimeError(formatMessage(
                "PCR indel model file %s line %u: repeat length %u of unit %s must exceed the "
                "unit's previous repeat lengths and be at most %u",
                path.c_str(), lineNo, rl, unit.c_str(), kMaxRepeatLength));
        // The new entries, from the previous length up to rl - 1, all take this line's caps. Lines
        // A 3 40 38 and A 5 30 28 give three (40,38) entries, then two (30,28).
        caps.resize(rl, {static_cast<uint8_t>(insCap), static_cast<uint8_t>(delCap)});
    }
    // getline returns -1 both at end of file and on error, and ferror tells the two apart.
    if (ferror(f.get()))
        throw RuntimeError(formatMessage("Failed to read PCR indel model file %s: %s", path.c_str(),
                                         strerror(errno)));
}

void IndelQualCalTable::apply(const char* unit, int32_t unitLen, int32_t count, uint8_t& ins,
                              uint8_t& del) const {
    // Counts below 1 and units missing from the table leave the qualities unchanged.
    if (count < 1) return;
    auto it = table.find(std::string_view(unit, static_cast<size_t>(unitLen)));
    if (it == table.end() || it->second.empty()) return;
    const auto& caps = it->second;
    // Count k reads entry k - 1, clamped to the last: with five entries, count 4 reads entry 3 and
    // count 9 reads entry 4.
    const auto& pair = caps[std::min(static_cast<size_t>(count), caps.size()) - 1];
    ins = std::min(ins, pair.first);
    del = std::min(del, pair.second);
}
