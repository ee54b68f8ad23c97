// The text recalibration table: the run's arguments, the quality quantization map and the
// counts per read group, per reported quality and per covariate value.
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "algo/qcal/AlignQualBase.h"
#include "algo/qcal/QualityQuantizer.h"
#include "base/Exception.h"
#include "base/Logger.h"
#include "readdata/io/StagedOutput.h"

namespace {

constexpr const char* kTableTag = "#:HALVORIX_QCAL_TABLE";

// Empty argument strings are written as the literal word null rather than as an empty value.
const char* nullIfEmpty(const std::string& s) { return s.empty() ? "null" : s.c_str(); }
const char* boolText(bool b) { return b ? "true" : "false"; }

// Offset of a quality slot's reported quality: I and D slots hold Phred+33 characters.
int slotOffset(int event) { return event == kEventMismatch ? 0 : kIndelQualityOffset; }

// Borrows the FILE and never closes it; writeTable owns the stream, and the tables reference is
// used only to expand read-group keys into names in row().
class TableFile {
public:
    TableFile(FILE* file, const AlignQualBase& tables) : file_(file), tables_(tables) {}

    void text(const char* s) { fputs(s, file_); }
    void format(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
        va_list ap;
        va_start(ap, fmt);
        vfprintf(file_, fmt, ap);
        va_end(ap);
    }
    // Header layout is tag:columns:rows, then tag:name:description, then the column names, so each
    // table's row count must be known before any row is written.
    void section(int columns, long rows, const char* name, const char* description, const char* columnNames) {
        std::fprintf(file_, "%s:%d:%ld\n%s:%s:%s\n%s\n", kTableTag, columns, rows, kTableTag, name, description,
                     columnNames);
    }
    // Writes a formatted row (from its first TAB on) once for every read-group name of key.
    void row(int key, const char* rest) {
        // When the key has no entry in keyReadGroups, the key string itself is the name and one
        // line is written; otherwise the same line is repeated once per mapped name, e.g. three
        // names give three lines differing only in the first column.
        const std::string& keyName = tables_.readGroupKeys[key].key;
        auto names = tables_.keyReadGroups.find(keyName);
        if (names == tables_.keyReadGroups.end()) {
            std::fprintf(file_, "%s%s", keyName.c_str(), rest);
            return;
        }
        for (const std::string& name : names->second) std::fprintf(file_, "%s%s", name.c_str(), rest);
    }

private:
    FILE* file_;
    const AlignQualBase& tables_;
};

// Must agree with row(): 1 line for an unmapped key, otherwise one per name; the section headers'
// row counts are sums of this value.
long namesOf(const AlignQualBase& tables, int key) {
    auto names = tables.keyReadGroups.find(tables.readGroupKeys[key].key);
    return names == tables.keyReadGroups.end() ? 1 : static_cast<long>(names->second.size());
}

void reportMaxError(const AlignQualBase& tables) {
    if (!getenv("QualCal_print_max_error")) return;
    double maxError = 0;
    for (const QCalCellArray& cells : tables.cellArrays)
        for (const QCalDataUnit& cell : cells)
            if (cell.errorCount() > maxError) maxError = cell.errorCount();
    const uint64_t m = static_cast<uint64_t>(maxError);
    // The zero case is guarded because __builtin_clzll(0) is undefined; e.g. m = 1000 gives clzll
    // 54 and a bit width of 10.
    const int bits = m == 0 ? 0 : 64 - __builtin_clzll(m);
    static const Logger log("QualCal");
    log.log(Logger::kInfo, "maxError = %lu, %d bits", static_cast<unsigned long>(m), bits);
}

void writeArguments(TableFile& out, const QCalArguments& a) {
    // The header declares 2 columns and 17 rows, which matches the 17 argument lines below, so
    // adding or removing an argument line means changing that count too.
    out.format("%s:2:17;\n%s:Arguments:Recalibration argument collection values used in this run\n"
               "Argument\tValue\n",
               kTableTag, kTableTag);
    out.format("binary_tag_name\t%s\n", nullIfEmpty(a.binary_tag_name));
    out.text("covariate\tReadGroupCovariate,QualityScoreCovariate,ContextCovariate,CycleCovariate\n");
    out.format("default_platform\t%s\n", nullIfEmpty(a.default_platform));
    out.format("deletions_default_quality\t%d\n", a.deletions_default_quality);
    out.format("force_platform\t%s\n", nullIfEmpty(a.force_platform));
    out.format("indels_context_size\t%d\n", a.indels_context_size);
    out.format("insertions_default_quality\t%d\n", a.insertions_default_quality);
    out.format("low_quality_tail\t%d\n", a.low_quality_tail);
    out.format("maximum_cycle_value\t%d\n", a.maximum_cycle_value);
    out.format("mismatches_context_size\t%d\n", a.mismatches_context_size);
    out.format("mismatches_default_quality\t%d\n", a.mismatches_default_quality);
    out.format("no_standard_covs\t%s\n", boolText(a.no_standard_covs));
    out.format("quantizing_levels\t%d\n", a.quantizing_levels);
    out.text("recalibration_report\tnull\n");
    out.format("run_without_dbsnp\t%s\n", boolText(a.run_without_dbsnp));
    out.text("solid_nocall_strategy\tTHROW_EXCEPTION\n");
    out.text("solid_recal_mode\tSET_Q_ZERO\n\n");
}

// Visits every quality-indexed cell with observations of one kind, in file order:
// key index, event type, quality slot, covariate value.
enum class CellKind { kQuality, kContext, kCycle };

template <typename Visit>
void forEachCell(AlignQualBase& t, CellKind kind, Visit visit) {
    // Layout of each event block, starting at eventOffset(e): an event-total cell, then
    // qualityCount quality cells, then qualityCount context rows of contexts+1 cells, then
    // qualityCount cycle rows of Y cells. The last cell of each context and cycle row is never
    // visited. With a context size of 2 there are 16 contexts and the row stride is 17. Counting
    // and writing passes call this with the same kind, so the header counts match the rows
    // written.
    const int Y = t.cycleSlotCount();
    for (size_t key = 0; key < t.cellArrays.size(); ++key) {
        QCalCellArray& cells = t.cellArrays[key];
        if (cells.empty()) continue;
        for (int e = 0; e < kEventTypes; ++e) {
            QCalDataUnit* block = cells.data() + t.eventOffset(e);
            const int contexts = 1 << (2 * t.contextSizeOf(e));
            QCalDataUnit* contextCells = block + 1 + t.qualityCount;
            QCalDataUnit* cycleCells = contextCells + t.contextCellsOf(e);
            for (int s = 0; s < t.qualityCount; ++s) {
                if (kind == CellKind::kQuality) {
                    if (block[1 + s].observations != 0) visit(static_cast<int>(key), e, s, 0, block[1 + s]);
                } else if (kind == CellKind::kContext) {
                    QCalDataUnit* row = contextCells + s * (contexts + 1);
                    for (int u = 0; u < contexts; ++u)
                        if (row[u].observations != 0) visit(static_cast<int>(key), e, s, u, row[u]);
                } else {
                    QCalDataUnit* row = cycleCells + s * Y;
                    for (int c = 0; c < Y - 1; ++c)
                        if (row[c].observations != 0) visit(static_cast<int>(key), e, s, c + t.minCycle, row[c]);
                }
            }
        }
    }
}

}  // namespace

void AlignQualBase::writeTable(const std::string& path, bool partial) {
    // An empty path writes nothing, and partial tables take a separate writer.
    if (path.empty()) return;
    reportMaxError(*this);
    if (partial) {
        writePartialTable(path);
        return;
    }

    // A missing or unwritable directory is the user's error, reported before staging.
    if (access(directoryOf(path).c_str(), W_OK) != 0) {
        throw InvalidArgument(formatMessage("Failed to open file %s: %s\n", path.c_str(), strerror(errno)));
    }
    // Rows go to staged.path(); publish() is reached only after every write and the close succeed,
    // so any throw before it skips publishing.
    StagedOutput staged;
    staged.stage(path);
    // If an exception leaves this function before the explicit close below, the deleter still
    // closes the stream.
    std::unique_ptr<FILE, int (*)(FILE*)> owned(fopen(staged.path().c_str(), "w"), fclose);
    if (!owned) throw InvalidArgument(formatMessage("Failed to open file %s: %s\n", path.c_str(), strerror(errno)));
    TableFile out(owned.get(), *this);

    out.text("#:HALVORIX_QCAL_TABLE.V1:5\n");
    writeArguments(out, args);

    // Mean reported quality per key and event, and the histogram of empirical qualities.
    const int maxQuality = args.maxQualityScore;
    // One bin per quality 0..maxQuality, indexed by the rounded empirical quality and weighted by
    // observation count.
    std::vector<int64_t> histogram(maxQuality + 1, 0);
    // NaN marks a key/event with no observed quality cells; the value sits at index
    // kEventTypes*key + e.
    std::vector<double> estimatedReported(kEventTypes * cellArrays.size(), NAN);
    for (size_t key = 0; key < cellArrays.size(); ++key) {
        if (cellArrays[key].empty()) continue;
        for (int e = 0; e < kEventTypes; ++e) {
            QCalDataUnit* quality = cellArrays[key].data() + eventOffset(e) + 1;
            const int offset = slotOffset(e);
            double errorSum = 0;
            int64_t observations = 0;
            for (int s = 0; s < qualityCount; ++s) {
                const int64_t n = quality[s].observations;
                if (n <= 0) continue;
                const double x = quality[s].empiricalQuality(maxQuality, s - offset);
                histogram[static_cast<size_t>(std::lround(x))] += n;
                // Adds expected errors from the reported quality. For example, 100 observations at
                // Q20 plus 100 at Q30 give errorSum 1.1, a mean error of 0.0055, and an estimated
                // reported quality of about 22.60.
                errorSum += n * std::pow(10.0, -(s - offset) / 10.0);
                observations += n;
            }
            // Without quality cells there is no mean to report: the event gets no row.
            if (observations > 0) estimatedReported[kEventTypes * key + e] = -10.0 * std::log10(errorSum / observations);
        }
    }

    // The loop below reads quantized[q] for every q up to maxQuality, so the returned map must
    // have maxQuality+1 entries.
    const std::vector<int> quantized =
        quantizeQualities(histogram, args.quantizing_levels, minBaseQuality, maxQuality);
    out.section(3, maxQuality + 1, "Quantized", "Quality quantization map", "QualityScore\tCount\tQuantizedScore");
    for (int q = 0; q <= maxQuality; ++q)
        out.format("%d\t%lld\t%d\n", q, static_cast<long long>(histogram[q]), quantized[q]);
    out.text("\n");

    char row[256];
    long rows = 0;
    // The counting pass and the writing pass share this predicate so that RecalTable0's declared
    // row count equals the lines written. Index eventOffset(e) is the event-total cell.
    auto hasReadGroupRow = [&](size_t key, int e) {
        return cellArrays[key][eventOffset(e)].observations != 0 && !std::isnan(estimatedReported[kEventTypes * key + e]);
    };
    for (size_t key = 0; key < cellArrays.size(); ++key)
        for (int e = 0; e < kEventTypes && !cellArrays[key].empty(); ++e)
            if (hasReadGroupRow(key, e)) rows += namesOf(*this, static_cast<int>(key));
    out.section(6, rows, "RecalTable0", "",
                "ReadGroup\tEventType\tEmpiricalQuality\tEstimatedQReported\tObservations\tErrors");
    for (size_t key = 0; key < cellArrays.size(); ++key) {
        for (int e = 0; e < kEventTypes && !cellArrays[key].empty(); ++e) {
            if (!hasReadGroupRow(key, e)) continue;
            QCalDataUnit& cell = cellArrays[key][eventOffset(e)];
            const double estimated = estimatedReported[kEventTypes * key + e];
            // The empirical quality here is computed from the estimated mean reported quality,
            // while the other tables pass each slot's own reported quality.
            snprintf(row, sizeof row, "\t%c\t%.4f\t%.4f\t%lld\t%.2f\n", kEventLetters[e],
                     cell.empiricalQuality(maxQuality, estimated), estimated,
                     static_cast<long long>(cell.observations), cell.errorCount());
            out.row(static_cast<int>(key), row);
        }
    }
    out.text("\n");

    rows = 0;
    // Ignores everything but the key; it is reused for each table after rows is reset to zero.
    auto count = [&](int key, int, int, int, QCalDataUnit&) { rows += namesOf(*this, key); };
    forEachCell(*this, CellKind::kQuality, count);
    out.section(6, rows, "RecalTable1", "",
                "ReadGroup\tQualityScore\tEventType\tEmpiricalQuality\tObservations\tErrors");
    forEachCell(*this, CellKind::kQuality, [&](int key, int e, int s, int, QCalDataUnit& cell) {
        // Prints the cell's stored empirical value instead of recomputing it, and converts the
        // slot back to a reported quality with s - slotOffset(e).
        snprintf(row, sizeof row, "\t%d\t%c\t%.2f\t%lld\t%.2f\n", s - slotOffset(e), kEventLetters[e],
                 cell.empirical, static_cast<long long>(cell.observations), cell.errorCount());
        out.row(key, row);
    });
    out.text("\n");

    rows = 0;
    // RecalTable2 holds context rows followed by cycle rows, so both kinds are counted into one
    // total.
    forEachCell(*this, CellKind::kContext, count);
    forEachCell(*this, CellKind::kCycle, count);
    out.section(8, rows, "RecalTable2", "",
                "ReadGroup\tQualityScore\tCovariateValue\tCovariateName\tEventType\tEmpiricalQuality\t"
                "Observations\tErrors");
    forEachCell(*this, CellKind::kContext, [&](int key, int e, int s, int u, QCalDataUnit& cell) {
        // Holds at most 15 bases plus the terminator; contextText fills k characters and the
        // terminator is added after them.
        char context[16];
        const int k = contextSizeOf(e);
        contextText(u, k, context);
        context[k] = '\0';
        const int reported = s - slotOffset(e);
        snprintf(row, sizeof row, "\t%d\t%s\tContext\t%c\t%.2f\t%lld\t%.2f\n", reported, context,
                 kEventLetters[e], cell.empiricalQuality(maxQuality, reported),
                 static_cast<long long>(cell.observations), cell.errorCount());
        out.row(key, row);
    });
    forEachCell(*this, CellKind::kCycle, [&](int key, int e, int s, int cycle, QCalDataUnit& cell) {
        const int reported = s - slotOffset(e);
        snprintf(row, sizeof row, "\t%d\t%d\tCycle\t%c\t%.2f\t%lld\t%.2f\n", reported, cycle, kEventLetters[e],
                 cell.empiricalQuality(maxQuality, reported), static_cast<long long>(cell.observations),
                 cell.errorCount());
        out.row(key, row);
    });
    out.text("\n");

    // The stream error flag and errno are captured before fclose, which may change errno. A write
    // error reports the saved errno, and otherwise a close failure reports fclose's errno.
    // release() keeps the deleter from closing the stream a second time.
    const bool written = !ferror(owned.get());
    const int writeErrno = errno;
    if (fclose(owned.release()) != 0 || !written) {
        const int err = written ? errno : writeErrno;
        throw RuntimeError(formatMessage("Failed to write to file %s: %s\n", path.c_str(), strerror(err)));
    }
    staged.publish();
}
