// Variant-call metrics: the records of a call VCF classified (SNP, indel, multi-allelic SNP,
// complex indel; passing or filtered; known in dbSNP or novel; transition or transversion;
// insertion or deletion) and counted for the whole call set and per sample.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "algo/Algo.h"
#include "algo/metrics/StagedReport.h"

class VCFCache;
struct VCFEvent;

// Allele kinds, OR-ed over the alleles of a record.
enum VariantAlleleKind : uint32_t {
    kAlleleSnp = 1,
    kAlleleIndel = 2,
    kAlleleMnp = 4,
    kAlleleSymbolic = 8,
};

// Genotype classes of one sample in one record.
enum GenotypeClass : uint8_t { kGtNoCall = 0, kGtHomRef = 1, kGtHomVar = 2, kGtHet = 3 };

// The kind of the ALT alleles (comma-separated) against ref; with a mask, only the alleles
// whose bit is set. "." and "*" are no alleles.
uint32_t classifyAlleles(std::string_view ref, std::string_view alt, const uint64_t* mask);
// The class of a GT value: "0/1" het, "1|1" hom-var, "0/0" hom-ref, anything else no call.
GenotypeClass genotypeClass(std::string_view gt);

struct VariantCallingStats {
    int64_t totalSnps = 0;
    int64_t numInDbSnp = 0;
    int64_t filteredSnps = 0;
    int64_t totalIndels = 0;
    int64_t filteredIndels = 0;
    int64_t numInDbSnpIndels = 0;
    // Counts the report prints in %g.
    double totalMultiallelicSnps = 0;
    double numInDbSnpMultiallelic = 0;
    double totalComplexIndels = 0;
    double numInDbSnpComplexIndels = 0;
    int64_t numSingletons = 0;
    int64_t refAlleleDepth = 0;
    int64_t altAlleleDepth = 0;
    int64_t novelDeletions = 0;
    int64_t novelInsertions = 0;
    int64_t novelTransitions = 0;
    int64_t novelTransversions = 0;
    int64_t dbsnpDeletions = 0;
    int64_t dbsnpInsertions = 0;
    int64_t dbsnpTransitions = 0;
    int64_t dbsnpTransversions = 0;
    // Per sample only.
    int64_t hetCount = 0;
    int64_t homVarCount = 0;

    void add(const VariantCallingStats& other);
    // The twenty report values after SAMPLE_ALIAS and HET_HOMVAR_RATIO, tab-separated.
    std::string formatValues() const;
    // hetCount / homVarCount, 0 without hom-var calls.
    double hetHomVarRatio() const;
};

// Counts one call record into the call set and its samples (the shard's store).
class VariantCallCounter {
public:
    explicit VariantCallCounter(size_t sampleCount) : samples(sampleCount) {}
    void clear();
    void count(const VCFEvent& record, bool snpInDbsnp, bool indelInDbsnp);

    VariantCallingStats callSet;
    std::vector<VariantCallingStats> samples;

private:
    std::vector<uint8_t> classes_;
    std::vector<int64_t> depths_;  // the first two AD values of each sample
    std::vector<uint64_t> mask_;
};

class CollectVCMetrics : public Algo {
public:
    class Engine;
    class Result;

    CollectVCMetrics(AlgoContext& ctx, int argc, char** argv);
    ~CollectVCMetrics() override;

    void init() override;
    void finish() override;
    void accumulate(const Shard& shard, std::unique_ptr<Algo::Result> result) override;
    Algo::Engine* newEngine(AlgoContext& walkerCtx) override;

    size_t sampleCount() const { return sampleNames_.size(); }
    VCFCache& calls() const { return *calls_; }
    VCFCache& dbsnp() const { return *dbsnp_; }

private:
    std::string parseOptions(int argc, char** argv);

    std::string vcfPath_;
    std::string dbsnpPath_;
    StagedReport summary_;
    StagedReport detail_;
    std::unique_ptr<VCFCache> calls_;
    std::unique_ptr<VCFCache> dbsnp_;
    std::vector<std::string> sampleNames_;
    VariantCallingStats callSet_;
    std::vector<VariantCallingStats> samples_;
};

class CollectVCMetrics::Result : public Algo::Result {
public:
    Result(const VariantCallingStats& callSet, const std::vector<VariantCallingStats>& samples)
        : callSet(callSet), samples(samples) {}
    size_t size() const override {
        return sizeof(*this) + samples.size() * sizeof(VariantCallingStats);
    }

    VariantCallingStats callSet;
    std::vector<VariantCallingStats> samples;
};

class CollectVCMetrics::Engine : public Algo::Engine {
public:
    Engine(AlgoContext& walkerCtx, CollectVCMetrics& algo);
    ~Engine() override;

    void begin() override;
    // Counts the call records starting in the window (or, on a region's first window, before
    // it unless the preceding region of the contig counted them).
    void exec(uint32_t start, uint32_t end) override;
    std::unique_ptr<Algo::Result> end() override;

private:
    // Flags a call at pos known when a dbSNP SNP starts there or a dbSNP indel covers it.
    void dbsnpFlags(uint32_t pos, bool& snp, bool& indel) const;

    std::unique_ptr<VCFCache> calls_;
    std::unique_ptr<VCFCache> dbsnp_;
    VariantCallCounter counter_;
    std::vector<const VCFEvent*> callEvents_;
    std::vector<const VCFEvent*> dbsnpEvents_;
    // Per dbSNP event of the window: its allele kind and the largest end up to it.
    std::vector<uint32_t> dbsnpKinds_;
    std::vector<int32_t> dbsnpReach_;
};
