// Loading the amplicon table (eight-column BED rows whose thick part is the insert) and
// preparing the amplicons from the reference.
#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <set>
#include <tuple>

#include "algo/assembler/TrimPrimer.h"
#include "base/TextParse.h"
#include "readdata/fasta/FAHandle.h"
#include "readdata/filter/ReadFilterLog.h"
#include "readdata/filter/ReadFilterParams.h"
#include "readdata/io/IOHandle.h"
#include "readdata/io/ReadLine.h"

namespace {

constexpr int kTableFields = 8;
// After this many faults reading stops, so a wrong file yields a bounded list of errors.
constexpr int kMaxTableFaults = 10;

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// Cuts the line in place into at most maxFields + 1 fields (enough to tell "too many").
// A field ends at a tab or a space; further spaces after a space are skipped, nothing after
// a tab, and an empty field ends the cutting.
int splitFields(char* line, char** fields, int maxFields) {
    // Example: "a  b" cuts into two fields. "a\t\tb" yields one, since the empty field after the
    // tab stops the cutting. A count of maxFields + 1 means too many.
    int count = 0;
    char* p = line;
    while (count <= maxFields) {
        char* start = p;
        while (*p && *p != '\t' && *p != ' ') ++p;
        if (p == start) break;
        fields[count++] = start;
        if (!*p) break;
        const char separator = *p;
        *p++ = '\0';
        if (separator == ' ')
            while (*p == ' ') ++p;
    }
    return count;
}

// The whole field as an unsigned 32-bit number in C notation. An invalid value still
// yields a number for the range checks that follow: 0 when it is no number, else (too
// large or negative) the top.
bool parseTableNumber(const char* text, uint32_t& value) {
    value = 0;
    return parseUnsignedInRange(text, 0, UINT32_MAX, value) == 0;
}

}  // namespace

bool TrimPrimer::loadAmpliconTable(const std::string& path) {
    const Logger& log = readFilterLog();
    std::unique_ptr<IOHandle> in = IOHandle::openDecompressed(path, "r");
    if (!in) {
        log.log(Logger::kError, "Failed to open file %s: %s", path.c_str(),
                IOHandle::openErrorText(path, errno));
        return false;
    }
    // The seen set is seeded with amplicons already loaded, so a duplicate is caught across tables
    // too.
    std::set<std::tuple<std::string, uint32_t, uint32_t>> seen;
    for (const Amplicon& a : *amplicons_) seen.emplace(a.contig, a.pcrStart, a.pcrEnd);

    int faults = 0;
    int lineNo = 0;
    std::string line;
    char* fields[kTableFields + 1];
    // Lines are read whole, whatever their length, so line numbers stay those of the file.
    while (faults < kMaxTableFaults && readLine(*in, line)) {
        ++lineNo;
        // Leading and trailing blanks are skipped, and the trailing ones are cut off so the last
        // field ends clean.
        size_t first = 0, last = line.size();
        while (first < last && isBlank(line[first])) ++first;
        while (last > first && isBlank(line[last - 1])) --last;
        line.resize(last);
        char* text = line.data() + first;
        // Empty, comment, browser and track lines are skipped.
        if (!*text || *text == '#' || startsWith(text, "browser") || startsWith(text, "track"))
            continue;
        // Exactly eight fields are required; splitFields returns nine when there are more.
        if (splitFields(text, fields, kTableFields) != kTableFields) {
            log.log(Logger::kError, "Failed to parse line %d of %s", lineNo, path.c_str());
            ++faults;
            continue;
        }

        Amplicon a;
        int lineFaults = 0;
        // Each failed check logs and counts. Later checks on the line are skipped only once the
        // fault budget is used up.
        auto fault = [&]() {
            ++lineFaults;
            return ++faults >= kMaxTableFaults;
        };
        bool stop = false;
        if (!parseTableNumber(fields[1], a.pcrStart)) {
            log.log(Logger::kError, "Invalid PCR start value %s at line %d of %s", fields[1],
                    lineNo, path.c_str());
            stop = fault();
        }
        if (!stop && !parseTableNumber(fields[2], a.pcrEnd)) {
            log.log(Logger::kError, "Invalid PCR end value %s at line %d of %s", fields[2], lineNo,
                    path.c_str());
            stop = fault();
        }
        if (!stop && a.pcrStart > a.pcrEnd) {
            log.log(Logger::kError, "PCR start > PCR end at line %d of %s", lineNo, path.c_str());
            stop = fault();
        }
        if (!stop && !parseTableNumber(fields[6], a.insertStart)) {
            log.log(Logger::kError, "Invalid insert start value %s at line %d of %s", fields[6],
                    lineNo, path.c_str());
            stop = fault();
        }
        if (!stop && !parseTableNumber(fields[7], a.insertEnd)) {
            log.log(Logger::kError, "Invalid insert end value %s at line %d of %s", fields[7],
                    lineNo, path.c_str());
            stop = fault();
        }
        if (!stop && a.insertEnd < a.insertStart) {
            log.log(Logger::kError, "insert end < insert start at line %d of %s", lineNo,
                    path.c_str());
            stop = fault();
        }
        if (!stop && a.insertStart < a.pcrStart) {
            log.log(Logger::kError, "insert start < PCR start at line %d of %s", lineNo,
                    path.c_str());
            stop = fault();
        }
        if (!stop && a.pcrEnd < a.insertEnd) {
            log.log(Logger::kError, "PCR end < insert end at line %d of %s", lineNo, path.c_str());
            stop = fault();
        }
        // After the first fault anywhere, later lines are still checked and logged but no longer
        // stored.
        if (lineFaults > 0 || faults > 0) continue;

        a.contig = fields[0];
        a.name = fields[3];
        a.score = fields[4];
        a.strand = fields[5];
        // The index is the amplicon's position in the list.
        a.index = int32_t(amplicons_->size());
        // A duplicate contig with the same PCR start and end is a fault, though the row is still
        // stored.
        if (!seen.emplace(a.contig, a.pcrStart, a.pcrEnd).second) {
            log.log(Logger::kError, "Duplictated amplicon at line %d of %s", lineNo, path.c_str());
            // Here no earlier fault exists, so this makes the count 1.
            faults = 1;
        }
        amplicons_->push_back(std::move(a));
    }
    if (in->errorCode() != 0) {
        log.log(Logger::kError, "Failed to read file at line %d: %s (%s)", lineNo, in->errorText(),
                path.c_str());
        ++faults;
    }
    in->close();
    // On any fault no index is built, and index_ keeps its previous value.
    if (faults > 0) return false;

    // The index holds pointers into the list, so it is built only after the last push_back can no
    // longer move the elements.
    auto index = std::make_shared<AmpliconIndex>();
    for (const Amplicon& a : *amplicons_) {
        AmpliconPositions& positions = (*index)[a.contig];
        positions.emplace(a.pcrStart, &a);
        positions.emplace(a.pcrEnd, &a);
    }
    index_ = std::move(index);
    return true;
}

bool TrimPrimer::init(FAHandle* reference) {
    const char* name = name_.c_str();
    if (!reference) {
        readFilterLog().log(Logger::kError, "%s: requires reference", name);
        return false;
    }
    if (!loadAmpliconTable(options_.ampliconTable)) {
        readFilterLog().log(Logger::kError, "%s: failed to load amplicon_table %s", name,
                            options_.ampliconTable.c_str());
        return false;
    }
    auto contigs = std::make_shared<ReferenceContigs>();
    reference->getContigs(contigs->contigs, contigs->indexOf);
    contigs_ = contigs;
    for (const Amplicon& a : *amplicons_) {
        // Every amplicon's contig must be in the reference, or init fails.
        if (!contigs->indexOf.count(a.contig)) {
            readFilterLog().log(Logger::kError,
                                "%s: contig %s in the amplicon table don't match the reference",
                                name, a.contig.c_str());
            return false;
        }
    }
    if (options_.calcStat) {
        // calcStat sets up one zeroed record per amplicon.
        stats_->reset(amplicons_->size());
        statsReady_ = true;
    }
    for (Amplicon& a : *amplicons_) {
        // Only the part on the contig is held: a row running past the contig's end must not
        // make us hold (or allocate) bases that do not exist.
        const uint32_t contigLength =
            contigs->contigs[size_t(contigs->indexOf.at(a.contig))].length;
        // Example: on a contig of length 1000, the row [990, 1010) holds the 10 bases [990, 1000).
        // A start past the contig's end holds none.
        const uint32_t end = std::min(a.pcrEnd, std::max(contigLength, a.pcrStart));
        a.reference.assign(end - a.pcrStart, '\0');
        int32_t got = a.reference.empty()
                          ? 0
                          : reference->fetch(a.contig.c_str(), a.pcrStart, end, a.reference.data());
        // A short fetch or a row past the contig's end is logged, yet init still succeeds. A
        // failed fetch leaves the reference all zero bytes.
        if (got < int64_t(a.reference.size()) || end < a.pcrEnd) {
            readFilterLog().log(Logger::kError, "%s: failed to fetch reference %s:%" PRIu64 "-%u",
                                name, a.contig.c_str(), uint64_t(a.pcrStart) + 1, a.pcrEnd);
            if (got < 0) std::fill(a.reference.begin(), a.reference.end(), '\0');
        }
    }
    return true;
}
