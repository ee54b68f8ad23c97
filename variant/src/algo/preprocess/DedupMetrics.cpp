/*
 * Formats duplicate-marking metrics and merges partial counter files back together.
 * writeDedupMetrics renders the whole text in memory, then writes it through a staged path that is
 * published only after a full write and close. In sharded mode the text is the partial form:
 * #LIBRARY lines plus non-zero "index counter value" lines. Otherwise it is a tab-separated table
 * with an estimated library size. mergeDedupMetrics reads the partial form back, sums counters per
 * library index across files and checks that library names agree by position. formatDedupReport
 * renders the per-library counters and optional optical-duplicate histograms as a string.
 */
#include "algo/preprocess/DedupMetrics.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "algo/AlgoContext.h"
#include "algo/preprocess/LibrarySize.h"
#include "base/Exception.h"
#include "base/TextFields.h"
#include "base/TextParse.h"
#include "readdata/io/MemoryIOHandle.h"
#include "readdata/io/ReadLine.h"
#include "readdata/io/StagedOutput.h"

namespace {

using C = DedupCounters;

// Longest words a partial file may hold.
constexpr size_t kMaxCounterName = 255;
constexpr size_t kMaxLibraryName = 4095;

// Copies the handle's whole buffer into a string; the report and the metrics file are both built
// in memory first.
std::string textOf(const MallocIOHandle& text) {
    return std::string(text.bytes().begin(), text.bytes().end());
}

// Writes the partial form mergeDedupMetrics reads back: one "#LIBRARY name" line per library in
// index order, then "index counter value" lines. Zero counters are left out, and the merge only
// adds, so an absent counter counts as zero.
void partialMetrics(const std::vector<DedupCounters>& counters,
                    const std::vector<std::string>& libraries, IOHandle& out) {
    for (const std::string& library : libraries) out.printf("#LIBRARY %s\n", library.c_str());
    for (size_t i = 0; i < counters.size(); ++i)
        for (int k = 0; k < C::kCount; ++k)
            if (counters[i][k] != 0)
                out.printf("%zu %s %zu\n", i, C::name(k), size_t(counters[i][k]));
}

void finalMetrics(const std::vector<DedupCounters>& counters,
                  const std::vector<std::string>& libraries, IOHandle& out) {
    // QC-failed reads summed over all libraries decide whether the QCFAIL_READS column appears;
    // the header and every row then use the same column set.
    int64_t qcfail = 0;
    for (const DedupCounters& c : counters) qcfail += c[C::kQcfail];
    out.printf("%s", qcfail != 0
                          ? "LIBRARY\tUNPAIRED_READS_EXAMINED\tREAD_PAIRS_EXAMINED\tQCFAIL_READS\t"
                            "SECONDARY_OR_SUPPLEMENTARY_RDS\tUNMAPPED_READS\tUNPAIRED_READ_"
                            "DUPLICATES\tREAD_PAIR_DUPLICATES\tREAD_PAIR_OPTICAL_DUPLICATES\t"
                            "PERCENT_DUPLICATION\tESTIMATED_LIBRARY_SIZE\n"
                          : "LIBRARY\tUNPAIRED_READS_EXAMINED\tREAD_PAIRS_EXAMINED\t"
                            "SECONDARY_OR_SUPPLEMENTARY_RDS\tUNMAPPED_READS\tUNPAIRED_READ_"
                            "DUPLICATES\tREAD_PAIR_DUPLICATES\tREAD_PAIR_OPTICAL_DUPLICATES\t"
                            "PERCENT_DUPLICATION\tESTIMATED_LIBRARY_SIZE\n");
    for (size_t i = 0; i < counters.size(); ++i) {
        const DedupCounters& c = counters[i];
        // A library past the end of the name list, or with an empty name, gets the placeholder
        // name.
        const std::string name =
            i < libraries.size() && !libraries[i].empty() ? libraries[i] : "Unknown Library";
        // Paired and duplicate-paired counts are halved into pair counts, e.g. kPaired 200 gives
        // 100 pairs; the optical count is used unhalved.
        const long pairs = long(c[C::kPaired] / 2);
        const long pairDuplicates = long(c[C::kDupedPaired] / 2);
        const long optical = long(c[C::kOpticalDup]);
        const int64_t examined = c[C::kPaired] + c[C::kUnpaired];
        // This is the fraction of all examined reads marked duplicate, or 0 when none were
        // examined. For example, 42 duplicates over 200 paired plus 10 unpaired reads gives 0.2.
        const double fraction = examined != 0 ? double(c[C::kDuped]) / double(examined) : 0;
        // Example: 100 pairs with 20 pair duplicates and 5 optical gives estimateLibrarySize(95,
        // 80).
        const long long size = estimateLibrarySize(pairs - optical, pairs - pairDuplicates);
        if (qcfail != 0)
            out.printf("%s\t%ld\t%ld\t%ld\t%ld\t%ld\t%ld\t%ld\t%ld\t%f\t%lld\n", name.c_str(),
                    long(c[C::kUnpaired]), pairs, long(c[C::kQcfail]),
                    long(c[C::kSecondarySupplementary]), long(c[C::kUnmapped]),
                    long(c[C::kDupedUnpaired]), pairDuplicates, optical, fraction, size);
        else
            out.printf("%s\t%ld\t%ld\t%ld\t%ld\t%ld\t%ld\t%ld\t%f\t%lld\n", name.c_str(),
                    long(c[C::kUnpaired]), pairs, long(c[C::kSecondarySupplementary]),
                    long(c[C::kUnmapped]), long(c[C::kDupedUnpaired]), pairDuplicates, optical,
                    fraction, size);
        // The histogram is written only for a single-library run whose estimate is at least 1. For
        // each x from 1 to 100, the row value is size × (1 − e^(−x·pairs/size)) divided by the
        // unique pair count.
        if (size >= 1 && counters.size() == 1) {
            const double unique = double(pairs - pairDuplicates);
            out.printf("\n#HISTOGRAM\nBIN\tVALUE\n");
            for (int x = 1; x <= 100; ++x)
                out.printf("%.1f\t%f\n", double(x),
                        double(size) * (1 - std::exp(-x * double(pairs) / double(size))) / unique);
        }
    }
}

// Single thrower for malformed partial lines, naming the file and line; never returns.
[[noreturn]] void badPartialLine(const std::string& path, size_t lineNumber, const char* what) {
    throw InvalidArgument("Dedup: cannot merge file " + path + ", line " +
                          std::to_string(lineNumber) + ": " + what);
}

}  // namespace

std::string formatDedupReport(const std::vector<DedupCounters>& counters,
                              const std::vector<std::string>& libraries,
                              const std::vector<LocusStat>* histograms, bool opticalHistogram) {
    MallocIOHandle out;
    for (size_t i = 0; i < counters.size(); ++i) {
        // One block per counter slot; a slot past the name list prints an empty name.
        out.printf("library %s:\n", i < libraries.size() ? libraries[i].c_str() : "");
        for (int k = 0; k < C::kCount; ++k)
            if (counters[i][k] != 0) out.printf("%s %ld\n", C::name(k), long(counters[i][k]));
        // Histogram lines need both a histogram vector and an entry at this index.
        if (!histograms || i >= histograms->size()) continue;
        const LocusStat& stat = (*histograms)[i];
        // maxdup is the histogram's bin count, and the total comes from the optical-duplicate
        // counter, not from the histogram.
        out.printf("optical dup clusters %lld, maxdup %ld, total optical dup pairs %ld\n",
                (long long)stat.totalCount(), long(stat.bins().size()),
                long(counters[i][C::kOpticalDup]));
        if (!opticalHistogram) continue;
        out.printf("optical duplicates histogram:\n");
        for (size_t b = 0; b < stat.bins().size(); ++b)
            out.printf("%f %d\n", stat.binValue(b), int(stat.bins()[b]));
    }
    return textOf(out);
}

void writeDedupMetrics(const std::vector<DedupCounters>& counters,
                       const std::vector<std::string>& libraries, const std::string& path,
                       int mode, const std::string& commandLine) {
    // All text is formatted before any file is touched, so formatting never runs against an open
    // output.
    MallocIOHandle content;
    content.printf("#HalvorixCommandLine: %s\n", commandLine.c_str());
    if (mode == MODE_SHARDED)
        partialMetrics(counters, libraries, content);
    else
        finalMetrics(counters, libraries, content);
    const std::string text = textOf(content);
    // Written under a temporary name and moved into place once closed: a failed write
    // leaves no file that looks complete.
    StagedOutput staged;
    // A throwing stage() and a failing fopen end in the same error carrying the reason; snprintf
    // truncates the message to 255 characters.
    std::string reason;
    FILE* out = nullptr;
    try {
        staged.stage(path);
        out = fopen(staged.path().c_str(), "w");
        if (!out) reason = strerror(errno);
    } catch (const RuntimeError& e) {
        reason = e.what();
    }
    if (!out) {
        char message[256];
        snprintf(message, sizeof message, "Failed to open file %s for write, %s\n", path.c_str(),
                 reason.c_str());
        throw RuntimeError(message);
    }
    // errno is read right after a short write, before fclose can change it. A close error is kept
    // only when the write had none, and EIO is reported when a short write left errno at zero.
    const bool written = fwrite(text.data(), 1, text.size(), out) == text.size();
    int err = written ? 0 : errno;
    if (fclose(out) != 0 && err == 0) err = errno;
    if (!written || err != 0)
        throw RuntimeError(formatMessage("%s: Failed to close file %s: %s\n", "Dedup",
                                         path.c_str(), strerror(err != 0 ? err : EIO)));
    staged.publish();
}

void mergeDedupMetrics(const std::vector<std::string>& paths, std::vector<DedupCounters>& counters,
                       std::vector<std::string>& libraries) {
    // Line and field buffers are reused across every file and line.
    std::string line;
    std::vector<std::string_view> fields;
    for (const std::string& path : paths) {
        std::unique_ptr<IOHandle> in = IOHandle::open(path, "r");
        if (!in) {
            const int err = errno;
            throw InvalidArgument("Dedup: cannot open file " + path + ", " +
                                  IOHandle::openErrorText(path, err));
        }
        // Names declared by this file, by index. They are merged into libraries only after the
        // whole file reads, so every check inside a file compares against earlier files only.
        std::vector<std::string> fileLibraries;
        size_t lineNumber = 0;
        while (readLine(*in, line)) {
            ++lineNumber;
            // The trailing newline is dropped so the last field parses as an integer.
            if (!line.empty() && line.back() == '\n') line.pop_back();
            if (startsWith(line, "#LIBRARY")) {
                // The 8 characters of "#LIBRARY" are skipped. Only the first whitespace-separated
                // word after them becomes the name, and a line with no word declares an empty
                // name.
                splitWhitespaceFields(std::string_view(line).substr(8), fields);
                const std::string_view word = fields.empty() ? std::string_view() : fields[0];
                if (word.size() > kMaxLibraryName)
                    badPartialLine(path, lineNumber, "library name too long");
                // Library indexes must mean the same libraries in every file.
                const size_t index = fileLibraries.size();
                // Example: if earlier files named A and B, this file's second #LIBRARY line must
                // say B, while a third line is free to name a new library.
                if (index < libraries.size() && word != libraries[index])
                    badPartialLine(path, lineNumber,
                                   ("library " + std::to_string(index) + " is \"" +
                                    std::string(word) + "\" here, \"" + libraries[index] +
                                    "\" before")
                                       .c_str());
                fileLibraries.emplace_back(word);
                continue;
            }
            // Other comment lines, such as the command-line header, are skipped.
            if (startsWith(line, "#")) continue;
            splitWhitespaceFields(line, fields);
            int32_t library = 0;
            int64_t value = 0;
            // A data line must be exactly "index counter value" with integer index and value. The
            // index must be declared by a #LIBRARY line above it in the same file.
            if (fields.size() != 3 || parseInteger(fields[0], library) != 0 ||
                parseInteger(fields[2], value) != 0)
                throw InvalidArgument("Dedup: cannot read file " + path + ", line " +
                                      std::to_string(lineNumber));
            if (library < 0) badPartialLine(path, lineNumber, "negative library index");
            if (size_t(library) >= fileLibraries.size())
                badPartialLine(path, lineNumber, "library index without a #LIBRARY line");
            if (fields[1].size() > kMaxCounterName)
                badPartialLine(path, lineNumber, "counter name too long");
            const int counter = DedupCounters::indexOf(std::string(fields[1]).c_str());
            if (counter < 0)
                throw InvalidArgument("Dedup: cannot merge file " + path + ", line " +
                                      std::to_string(lineNumber) + ": unknown counter " +
                                      std::string(fields[1]));
            // Counters grow to cover the highest index seen; values are added, so each counter
            // sums across all files.
            if (counters.size() <= size_t(library)) counters.resize(size_t(library) + 1);
            counters[size_t(library)][counter] += value;
        }
        // Checked after the loop so a read error is not taken for a clean end of file.
        if (in->errorCode() != 0)
            throw InvalidArgument("Dedup: cannot read file " + path + ", " + in->errorText());
        // Only names past the current list are appended: earlier A, B plus this file's A, B, C
        // adds C.
        for (size_t i = libraries.size(); i < fileLibraries.size(); ++i)
            libraries.push_back(fileLibraries[i]);
    }
}
