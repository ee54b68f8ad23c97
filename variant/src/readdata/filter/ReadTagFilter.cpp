/*
 * Selects reads by comparing the SAM text of one auxiliary field with the spec that parse stores:
 * matches does the comparison, and apply uses the sign to turn its answer into keeping or dropping
 * the read.
 */
#include "readdata/filter/ReadTagFilter.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "readdata/bam/BamAux.h"
#include "readdata/filter/ReadFilterLog.h"
#include "readdata/filter/ReadFilterParams.h"
#include "readdata/filter/ReadFilterRegistry.h"
#include "readdata/reads/Read.h"

namespace {

TemplateReadFilterBuilder<ReadTagFilter> gBuilder("ReadTagFilter", false);

// "XX:T:" is the shortest spec; anything longer carries a value.
constexpr size_t kSpecWithoutValue = 5;

}  // namespace

Read* ReadTagFilter::apply(Read* read) {
    // A spec shorter than "XX:T:" means parse never succeeded, so every read is dropped.
    if (spec.size() < kSpecWithoutValue) return nullptr;
    return matches(read) == invert ? nullptr : read;
}

bool ReadTagFilter::matches(const Read* read) const {
    const auto* loaded = dynamic_cast<const BAMRead*>(read);
    if (!loaded) return false;
    const uint8_t* field = bam_aux_find(&loaded->bam, spec.c_str());
    if (!field) return false;
    // Only as many characters as the tag text has are kept; the full length tells whether the
    // value goes on beyond them.
    std::vector<char> text(spec.size() + 1);
    // The field pointer is moved back two bytes so that the formatted text starts with the tag
    // itself.
    int n = bam_aux_format(text.data(), text.size(), field - 2);
    if (n < int(spec.size())) return false;
    // text holds spec.size() characters while n is the full text length: with spec "NM:i:1", a
    // field NM=12 leaves "NM:i:1" in text but n = 7, so this check rejects it; for the bare
    // "NM:i:" any value passes.
    if (spec.size() > kSpecWithoutValue && size_t(n) != spec.size()) return false;
    return memcmp(text.data(), spec.data(), spec.size()) == 0;
}

bool ReadTagFilter::parse(const char* params) {
    if (!params) {
        readFilterLog().log(Logger::kError, "%s: tag missing", name.c_str());
        return false;
    }
    // invert is reset first so that a later parse without a sign does not keep an earlier "-".
    invert = false;
    if (*params == '-' || *params == '+') invert = *params++ == '-';
    std::string text = params;
    // At least five characters, with ':' at indexes 2 and 4, so "NM:i:" is accepted and "NM:i" is
    // not.
    if (text.size() <= 4 || text[2] != ':' || text[4] != ':') {
        readFilterLog().log(Logger::kError, "%s: invalid tag %s", name.c_str(), params);
        return false;
    }
    spec = text;
    return true;
}

std::unique_ptr<ReadFilter> ReadTagFilter::clone(FAHandle*) const {
    return std::make_unique<ReadTagFilter>(*this);
}

void ReadTagFilter::printHelp(const char* name) {
    printKeyValueFilterHelp(name, "[-]TAG:TYPE:VALUE");
}
