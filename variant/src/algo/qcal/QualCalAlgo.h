// The algo "QualCal": counts, per read group and covariate, how often aligned bases disagree
// with the reference away from known sites and writes the recalibration table; a --shard run
// writes a partial table instead, and a --merge run adds partial tables into one table.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "algo/Algo.h"
#include "algo/qcal/AlignQualBase.h"

class VCFCache;

class QualCalAlgo : public Algo {
public:
    class QualCalEngine;

    QualCalAlgo(AlgoContext& ctx, int argc, char** argv);
    ~QualCalAlgo() override;

    void finish() override;
    void accumulate(const Shard&, std::unique_ptr<Result>) override {}
    Engine* newEngine(AlgoContext& walkerCtx) override;

    // Counts reads [begin, end) on the calling thread's own tables.
    void collectChunk(const CollectionWindow& window, Read* const* begin, Read* const* end);

    const AlignQualBase& tables() const { return tables_; }
    int chunkSize() const { return chunkSize_; }
    uint32_t readFlagMask() const { return readFlagMask_; }
    const std::vector<std::unique_ptr<VCFCache>>& knownSites() const { return knownSites_; }

private:
    AlignQualBase& threadTables();

    AlignQualBase tables_;
    // Every counting thread's tables, owned here and added into tables_ once, in finish.
    std::vector<std::unique_ptr<AlignQualBase>> perThread_;
    std::mutex mutex_;
    const uint64_t instance_;
    int chunkSize_ = 1000;
    uint32_t readFlagMask_ = 0x3E0704;
    std::string output_;
    std::vector<std::string> knownSitePaths_;
    std::vector<std::unique_ptr<VCFCache>> knownSites_;
    std::vector<std::pair<std::string, std::string>> plotInputs_;
    bool merged_ = false;
};
