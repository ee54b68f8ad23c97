// Indels of the pileup genotyper: candidates from the reads' alignments, then one pair-HMM
// likelihood per read and allele over read-sized stretches of each haplotype.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <utility>

#include "algo/vcall/Allele.h"
#include "algo/vcall/GenotypeAlleleCounts.h"
#include "algo/vcall/GenotyperEngine.h"
#include "algo/vcall/PairHMM.h"
#include "base/Log10Math.h"
#include "readdata/bam/BamRecord.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadBlockIterator.h"
#include "readdata/reads/ReadGroupRecord.h"

namespace {

// Finds indel candidates at the anchor bases of a window from the reads' insertion and deletion
// blocks, then scores each site. findIndelCandidates fills indelSites with alleles that enough
// reads support, counting each sample in two passes over the same reads. callIndel builds one
// haplotype per allele over the reference window refBases_ and scores each read's clipped stretch
// against REF and every haplotype with the pair HMM into matrix_. It then turns those rows into
// per-sample genotype likelihoods for callAlleles. callIndel reads indelSites, so candidates must
// be found before a site is called.
constexpr uint32_t kContigEdge = 80;  // no candidate this close to the contig or window ends
// Least number of reads an allele needs, and least number of deletions counted at its anchor, for
// a candidate to be kept.
constexpr int kMinAlleleReads = 5;

// True only when every character is A, C, G, T or N; an empty string passes, which lets the empty
// side of an insertion or deletion key through.
bool plainBases(const std::string& text) {
    for (char c : text)
        if (c != 'A' && c != 'C' && c != 'G' && c != 'T' && c != 'N') return false;
    return true;
}

// The whole length of the read's deletion starting at reference position o; the block the
// window gave may be cut short.
uint32_t deletionLength(const Read& read, uint32_t o) {
    // Walks the CIGAR from the read's start, moving the reference position by each operation that
    // consumes reference, and answers only for a deletion that begins exactly at o; it gives 0
    // when o lies inside a deletion that began earlier.
    uint32_t ref = uint32_t(read.pos);
    for (int32_t i = 0; i < read.nCigar; ++i) {
        const uint32_t word = read.cigar[i];
        const uint32_t code = bam_cigar_op(word);
        if (code == BAM_CDEL && ref == o) return bam_cigar_oplen(word);
        if (bam_cigar_consumes_ref(code)) ref += bam_cigar_oplen(word);
        // Past o, no later operation can start there.
        if (ref > o) break;
    }
    return 0;
}

// Deleted bases, then inserted bases; std::string order is byte order, shorter first.
using AlleleKey = std::pair<std::string, std::string>;

}  // namespace

void Genotyper::Engine::findIndelCandidates(const std::vector<Read*>& reads, uint32_t start,
                                            uint32_t end) {
    indelSites.clear();
    // Arrays are indexed by position minus start; insertionCount_ and deletionCount_ add up over
    // all samples, while coverage_ and indelReads_ start over for each sample.
    const uint32_t length = end - start;
    insertionCount_.assign(length, 0);
    deletionCount_.assign(length, 0);
    // Keyed by the absolute anchor o - 1, the base before the event; the map keeps anchors
    // ascending and each anchor's alleles in AlleleKey order, so insertions (empty deleted side)
    // come before deletions in indelSites.
    std::map<uint32_t, std::map<AlleleKey, int>> sets;
    const int minMapq = settings_.minBaseQual;
    for (int sample = 0; sample < int(sampleData_.size()); ++sample) {
        coverage_.assign(length, 0);
        indelReads_.assign(length, 0);
        // Pass 0 fills the sample's coverage and indel-read counts per anchor; pass 1 needs those
        // totals to decide whether an event's anchor has enough indel support to record an allele.
        for (int pass = 0; pass < 2; ++pass) {
            for (const Read* read : reads) {
                if (outputColumn(*read) != sample || read->mapq < minMapq) continue;
                // One base past the window, so that an event starting at its end is seen.
                const ReadRange range = readRange(*read, start, end + 1);
                if (range.end <= range.start) continue;
                if (pass == 0)
                    for (uint32_t p = range.start; p < std::min(range.end, end); ++p)
                        ++coverage_[p - start];
                ReadBlockIterator it;
                ReadBlockIterator::init(*read, it, range.start, range.end,
                                        READ_BLOCK_INSERTION | READ_BLOCK_DELETION);
                while (ReadBlockIterator::next(*read, it)) {
                    const uint32_t o = it.refStart;
                    // Events at or before start have no anchor inside the window (o - 1 - start
                    // would wrap); blocks arrive in reference order, so one past end finishes the
                    // read.
                    if (o <= start || o > end) {
                        if (o > end) break;
                        continue;
                    }
                    // An event at the first base of the read's range has no anchor base covered by
                    // that range.
                    if (o == range.start) continue;
                    const uint32_t anchor = o - 1 - start;
                    if (pass == 0) {
                        ++indelReads_[anchor];
                        continue;
                    }
                    const bool insertion = it.kind == READ_BLOCK_INSERTION;
                    ++(insertion ? insertionCount_ : deletionCount_)[anchor];
                    // Alleles are recorded only where at least a quarter of this sample's covering
                    // reads carry an indel at the anchor: with coverage 20, five indel reads pass
                    // and four do not. The insertion and deletion totals are counted before this
                    // test.
                    if (0.25 * coverage_[anchor] > indelReads_[anchor]) continue;
                    if (insertion && it.nextKind == READ_BLOCK_DELETION) continue;
                    std::map<AlleleKey, int>& set = sets[o - 1];
                    if (!insertion) {
                        const uint32_t deleted = deletionLength(*read, o);
                        // The deleted bases must lie inside the loaded reference.
                        if (o < refStart_ || o + deleted > refEnd_) continue;
                        ++set[{refBases_.substr(o - refStart_, deleted), std::string()}];
                        continue;
                    }
                    const std::string bases(read->getBases() + it.queryStart,
                                            size_t(it.queryPos - it.queryStart));
                    // Reads this insertion adds to its allele, plus any it takes over from a
                    // shorter allele it extends.
                    int pending = 1;
                    if (o == range.end) {
                        // The range may end inside the insertion: it joins a longer allele.
                        for (auto a = set.begin(); a != set.end();) {
                            const std::string& seen = a->first.second;
                            const size_t common = std::min(seen.size(), bases.size());
                            if (!a->first.first.empty() ||
                                seen.compare(0, common, bases, 0, common) != 0) {
                                ++a;
                                continue;
                            }
                            // A matching shorter insertion is absorbed: AC with 3 reads, seen
                            // against this read's ACG, is erased and ACG gets 4. An equal or
                            // longer match just gains this read, and no new allele is added.
                            if (seen.size() < bases.size()) {
                                pending += a->second;
                                set.erase(a);
                                break;
                            }
                            ++a->second;
                            pending = 0;
                            ++a;
                        }
                    }
                    if (pending >= 1) set[{std::string(), bases}] += pending;
                }
            }
        }
    }
    // Anchors within kContigEdge bases of 0 or of refEnd_ are dropped. The anchor also needs more
    // than four insertions or at least kMinAlleleReads deletions over all samples, and each allele
    // needs kMinAlleleReads reads and plain bases on both sides.
    for (const auto& [anchor, set] : sets) {
        if (anchor < kContigEdge || anchor + kContigEdge >= refEnd_) continue;
        const uint32_t offset = anchor - start;
        if (!(insertionCount_[offset] > 4 || deletionCount_[offset] >= kMinAlleleReads)) continue;
        for (const auto& [key, count] : set)
            if (count >= kMinAlleleReads && plainBases(key.first) && plainBases(key.second))
                indelSites[anchor].push_back({key.first, key.second, kDiscovered});
    }
}

// Scores and reports the candidate alleles at anchor a; start is the window start that readRange
// clips reads against.
void Genotyper::Engine::callIndel(uint32_t a, uint32_t start) {
    std::vector<IndelAllele>& alleles = indelSites[a];
    if (alleles.empty()) return;
    int32_t widest = 0;
    for (const IndelAllele& allele : alleles) {
        // A discovered allele's event begins one base after the anchor, any other at the anchor.
        // The whole site is given up when a deletion would run past the loaded reference.
        const uint32_t eventStart = allele.marker == kDiscovered ? a + 1 : a;
        if (refEnd_ < eventStart + allele.deleted.size()) return;
        const int32_t delta = int32_t(allele.inserted.size()) - int32_t(allele.deleted.size());
        // widest keeps the signed size change of largest magnitude, the first on ties: +2 and -3
        // give -3.
        if (std::abs(delta) > std::abs(widest)) widest = delta;
    }

    // Haplotypes: the reference window with one event applied each.
    struct Haplotype {
        size_t offset;  // into haplotypeText_
        // Window length plus delta, e.g. 200 - 3 = 197 for a 3-base deletion.
        int32_t length;
        int32_t delta;
    };
    std::vector<Haplotype> haplotypes;
    // All haplotypes share one buffer found by offset, and each starts at refStart_, so a
    // reference offset maps to the same index in each.
    haplotypeText_.clear();
    const size_t windowLength = refEnd_ - refStart_;
    for (const IndelAllele& allele : alleles) {
        const uint32_t eventStart = allele.marker == kDiscovered ? a + 1 : a;
        const size_t before = eventStart - refStart_;
        const size_t offset = haplotypeText_.size();
        haplotypeText_.append(refBases_, 0, before);
        haplotypeText_ += allele.inserted;
        haplotypeText_.append(refBases_, before + allele.deleted.size(), std::string::npos);
        const int32_t delta = int32_t(allele.inserted.size()) - int32_t(allele.deleted.size());
        haplotypes.push_back({offset, int32_t(windowLength) + delta, delta});
    }
    // Without given alleles, the haplotypes, and so the likelihood columns after REF, follow the
    // byte order of their whole sequences, not allele order.
    if (!given)
        std::sort(haplotypes.begin(), haplotypes.end(), [this](const Haplotype& x, const Haplotype& y) {
            return haplotypeText_.compare(x.offset, size_t(x.length), haplotypeText_, y.offset,
                                          size_t(y.length)) < 0;
        });

    // One likelihood row per read over REF and every haplotype.
    const size_t columns = haplotypes.size() + 1;
    // kMargin bases on each side of the anchor, kept inside the loaded reference; the test stops a
    // - kMargin from wrapping below zero.
    const uint32_t X = std::max(refStart_, a > kMargin ? a - kMargin : 0);
    const uint32_t Y = std::min(refEnd_, a + kMargin + 1);
    clips_.clear();
    matrix_.clear();
    std::vector<int> sampleOf;
    std::vector<Allele> stretches(columns);
    std::vector<ReadClip> working(1);
    for (Read* read : reads_) {
        if (a < uint32_t(read->pos) || a >= uint32_t(read->end)) continue;
        if (read->mapq < settings_.minBaseQual) continue;
        const ReadRange range = readRange(*read, start, UINT32_MAX);
        if (a < range.start || a >= range.end) continue;
        ReadClip clip;
        // When clipRead fails, the clip falls back to the read's whole range.
        if (!clipRead(read, range.start, range.end, clip)) {
            clip.read = read;
            clip.sloc = range.start;
            clip.eloc = range.end;
        }
        // clips_, sampleOf and matrix_ grow together, so row c belongs to clips_[c] and sample
        // sampleOf[c]; the row starts at 0.0 and stays so when the window clip fails.
        clips_.push_back(clip);
        sampleOf.push_back(outputColumn(*read));
        matrix_.resize(matrix_.size() + columns, 0.0);
        ReadClip& work = working[0];
        work = ReadClip();
        if (!clipReadToWindow(read, X + 4, Y - 3, a, widest, 20, work)) continue;
        const int64_t q = work.eoff - work.soff;
        const int64_t lo = std::max<int64_t>({int64_t(X), int64_t(work.sloc) - 3, 0});
        int64_t e = std::min<int64_t>(Y, int64_t(work.eloc) + 3);
        // The end reaches at least q past lo: with lo 100, q 50 and eloc + 3 = 140, e becomes 150.
        if (e < lo + q + 2) e = lo + q;
        // Capped so that the same offsets fit in the haplotype the widest deletion shortens: with
        // Y 300 and widest -3 the cap is 296, and w comes to 49.
        e = std::min<int64_t>(e, int64_t(Y) - std::abs(widest) - 1);
        const int64_t w = e - lo - 1;
        if (w <= 0) return;  // no stretch to score against: the site is given up
        // Column 0 reads the reference, the others their haplotype, all from offset lo - refStart_
        // with the same width.
        stretches[0] = {refBases_.data() + (lo - refStart_), int32_t(w), 1};
        for (size_t h = 0; h < haplotypes.size(); ++h)
            stretches[h + 1] = {haplotypeText_.data() + haplotypes[h].offset + (lo - refStart_),
                                int32_t(w), 0};
        computeReadLikelihoods(*genotyper_.hmm, working, stretches,
                               &matrix_[matrix_.size() - columns], 0, 1, 0);
    }

    // Per-sample genotype likelihoods from the rows.
    const int n = int(columns);
    const int ploidy = settings_.ploidy;
    const double log10Ploidy = std::log10(double(ploidy));
    bool anyData = false;
    for (size_t s = 0; s < sampleData_.size(); ++s) {
        std::vector<double>& values = sampleData_[s].values;
        values.clear();
        bool data = false;
        // For ploidy above 2 the enumeration is restarted for every row, because next() runs it to
        // its end.
        GenotypeAlleleCounts genotype(n - 1, ploidy);
        const long long count = GenotypeAlleleCounts::genotypeCount(ploidy, n);
        for (size_t c = 0; c < clips_.size(); ++c) {
            if (sampleOf[c] != int(s)) continue;
            const double* row = &matrix_[c * columns];
            // A row with NaN for REF adds nothing; values get genotypeCount entries on the
            // sample's first usable row.
            if (std::isnan(row[0])) continue;
            if (!data) values.assign(size_t(count), 0.0);
            data = true;
            if (ploidy == 1) {
                for (int j = 0; j < n; ++j) values[size_t(j)] += row[j];
            } else if (ploidy == 2) {
                // Diploid genotypes run j ≤ k with k outer (00, 01, 11, 02, 12, 22), each adding
                // log10 of the mean of the two allele likelihoods.
                size_t g = 0;
                for (int k = 0; k < n; ++k)
                    for (int j = 0; j <= k; ++j)
                        values[g++] += approxLog10SumLog10(row[j], row[k]) - log10Ploidy;
            } else {
                genotype = GenotypeAlleleCounts(n - 1, ploidy);
                size_t g = 0;
                // Other ploidies add, for each genotype in enumeration order, the log10 sum of
                // each present allele's likelihood plus cachedLog10 of its count, less log10 of
                // the ploidy.
                do {
                    double sum = -INFINITY;
                    for (int x = 0; x < n; ++x)
                        if (genotype.counts[size_t(x)] > 0)
                            sum = approxLog10SumLog10(
                                sum, row[x] + cachedLog10(genotype.counts[size_t(x)]));
                    values[g++] += sum - log10Ploidy;
                } while (genotype.next());
            }
        }
        if (data) roundToTenths(values.data(), values.data() + values.size());
        anyData |= data;
    }

    // Alleles of the record: REF from the anchor, long enough for the widest deletion kept.
    std::vector<AlleleSpan> spans;
    for (const Haplotype& h : haplotypes)
        spans.push_back({haplotypeText_.data() + h.offset, h.length});
    double qual = NAN;
    int result = 0;
    if (anyData) {
        result = callAlleles({refBases_.data(), int32_t(windowLength)}, spans, sampleData_, qual,
                             emitMode, callConf, emitConf, genotypeModel, false);
        if (result == 0) return;
    } else if (!(given && emitMode == VariantCallAlgo::ALL && !givenSnps.count(a))) {
        return;
    }
    // shortest is the most negative delta among kept alleles (spans left with positive length, or
    // all when result is negative), and never above 0.
    int32_t shortest = 0;
    for (size_t h = 0; h < haplotypes.size(); ++h)
        if (result < 0 || spans[h].length > 0) shortest = std::min(shortest, haplotypes[h].delta);
    // REF runs from the anchor for 1 - shortest bases, each kept ALT for that plus its delta: with
    // a 3-base deletion and a 2-base insertion, REF has 4 bases, the deletion 1 and the insertion
    // 6.
    const AlleleSpan ref{refBases_.data() + (a - refStart_), 1 - shortest};
    for (size_t h = 0; h < haplotypes.size(); ++h)
        if (!anyData || spans[h].length > 0)
            spans[h] = {haplotypeText_.data() + haplotypes[h].offset + (a - refStart_),
                        1 - shortest + haplotypes[h].delta};
    if (!anyData) {
        writeSiteWithoutData(a, ref, spans);
        return;
    }
    emitVariantInRegion(a, ref, spans, sampleData_, &reads_, &clips_, matrix_.data(), qual);
}
