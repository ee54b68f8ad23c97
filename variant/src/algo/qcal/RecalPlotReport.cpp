// The plot report: per read group, covariate value and event type of each table, the counts
// summed over the other covariates, their empirical and average reported quality.
#include "algo/qcal/RecalPlotReport.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>

#include "algo/qcal/QCalCovariates.h"
#include "algo/qcal/ReadQualCal.h"
#include "base/Exception.h"
#include "readdata/io/StagedOutput.h"

namespace {

constexpr int kKindContext = 2, kKindCycle = 3, kKindQuality = 4;
const char* const kKindNames[] = {"Invalid", "Invalid", "Context", "Cycle", "QualityScore"};
const char* const kEventNames[] = {"Base Substitution", "Base Insertion", "Base Deletion"};

using PlotCells = std::map<std::string, std::map<int, std::map<std::string, std::map<int, QCalDataUnit>>>>;

// Adds a cell into an aggregate; the reported quality becomes that of the mean error
// probability, weighted by observations.
void combine(QCalDataUnit& into, const QCalDataUnit& cell) {
    // An empty aggregate takes the cell as it is.
    if (into.observations == 0) {
        into.observations = cell.observations;
        into.errors = cell.errors;
        into.reported = cell.reported;
        return;
    }
    const double n = static_cast<double>(into.observations + cell.observations);
    // Example: 100 observations at 20 (error 0.01) and 100 at 30 (error 0.001) average to 0.0055,
    // so the reported quality becomes about 22.6.
    into.reported = -10.0 * std::log10((std::pow(10.0, -into.reported / 10.0) * into.observations +
                                        std::pow(10.0, -cell.reported / 10.0) * cell.observations) /
                                       n);
    into.observations += cell.observations;
    into.errors += cell.errors;
}

// Sums each covariate value over every reported quality, so one plot row covers all qualities of
// that value.
void addCovariateRows(PlotCells& plot, const std::map<std::string, ReadQualCal::CovariateCells>& rows, int kind) {
    for (const auto& [group, events] : rows)
        for (const auto& [event, qualities] : events)
            for (const auto& [quality, values] : qualities)
                for (const auto& [value, cell] : values) combine(plot[group][kind][value][event], cell);
}

}  // namespace

void ReadQualCal::writePlotRows(FILE* out, const char* label) const {
    PlotCells plot;
    for (const auto& [group, events] : qualityRows)
        for (const auto& [event, qualities] : events)
            for (const auto& [key, cell] : qualities) {
                // Indel keys carry kIndelQualityOffset from loading; taking it off restores the
                // quality as the file gives it.
                const int quality = event == M ? key : key - kIndelQualityOffset;
                combine(plot[group][kKindQuality][std::to_string(static_cast<unsigned>(quality))][event], cell);
            }
    addCovariateRows(plot, contextRows, kKindContext);
    addCovariateRows(plot, cycleRows, kKindCycle);

    char numbers[1024];
    // The values are strings, so they sort as text, e.g. "10" before "9"; rows come out by read
    // group, kind, value and event.
    for (auto& [group, kinds] : plot)
        for (auto& [kind, values] : kinds)
            for (auto& [value, events] : values)
                for (auto& [event, cell] : events) {
                    // The empirical quality takes the aggregate's reported quality as its prior;
                    // the last number is the difference between the two.
                    const double e = cell.empiricalQuality(args.maxQualityScore, cell.reported);
                    snprintf(numbers, sizeof numbers, "%ld,%.2f,%.2f,%.2f,%.2f,", static_cast<long>(cell.observations),
                             cell.errorCount(), e, cell.reported, e - cell.reported);
                    fprintf(out, "%s,%s,%s,%s,%s%s\n", group.c_str(), value.c_str(), kKindNames[kind],
                            kEventNames[event], numbers, label);
                }
}

void writeRecalPlot(const std::string& path, const std::vector<std::pair<std::string, std::string>>& inputs) {
    // Staged, so that a table that fails to load or a failed write leaves no partial report.
    StagedOutput staged;
    staged.stage(path);
    // Opens the staged path, not path itself.
    std::unique_ptr<FILE, int (*)(FILE*)> file(fopen(staged.path().c_str(), "w"), fclose);
    if (!file) throw RuntimeError(formatMessage("Failed to open file %s: %s\n", path.c_str(), strerror(errno)));
    fputs("ReadGroup,CovariateValue,CovariateName,EventType,Observations,Errors,EmpiricalQuality,"
          "AverageReportedQuality,Accuracy,Recalibration\n",
          file.get());
    for (const auto& [table, label] : inputs) {
        ReadQualCal model(table, true);
        // A table that fails to load throws here; the unique_ptr closes the file and publish is
        // never reached.
        model.load(false);
        model.writePlotRows(file.get(), label.c_str());
    }
    // ferror and errno are taken before fclose can change them; fclose's errno is reported only
    // when the stream had no error.
    const bool written = !ferror(file.get());
    const int writeErrno = errno;
    if (fclose(file.release()) != 0 || !written)
        throw RuntimeError(
            formatMessage("Failed to write to file %s: %s\n", path.c_str(), strerror(written ? errno : writeErrno)));
    staged.publish();
}
