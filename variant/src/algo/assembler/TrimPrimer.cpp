/*
 * Parses the options of the primer trimmer and holds the state that a trimmer shares with its
 * clones. The constructor fixes the Smith-Waterman scores. clone shares the options, amplicon
 * list, index and scores through shared pointers, but gives each copy fresh stats that point back
 * to the stats of the reporting object. On destruction, with calcStat set, a clone calls
 * mergeStats and the original calls report once its stats are ready. parse reads comma-separated
 * key=value items, checks each one, and probes the metrics path right away.
 */
#include "algo/assembler/TrimPrimer.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "base/IntegerNotation.h"
#include "base/TextParse.h"
#include "readdata/bam/BamRecord.h"
#include "readdata/filter/ReadFilterLog.h"
#include "readdata/filter/ReadFilterParams.h"

namespace {

// Each entry holds the key, a pointer-to-member for the int field it sets, and inclusive bounds.
struct IntegerOption {
    const char* key;
    int32_t TrimPrimerOptions::*field;
    long lower, upper;
};

// These keys share the generic branch at the end of parse.
const IntegerOption kIntegerOptions[] = {
    {"advanced_match", &TrimPrimerOptions::advancedMatch, 0, 9},
    {"align_tol", &TrimPrimerOptions::alignTol, 0, 100},
    {"calc_stat", &TrimPrimerOptions::calcStat, 0, 1},
    {"discard_unmatched", &TrimPrimerOptions::discardUnmatched, 0, 1},
    {"match_mode", &TrimPrimerOptions::matchMode, 0, 1},
    {"trim_mode", &TrimPrimerOptions::trimMode, 0, 1},
};

// The whole text as a signed number in C notation: 22 when it is not one, 34 outside the
// range, else 0 with the value stored.
int parseSignedInRange(const std::string& text, long lower, long upper, long& value) {
    // A nonzero code from the parser is passed through unchanged.
    const int rc = parseIntegerInCNotation(text, value);
    if (rc != 0) return rc;
    return value < lower || value > upper ? ERANGE : 0;
}

// The metrics file is written only at the end of the run; make sure now that it can be.
bool probeWritable(const std::string& path) {
    // Opening with "w" creates the file, and unlink removes it again, so nothing stays at the path
    // until the metrics are written.
    FILE* f = fopen(path.c_str(), "w");
    if (!f) {
        readFilterLog().log(Logger::kError, "Failed to open file %s: %s", path.c_str(),
                            strerror(errno));
        return false;
    }
    fclose(f);
    unlink(path.c_str());
    return true;
}

}  // namespace

// A constructor that throws gets no destructor call, so both records are freed here before
// bad_alloc is thrown.
PrimerClipScratch::PrimerClipScratch() : record(bam_alloc()), assembled(bam_alloc()) {
    if (!record || !assembled) {
        bam_free(record);
        bam_free(assembled);
        throw std::bad_alloc();
    }
}

PrimerClipScratch::~PrimerClipScratch() {
    bam_free(record);
    bam_free(assembled);
}

TrimPrimer::TrimPrimer(std::string name)
    : name_(std::move(name)),
      amplicons_(std::make_shared<AmpliconList>()),
      index_(std::make_shared<const AmpliconIndex>()),
      stats_(std::make_shared<AmpliconStats>()) {
    // The scores are match 1, mismatch -4, gap open -6 and gap extend -1. Clones share this record
    // through swParams_.
    auto params = std::make_shared<SMITHWATERMAN::SWParameters>();
    params->match = 1;
    params->mismatch = -4;
    params->gap_open = -6;
    params->gap_extend = -1;
    swParams_ = std::move(params);
}

TrimPrimer::~TrimPrimer() {
    // With calcStat off, destruction neither merges nor reports.
    if (!options_.calcStat) return;
    if (isClone_)
        mergeStats();
    else if (statsReady_)
        report();
}

std::unique_ptr<TrimPrimer> TrimPrimer::clone(FAHandle* /*reference*/) const {
    // Building with the name gives the copy its own stats_ from the constructor; the shared fields
    // are then overwritten below.
    auto copy = std::make_unique<TrimPrimer>(name_);
    copy->isClone_ = true;
    copy->options_ = options_;
    copy->contigs_ = contigs_;
    copy->amplicons_ = amplicons_;
    copy->index_ = index_;
    copy->swParams_ = swParams_;
    copy->swStrategy_ = swStrategy_;
    // A clone of a clone still reports to the object that prints the report.
    copy->parentStats_ = parentStats_ ? parentStats_ : stats_;
    copy->statsReady_ = statsReady_;
    // The copy's stats are sized to the shared amplicon list.
    copy->stats_->reset(amplicons_->size());
    return copy;
}

bool TrimPrimer::parse(const char* params) {
    if (!params) return true;
    std::map<std::string, std::string> items;
    // Items come from a std::map, so keys are handled in sorted order, whatever their order in the
    // text.
    parseKeyValueMap(params, ",", "=", items);
    const char* name = name_.c_str();
    // ok gathers all failures, so every bad item is logged instead of only the first.
    bool ok = true;
    for (const auto& [key, value] : items) {
        const char* text = value.c_str();
        if (key == "amplicon_table") {
            options_.ampliconTable = value;
        } else if (key == "metrics") {
            options_.metrics = value;
            // The probe comes before && ok, so it still runs after an earlier error.
            ok = probeWritable(value) && ok;
        } else if (key == "amplicon_tag") {
            options_.ampliconTag = value;
            if (value.size() != 2) {
                readFilterLog().log(Logger::kError, "Invalid amplicon_tag '%s': 2 bytes exact",
                                    text);
                ok = false;
            }
        } else if (key == "clip") {
            if (value == "low_bq") {
                options_.clip = kPrimerClipLowBaseQual;
            } else if (value == "soft") {
                options_.clip = kPrimerClipSoft;
            } else if (value == "hard") {
                options_.clip = kPrimerClipHard;
            } else {
                readFilterLog().log(Logger::kError, "%s: Unknown clip value %s", name, text);
                ok = false;
            }
        } else if (key == "trim_base_qual") {
            uint32_t qual = 0;
            // trim_base_qual accepts 0 to 255 and goes through its own unsigned parser rather than
            // the table.
            if (parseUnsignedParam(name_, key, value, 0, 255, qual))
                options_.trimBaseQual = int32_t(qual);
            else
                ok = false;
        } else {
            const IntegerOption* option = nullptr;
            for (const IntegerOption& o : kIntegerOptions)
                if (key == o.key) option = &o;
            if (!option) {
                readFilterLog().log(Logger::kError, "%s: Unknown option %s", name, key.c_str());
                ok = false;
                // An unknown key skips the value parse.
                continue;
            }
            long number = 0;
            int rc = parseSignedInRange(value, option->lower, option->upper, number);
            if (rc == 22) {
                readFilterLog().log(Logger::kError, "%s: Invalid %s value %s", name, key.c_str(),
                                    text);
                ok = false;
            } else if (rc == 34) {
                readFilterLog().log(Logger::kError, "%s: %s val %s is %s", name, key.c_str(), text,
                                    formatRangeText(option->lower, option->upper).c_str());
                ok = false;
            } else {
                // The pointer-to-member writes the parsed value into the matching options_ field.
                options_.*(option->field) = int32_t(number);
            }
        }
    }
    // A metrics path switches statistics on, even when calc_stat=0 was given.
    if (!options_.metrics.empty()) options_.calcStat = 1;
    // amplicon_table is required whenever params is given. A null params returns true earlier,
    // before this check.
    if (options_.ampliconTable.empty()) {
        readFilterLog().log(Logger::kError, "%s: requires amplicon_table", name);
        ok = false;
    }
    return ok;
}
