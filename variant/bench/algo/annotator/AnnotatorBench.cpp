// Per-site cost of the default annotators on a 30x pileup SNP site (150-base reads, two
// strands, mixed qualities): what every emitted record of a pileup caller pays.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "algo/annotator/AnnotationContext.h"
#include "algo/annotator/AnnotatorRegistry.h"
#include "readdata/bam/BamRecord.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadGroupRecord.h"
#include "readdata/vcf/VCFHeader.h"
#include "readdata/vcf/VCFRecord.h"

namespace {

// kSite is the reference position every read covers, and where the alt base is planted; kLength is
// the read length and kDepth the number of reads at the site.
constexpr int kSite = 10000, kLength = 150, kDepth = 30;

// The constructor points the Read fields at the object's own buffers, so each BenchRead must
// outlive every pileup pointer to it.
class BenchRead : public Read {
public:
    BenchRead(int start, char site, uint32_t seed, const ReadGroupRecord* group)
        : seq_(size_t(kLength), 'A'), quals_(size_t(kLength)) {
        // Qualities run from 10 to 40: for example, seed 0 at k 1 gives 10 + 7 % 31 = 17.
        for (int k = 0; k < kLength; ++k) quals_[size_t(k)] = uint8_t(10 + (seed + k * 7) % 31);
        // This needs kSite - kLength < start <= kSite so the index falls in 0..149; a start of
        // 9888 puts the site base at index 112.
        seq_[size_t(kSite - start)] = site;
        // BAM packs the length above the low 4 op bits, so this is a single 150-base match
        // covering pos..end.
        cigarWord_ = uint32_t(kLength) << 4 | BAM_CMATCH;
        pos = start;
        end = start + kLength;
        mapq = uint8_t(20 + seed % 41);
        // Bit 0x10 marks the reverse strand. The seed comes from k times an odd multiplier, so it
        // has the parity of k, and odd k reads go on the reverse strand.
        flag = seed % 2 ? 0x10 : 0;
        bases = seq_.data();
        quals = quals_.data();
        len = kLength;
        cigar = &cigarWord_;
        nCigar = 1;
        readGroup = group;
    }
    const char* getBases() const override { return seq_.data(); }
    const uint8_t* getQuals() const override { return quals_.data(); }

private:
    std::string seq_;
    std::vector<uint8_t> quals_;
    uint32_t cigarWord_;
};

// There are seventeen names, so index 0..16 of DenseRange selects exactly one of them.
const char* const kDefaults[] = {
    "AC", "AF", "AN", "DP", "MLEAC", "MLEAF", "MQ", "MQ0", "QD", "FS", "SOR",
    "BaseQRankSum", "ClippingRankSum", "MQRankSum", "ReadPosRankSum", "InbreedingCoeff",
    "ExcessHet"};

// Every default annotation (range -1), or only default name number range(0).
void BM_DefaultAnnotatorsPileupSite(benchmark::State& state) {
    ReadGroupRecord group;
    // One read group, sample index 0, is shared by all reads, which matches the single sample "S0"
    // below.
    group.index = group.sampleIndex = 0;
    std::vector<std::unique_ptr<BenchRead>> reads;
    std::vector<Read*> pileup;
    for (int k = 0; k < kDepth; ++k) {
        // Starts are kSite - 149 + (37k mod 150), so every read covers kSite. Reads with k
        // divisible by 3 (10 of 30) carry C and the rest carry A.
        reads.push_back(std::make_unique<BenchRead>(kSite - kLength + 1 + (k * 37) % kLength,
                                                    k % 3 ? 'A' : 'C', uint32_t(k * 2654435761u),
                                                    &group));
    }
    // The pileup is built in order of ascending start position.
    std::sort(reads.begin(), reads.end(),
              [](const auto& a, const auto& b) { return a->pos < b->pos; });
    for (auto& r : reads) pileup.push_back(r.get());

    std::set<std::string> defaults;
    for (const char* name : kDefaults) defaults.insert(name);
    // Argument -1 keeps all defaults; any other argument narrows the set to one name, to time that
    // annotator alone.
    if (state.range(0) >= 0) defaults = {kDefaults[state.range(0)]};
    std::vector<std::unique_ptr<Annotator>> annotators;
    VCFHeader header;
    createAnnotators(defaults, {}, nullptr, false, header, annotators);

    const std::string ref = "A", alt = "C";
    std::vector<AlleleSpan> alts = {{alt.data(), 1}};
    std::vector<SampleLikelihoods> likelihoods = {{2, {-30, 0, -25}}};
    std::vector<std::string> samples = {"S0"};
    std::vector<int> index = {0};
    AlleleCount alleleCount;
    alleleCount.mleCounts = {1};
    alleleCount.log10PAltAbsent = {-20};
    VCFRecord record;
    record.REF = {ref.data(), 1};
    for (auto _ : state) {
        // A caller builds the context of every site afresh, as here.
        AnnotationContext c;
        c.contig = "chr1";
        c.pos = kSite;
        c.ref = {ref.data(), 1};
        c.alts = &alts;
        c.qual = 250;
        c.sampleLikelihoods = &likelihoods;
        c.pileup = &pileup;
        c.alleleCount = &alleleCount;
        c.samples = &samples;
        c.sampleIndex = &index;
        c.outputIndex = &index;
        c.variantTypes = VT_SNP;
        c.alleleCounts = {{1, 1}};
        // INFO is cleared every iteration so each pass annotates an empty record instead of
        // stacking entries.
        record.INFO.clear();
        for (auto& a : annotators) a->annotate(record, c);
        benchmark::DoNotOptimize(record.INFO.size());
    }
    // One item is one site, so the rate reads as sites annotated per second.
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DefaultAnnotatorsPileupSite)->Arg(-1)->DenseRange(0, 16);

}  // namespace
