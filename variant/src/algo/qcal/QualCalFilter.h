// The read filter that applies a recalibration table to every read as it is decoded: base
// qualities are replaced in place, insertion and deletion qualities go into the BI and BD
// tags, and the incoming qualities may be kept in an OQ tag. With use_oq it has no table
// and restores the qualities kept in OQ tags instead.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "readdata/reads/ReadFilter.h"

class ReadQualCal;

class QualCalFilter : public ReadFilter {
public:
    enum Flags : int32_t {
        kNoIndel = 1,     // leave insertion and deletion qualities alone
        kKeepOq = 2,      // keep the incoming qualities in an OQ tag
        kUseOq = 4,       // restore the qualities from the OQ tag
        kRemoveBiBd = 8,  // with use_oq: drop the BI and BD tags
        kRemoveOq = 16,   // with use_oq: drop the OQ tag
    };

    explicit QualCalFilter(std::string name) : ReadFilter(std::move(name)) {}

    Read* apply(Read* read) override;
    // Reports every bad key before failing. Throws InvalidArgument for a table that fails to
    // load.
    bool parse(const char* params) override;
    // Assigns the input read groups to the tables (once per process) and builds the models.
    bool init(const ReadHeader* header, FAHandle* reference, thread_coop* pool) override;
    // The bytes this filter's tags will add to the record.
    size_t extraSpace(const ReadGroupRecord* readGroup, const BamRecord* record) const override;
    std::unique_ptr<ReadFilter> clone(FAHandle* reference) const override;

    static void printHelp(const char* name);

    ReadQualCal* model() const { return model_; }
    int32_t flags() const { return flags_; }

private:
    ReadQualCal* model_ = nullptr;
    int32_t flags_ = 0;
};

// Edits one record as the filter does: with a model, recalibrates it for the model's read
// group modelIndex; without, restores it from its OQ tag. Grows the data block when it is
// short. Throws RuntimeError for a BI, BD or OQ tag whose length is not the read's.
void recalibrateRecord(const ReadQualCal* model, int modelIndex, int32_t flags, BamRecord* record);
