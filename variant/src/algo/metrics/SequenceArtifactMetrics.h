// Sequencing-artifact metrics: per library, reference base, substituted base and reference
// context (c bases each side), how often aligned bases match the reference and how often
// they show the substitution, split by read orientation in the pair (pre-adapter artifacts)
// and by the reference strand the context is read on (bait-bias artifacts).
//
// Count index of (ref, alt, flank code F): (code(ref) * 3 + alt slot) * E + F, E = 16^c; the
// alt slot is alt's code, less one above ref's. F holds the 2c flanking bases' codes (A 0,
// C 1, G 2, T 3) as base-4 digits, left to right.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "algo/Algo.h"
#include "algo/metrics/StagedReport.h"

class Read;
class VCFCache;

struct ArtifactCounts {
    int64_t proRefBases = 0;
    int64_t proAltBases = 0;
    int64_t conRefBases = 0;
    int64_t conAltBases = 0;
    int64_t fwdRefBases = 0;
    int64_t fwdAltBases = 0;
    int64_t revRefBases = 0;
    int64_t revAltBases = 0;

    void add(const ArtifactCounts& o);
};

// Error rates and Q-scores derived from one record's counts.
struct ArtifactStatistics {
    double preErrorRate = 0;
    double preQscore = 0;
    double fwdErrorRate = 0;
    double revErrorRate = 0;
    double baitErrorRate = 0;
    double baitQscore = 0;
};

ArtifactStatistics computeArtifactStatistics(const ArtifactCounts& counts);

// A rate as the reports print it: rounded to a millionth in single precision.
double roundedArtifactRate(double rate);

struct ArtifactMetricsOptions {
    std::string dbsnpPath;
    int32_t minBaseQual = 20;
    int32_t minMapQual = 30;
    int32_t minInsertSize = 60;
    int32_t maxInsertSize = 600;  // 0: no upper bound
    bool includeUnpaired = false;
    bool includeDuplicates = false;
    bool includeNonPfReads = false;
    bool tandemReads = false;
    int32_t contextSize = 1;
};

using ArtifactTable = std::vector<ArtifactCounts>;

// The six reports of all libraries, written from the merged count tables.
struct ArtifactReportFiles {
    StagedReport preAdapterDetail;
    StagedReport preAdapterSummary;
    StagedReport baitBiasDetail;
    StagedReport baitBiasSummary;
    StagedReport errorSummary;
    StagedReport oxog;
};
void writeArtifactReports(ArtifactReportFiles& files, const std::vector<ArtifactTable>& tables,
                          const std::vector<std::string>& libraries, const std::string& sampleAlias,
                          int32_t contextSize);

class SequenceArtifactMetricsAlgo : public Algo {
public:
    class Engine;
    class Result;

    SequenceArtifactMetricsAlgo(AlgoContext& ctx, int argc, char** argv);
    ~SequenceArtifactMetricsAlgo() override;

    void finish() override;
    void accumulate(const Shard& shard, std::unique_ptr<Algo::Result> result) override;
    Algo::Engine* newEngine(AlgoContext& walkerCtx) override;

    const ArtifactMetricsOptions& options() const { return options_; }
    VCFCache* dbsnp() const { return dbsnp_.get(); }
    size_t libraryCount() const { return libraries_.size(); }
    // Library index of each read group of the merged header, by read-group index.
    const std::vector<int32_t>& groupLibrary() const { return groupLibrary_; }
    size_t tableSize() const { return size_t(12) << (4 * options_.contextSize); }

private:
    void parseOptions(int argc, char** argv);
    void findLibraries();

    ArtifactMetricsOptions options_;
    std::unique_ptr<VCFCache> dbsnp_;
    ArtifactReportFiles files_;
    bool opened_ = false;
    std::vector<ArtifactTable> tallies_;
    std::string sampleAlias_;
    std::vector<std::string> libraries_;
    std::vector<int32_t> groupLibrary_;
};

class SequenceArtifactMetricsAlgo::Result : public Algo::Result {
public:
    explicit Result(std::vector<ArtifactTable> tables) : tables(std::move(tables)) {}
    size_t size() const override;

    std::vector<ArtifactTable> tables;
};

class SequenceArtifactMetricsAlgo::Engine : public Algo::Engine {
public:
    Engine(AlgoContext& walkerCtx, SequenceArtifactMetricsAlgo& algo);
    ~Engine() override;

    void begin() override;
    void exec(uint32_t start, uint32_t end) override;
    std::unique_ptr<Algo::Result> end() override;

private:
    // Fills the reference window and the per-position context codes of [s, l); false when
    // the window counts nothing.
    bool loadContexts(uint32_t start, uint32_t end);
    void maskKnownSites(uint32_t start, uint32_t end);
    void countRead(const Read& read);

    SequenceArtifactMetricsAlgo& artifactAlgo_;
    const ArtifactMetricsOptions& options_;
    std::unique_ptr<VCFCache> dbsnp_;
    std::vector<ArtifactTable> tables_;
    // Reference-matching bases by (ref, flank code), spread over the three alt records of
    // their reference base when the shard ends: one update per view instead of three.
    struct MatchCounts {
        int64_t pro = 0;
        int64_t con = 0;
        int64_t forward = 0;
        int64_t reverse = 0;
    };
    std::vector<std::vector<MatchCounts>> matches_;
    uint32_t flankCount_;  // E
    std::vector<char> reference_;
    // The counted positions [first_, last_), and per position: the centre base's code (-1 when
    // the context has a base other than A, C, G, T, or a known site covers it) and the
    // forward and reverse flank codes.
    uint32_t first_ = 0;
    uint32_t last_ = 0;
    std::vector<int8_t> centre_;
    std::vector<uint32_t> forwardFlank_;
    std::vector<uint32_t> reverseFlank_;
    std::vector<Read*> reads_;
    std::vector<const struct VCFEvent*> events_;
};
