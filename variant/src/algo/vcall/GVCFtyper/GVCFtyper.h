// Joint genotyping of many GVCF files into one multi-sample VCF. Every walker owns a
// ShardEngine that reads all inputs through its own reader clones; for each position that
// some input's record starts at, the engine merges the inputs' alleles into one REF and ALT
// list, re-expresses every sample's likelihoods over it, calls the site jointly and writes
// at most one record.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "algo/vcalgo/VariantCallAlgo.h"
#include "algo/vcall/AlleleCount.h"
#include "readdata/vcf/VCFAllele.h"
#include "readdata/vcf/VCFEvent.h"

class VCFCache;

// An allele of an input record; during a site merge `tag` holds its merged index: k > 0 is
// merged ALT k, 0 "<NON_REF>", -1 the spanning deletion, -2 not applicable here.
struct GVCFAllele {
    const char* data;
    int32_t length;
    int32_t tag;
};

// One input's record on the current position, cut into REF and ALTs.
struct InputSite {
    const VCFEvent* record = nullptr;
    const char* ref = nullptr;
    int32_t refLength = 0;
    std::vector<GVCFAllele> alts;

    // Loads a record (null empties the site); the same record again only resets the tags.
    void load(const VCFEvent* event);
};

// FORMAT values of one output sample carried to the joint record.
struct SampleFields {
    std::vector<int> ad;
    std::vector<int> sac;
    int dp = 0;
    std::vector<std::pair<std::string, std::string>> extras;
};

class GVCFtyper : public VariantCallAlgo {
public:
    class Engine;
    class ShardEngine;
    class StreamEngine;
    class StreamHandler;
    class Streamer;
    struct StreamTask;
    struct StreamResult;
    // A shard's file plus where its closing pass over called deletions stopped, so that the
    // next shard's records before that point are not written twice.
    struct ShardResult : VariantCallAlgo::Result {
        int32_t passEnd = -1;
    };

    GVCFtyper(AlgoContext& ctx, int argc, char** argv);
    ~GVCFtyper() override;

    void init() override;
    void finish() override;
    void accumulate(const Shard& shard, std::unique_ptr<Algo::Result> result) override;
    Algo::Engine* newEngine(AlgoContext& walkerCtx) override;
    void statistics(RunStatistics& stats) override;

    // Opens every input, checks it is a GVCF over the reference, merges the headers and fixes
    // the sample layout, ploidies and annotation set.
    void mergeVCFHeaders();

    int32_t maxAltAlleles = 100;
    // Shortest haplotype overlap that merges two breakend alleles.
    int32_t minBndHapMatch = 20;
    bool uniquify = false;
    // Streaming mode (ioThreads > 0): I/O threads, queued tasks, window size and the gap
    // that flushes the queue; 0 or less takes the defaults when streaming starts.
    int32_t ioThreads = 0;
    int32_t ioQueueDepth = 0;
    int32_t ioWindowSize = 0;
    int32_t ioMinSkip = 0;
    std::vector<std::string> inputFiles;
    std::vector<std::string> annotationArgs;
    std::vector<std::vector<int>> inputSampleMaps;
    std::vector<std::unique_ptr<VCFCache>> inputReaders;
    std::vector<int> ploidies;
    std::unique_ptr<Streamer> streamer;

private:
    // Whether this run streams its inputs (io_threads in a whole-genome traversal).
    bool streaming() const;
    // Appends the paths read from a list, one per line; an empty line is an error.
    void readInputList(std::istream& in, const std::string& source);
    // Raises the open-file limit as far as allowed and fails when the walkers' reader clones
    // cannot all be open at once.
    void checkOpenFileLimit() const;
    // Copies a shard file without its records that start before `from`.
    void dropLeadingRecords(ShardResult& result, int32_t from);

    // The previous shard's contig and the end of its closing pass.
    std::string lastContig_;
    int32_t lastPassEnd_ = -1;
};

// The per-site merge and call, shared by the engines that decide which positions reach it.
class GVCFtyper::Engine : public VariantCallAlgo::Engine {
public:
    struct CalledDeletion {
        int32_t start;
        int32_t end;
    };

    Engine(AlgoContext& walkerCtx, GVCFtyper& algo);
    ~Engine() override;

    // Merges, calls and (when it qualifies) writes the site at pos. Every InputSite is loaded
    // for pos; the reference window covers pos and the site's longest REF.
    void genotypeSite(const char* contig, int32_t pos, uint32_t winStart, uint32_t winEnd,
                      const char* winBases, const std::vector<const VCFEvent*>& known);

    // The steps of genotypeSite, public for tests. mergeAlleles returns false when nothing
    // is to be called (no ALT in emit mode variant).
    bool mergeAlleles(int32_t pos, uint32_t winStart, const char* winBases);
    // Puts the breakend alleles of the inputs starting at pos, merged by haplotype, at the
    // front of mergedAlts with their haplotype strings in bndHaps.
    void mergeBreakends(int32_t pos);
    // Cuts mergedAlts down to max_alt_alleles by the samples' votes.
    void pruneAlts();
    void remapInput(size_t input);
    int callSite(int32_t pos, double& qual);
    // The merge and call of genotypeSite without output: only the called deletions change.
    void callOnly(int32_t pos, uint32_t winStart, const char* winBases);

    GVCFtyper& typer;
    std::vector<InputSite> inputSites;
    std::vector<CalledDeletion> calledDeletions;
    // The merged site.
    AlleleSpan mergedRef{nullptr, 0};
    std::vector<AlleleSpan> mergedAlts;
    // One haplotype string per breakend allele at the front of mergedAlts.
    std::vector<std::string> bndHaps;
    std::vector<std::vector<int>> alleleMaps;
    std::vector<SampleLikelihoods> sampleLikelihoods;
    std::vector<SampleFields> sampleFields;
    bool snpPrior = false;
    bool referenceOnly = false;

private:
    // Resets every sample and remaps every input with a record onto the merged alleles.
    void prepareSamples();
    Annotator::RawData* getRawData(const std::string& name);
    Annotator::RawData* depthData();
    void accumulateInfo(size_t input, int depthSum);
    void fillGl(SampleLikelihoods& sample, const std::vector<int>& map, const int* pl);
    // The input record's values as numbers; throws naming the record, sample and field.
    void parseNumbers(const char* text, size_t length, const char* field, size_t input,
                      int sample);
    [[noreturn]] void inconsistent(const char* field, size_t input, int sample) const;

    enum FormatKey { kPL, kAD, kDP, kGT, kSAC, kMinDP, kGQ, kOther };

    std::vector<char> extendedAlleleBuffer_;
    // remapInput's scratch: the last FORMAT column parsed, its keys and the names it carries
    // on (empty for the keys read as numbers), one sample's values, the spanning ALTs.
    std::string formatText_;
    std::vector<FormatKey> formatKeys_;
    std::vector<std::string> formatNames_;
    std::vector<std::pair<const char*, size_t>> valueScratch_;
    std::vector<int> spanningScratch_;
    std::map<std::string, std::unique_ptr<Annotator::RawData>> rawData_;
    Annotator::RawData* depthData_ = nullptr;
    std::vector<int> intScratch_;
    std::vector<int> altScores_;
    int32_t sitePos_ = 0;
};

// Walks one shard window by window over its own clones of the inputs.
class GVCFtyper::ShardEngine : public GVCFtyper::Engine {
public:
    ShardEngine(AlgoContext& walkerCtx, GVCFtyper& algo);
    ~ShardEngine() override;

    void begin() override;
    void exec(uint32_t start, uint32_t end) override;
    std::unique_ptr<Algo::Result> end() override;

private:
    // Fills slots_ and table_ with each input's record on every position of [start, end).
    void buildTable(uint32_t start, uint32_t end);
    // Whether a shard primes its called deletions and skips the closing pass.
    bool partStart() const;
    bool partEnd() const;
    void primeDeletions(uint32_t start);

    std::vector<std::unique_ptr<VCFCache>> clones_;
    // Per window position a row of table_ (-1: no input there); a row holds each input's
    // record on that position.
    std::vector<int32_t> slots_;
    std::vector<const VCFEvent*> table_;
    std::vector<const VCFEvent*> events_;
    std::string bases_;
};
