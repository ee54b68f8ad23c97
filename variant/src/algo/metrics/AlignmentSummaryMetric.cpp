/*
 * Builds one alignment summary row from a stream of reads. The builder computes the adapter k-mers
 * once, and each metric it creates keeps a pointer back to it for those k-mers and the insert-size
 * limit. handleRead fills the counters, merge adds another metric's counters into this one, and
 * reset clears them. finalize turns the counters into the rate columns, so it has to run after the
 * last merge and before getTextOutputs prints the row. Counters that only feed ratios live in
 * raw_, and the printed columns live in out.
 */
#include "algo/metrics/AlignmentSummaryMetric.h"

#include <algorithm>
#include <cstdio>
#include <set>

#include "algo/metrics/HistogramMedian.h"
#include "algo/metrics/MetricFormat.h"
#include "algo/metrics/PairOrientation.h"
#include "readdata/bam/BamAux.h"
#include "readdata/bam/BamFlags.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadBlockIterator.h"

namespace {

// The adapter k-mer length, and also the shortest unmapped read that is tested for a leading
// adapter.
constexpr int kAdapterKmer = 16;
// One threshold serves three checks: read mapping quality, the mate's MQ tag and base quality.
constexpr int kHighQuality = 20;

// Anything other than uppercase A, C, G or T, lowercase included, complements to N.
char complementOrN(char c) {
    switch (c) {
        case 'A': return 'T';
        case 'T': return 'A';
        case 'C': return 'G';
        case 'G': return 'C';
        default: return 'N';
    }
}

bool isNoCall(char b) { return b == '.' || b == 'N' || b == 'n'; }

char upper(char c) { return c > 'Z' ? char(c - 32) : c; }

}  // namespace

AlignmentSummaryMetricBuilder::AlignmentSummaryMetricBuilder(
    const std::vector<std::string>& adapters) {
    // The k-mers go into a set, so one shared by several adapters is kept only once. A k-mer that
    // equals its own reverse complement is also kept once, and the final list comes out sorted.
    std::set<std::string> kmers;
    for (const std::string& adapter : adapters) {
        // An adapter shorter than 16 gives no k-mers. One of length L gives L - 15 windows, so a
        // 34-base adapter gives 19.
        for (size_t i = 0; i + kAdapterKmer <= adapter.size(); ++i) {
            std::string kmer = adapter.substr(i, kAdapterKmer);
            // Windows with two or more Ns are dropped, and a window with a single N is kept.
            if (std::count(kmer.begin(), kmer.end(), 'N') > 1) continue;
            std::string reverse(kmer.rbegin(), kmer.rend());
            for (char& c : reverse) c = complementOrN(c);
            kmers.insert(std::move(kmer));
            kmers.insert(std::move(reverse));
        }
    }
    adapterKmers.assign(kmers.begin(), kmers.end());
}

std::unique_ptr<ReadMetrics> AlignmentSummaryMetricBuilder::create() const {
    return std::make_unique<AlignmentSummaryMetric>(*this);
}

// Compares the read's first 16 bases with each k-mer and stops on a k-mer once it has seen two
// differences. Any k-mer with at most one difference is a hit, so a single changed base still
// matches but two changed bases do not. The caller has already checked that the read is at least
// 16 bases long.
bool AlignmentSummaryMetric::startsWithAdapter(const char* bases) const {
    for (const std::string& kmer : params_->adapterKmers) {
        int differences = 0;
        for (size_t i = 0; i < kmer.size() && differences < 2; ++i)
            differences += bases[i] != kmer[i];
        if (differences < 2) return true;
    }
    return false;
}

// The table grows on demand. Cycles arrive numbered 1..len, so slot 0 stays zero.
void AlignmentSummaryMetric::addBadCycle(int32_t cycle) {
    if (badCycleCounts_.size() <= size_t(cycle)) badCycleCounts_.resize(size_t(cycle) + 1, 0);
    ++badCycleCounts_[size_t(cycle)];
}

// Unpaired reads, and reads whose mate is unmapped, become candidates only at mapping quality 20
// or more, and they are chimeric only when they carry an SA tag. Paired reads add to
// readsAlignedInPairs before any quality test. The quality filter then applies only when an MQ tag
// is present, so a pair without MQ is a candidate whatever its mapq.
void AlignmentSummaryMetric::countChimera(const BAMRead& read) {
    const uint8_t* sa = bam_aux_find(&read.bam, "SA");
    if (!(read.flag & BAM_FPAIRED) || (read.flag & BAM_FMUNMAP)) {
        if (read.mapq < kHighQuality) return;
        ++raw_.chimeraCandidates;
        if (sa) ++raw_.chimeraReads;
        return;
    }
    ++out.readsAlignedInPairs;
    if (const uint8_t* mq = bam_aux_find(&read.bam, "MQ"))
        if (read.mapq < kHighQuality || bam_aux_as_int(mq) < kHighQuality) return;
    ++raw_.chimeraCandidates;
    const int64_t tlen = read.isize;
    // Any one condition makes the read chimeric: an insert longer than maxInsertSize, mates on
    // different contigs, mates on the same strand, an SA tag, or an orientation other than FR. For
    // example, tlen -150000 gives 150000, which is over the default of 100000.
    const bool chimera = (tlen < 0 ? -tlen : tlen) > params_->maxInsertSize ||
                         read.tid != read.mtid ||
                         bool(read.flag & BAM_FREVERSE) == bool(read.flag & BAM_FMREVERSE) || sa ||
                         pairOrientation(read) != PairOrientation::FR;
    if (chimera) ++raw_.chimeraReads;
}

void AlignmentSummaryMetric::handleRead(const BAMRead& read, const std::string& reference,
                                        int32_t refStart) {
    const uint32_t flag = read.flag;
    // Secondary and supplementary records are dropped before any counting, so each read counts
    // once, by its primary record.
    if (flag & (BAM_FSECONDARY | BAM_FSUPPLEMENTARY)) return;
    const int32_t len = read.len;
    const bool reverse = flag & BAM_FREVERSE;
    const char* bases = read.getBases();
    // Cycles are 1-based in sequencing order. For a reverse read of length 100, query index 0 is
    // cycle 100 and index 99 is cycle 1.
    auto cycleOf = [&](int32_t q) { return reverse ? len - q : q + 1; };
    ++out.totalReads;
    raw_.readBases += len;

    // PF mapped reads return after the base-level counting. QC-failed reads and PF unmapped reads
    // fall through to the no-call loop at the end.
    if (!(flag & BAM_FQCFAIL)) {
        ++out.pfReads;
        if (const uint8_t* xn = bam_aux_find(&read.bam, "XN"))
            if (bam_aux_as_int(xn) == 1) ++out.pfNoiseReads;
        if (flag & BAM_FUNMAP) {
            // Only PF unmapped reads are tested for an adapter, and only when they have at least
            // 16 bases.
            if (len >= kAdapterKmer && startsWithAdapter(bases)) ++raw_.adapterReads;
        } else {
            ++out.pfReadsAligned;
            if (!reverse) ++raw_.forwardAlignedReads;
            countChimera(read);

            const bool hq = read.mapq >= kHighQuality;
            if (hq) ++out.pfHqAlignedReads;
            const bool withQuals = hasQualities(read.quals, len);
            // The walk is clipped to the end of the supplied reference slice, so reference[r -
            // refStart] stays in range. Aligned bases beyond the slice are not counted.
            const uint32_t refLimit = uint32_t(refStart) + uint32_t(reference.size());
            ReadBlockIterator it;
            ReadBlockIterator::init(read, it, uint32_t(read.pos),
                                    std::min(uint32_t(read.end), refLimit), READ_BLOCK_MATCH);
            int64_t hqMismatches = 0;
            while (ReadBlockIterator::next(read, it)) {
                int32_t q = it.queryStart;
                for (uint32_t r = it.refStart; r < it.refPos; ++r, ++q) {
                    const char b = bases[q];
                    // The comparison ignores case. A read N against a reference base counts as a
                    // mismatch, and it also marks a bad cycle.
                    const bool mismatch = upper(b) != upper(reference[r - uint32_t(refStart)]);
                    ++out.pfAlignedBases;
                    raw_.mismatchBases += mismatch;
                    if (hq) {
                        ++out.pfHqAlignedBases;
                        // Q20 bases are counted only when the read has stored qualities.
                        if (withQuals && read.quals[q] >= kHighQuality) ++out.pfHqAlignedQ20Bases;
                        hqMismatches += mismatch;
                    }
                    if (mismatch || isNoCall(b)) addBadCycle(cycleOf(q));
                }
            }
            // Every mapped PF read adds one entry, at the index of its HQ mismatch count. The
            // histogram grows to fit the largest count seen.
            if (hqMismatchHistogram_.size() <= size_t(hqMismatches))
                hqMismatchHistogram_.resize(size_t(hqMismatches) + 1, 0);
            ++hqMismatchHistogram_[size_t(hqMismatches)];
            for (int32_t i = 0; i < read.nCigar; ++i) {
                const uint32_t op = bam_cigar_op(read.cigar[i]);
                raw_.indelEvents += op == BAM_CINS || op == BAM_CDEL;
            }
            return;
        }
    }
    // QC-failed and unmapped reads: no-calls make bad cycles.
    for (int32_t q = 0; q < len; ++q)
        if (isNoCall(bases[q])) addBadCycle(cycleOf(q));
}

// The counters and the two tables are added together, but the derived rate fields are not, so
// finalize must run on the merged result. The dynamic_cast throws std::bad_cast if other is a
// different metric type.
void AlignmentSummaryMetric::merge(const ReadMetrics& other) {
    const auto& o = dynamic_cast<const AlignmentSummaryMetric&>(other);
    raw_.adapterReads += o.raw_.adapterReads;
    raw_.forwardAlignedReads += o.raw_.forwardAlignedReads;
    raw_.chimeraCandidates += o.raw_.chimeraCandidates;
    raw_.chimeraReads += o.raw_.chimeraReads;
    raw_.readBases += o.raw_.readBases;
    raw_.indelEvents += o.raw_.indelEvents;
    raw_.mismatchBases += o.raw_.mismatchBases;
    addElementwise(badCycleCounts_, o.badCycleCounts_);
    addElementwise(hqMismatchHistogram_, o.hqMismatchHistogram_);
    out.totalReads += o.out.totalReads;
    out.pfReads += o.out.pfReads;
    out.pfNoiseReads += o.out.pfNoiseReads;
    out.pfReadsAligned += o.out.pfReadsAligned;
    out.pfAlignedBases += o.out.pfAlignedBases;
    out.pfHqAlignedReads += o.out.pfHqAlignedReads;
    out.pfHqAlignedBases += o.out.pfHqAlignedBases;
    out.pfHqAlignedQ20Bases += o.out.pfHqAlignedQ20Bases;
    out.readsAlignedInPairs += o.out.readsAlignedInPairs;
}

void AlignmentSummaryMetric::reset() {
    raw_ = Raw();
    out = Output();
    badCycleCounts_.clear();
    hqMismatchHistogram_.clear();
}

// With no reads, every derived field keeps its previous value. Each ratio below is computed only
// when its denominator is positive.
void AlignmentSummaryMetric::finalize() {
    if (out.totalReads == 0) return;
    const double total = double(out.totalReads);
    out.pctPfReads = double(out.pfReads) / total;
    if (out.pfReads > 0) out.pctAdapter = double(raw_.adapterReads) / double(out.pfReads);
    out.meanReadLength = double(raw_.readBases) / total;
    out.badCycles = 0;
    // A cycle is bad when at least 80% of all reads, not only the reads that reached it, had a
    // mismatch or no-call there. With 1000 reads, a cycle with 800 bad reads is counted and one
    // with 799 is not.
    for (int64_t n : badCycleCounts_) out.badCycles += double(n) / total >= 0.8;
    if (out.pfReads > 0) out.pctPfReadsAligned = double(out.pfReadsAligned) / double(out.pfReads);
    if (out.pfReadsAligned > 0) {
        out.pctReadsAlignedInPairs =
            double(out.readsAlignedInPairs) / double(out.pfReadsAligned);
        out.strandBalance = double(raw_.forwardAlignedReads) / double(out.pfReadsAligned);
    }
    if (raw_.chimeraCandidates > 0)
        out.pctChimeras = double(raw_.chimeraReads) / double(raw_.chimeraCandidates);
    if (out.pfAlignedBases > 0) {
        out.pfMismatchRate = double(raw_.mismatchBases) / double(out.pfAlignedBases);
        out.pfIndelRate = double(raw_.indelEvents) / double(out.pfAlignedBases);
    }
    out.pfHqMedianMismatches = histogramMedian(hqMismatchHistogram_);
    // The total HQ mismatches are rebuilt as the sum of k times the histogram count at k. For
    // example, {5, 3, 1} gives 0 + 3 + 2 = 5.
    if (out.pfHqAlignedBases > 0) {
        int64_t hqMismatches = 0;
        for (size_t k = 0; k < hqMismatchHistogram_.size(); ++k)
            hqMismatches += int64_t(k) * hqMismatchHistogram_[k];
        out.pfHqErrorRate = double(hqMismatches) / double(out.pfHqAlignedBases);
    }
}

void AlignmentSummaryMetric::getTitles(std::vector<std::string>& titles) const {
    titles.push_back(
        "TOTAL_READS\tPF_READS\tPCT_PF_READS\tPF_NOISE_READS\tPF_READS_ALIGNED\t"
        "PCT_PF_READS_ALIGNED\tPF_ALIGNED_BASES\tPF_HQ_ALIGNED_READS\tPF_HQ_ALIGNED_BASES\t"
        "PF_HQ_ALIGNED_Q20_BASES\tPF_HQ_MEDIAN_MISMATCHES\tPF_MISMATCH_RATE\tPF_HQ_ERROR_RATE\t"
        "PF_INDEL_RATE\tMEAN_READ_LENGTH\tREADS_ALIGNED_IN_PAIRS\tPCT_READS_ALIGNED_IN_PAIRS\t"
        "BAD_CYCLES\tSTRAND_BALANCE\tPCT_CHIMERAS\tPCT_ADAPTER");
}

// The row is built in four snprintf pieces of up to 1024 bytes each. Their order must match the
// columns in getTitles.
void AlignmentSummaryMetric::getTextOutputs(std::vector<std::vector<std::string>>& lines) const {
    char buf[1024];
    std::string row;
    snprintf(buf, sizeof buf, "%ld\t%ld\t%lf\t%ld\t%ld\t%lf\t%ld\t", out.totalReads, out.pfReads,
             out.pctPfReads, out.pfNoiseReads, out.pfReadsAligned, out.pctPfReadsAligned,
             out.pfAlignedBases);
    row += buf;
    snprintf(buf, sizeof buf, "%ld\t%ld\t%ld\t%lf\t%lf\t", out.pfHqAlignedReads,
             out.pfHqAlignedBases, out.pfHqAlignedQ20Bases, out.pfHqMedianMismatches,
             out.pfMismatchRate);
    row += buf;
    snprintf(buf, sizeof buf, "%lf\t%lf\t%lf\t%ld\t%lf\t", out.pfHqErrorRate, out.pfIndelRate,
             out.meanReadLength, out.readsAlignedInPairs, out.pctReadsAlignedInPairs);
    row += buf;
    snprintf(buf, sizeof buf, "%ld\t%lf\t%lf\t%lf", out.badCycles, out.strandBalance,
             out.pctChimeras, out.pctAdapter);
    row += buf;
    lines.push_back({row});
}
