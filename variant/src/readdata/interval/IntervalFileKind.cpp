/*
 * Decides an interval file's format from its name, then its leading header lines, then the field
 * counts of its data lines, returning one of the IntervalList kinds. decideIntervalFileKind
 * consumes lines from the reader's current position and reuses its fields buffer, so the caller
 * must rewind before parsing.
 */
#include "readdata/interval/IntervalFileKind.h"

#include <cstring>
#include <vector>

#include "base/TextFields.h"
#include "base/TextParse.h"
#include "readdata/interval/IntervalFileReader.h"

namespace {

struct Extension {
    const char* suffix;
    uint32_t kind;
};

// ".list" and ".intervals" hold interval strings or, with "@" header lines, a Picard list.
constexpr Extension kExtensions[] = {
    {".bed", IntervalList::kBedFile},
    {".bed.gz", IntervalList::kBedFile},
    {".interval_list", IntervalList::kPicardFile},
    {".vcf", IntervalList::kVcfFile},
    {".vcf.gz", IntervalList::kVcfFile},
    {".list", IntervalList::kIntervalStringFile},
    {".intervals", IntervalList::kIntervalStringFile},
};

uint32_t kindByName(std::string_view path) {
    size_t slash = path.rfind('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    for (const Extension& e : kExtensions) {
        // The name must be longer than the suffix, so a file named just ".bed" gets no kind; only
        // the part after the last '/' is matched.
        if (name.size() > strlen(e.suffix) && endsWith(name, e.suffix)) return e.kind;
    }
    return 0;
}

}  // namespace

bool hasIntervalFileExtension(std::string_view path) { return kindByName(path) != 0; }

uint32_t decideIntervalFileKind(IntervalFileReader& in) {
    const uint32_t byName = kindByName(in.path());
    std::vector<std::string_view>& fields = in.fields;
    bool headerAt = false;
    uint32_t byHeader = 0;
    bool data = false;
    // Stops at the first deciding header line or the first line with fields; other "@" lines only
    // set headerAt.
    while (!byHeader && !data && in.next()) {
        const std::string& line = in.line();
        if (startsWith(line, "@HD\t")) {
            byHeader = IntervalList::kPicardFile;
        } else if (startsWith(line, "##fileformat=VCF")) {
            byHeader = IntervalList::kVcfFile;
        } else if (startsWith(line, "@")) {
            headerAt = true;
        } else if (startsWith(line, "#")) {
            continue;
        } else if (startsWith(line, "browser") || startsWith(line, "track")) {
            byHeader = IntervalList::kBedFile;
        } else {
            splitWhitespaceFields(line, fields);
            data = !fields.empty();
        }
    }
    if (!byHeader && !data) return 0;
    // Precedence: an "@" line turns ".list" or ".intervals" into a Picard list, any other known
    // extension beats content, then a header line decides.
    if (byName == IntervalList::kIntervalStringFile && headerAt) return IntervalList::kPicardFile;
    if (byName && byName != IntervalList::kIntervalStringFile) return byName;
    if (byHeader) return byHeader;
    // Data lines alone: one of three fields or more anywhere makes the file BED.
    for (;;) {
        // The scan resumes with the first data line's fields already split; e.g. "chr1" then "chr2
        // 10 20" make BED, while only one- or two-field lines make interval strings.
        if (fields.size() > 2) return IntervalList::kBedFile;
        if (!in.next()) return IntervalList::kIntervalStringFile;
        // On a "#" line the previous fields stay, and they held at most two, so the answer is
        // unchanged.
        if (!startsWith(in.line(), "#")) splitWhitespaceFields(in.line(), fields);
    }
}
