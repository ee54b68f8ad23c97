// The base of every algo that writes variant calls to VCF or GVCF: the header being built,
// the samples, calling and emitting thresholds, emit mode, genotype-prior model and its
// caches, GQ bands, requested annotations, and the readers and writer the callers share.
// Each caller derives from it, adds its own options and engine and parses its words.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "algo/Algo.h"
#include "algo/annotator/AnnotationContext.h"
#include "algo/annotator/Annotator.h"
#include "readdata/vcf/GQBlock.h"
#include "readdata/vcf/GVCFWriter.h"
#include "readdata/vcf/VCFRecord.h"
#include "readdata/vcf/VCFAllele.h"
#include "readdata/vcf/VCFHeader.h"

class Read;
class VCFCache;
class VCFWriter;
struct ReadClip;
struct VCFEvent;

class VariantCallAlgo : public Algo {
public:
    class Engine;
    // One shard's temporary file with its contig index and its two boundary blocks.
    struct Result : Algo::Result, GVCFWriter::Result {
        size_t size() const override;
        std::string tempPath;
    };

    enum EmitMode : int { VARIANT = 0, CONFIDENT = 1, ALL = 2, GVCF = 3 };
    enum GenotypeModel : int { COALESCENT = 0, MULTINOMIAL = 1 };

    // Prior parameters and caches; every engine holds its own copy, so filling a cache needs
    // no lock.
    struct Priors {
        double heterozygosity = 0.001;
        double indelHeterozygosity = 0.000125;
        double spread = 0.01;  // of the multinomial model's Dirichlet parameters
        double alpha0 = 0, alphaSnp = 0, alphaIndel = 0;
        std::map<int, std::vector<double>> snpPriors;    // chromosome count to log10 priors
        std::map<int, std::vector<double>> indelPriors;
    };

    // Sets the defaults, builds the header's reference part (contigs with the guessed
    // assembly, the "reference" line) and takes the samples of the merged read header.
    VariantCallAlgo(AlgoContext& ctx, const char* name);
    ~VariantCallAlgo() override;

    // The content of a sealed model file; callers that use models override it.
    virtual bool loadModelData(const std::string& content) { return true; }

    // Edit the requested annotations. A name is available when some builder registered
    // under it scores above 0 for this algo; unavailable names change nothing (false).
    bool addInfoAnnotation(const std::string& name);
    bool addFormatAnnotation(const std::string& name);
    bool removeInfoAnnotation(const std::string& name);
    bool removeFormatAnnotation(const std::string& name);
    // Applies the words of the `annotation` option in order: "none" clears both sets, "!X"
    // removes X, anything else adds. Unknown names are logged one per line and then raise
    // one InvalidArgument.
    void setAnnotations(const std::vector<std::string>& words);
    // Creates the annotators of the requested names once the options are final.
    void initAnnotators();

    // Applies one of the option words every caller shares (call_conf, emit_conf, emit_mode,
    // genotype_model, snp_heterozygosity, indel_heterozygosity, gq_bands, annotation,
    // dbsnp). False for any other option; InvalidArgument for a bad value.
    bool parseCallerOption(const char* option, const char* value);

    // The --model option: loads the sealed model file, checks it belongs to this algo and
    // replaces the option and its file by the model's words, which must be options of the
    // caller (`options`) with their values. InvalidArgument on any failure.
    void loadModel(int& argc, char**& argv, const struct OptionEntry* options);

    // Records how the output was made: the driver's words, " --algo" and this algo's words,
    // quoted, as the header's command-line line of this algo.
    void addCommandLine(int argc, char** argv);
    // Sets (or replaces) the command-line line with Version, Date and the given value.
    void addCommandLineHeader(const std::string& value);
    // Reads a split-group file (group name, then TAB-separated samples) into splitGroups.
    void loadSplitConfig(const std::string& path);
    // Joins the partial outputs of sharded runs into outputPath, without reads.
    void merge(const std::vector<std::string>& files);

    void init() override;
    void finish() override;
    void accumulate(const Shard& shard, std::unique_ptr<Algo::Result> result) override;
    void statistics(RunStatistics& stats) override;

    // The cached log10 priors of 0..N alternate copies in total. Priors summing above 1 are
    // logged and raise RuntimeError "Invalid sum of priors".
    static const std::vector<double>& getLog10Priors(Priors& priors, int N, bool isSnp);
    // Fills the Dirichlet parameters for the multinomial model; nothing for another model.
    static void multinomialPriors(Priors& priors, int model);
    // The OR of the kind bits (VT_SNP, VT_INDEL, VT_MNP, VT_BND) of the ALTs against REF.
    static int variantTypeMask(const AlleleSpan& ref, const std::vector<AlleleSpan>& alts);
    // "hg18", "hg19", "b36", "b37", "hg38" or "unknown", from the reference path.
    static const char* guessReferenceBuild(const std::string& path);
    // Comma-separated items a-b/s, a-b or a; false on a bad item (named in badItem when
    // given), keeping the bands pushed before it.
    [[nodiscard]] static bool parseGQBands(const std::string& text, std::vector<int>& bands,
                                           std::string* badItem = nullptr);

    VCFHeader header;
    std::vector<std::unique_ptr<Annotator>> annotators;
    std::set<std::string> infoAnnotations;
    std::set<std::string> formatAnnotations;
    std::vector<std::string> samples;
    std::vector<int> sampleIndex;  // per output sample: its read-header sample index
    std::vector<int> outputIndex;  // per read-header sample: its output index, -1 for none
    double callConf = 30;
    double emitConf = 30;
    int emitMode = VARIANT;
    int genotypeModel = COALESCENT;
    int variantTypes = VT_SNP | VT_INDEL;
    std::unique_ptr<VCFWriter> output;
    std::vector<int> gqBands;
    std::vector<std::string> mergedInputs;
    std::string outputPath;
    std::string dbsnpPath;
    std::map<std::string, std::vector<std::string>> splitGroups;
    std::unique_ptr<VCFCache> dbsnp;
    std::unique_ptr<VCFCache> given;
    Priors priors;
    std::function<void()> mergeAction;
    std::string modelPath;
    std::string modelID;
    std::vector<std::string> modelArgs;
    std::vector<char*> modelArgv;

private:
    // A GVCFWriter on outputPath, or a VCFSplitWriter when split groups apply.
    std::unique_ptr<VCFWriter> createVcfOutput(bool sharded, bool gvcf);
    bool isAvailable(bool info, const std::string& name) const;
};

// The per-walker half of a caller: writes the shard's records into a temporary file and turns
// runs of confidently reference positions into banded GVCF blocks. The first block of a shard
// is held back and the last one handed on, so that the merge joins blocks across shards.
class VariantCallAlgo::Engine : public Algo::Engine {
public:
    Engine(AlgoContext& walkerCtx, VariantCallAlgo& algo);
    ~Engine() override;

    void begin() override;
    std::unique_ptr<Algo::Result> end() override;

    // Prints the record into the shard's file and indexes it.
    virtual void writeRecord(VCFRecord& rec);
    // Writes the open block as a record, or holds it back as the shard's first.
    void flushBlock();
    // Adds positions [start, end) to the reference blocks: per position its reference base,
    // depth and count + 1 log10 genotype likelihoods (genotype 0 is homozygous reference).
    void addReferenceConfidence(uint32_t start, uint32_t end, const char* bases, const int* dp,
                                const double* likelihoods, int count);
    // Before a variant record covering [start, end): closes the open block; afterwards the
    // positions before end are marked covered (refBase: the base at end, '.' when unknown).
    void beginVariant(uint32_t start);
    void endVariant(uint32_t start, uint32_t end, char refBase);

    // Exact allele-count computation of one site with the caller's priors: drops ALTs that
    // are not confident enough (length 0) unless the mode or given alleles keep them, sets
    // qual, and returns k > 0 (a variant record with k ALTs), 0 (nothing) or -1 (a
    // reference record). No samples with data or no ALTs: 0, qual untouched.
    int callAlleles(const AlleleSpan& ref, std::vector<AlleleSpan>& alts,
                    const std::vector<SampleLikelihoods>& sampleLikelihoods, double& qual,
                    int emitMode, double callConf, double emitConf, int genotypeModel,
                    bool isSnp);
    // The same on the given priors cache and result, so that several threads can decide
    // sites at once, each with its own copies; givenAlleles as when the caller has them.
    static int callAlleles(Priors& priors, AlleleCount& alleleCount, bool givenAlleles,
                           const AlleleSpan& ref, std::vector<AlleleSpan>& alts,
                           const std::vector<SampleLikelihoods>& sampleLikelihoods,
                           double& qual, int emitMode, double callConf, double emitConf,
                           int genotypeModel, bool isSnp);
    // Builds, annotates and writes one record, keeping the reference blocks in step. Read
    // evidence is optional: pileup (reads by start), or clips with one row of ALT count + 1
    // log10 likelihoods each. Samples found uninformative have their lists emptied.
    void emitVariant(const char* contig, uint32_t pos, const AlleleSpan& ref,
                     const std::vector<AlleleSpan>& alts,
                     std::vector<SampleLikelihoods>& sampleLikelihoods, double qual,
                     const std::vector<Read*>* pileup, const std::vector<ReadClip>* readClips,
                     const double* readLikelihoods, uint32_t windowStart, uint32_t windowEnd,
                     const char* windowBases, const std::vector<const VCFEvent*>* knownSites);
    // emitVariant on the shard's contig with the engine's window and known sites.
    void emitVariantInRegion(uint32_t pos, const AlleleSpan& ref,
                             const std::vector<AlleleSpan>& alts,
                             std::vector<SampleLikelihoods>& sampleLikelihoods,
                             const std::vector<Read*>* pileup,
                             const std::vector<ReadClip>* readClips,
                             const double* readLikelihoods, double qual);
    // Loads the known sites of [start, end) into knownSites (nothing without --dbsnp).
    void fetchKnownSites(uint32_t start, uint32_t end);

    // The three steps of emitVariant, on the given record.
    void fillSite(AnnotationContext& context, VCFRecord& rec) const;
    void fillGenotypes(AnnotationContext& context, VCFRecord& rec);
    static void fillKnownSite(const AnnotationContext& context, VCFRecord& rec,
                              const std::vector<const VCFEvent*>& knownSites);

    VariantCallAlgo& caller;
    std::string tempPath;
    double callConf, emitConf;
    int emitMode, genotypeModel, variantTypes;
    std::unique_ptr<VCFWriter> part;
    GQBlock block;
    GQBlock firstBlock;
    Priors priors;
    VCFRecord record;
    std::unique_ptr<VCFCache> dbsnp;
    std::unique_ptr<VCFCache> given;
    AlleleCount alleleCount;
    // The window emitVariantInRegion passes on: its reference bases and known sites.
    uint32_t windowStart = 0, windowEnd = 0;
    const char* windowBases = nullptr;
    std::vector<const VCFEvent*> knownSites;

private:
    // AD and DP of one sample from the read evidence; false when there is none.
    bool countSupport(const AnnotationContext& context, int sample, std::vector<int>& ad,
                      int& dp) const;
    static GQBlock unsetBlock();
    void emptyBlockAt(uint32_t pos);
};
