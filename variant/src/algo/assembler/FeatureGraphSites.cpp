/*
 * Counts the alleles that usable reads show at each region position and keeps the well-supported
 * ones. collectFeatures gives every position a site holding its reference base. It walks each
 * usable clip with walkReadAlleles, adding one allele per covered position through
 * FeatureSite::addAllele. When soft-clip extension is on, it also stores good-quality clip bases
 * by the position they anchor to. filterFeatures keeps alleles that pass the support thresholds
 * and sorts sites into feature sites and single sites.
 */
#include "algo/assembler/FeatureGraphSites.h"

#include <algorithm>
#include <cstring>

#include "algo/assembler/FeatureGraphAlleleWalk.h"
#include "readdata/bam/BamFlags.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadBlockIterator.h"

int32_t FeatureSite::find(const char* allele, size_t length) const {
    // Sites hold a handful of alleles: a scan beats a tree and keeps first-sight order. Most
    // alleles are one base, so the first byte decides before any memcmp call.
    for (size_t i = 0; i < features.size(); ++i) {
        const std::string& a = features[i].allele;
        if (a.size() != length) continue;
        // An empty allele, a deletion, matches the first empty entry without reading allele.
        if (length == 0) return int32_t(i);
        if (a[0] == allele[0] && (length == 1 || memcmp(a.data() + 1, allele + 1, length - 1) == 0))
            return int32_t(i);
    }
    return -1;
}

// depth rises by one per call whatever n is: "A", "A" and "" added with n = 1 give A:2, "":1 and
// depth 3.
void FeatureSite::addAllele(const std::string& allele, int32_t n) {
    const int32_t i = find(allele);
    if (i >= 0)
        features[size_t(i)].count += n;
    else
        features.push_back({allele, n});
    ++depth;
}

bool CompareClipBases::operator()(const std::string& a, const std::string& b) const {
    if (a.size() != b.size()) return a.size() > b.size();
    return memcmp(a.data(), b.data(), a.size()) < 0;
}

bool isUsableFeatureClip(const ReadClip& clip, int32_t start, int32_t end,
                         const FeatureGraphParam& param) {
    const Read& read = *clip.read;
    return clip.eoff - clip.soff >= param.minReadLength && int(read.mapq) >= param.minMapQual &&
           !(read.flagWord() & BAM_FBADMATE) && int64_t(clip.sloc) < end &&
           int64_t(clip.eloc) > start;
}

ClipQualities::ClipQualities(const ReadClip& clip) : soff_(clip.soff) {
    // Without qualities, or with an empty clip, no buffer is made and quals_ is not set here.
    if (!clip.read->getQuals() || clip.eoff <= clip.soff) return;
    length_ = clip.eoff - clip.soff;
    buffer_.resize(size_t(length_));
    quals_ = clip.getQuals(buffer_.data());
}

namespace {

// A soft clip is leading when nothing but hard clips precede it ("5H10S100M" included).
bool isLeadingClip(const Read& read, int32_t opIndex) {
    // In "5H10S100M" the soft clip is op 1 and op 0 is a hard clip, so the clip counts as leading.
    for (int32_t i = 0; i < opIndex; ++i)
        if (bam_cigar_op(read.cigar[i]) != BAM_CHARD_CLIP) return false;
    return true;
}

// Stores the run of good clip bases that touches the alignment.
void captureSoftClip(const ReadClip& clip, const ClipQualities& quals, const char* bases,
                     int32_t c0, int32_t c1, bool leading, int minBaseQual, ClipReadMap& map) {
    std::string clipBases;
    if (leading) {
        // c1 must lie within the clip's query range; the run grows backward from c1 while
        // qualities exceed minBaseQual.
        if (c1 > clip.eoff) return;
        const int32_t lo = std::max(c0, clip.soff);
        if (lo >= c1) return;
        int32_t b = c1;
        while (b > lo && quals[b - 1] > minBaseQual) --b;
        // A low-quality base right next to the alignment stores nothing. With qualities 10, 30,
        // 30, 30 over "ACGT" and minBaseQual 15, "CGT" is kept and stored reversed as "TGC", so
        // the base beside the alignment comes first.
        if (b == c1) return;
        clipBases.assign(bases + b, size_t(c1 - b));
        std::reverse(clipBases.begin(), clipBases.end());
    } else {
        if (c0 < clip.soff) return;
        const int32_t hi = std::min(clip.eoff, c1);
        if (c0 >= hi) return;
        int32_t b = c0;
        while (b < hi && quals[b] > minBaseQual) ++b;
        // Trailing clips grow forward from c0, so their first character is also the base beside
        // the alignment.
        if (b == c0) return;
        clipBases.assign(bases + c0, size_t(b - c0));
    }
    map[clipBases].push_back(clip.read);
}

}  // namespace

void collectFeatures(int32_t start, int32_t end, const std::vector<ReadClip>& clips,
                     const char* refBases, std::vector<FeatureSite>& sites,
                     std::vector<ClipCollection>& clipCollections, const FeatureGraphParam& param) {
    sites.clear();
    clipCollections.clear();
    // Both outputs are reset; an empty or reversed region leaves them empty.
    if (start >= end) return;
    const int32_t length = end - start;
    sites.resize(size_t(length));
    clipCollections.resize(size_t(length));
    for (int32_t i = 0; i < length; ++i) {
        sites[size_t(i)].pos = start + i;
        sites[size_t(i)].refBase = refBases[i];
    }

    uint32_t mask = READ_BLOCK_MATCH | READ_BLOCK_INSERTION | READ_BLOCK_DELETION;
    // Soft-clip blocks are walked only when their bases will be extended.
    if (param.extendSoftClip) mask |= READ_BLOCK_SOFT_CLIP;
    const int minBaseQual = param.minBaseQual;
    std::string text;
    for (const ReadClip& clip : clips) {
        if (!isUsableFeatureClip(clip, start, end, param)) continue;
        const Read& read = *clip.read;
        const char* bases = read.getBases();
        if (!bases) continue;
        const ClipQualities quals(clip);
        auto addAllele = [&](int32_t pos, const std::string& allele) {
            sites[size_t(pos - start)].addAllele(allele, 1);
        };
        // A clip takes no reference: the block sits at the first aligned position for a
        // leading clip, at the one after the last aligned base for a trailing one.
        auto captureClip = [&](const ReadBlockIterator& it) {
            const int32_t r = int32_t(it.refStart);
            // Blocks before the region are passed over; one at or past end returns false.
            if (r < start) return true;
            if (r >= end) return false;
            ClipCollection& at = clipCollections[size_t(r - start)];
            const bool leading = isLeadingClip(read, it.opIndex - 1);
            captureSoftClip(clip, quals, bases, it.queryStart, it.queryPos, leading, minBaseQual,
                            leading ? at.leading : at.trailing);
            return true;
        };
        walkReadAlleles(read, bases, quals, int32_t(std::max(int64_t(start), int64_t(clip.sloc))),
                        int32_t(std::min(int64_t(clip.eloc), int64_t(end))), end, minBaseQual,
                        mask, DeletionRule::Always, text, addAllele, captureClip);
    }
}

void filterFeatures(const std::vector<FeatureSite>& sites, std::vector<FeatureSite>& featureSites,
                    std::vector<FeatureSite>& singleSites, const FeatureGraphParam& param) {
    // The outputs are appended to, not cleared.
    for (const FeatureSite& s : sites) {
        if (s.depth < param.minDepth) continue;
        FeatureSite t;
        t.pos = s.pos;
        t.refBase = s.refBase;
        t.depth = s.depth;
        const double depth = double(s.depth);
        for (const Feature& f : s.features) {
            const double c = double(f.count);
            // One-base alleles use the SNP thresholds and every other length the indel ones. At
            // depth 300 with minSnpRatio 0.01, a base needs at least 3 reads and at least
            // minSnpSupport.
            const bool pass = f.allele.size() == 1
                                  ? f.count >= param.minSnpSupport && c >= depth * param.minSnpRatio
                                  : f.count >= param.minIndelSupport &&
                                        c >= depth * param.minIndelRatio;
            if (pass) t.features.push_back(f);
        }
        // Two or more kept alleles make a feature site, even if one of them is the reference base.
        // A single kept allele that is the reference base, or no kept allele, drops the site.
        if (t.features.size() >= 2)
            featureSites.push_back(std::move(t));
        else if (t.features.size() == 1 &&
                 !(t.features[0].allele.size() == 1 && t.features[0].allele[0] == t.refBase))
            singleSites.push_back(std::move(t));
    }
}
