// The read transform "TrimPrimerReadTransform": every read is matched to an amplicon and its
// primer bases are removed or masked; reads that match none are dropped unless
// discard_unmatched=0.
#pragma once

#include <memory>
#include <string>

#include "algo/assembler/TrimPrimer.h"
#include "readdata/reads/ReadFilter.h"

class TrimPrimerReadTransform : public ReadFilter {
public:
    explicit TrimPrimerReadTransform(std::string name);
    TrimPrimerReadTransform(std::string name, std::unique_ptr<TrimPrimer> trimmer);

    Read* apply(Read* read) override;
    bool parse(const char* params) override;
    bool init(const ReadHeader* header, FAHandle* reference, thread_coop* pool) override;
    std::unique_ptr<ReadFilter> clone(FAHandle* reference) const override;

    static void printHelp(const char* name);

    TrimPrimer& trimmer() { return *trimmer_; }

private:
    std::unique_ptr<TrimPrimer> trimmer_;
};
