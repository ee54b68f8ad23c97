/*
 * Implements the flag-value filter and four presets, each registered under its own name and kept
 * out of the filter listing. apply keeps a read when its flag word under the mask is in the value
 * set. parse fills the mask and values from "mask:v1,v2" texts, whose parts may be numbers or flag
 * names joined by "+". The presets are the same filter with a fixed mask and value set built from
 * BAM_FMALFORMED, BAM_FNCIGAR and BAM_FBADCIGAR instead of SAM bits.
 */
#include "readdata/filter/ReadFlagFilter.h"

#include <cstdio>
#include <vector>

#include "base/TextParse.h"
#include "readdata/bam/BamFlags.h"
#include "readdata/filter/ReadFilterLog.h"
#include "readdata/filter/ReadFilterRegistry.h"
#include "readdata/filter/ReadFlagNames.h"
#include "readdata/reads/Read.h"

namespace {

TemplateReadFilterBuilder<ReadFlagFilter> gFlagBuilder("ReadFlagFilter", false);
TemplateReadFilterBuilder<MalformedReadFilter> gMalformedBuilder("MalformedReadFilter", false);
TemplateReadFilterBuilder<WellformedReadFilter> gWellformedBuilder("WellformedReadFilter", false);
TemplateReadFilterBuilder<BadCigarReadFilter> gBadCigarBuilder("BadCigarReadFilter", false);
TemplateReadFilterBuilder<GoodCigarReadFilter> gGoodCigarBuilder("GoodCigarReadFilter", false);

// Both malformed bits, used as the mask of the malformed presets.
constexpr uint32_t kMalformedBits = BAM_FMALFORMED | BAM_FNCIGAR;

}  // namespace

Read* ReadFlagFilter::apply(Read* read) {
    return values.count(read->flagWord() & mask) ? read : nullptr;
}

bool ReadFlagFilter::parse(const char* params) {
    if (!params) return true;
    std::vector<std::string> parts, valueTexts;
    splitString(params, ":", parts);
    // A mask that fails to parse leaves valueTexts empty, so the next check fails too. Example:
    // "0x2:0x2" gives mask 2 and values {2}. "12:0" gives mask 0xC and values {0}, which passes
    // reads with neither unmapped bit.
    bool ok = parts.size() == 2 && parseFlagCombination(parts[0], mask);
    if (ok) splitString(parts[1], ",", valueTexts);
    ok = ok && !valueTexts.empty();
    bool outsideMask = false;
    // Stops at the first value that is not a flag combination, but goes on past values outside the
    // mask so that each of those gets its own line.
    for (size_t i = 0; ok && i < valueTexts.size(); ++i) {
        uint32_t value = 0;
        if (!parseFlagCombination(valueTexts[i], value)) {
            ok = false;
        } else if (value & ~mask) {
            readFilterLog().log(Logger::kError,
                                "%s: Invalid value %u, having bits not included mask", name.c_str(),
                                value);
            outsideMask = true;
        } else {
            values.insert(value);
        }
    }
    if (!ok)
        readFilterLog().log(Logger::kError, "%s: Invalid value %s. Should be \"mask:v1[,v2,v3]\"",
                            name.c_str(), params);
    // Values accepted before a fault stay in the set even when false is returned.
    return ok && !outsideMask;
}

// The copy constructor carries the mask and value set over; the reference is not used.
std::unique_ptr<ReadFilter> ReadFlagFilter::clone(FAHandle*) const {
    return std::make_unique<ReadFlagFilter>(*this);
}

void ReadFlagFilter::printHelp(const char* name) {
    fprintf(stderr, "%s option:\n", name);
    fprintf(stderr, "  %s option supports one flag mask against one or multiple values\n", name);
    fprintf(stderr,
            "  that reads will pass through if (mask & flag) is one of the listed values.\n");
    fprintf(stderr, "  Multiple %s will be applied one by one in order.\n", name);
    fprintf(stderr, "  Exmaples:\n");
    fprintf(stderr, "  1. Proper paired reads only\n");
    fprintf(stderr, "\t--%s 0x2:0x2\n", name);
    fprintf(stderr, "  2. No unmapped or mate unmapped\n");
    fprintf(stderr, "\t--%s 12:0\n", name);
    fprintf(stderr, "\n  BAM flag description:\n");
    printFlagTable();
}

// apply tests equality with flag & mask, so the set lists each malformed bit alone and both
// together.
MalformedReadFilter::MalformedReadFilter(std::string name)
    : ReadFlagFilter(std::move(name), kMalformedBits,
                     {BAM_FMALFORMED, BAM_FNCIGAR, kMalformedBits}) {}

std::unique_ptr<ReadFilter> MalformedReadFilter::clone(FAHandle*) const {
    return std::make_unique<MalformedReadFilter>(*this);
}

WellformedReadFilter::WellformedReadFilter(std::string name)
    : ReadFlagFilter(std::move(name), kMalformedBits, {0}) {}

std::unique_ptr<ReadFilter> WellformedReadFilter::clone(FAHandle*) const {
    return std::make_unique<WellformedReadFilter>(*this);
}

BadCigarReadFilter::BadCigarReadFilter(std::string name)
    : ReadFlagFilter(std::move(name), BAM_FBADCIGAR, {BAM_FBADCIGAR}) {}

std::unique_ptr<ReadFilter> BadCigarReadFilter::clone(FAHandle*) const {
    return std::make_unique<BadCigarReadFilter>(*this);
}

GoodCigarReadFilter::GoodCigarReadFilter(std::string name)
    : ReadFlagFilter(std::move(name), BAM_FBADCIGAR, {0}) {}

std::unique_ptr<ReadFilter> GoodCigarReadFilter::clone(FAHandle*) const {
    return std::make_unique<GoodCigarReadFilter>(*this);
}
