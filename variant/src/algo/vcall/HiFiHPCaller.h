// GerlumenHP: the germline caller of long accurate reads that looks only at the reference's
// short tandem repeats. Each walker measures the length every spanning read shows (the
// measurement the repeat model trainer uses), scores the lengths against the trained repeat
// model (or a Poisson fallback) and writes the called length changes through the shared VCF
// output; optionally a repeat statistics file holds every examined site's length histogram.
// In pass-through mode with --model_param it packs the model text into a sealed model file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "algo/demo/RepeatScanner.h"
#include "algo/vcalgo/VariantCallAlgo.h"
#include "algo/vcall/AlleleCount.h"
#include "algo/vcall/HiFiHPModelTable.h"
#include "readdata/io/StagedOutput.h"
#include "readdata/reads/ReadClip.h"

class VCFCache;

class HiFiHPCaller : public VariantCallAlgo {
public:
    class Engine;

    // Read by every engine, never copied.
    struct Param {
        int ploidy = 2;
        uint32_t readFlagMask = 0x370704;
        uint32_t baseFlagMask = 0x360204;
        uint32_t maxRepeatUnitSize = 2;
        uint32_t minRepeatCount = 4;
        uint32_t maxRepeatCount = 100;
        uint32_t minMapQual = 20;
        double lambda = 0.01;
        double beta = 0.0;
    };

    HiFiHPCaller(AlgoContext& ctx, int argc, char** argv);
    ~HiFiHPCaller() override;

    void init() override;
    void finish() override;
    void accumulate(const Shard& shard, std::unique_ptr<Algo::Result> result) override;
    Algo::Engine* newEngine(AlgoContext& walkerCtx) override;
    bool loadModelData(const std::string& content) override;

    // The pass-through action: the parameter file's JSON object with "repeat_model" set to
    // the model text, sealed into outputPath.
    void createModelFile(const std::string& paramPath, const std::string& outputPath);

    const Param& param() const { return param_; }
    const HiFiHPModelTable& modelTable() const { return modelTable_; }
    const std::string& modelText() const { return modelText_; }
    const std::string& statPath() const { return statPath_; }
    const std::vector<std::unique_ptr<VCFCache>>& knownSites() const { return knownSites_; }

private:
    void parseOptions(int argc, char** argv, std::vector<std::string>& annotationWords,
                      std::string& paramPath);
    void readModelFile(const char* path);
    // Appends the shard's statistics file and removes it.
    void appendShardStat(const std::string& shardPath);

    Param param_;
    std::vector<std::string> knownSitePaths_;
    std::vector<std::unique_ptr<VCFCache>> knownSites_;
    std::string statPath_;
    StagedOutput statStage_;
    FILE* statFile_ = nullptr;
    std::string modelText_;
    HiFiHPModelTable modelTable_;
};

// One walker's measuring, genotyping and writing of repeat sites.
class HiFiHPCaller::Engine : public VariantCallAlgo::Engine {
public:
    Engine(AlgoContext& walkerCtx, HiFiHPCaller& algo);
    ~Engine() override;

    void begin() override;
    void exec(uint32_t start, uint32_t end) override;
    std::unique_ptr<Algo::Result> end() override;

    // One measured site: the repeat (unit of length L at v, N copies), the reads' lengths in
    // bases per clip (overlapOffset) with their boundary qualities (overlapLen), and the
    // histogram of those lengths. Builds the alleles and likelihoods and writes the record
    // when the site is called.
    void genotypeSite(const char* unit, uint32_t L, uint32_t v, uint32_t N, char anchor,
                      const std::map<int, int>& histogram, const std::vector<ReadClip>& clips);

    // The site's state after genotypeSite, for tests.
    const std::vector<double>& matrix() const { return matrix_; }
    const std::vector<SampleLikelihoods>& sampleLikelihoods() const { return samples_; }
    const std::vector<AlleleSpan>& alts() const { return alts_; }
    const AlleleSpan& refAllele() const { return ref_; }

private:
    void writeStatLine(uint32_t v, const char* unit, uint32_t L, uint32_t repLen,
                       const std::map<int, int>& histogram);
    void readLikelihoods(const char* unit, uint32_t L, const std::vector<ReadClip>& clips);
    void genotypeLikelihoods(const std::vector<ReadClip>& clips);

    const Param& param_;
    const HiFiHPModelTable& table_;
    const std::string& statPath_;
    std::vector<std::unique_ptr<VCFCache>> knownSites_;
    std::string shardStatPath_;
    FILE* shardStat_ = nullptr;
    RepeatModelParam scanParam_;
    RepeatScanner scanner_;
    std::vector<char> refBases_;
    std::vector<Read*> reads_;
    std::vector<const VCFEvent*> events_;
    std::vector<uint32_t> sites_;
    std::vector<ReadClip> clips_;
    std::map<int, int> histogram_;
    AlleleSpan ref_{nullptr, 0};
    std::vector<AlleleSpan> alts_;
    std::vector<SampleLikelihoods> samples_;
    std::vector<char> alleleBuffer_;
    std::vector<double> matrix_;
    std::vector<std::pair<int, int>> merged_;  // length in bases -> reads, partial copies merged
    std::vector<int> alleleLengths_;          // per allele (REF first), in bases
    std::vector<int> sampleReads_;
};
