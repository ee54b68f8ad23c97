// Sites, alleles and per-site likelihoods of region genotyping.
#include "algo/vcall/HaplotyperSites.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>

#include "algo/assembler/Haplotype.h"
#include "algo/vcall/GenotypeAlleleCounts.h"
#include "base/Log10Math.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadClip.h"

namespace {

// strchr also matches the terminator of "ACGT", so the explicit '\0' test is what rejects a NUL
// byte. Lowercase and N bases fail the check.
bool plainACGT(const char* bases, int32_t length) {
    for (int32_t i = 0; i < length; ++i)
        if (!std::strchr("ACGT", bases[i]) || bases[i] == '\0') return false;
    return true;
}

}  // namespace

// Each event's kind selects one bit of variantTypes: SNP is bit 1, a break end is bit 8, and every
// other kind is bit 2. An event whose bit is clear is dropped. ref points into the reference
// haplotype at the event's start, and alt points into this haplotype.
void addHaplotypeEvents(const Haplotype& haplotype, int32_t index, const Haplotype& reference,
                        bool givenOnly, SiteMap& sites, int variantTypes) {
    EventMap events;
    haplotype.getEvents(reference, events, 0);
    int64_t lastStart = -1;
    SiteEntry* last = nullptr;
    for (const HaplotypeEvent& event : events) {
        const bool breakend = event.type == BREAKEND;
        if (!(variantTypes & (event.type == SNP ? 1 : breakend ? 8 : 2))) continue;
        const uint32_t start = uint32_t(event.loc.start);
        if (givenOnly && !sites.count(start)) continue;
        const char* ref = reference.bases + (event.loc.start - reference.loc.start);
        const int32_t refLen = event.loc.length();
        // A deletion at the haplotype's very start takes its anchor from the reference.
        const char* alt = event.offset >= 0 ? haplotype.bases + event.offset : ref;
        if (!plainACGT(ref, refLen) || !plainACGT(alt, event.length)) continue;
        // A break end always gets its own entry. Its flags record whether its clip sits at the
        // haplotype's start (offset 0).
        if (breakend) {
            const uint32_t flags = kBreakendSiteEntry | (event.offset == 0 ? kBreakendAtStart : 0u);
            sites[start].push_back({index, ref, refLen, alt, event.length, flags});
            last = nullptr;  // the next event starts an entry of its own
            continue;
        }
        // Only an event right after the previous entry, at the same start, merges into it. The
        // entry keeps its first pointers and flags but widens to the larger lengths. For example,
        // at position 100, refLen 1/altLen 1 followed by refLen 3/altLen 1 becomes refLen 3/altLen
        // 1.
        if (last && lastStart == int64_t(start)) {
            last->refLen = std::max(last->refLen, refLen);
            last->altLen = std::max(last->altLen, event.length);
            continue;
        }
        std::vector<SiteEntry>& entries = sites[start];
        entries.push_back({index, ref, refLen, alt, event.length,
                           event.type == SNP ? 0u : kIndelSiteEntry});
        last = &entries.back();
        lastStart = start;
    }
}

// The byte count matches what buildSiteAlleles appends for each entry. A break end takes altLen +
// 1 bytes: the anchor, altLen - 1 clipped bases and a '.'. A padded or indel entry takes altLen
// plus d - refLen padding bases. An exact-length substitution is borrowed and needs none. For
// example, with d = 3, a SNP takes 1 + 2 = 3 bytes.
size_t siteStorageBytes(const std::vector<SiteEntry>& entries) {
    int32_t d = 0;
    for (const SiteEntry& e : entries) d = std::max(d, e.refLen);
    size_t bytes = 0;
    for (const SiteEntry& e : entries)
        if (e.flags & kBreakendSiteEntry)
            bytes += size_t(e.altLen + 1);  // room for the '.'
        else if (e.alt && (e.refLen < d || (e.flags & kIndelSiteEntry)))
            bytes += size_t(e.altLen + d - e.refLen);
    return bytes;
}

// In given mode, d comes only from the given entries (hap < 0), so the window is the given
// alleles' reference length. The reference allele is the first d bases at refAtP.
void buildSiteAlleles(const std::vector<SiteEntry>& entries, const char* refAtP, int hapCount,
                      bool given, std::string& storage, SiteAlleles& out) {
    int32_t d = 0;
    for (const SiteEntry& e : entries)
        if (!given || e.hap < 0) d = std::max(d, e.refLen);
    out.d = d;
    out.allSingleBase = true;
    out.alleles.clear();
    out.alleles.push_back({refAtP, d, 0, {}});
    // carries marks every haplotype that has an entry here. Only unmarked haplotypes are listed
    // under the reference allele at the end. A haplotype entry that is skipped in given mode still
    // counts as carrying.
    std::vector<char> carries(size_t(std::max(hapCount, 0)), 0);
    for (const SiteEntry& e : entries) {
        if (e.refLen != 1 || e.altLen != 1) out.allSingleBase = false;
        if (!e.alt) continue;
        const bool isGiven = e.hap < 0;
        if (!isGiven) {
            if (e.hap < hapCount) carries[size_t(e.hap)] = 1;
            if (given && e.refLen > d) continue;
        }
        // A given entry's reference bases are the window's.
        const char* ref = isGiven ? refAtP : e.ref;
        const bool indel = e.flags & kIndelSiteEntry;
        SiteAllele allele;
        if (e.flags & kBreakendSiteEntry) {
            // "." + clipped bases + anchor, or anchor + clipped bases + "."; never padded.
            const size_t at = storage.size();
            if (e.flags & kBreakendAtStart) {
                storage.push_back('.');
                storage.append(e.alt, size_t(std::max(e.altLen - 1, 0)));
                storage.push_back(ref[0]);
            } else {
                storage.push_back(ref[0]);
                storage.append(e.alt + 1, size_t(std::max(e.altLen - 1, 0)));
                storage.push_back('.');
            }
            // The allele points into storage. It stays valid only because the capacity reserved
            // through siteStorageBytes stops later appends from moving the buffer.
            allele.bases = storage.data() + at;
            allele.length = int32_t(storage.size() - at);
            allele.padding = std::max(d - e.refLen, 0);
        } else if (e.refLen == d && !indel) {
            allele.bases = e.alt;
            allele.length = e.altLen;
        } else {
            // An indel starts with the reference anchor, and a shorter substitution with its own
            // first base. The remaining alternate bases follow, then the reference bases after
            // refLen up to d. For example, with d = 3 the insertion A→AT becomes "AT" plus
            // refAtP[1..2], which is 4 bytes with padding 2.
            const size_t at = storage.size();
            storage.push_back(indel ? ref[0] : e.alt[0]);
            storage.append(e.alt + 1, size_t(std::max(e.altLen - 1, 0)));
            const int32_t pad = std::max(d - e.refLen, 0);
            storage.append(refAtP + e.refLen, size_t(pad));
            allele.bases = storage.data() + at;
            allele.length = int32_t(storage.size() - at);
            allele.padding = pad;
        }
        // Matches are looked up only among the alternates, by length and bytes. A duplicate adds
        // its haplotype to the allele it matches.
        auto same = std::find_if(out.alleles.begin() + 1, out.alleles.end(), [&](const SiteAllele& a) {
            return a.length == allele.length && std::memcmp(a.bases, allele.bases, size_t(a.length)) == 0;
        });
        if (same != out.alleles.end()) {
            if (!isGiven) same->haplotypes.push_back(e.hap);
            continue;
        }
        // In given mode, a haplotype entry can only join an allele already in the list. It never
        // adds a new one.
        if (given && !isGiven) continue;
        if (!isGiven) allele.haplotypes.push_back(e.hap);
        out.alleles.push_back(std::move(allele));
    }
    for (int h = 0; h < hapCount; ++h)
        if (!carries[size_t(h)]) out.alleles[0].haplotypes.push_back(h);
}

// Empty text is never a break end.
bool isBreakendText(const char* bases, int32_t length) {
    return length > 0 && (bases[0] == '.' || bases[length - 1] == '.');
}

// A read supports column m only if every other non-NaN value in its row is at most v - 0.2. For
// example, with v = -1.0, an other value of -1.3 keeps support and -1.1 removes it. Rows with NaN
// in the reference column or in column m are skipped. If no read supports the column, all sums
// stay 0 and the first carrier wins.
int selectBreakendHaplotype(int m, int columns, size_t rows, int hapCount,
                            const std::vector<int>& carriers, const double* hapMatrix,
                            const double* siteMatrix) {
    std::vector<double> sums(carriers.size(), 0.0);
    for (size_t r = 0; r < rows; ++r) {
        const double* row = siteMatrix + r * size_t(columns);
        const double v = row[m];
        if (std::isnan(row[0]) || std::isnan(v)) continue;
        bool supports = true;
        for (int c = 0; c < columns && supports; ++c)
            if (c != m && !std::isnan(row[c]) && row[c] > v - 0.2) supports = false;
        if (!supports) continue;
        for (size_t k = 0; k < carriers.size(); ++k)
            sums[k] += hapMatrix[r * size_t(hapCount) + size_t(carriers[k])];
    }
    size_t best = 0;
    for (size_t k = 1; k < sums.size(); ++k)
        if (sums[k] > sums[best]) best = k;
    return carriers[best];
}

// The read's span runs from sloc - soff to eloc plus the bases after eoff, or to eloc itself
// without a read. It must overlap [p - margin, p + d + margin). For example, with p = 100, d = 1
// and margin 2, a read qualifies when it starts before 103 and ends after 98.
bool clipReachesSite(const ReadClip& clip, uint32_t p, int32_t d, int32_t margin) {
    const int64_t readStart = int64_t(clip.sloc) - clip.soff;
    const int64_t readEnd = int64_t(clip.eloc) + (clip.read ? clip.read->len : clip.eoff) - clip.eoff;
    return readStart < int64_t(p) + d + margin && int64_t(p) < readEnd + margin;
}

void fillSiteMatrix(const SiteAlleles& site, uint32_t p, bool nonRef,
                    const std::vector<ReadClip>& clips, const double* hapMatrix, int hapCount,
                    std::vector<double>& matrix, std::vector<double>& scores) {
    const size_t real = site.alleles.size();
    const size_t columns = real + (nonRef ? 1 : 0);
    matrix.assign(clips.size() * columns, NAN);
    scores.assign(columns, 0.0);
    for (size_t r = 0; r < clips.size(); ++r) {
        const double* hap = hapMatrix + r * size_t(hapCount);
        // A NaN in a row's first column marks an unused row of the haplotype matrix.
        if (std::isnan(hap[0]) || !clipReachesSite(clips[r], p, site.d, 2)) continue;
        double* row = &matrix[r * columns];
        double best = -INFINITY, second = -INFINITY;
        for (size_t a = 0; a < real; ++a) {
            double v = -INFINITY;
            // An allele's value is the best likelihood among its haplotypes. An allele with no
            // haplotypes gets -inf.
            for (int h : site.alleles[a].haplotypes) v = std::max(v, hap[h]);
            row[a] = v;
            if (v > best) {
                second = best;
                best = v;
            } else if (v > second) {
                second = v;
            }
            if (a > 0) scores[a] += v;
        }
        // The non-reference column takes the second-best real value. For example, with values -2,
        // -5 and -3, the best is -2, so it gets -3.
        if (nonRef) row[real] = second;
    }
}

// stable_sort keeps earlier alternates first on equal scores, and the survivors go back into list
// order. For example, scores [0, -10, -4, -7] with maxAlt 2 rank the alternates as 2, 3, 1, keep 2
// and 3, and return [0, 2, 3].
std::vector<int> keepBestAlleles(const std::vector<double>& scores, int maxAlt) {
    std::vector<int> kept(scores.size());
    std::iota(kept.begin(), kept.end(), 0);
    const int alts = int(scores.size()) - 1;
    if (maxAlt == 0 || alts <= maxAlt) return kept;
    std::vector<int> order(kept.begin() + 1, kept.end());
    std::stable_sort(order.begin(), order.end(),
                     [&](int a, int b) { return scores[size_t(a)] > scores[size_t(b)]; });
    order.resize(size_t(maxAlt));
    std::sort(order.begin(), order.end());
    kept.assign(1, 0);
    kept.insert(kept.end(), order.begin(), order.end());
    return kept;
}

void siteGenotypeLikelihoods(const std::vector<double>& matrix, int columns,
                             const std::vector<int>& sampleOf, int ploidy,
                             std::vector<SampleLikelihoods>& samples) {
    // Every sample's values are reset to zeros sized for this ploidy and allele count, so a sample
    // with no usable row keeps all zeros.
    const size_t count = size_t(GenotypeAlleleCounts::genotypeCount(ploidy, columns));
    const double log10Ploidy = std::log10(double(ploidy));
    for (SampleLikelihoods& s : samples) {
        s.ploidy = ploidy;
        s.values.assign(count, 0.0);
    }
    const size_t rows = sampleOf.size();
    for (size_t r = 0; r < rows; ++r) {
        const int s = sampleOf[r];
        // Rows with no sample, or a sample out of range, are ignored, as are rows whose reference
        // value is NaN.
        if (s < 0 || size_t(s) >= samples.size()) continue;
        const double* v = &matrix[r * size_t(columns)];
        if (std::isnan(v[0])) continue;
        std::vector<double>& values = samples[size_t(s)].values;
        // For diploid samples, the j ≤ k loops visit (0,0), (0,1), (1,1), (0,2) and so on. Each
        // read adds log10((10^vj + 10^vk) / 2).
        if (ploidy == 2) {
            size_t g = 0;
            for (int k = 0; k < columns; ++k)
                for (int j = 0; j <= k; ++j)
                    values[g++] += approxLog10SumLog10(v[j], v[k]) - log10Ploidy;
            continue;
        }
        // For any other ploidy, each genotype that next() visits adds log10 of the allele counts
        // times 10^v, summed over the alleles present, minus log10 of the ploidy. Values follow
        // the order of the visits.
        GenotypeAlleleCounts genotype(columns - 1, ploidy);
        size_t g = 0;
        do {
            double sum = -INFINITY;
            for (int x = 0; x < columns; ++x)
                if (genotype.counts[size_t(x)] > 0)
                    sum = approxLog10SumLog10(sum, v[x] + std::log10(double(genotype.counts[size_t(x)])));
            values[g++] += sum - log10Ploidy;
        } while (genotype.next());
    }
    // Each sample's sums then pass through roundToTenths.
    for (SampleLikelihoods& s : samples) roundToTenths(s.values.data(), s.values.data() + s.values.size());
}
