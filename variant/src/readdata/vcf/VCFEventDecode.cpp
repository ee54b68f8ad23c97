/*
 * Fills a VCFRecord from a VCFEvent's cut columns. CHROM, POS and end come straight from the
 * event, REF and ALT become spans into its text, and QUAL and FILTER are parsed. INFO pairs and
 * each header sample's FORMAT pairs are read with EventFieldIterator and split at commas. A "." in
 * ID, ALT, QUAL or FILTER leaves that field unset.
 */
#include "readdata/vcf/VCFEventDecode.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "base/TextUtil.h"
#include "readdata/vcf/VCFHeader.h"
#include "readdata/vcf/VCFRecord.h"

namespace {

// A known symbolic allele becomes its code; any other text, bracketed or not, stays as it is.
AlleleSpan alleleSpan(const char* text, int32_t length) {
    if (length >= 3 && text[0] == '<' && text[length - 1] == '>')
        return symbolicAlleleSpan(text, length);
    return {text, length};
}

// A column the line lacks reads as empty.
const char* columnText(const VCFEvent& event, int index) {
    return event.hasColumn(index) ? event.column(index) : "";
}

void appendPieces(std::vector<std::string>& values, std::string_view text) {
    for (std::string& piece : splitAtChar(text, ',')) values.push_back(std::move(piece));
}

}  // namespace

VCFRecord& decodeVcfEvent(const VCFEvent& event, const VCFHeader& header, VCFRecord& record) {
    record.clear();
    record.CHROM = event.line;
    record.POS = event.pos;
    record.end = event.end;

    const char* id = columnText(event, VCFEvent::kId);
    if (strcmp(id, ".") != 0) record.ID = id;

    const char* ref = columnText(event, VCFEvent::kRef);
    // Consecutive offsets differ by the column's length plus its NUL: REF "ACG" at 10 with ALT at
    // 14 gives 3. A missing or empty REF falls back to strlen, which then sees "" or the empty
    // column.
    uint32_t refSpan = event.offsets[VCFEvent::kAlt] - event.offsets[VCFEvent::kRef];
    int32_t refLength = refSpan <= 1 || !event.hasColumn(VCFEvent::kRef) ? int32_t(strlen(ref))
                                                                         : int32_t(refSpan - 1);
    record.REF = alleleSpan(ref, refLength);

    // An empty piece (two commas in a row) is an empty allele.
    const char* alt = columnText(event, VCFEvent::kAlt);
    if (event.hasColumn(VCFEvent::kAlt) && strcmp(alt, ".") != 0) {
        for (const char* p = alt;;) {
            const char* comma = strchr(p, ',');
            int32_t length = int32_t(comma ? comma - p : strlen(p));
            record.ALT.push_back(alleleSpan(p, length));
            if (!comma) break;
            p = comma + 1;
        }
    }

    const char* qual = columnText(event, VCFEvent::kQual);
    if (event.hasColumn(VCFEvent::kQual) && strcmp(qual, ".") != 0)
        record.QUAL = strtod(qual, nullptr);

    const char* filter = columnText(event, VCFEvent::kFilter);
    if (event.hasColumn(VCFEvent::kFilter) && strcmp(filter, ".") != 0) {
        for (std::string& name : splitAtChar(filter, ';')) record.FILTER.insert(std::move(name));
    }

    EventFieldIterator it;
    std::string key;
    for (it.init(&event, -1); it.index >= 0; it.next()) {
        key.assign(it.key, size_t(it.keyLength));
        if (key == ".") continue;
        if (it.value) {
            // A key repeated in the line appends to the same value list.
            appendPieces(record.INFO[key], std::string_view(it.value, size_t(it.valueLength)));
        } else {
            record.setInfoFlag(key.c_str(), true);
        }
    }

    const std::vector<std::string>& samples = header.samples();
    // When the line lacks a sample's column, init sets index to -1, so that sample gets no FORMAT
    // entry.
    for (size_t i = 0; i < samples.size(); ++i) {
        for (it.init(&event, int(i)); it.index >= 0; it.next()) {
            std::string_view value(it.value, size_t(it.valueLength));
            key.assign(it.key, size_t(it.keyLength));
            // "." means missing for every key except GT, whose "." is kept as a value.
            if (value == "." && key != "GT") continue;
            appendPieces(record.FORMAT[samples[i]][key], value);
        }
    }
    return record;
}
