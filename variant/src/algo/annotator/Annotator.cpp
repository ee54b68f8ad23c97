/*
 * Looks up the annotation names an annotator serves, and writes header lines and record values
 * only for those names. addHeaderLines runs once before the walk: it brings the header in line
 * with the table and snapshots the served sets into vectors. The per-site setters then test each
 * name against that snapshot.
 */
#include "algo/annotator/Annotator.h"

#include <cstring>

#include "readdata/vcf/VCFHeader.h"
#include "readdata/vcf/VCFRecord.h"

bool Annotator::serves(const NameSet& set, const Served& served, const char* name) {
    // Before addHeaderLines, setSize is SIZE_MAX, and after a set has grown or shrunk its size
    // differs; in either case the lookup falls back to the set itself.
    if (set.size() != served.setSize) return set.count(name) != 0;
    const size_t length = strlen(name);
    for (const std::string& s : served.names)
        if (s.size() == length && memcmp(s.data(), name, length) == 0) return true;
    return false;
}

void Annotator::addHeaderLines(VCFHeader& header) {
    for (const AnnotationDesc* d = table; d && d->id; ++d) {
        if (d->kind == kAnnotationInfo) {
            // The old definition is removed even when the ID is served, so a served ID ends with
            // this table's definition in place of any earlier one, and an unserved ID ends with
            // none.
            header.removeInfo(d->id);
            if (hasInfo(d->id)) header.addInfo(d->id, d->number, d->type, d->description);
        } else if (d->kind == kAnnotationFormat) {
            header.removeFormat(d->id);
            if (hasFormat(d->id)) header.addFormat(d->id, d->number, d->type, d->description);
        }
    }
    // The snapshot is taken after the header loop, from the sets as they stand when this call
    // ends.
    servedInfo_.names.assign(infoNames.begin(), infoNames.end());
    servedInfo_.setSize = infoNames.size();
    servedFormat_.names.assign(formatNames.begin(), formatNames.end());
    servedFormat_.setSize = formatNames.size();
}

void Annotator::setInfoInt(VCFRecord& record, const char* name, int value) const {
    if (hasInfo(name)) record.addInfoInt(name, value);
}

void Annotator::setInfoDouble(VCFRecord& record, const char* name, double value) const {
    if (hasInfo(name)) record.addInfoDouble(name, value);
}

void Annotator::setInfo(VCFRecord& record, const char* name, const char* format, ...) const {
    if (!hasInfo(name)) return;
    va_list args;
    va_start(args, format);
    record.vaddInfo(name, format, args);
    va_end(args);
}

void Annotator::setInfoFlag(VCFRecord& record, const char* name, bool on) const {
    if (hasInfo(name)) record.setInfoFlag(name, on);
}

void Annotator::setFormat(VCFRecord& record, const char* sample, const char* name,
                          int value) const {
    if (hasFormat(name)) record.addFormatInt(sample, name, value);
}

void Annotator::setFormatf(VCFRecord& record, const char* sample, const char* name,
                           const char* format, ...) const {
    if (!hasFormat(name)) return;
    va_list args;
    va_start(args, format);
    record.vaddFormat(sample, name, format, args);
    va_end(args);
}
