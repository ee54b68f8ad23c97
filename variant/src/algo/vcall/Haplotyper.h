// The haplotype-based germline caller: finds active regions in the reads of each shard,
// assembles each region into candidate haplotypes on the thread pool and hands the trimmed
// haplotypes, in genome order, to region genotyping. The base class owns the header,
// annotators, shard files and their merge.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "algo/assembler/FeatureGraphParam.h"
#include "algo/assembler/MultiKmerAssembler.h"
#include "algo/vcalgo/VariantCallAlgo.h"

class HapBamWriter;
struct CallerModule;
struct OptionEntry;
class PairHMM;
class QualLikelihoodTable;

// The caller's settings; every engine keeps its own copy.
struct HaplotyperParam {
    int prune_factor = 2;
    int min_base_qual = 10;
    int min_map_qual = 20;
    int max_alt_alleles = 0;  // 0: the most whose genotypes stay within a million
    int ploidy = 2;
    int phasing = -1;  // -1: automatic
    int phmm_chunk_size = 1000;
    int pcr_indel_model = 3;  // 0 none, 1 hostile, 2 aggressive, 3 conservative
    std::string pcr_indel_model_file;  // replaces pcr_indel_model when set
    std::string phmm_param;
    uint32_t genotype_flag_mask = 0x10000;
    int clip_flags = 2;
    // Read clip editing: 1 repeat errors of the assembly reads, 2 also of the genotyping reads.
    int trim_str_errors = 0;
    // Above 0: clips are split around insertions longer than this.
    int trim_large_insert = 0;
    uint32_t read_flag_mask = 0x360704;
    uint32_t read_flag_fixed = 0x360204;
    int assemble_qlen = -1;  // negative: twice the pool's workers
    int refconf_margin = 20;
    std::vector<int> kmer_sizes{10, 25};
    double kmer_missing_rate = 1e-9;
    int assemble_mode = 1;
    int resample_depth = 10000;
    int resample_read_len = 100;
    int max_region_size = 300;
    int region_extension = 100;
    bool output_assemble_metric = false;
    bool clean_nocall_base = false;
    bool coalign_hap = false;
    int expect_dcov_MK = 1000;
    int min_base_qual_asm = 10;
    // Regions whose smallest windowed mean depth is below this are pruned with factor 1.
    int prune_min_depth = 0;
    FeatureGraphParam fg_param;
    MultiKmerAssembler::Param mk_param;
};

// The four assembly histograms: haplotype counts (capped at 128) and percentages.
struct AssemblyHistograms {
    std::vector<int64_t> orgHaplotypeCount = std::vector<int64_t>(129);
    std::vector<int64_t> unmatchedReadRatio = std::vector<int64_t>(101);
    std::vector<int64_t> haplotypeCount = std::vector<int64_t>(129);
    std::vector<int64_t> poorReadRatio = std::vector<int64_t>(101);

    void add(const AssemblyHistograms& other);
    void clear();
    // The four tables as the caller prints them at the end of a run.
    std::string format() const;
};

class Haplotyper : public VariantCallAlgo {
public:
    class Engine;
    struct AssemblyTask;

    struct Result : Algo::Result {
        std::unique_ptr<VariantCallAlgo::Result> calls;
        std::string bamPart;
        AssemblyHistograms histograms;
    };

    Haplotyper(AlgoContext& ctx, int argc, char** argv);
    ~Haplotyper() override;

    void init() override;
    void finish() override;
    void accumulate(const Shard& shard, std::unique_ptr<Algo::Result> result) override;
    Algo::Engine* newEngine(AlgoContext& walkerCtx) override;

    // The largest number of alternate alleles whose genotype count C(a + ploidy, ploidy)
    // stays within a million; at least 1.
    static int defaultMaxAltAlleles(int ploidy);
    // The option table, ending in a row without a name; callers built on this one take
    // their shared rows from it.
    static const OptionEntry* optionRows();

    HaplotyperParam param;
    const CallerModule& module;
    std::unique_ptr<PairHMM> hmm;
    std::unique_ptr<QualLikelihoodTable> qualTable;
    std::unique_ptr<HapBamWriter> hapBam;
    std::string bamOutput;
    std::string programLine;
    AssemblyHistograms histograms;

protected:
    // For callers built on this one: only the base is set up; the derived constructor runs
    // setup() once its own hooks are in place.
    Haplotyper(AlgoContext& ctx, char** argv, const CallerModule& module,
               const OptionEntry* options);
    // Help, option parsing and everything the options decide.
    void setup(int argc, char** argv);
    // An option of the derived caller's own, or one whose meaning it changes; false leaves
    // the option to the shared rows.
    virtual bool parseOwnOption(const char* option, const char* value);
    // The gvcf settings, then which phasing tags the caller writes.
    virtual void decidePhasing();
    // The gvcf settings; with phasingMode, phasing of diploid samples unless turned off (an
    // explicit phasing 1 of another ploidy fails), else none.
    void choosePhasing(bool phasingMode);
    // 0-3 for none, hostile, aggressive, conservative in any case; -1 for another word.
    static int pcrIndelModelIndex(const char* word);
    // Runs after the pair-HMM and the per-quality table are built.
    virtual void afterLikelihoodTables() {}

private:
    const OptionEntry* options_;
    void parseOptions(int argc, char** argv, bool& mergeMode, std::string& givenPath,
                      std::vector<std::string>& annotationWords,
                      std::vector<std::string>& sampleNames, bool& sampleGiven);
};
