/*
 * Gathers per-read values at a site, split by whether the read supports the reference or an
 * alternate. It turns them into rank-sum z scores, read-position and neighbouring-quality means,
 * and allele-specific scores. Values come from one of three sources: the read clips with their
 * likelihood rows, a pileup whose bases are matched against single-base alleles, or, for a merged
 * record with neither, the AS_RAW_* histogram texts already in the record. Lists live in a
 * per-thread Values that is reset at each site. Histograms live in ASKVRawData objects, which are
 * printed as text in GVCF mode and reduced to z scores otherwise.
 */
#include "algo/annotator/RankSumAnnotator.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "algo/annotator/RawData.h"
#include "algo/annotator/ReadSupport.h"
#include "base/RankSum.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadBlockIterator.h"
#include "readdata/reads/ReadClip.h"
#include "readdata/vcf/VCFRecord.h"

namespace {

// Fixed +0.5 continuity correction.
constexpr int kContinuity = -1;
// Value ranges up to this wide are ranked by counting.
constexpr int64_t kCountingRange = 4096;

// The allele-specific tests: AS name, raw name, and the value list each fills.
enum Test { kBaseQ, kClipping, kMQ, kReadPos, kTests };
// Ties an allele-specific annotation to its mergeable raw key and to the Test whose values fill
// its histogram.
struct AlleleSpecific {
    const char* name;
    const char* raw;
    Test test;
};
// In the order the merged records are read.
const AlleleSpecific kAlleleSpecific[] = {
    {"AS_MQRankSum", "AS_RAW_MQRankSum", kMQ},
    {"AS_ReadPosRankSum", "AS_RAW_ReadPosRankSum", kReadPos},
    {"AS_BaseQRankSum", "AS_RAW_BaseQRankSum", kBaseQ},
};
// Indexed by Test, so the names must follow the enum order.
const char* const kTestNames[kTests] = {"BaseQRankSum", "ClippingRankSum", "MQRankSum",
                                        "ReadPosRankSum"};

// Qualities indexed by read offset: the clip's (capped inside a mate overlap) within the
// clip, the read's own outside it.
struct QualSource {
    const uint8_t* read;
    const uint8_t* clip;
    int32_t soff, eoff;
    // An offset in [soff, eoff) reads the clip's array shifted by soff, and any other offset reads
    // the read's own qualities. With soff = eoff = 0, every offset reads the read's qualities.
    uint8_t operator()(int32_t k) const { return k >= soff && k < eoff ? clip[k - soff] : read[k]; }
};

// The values of one site; one per thread, reused from site to site for its buffers.
struct Values {
    // Values from reads supporting the reference and from reads supporting any alternate, one list
    // per test.
    std::vector<int> ref[kTests], alt[kTests];
    bool wanted[kTests] = {};  // tests whose value was requested: only they keep lists
    bool wantNBQ = false;
    std::unique_ptr<ASKVRawData> raw[kTests];  // by test; BaseQ, MQ and ReadPos only
    // posSum and posCount cover the read positions of every counted read. nbqSum and nbqCount
    // cover the qualities around the site in alternate reads only.
    int64_t posSum = 0, posCount = 0, nbqSum = 0, nbqCount = 0;
    // emittedIndex maps a site allele to its position among the emitted alleles, or -1 if it is
    // not emitted; emittedList maps back.
    std::vector<int> emittedIndex, emittedList;

    // Clears the values but keeps vector capacity. It also drops the histograms, which annotate
    // rebuilds for the requested tests.
    void reset() {
        for (int test = 0; test < kTests; ++test) {
            ref[test].clear();
            alt[test].clear();
            wanted[test] = false;
            raw[test].reset();
        }
        wantNBQ = false;
        posSum = posCount = nbqSum = nbqCount = 0;
        emittedIndex.clear();
        emittedList.clear();
    }
    void add(Test test, bool alternate, int value) {
        if (wanted[test]) (alternate ? alt : ref)[test].push_back(value);
    }
    void addRaw(Test test, int emittedIndex, int value) {
        // Adds one read to the histogram bin of its value. A read whose allele is not emitted adds
        // nothing, and neither does a pileup read (index -1).
        if (raw[test] && emittedIndex >= 0) raw[test]->maps()[size_t(emittedIndex)][value] += 1;
    }
    // BaseQ, ReadPos, NBQ and ReadPosEndDist values of one read; quals is read only for NBQ.
    void addSiteValues(int quality, const QualSource& quals, int32_t offset, int32_t length,
                       bool alternate, int emittedIndex) {
        const int position = readPosition(offset, length);
        add(kBaseQ, alternate, quality);
        add(kReadPos, alternate, position);
        addRaw(kBaseQ, emittedIndex, quality);
        addRaw(kReadPos, emittedIndex, position);
        if (alternate && wantNBQ) {
            // Takes up to eleven qualities centred on the site, cut at the read ends: offset 2 in
            // a 100-base read averages offsets 0 to 7.
            const int32_t from = std::max(0, offset - 5), to = std::min(length - 1, offset + 5);
            for (int32_t k = from; k <= to; ++k) nbqSum += quals(k);
            nbqCount += to - from + 1;
        }
        // The position mean covers reference and alternate reads alike.
        posSum += position;
        ++posCount;
    }
};

void collectFromClips(const AnnotationContext& c, Values& v) {
    const std::vector<int>& emittedIndex = v.emittedIndex;
    // Holds a clip's qualities for QualSource. It only grows, and a negative clip length asks for
    // no space.
    static thread_local std::vector<uint8_t> buffer;
    for (size_t r = 0; r < c.readClips->size(); ++r) {
        const ReadClip& clip = (*c.readClips)[r];
        const Read& read = *clip.read;
        if (read.mapq == 0 || read.mapq == 255) continue;
        const double* row = likelihoodRow(c, r);
        if (excludedRow(row[0])) continue;
        const int best = supportedAllele(c, row);
        if (best < 0) continue;
        const bool alternate = best != 0;
        // When the best allele is not emitted, emitted is -1, and the read enters the plain lists
        // but no histogram.
        const int emitted = emittedIndex[size_t(best)];
        const int32_t length = read.len;
        int32_t start = 0, end = 0;
        adapterNarrowedSpan(read, start, end);
        int32_t offset = 0;
        uint32_t kind = 0;
        // The site must fall in a match or deletion block inside the adapter-narrowed span.
        // Otherwise only clipping and mapping quality are recorded for the read.
        if (readOffsetInBlocks(read, c.pos, start, end, READ_BLOCK_MATCH | READ_BLOCK_DELETION,
                               offset, kind) &&
            offset < length) {
            if (buffer.size() < size_t(std::max(clip.length(), 0)))
                buffer.resize(size_t(clip.length()));
            const QualSource quals{read.getQuals(), clip.getQuals(buffer.data()), clip.soff,
                                   std::min(clip.eoff, length)};
            v.addSiteValues(quals(offset), quals, offset, length, alternate, emitted);
        }
        // The clipping value is the number of read bases outside the clip.
        if (!c.pileup) v.add(kClipping, alternate, length - clip.length());
        v.add(kMQ, alternate, read.mapq);
        v.addRaw(kMQ, emitted, read.mapq);
    }
}

void collectFromPileup(const AnnotationContext& c, Values& v) {
    for (const PileupSiteRead& r : pileupSiteReads(c, true)) {
        const Read* read = r.read;
        if (!r.spans || read->mapq == 0 || read->mapq == 255 || r.offset < 0) continue;
        const int32_t offset = r.offset;
        if (r.quality < 6) continue;
        const char base = r.base;
        bool alternate = false;
        // Only single-base alleles can be matched. A base equal to the first reference base counts
        // as reference, and the reference wins if an alternate matches too. A base equal to a
        // single-base alternate counts as alternate, and any other base skips the read.
        if (c.ref.length > 0 && base == c.ref.data[0]) {
            alternate = false;
        } else {
            bool found = false;
            for (size_t i = 0; i < altCount(c) && !found; ++i)
                found = (*c.alts)[i].length == 1 && (*c.alts)[i].data[0] == base;
            if (!found) continue;
            alternate = true;
        }
        // Pileup reads have no clip and no emitted index, so they fill no histogram and take
        // neighbouring qualities straight from the read.
        v.addSiteValues(r.quality, v.wantNBQ ? QualSource{read->getQuals(), nullptr, 0, 0}
                                             : QualSource{nullptr, nullptr, 0, 0},
                        offset, read->len, alternate, -1);
        v.add(kMQ, alternate, read->mapq);
    }
}

}  // namespace

Annotator::RawData* RankSumAnnotator::createRawData(const char* name) {
    // AS_RAW_* keys merge as per-allele value histograms; every other key merges as a median.
    if (strncmp(name, "AS_RAW_", 7) == 0) return new ASKVRawData(name);
    return new MedianRawData(name);
}

double RankSumAnnotator::rankSumOfCounts(const std::map<int, int>& first,
                                         const std::map<int, int>& second) {
    // counts holds, for each distinct value in ascending order, its count in first and in second.
    // Example: {20:2, 30:1} and {20:1, 25:3} give (2,1), (0,3), (1,0), with n1 = 3 and n2 = 4.
    std::vector<std::pair<int32_t, int32_t>> counts;
    int64_t n1 = 0, n2 = 0;
    auto i = first.begin();
    auto j = second.begin();
    while (i != first.end() || j != second.end()) {
        const int value = j == second.end() || (i != first.end() && i->first < j->first)
                              ? i->first
                              : j->first;
        int32_t a = 0, b = 0;
        // Merged histograms may hold negative counts: they count as none.
        if (i != first.end() && i->first == value) a = std::max(0, (i++)->second);
        if (j != second.end() && j->first == value) b = std::max(0, (j++)->second);
        if (a == 0 && b == 0) continue;
        counts.emplace_back(a, b);
        n1 += a;
        n2 += b;
    }
    // Totals above a quarter of INT32_MAX give NaN, because rankSumZ takes them as int.
    if (n1 > INT32_MAX / 4 || n2 > INT32_MAX / 4) return NAN;
    return rankSumZ(&kContinuity, int(n1), int(n2), counts);
}

double RankSumAnnotator::rankSum(const std::vector<int>& first, const std::vector<int>& second) {
    // Reused by the thread from call to call.
    static thread_local std::vector<std::pair<int32_t, int32_t>> counts, byValue;
    static thread_local std::vector<int> sorted1, sorted2;
    counts.clear();
    if (first.empty() || second.empty()) return NAN;
    int low = first[0], high = first[0];
    for (const std::vector<int>* list : {&first, &second})
        for (int value : *list) low = std::min(low, value), high = std::max(high, value);
    // The range is computed in 64 bits because high - low can overflow int. Example: first {30,
    // 30, 20} and second {25} span 10 values and give (1,0), (0,1), (2,0) for 20, 25 and 30.
    if (int64_t(high) - low < kCountingRange) {
        // Qualities, positions and mapping qualities span a few hundred values: count each
        // value instead of sorting.
        byValue.assign(size_t(high - low + 1), {0, 0});
        for (int value : first) ++byValue[size_t(value - low)].first;
        for (int value : second) ++byValue[size_t(value - low)].second;
        for (const auto& ab : byValue)
            if (ab.first || ab.second) counts.push_back(ab);
    } else {
        // A wide range is merged from two sorted copies, which gives the same ascending pairs as
        // the counting path.
        sorted1.assign(first.begin(), first.end());
        sorted2.assign(second.begin(), second.end());
        std::sort(sorted1.begin(), sorted1.end());
        std::sort(sorted2.begin(), sorted2.end());
        size_t i = 0, j = 0;
        while (i < sorted1.size() || j < sorted2.size()) {
            const int value =
                j == sorted2.size() || (i < sorted1.size() && sorted1[i] < sorted2[j])
                    ? sorted1[i]
                    : sorted2[j];
            int32_t a = 0, b = 0;
            while (i < sorted1.size() && sorted1[i] == value) ++a, ++i;
            while (j < sorted2.size() && sorted2[j] == value) ++b, ++j;
            counts.emplace_back(a, b);
        }
    }
    return rankSumZ(&kContinuity, int(first.size()), int(second.size()), counts);
}

void RankSumAnnotator::addHeaderLines(VCFHeader& header) {
    for (const AlleleSpecific& as : kAlleleSpecific) {
        // In GVCF mode the header declares the raw key in place of a requested AS key, matching
        // annotate, which prints raw histograms there. Otherwise a requested raw key is declared
        // as its final AS key.
        const char* from = gvcf ? as.name : as.raw;
        const char* to = gvcf ? as.raw : as.name;
        if (infoNames.erase(from)) infoNames.insert(to);
    }
    Annotator::addHeaderLines(header);
}

void RankSumAnnotator::annotate(VCFRecord& record, const AnnotationContext& c) const {
    // A merged record has neither read clips nor a pileup, so its values can only come from the
    // raw texts in the record.
    const bool merged = !c.readClips && !c.pileup;
    if (c.variantTypes == 0) {
        // A site without variant types keeps no rank-sum keys. A merged record drops the ones it
        // carried in, and other records get none.
        if (merged)
            for (const char* key :
                 {"BaseQRankSum", "ClippingRankSum", "MQRankSum", "ReadPosRankSum",
                  "AS_RAW_BaseQRankSum", "AS_RAW_MQRankSum", "AS_RAW_ReadPosRankSum",
                  "ReadPosEndDist", "NBQ"})
                record.INFO.erase(key);
        return;
    }
    const size_t alleles = altCount(c) + 1;
    static thread_local Values v;
    v.reset();
    std::vector<int>& emittedIndex = v.emittedIndex;
    std::vector<int>& emittedList = v.emittedList;
    // Example: with alleles 0, 1 and 2, where allele 1 is not emitted, emittedIndex is {0, -1, 1}
    // and emittedList is {0, 2}.
    emittedIndex.assign(alleles, -1);
    for (size_t a = 0; a < alleles; ++a) {
        if (!isEmittedAllele(c, a)) continue;
        emittedIndex[a] = int(emittedList.size());
        emittedList.push_back(int(a));
    }
    v.wantNBQ = hasInfo("NBQ");
    // One list per side of each requested test, sized for every read at once.
    const size_t reads = c.readClips ? c.readClips->size() : c.pileup ? c.pileup->size() : 0;
    for (int test = 0; test < kTests; ++test) {
        // Clipping values come from read clips alone.
        v.wanted[test] = hasInfo(kTestNames[test]) &&
                         (test != kClipping || (hasClips(c) && !c.pileup));
        if (!v.wanted[test]) continue;
        v.ref[test].reserve(reads);
        v.alt[test].reserve(reads);
    }
    for (const AlleleSpecific& as : kAlleleSpecific) {
        if (!hasInfo(as.name) && !hasInfo(as.raw)) continue;
        // A histogram is built when either the final or the raw AS key is requested. At a
        // read-based site it is sized to every site allele up front. A merged one stays empty, so
        // accumulate sizes it to the emitted count instead of rejecting a text whose allele count
        // differs.
        v.raw[as.test] = std::make_unique<ASKVRawData>(as.raw);
        // Reads fill one map per allele of the site; a merged text one per emitted allele.
        if (!merged) v.raw[as.test]->resize(alleles);
    }

    if (hasClips(c)) {
        collectFromClips(c, v);
    } else if (c.pileup) {
        collectFromPileup(c, v);
    } else {
        for (const AlleleSpecific& as : kAlleleSpecific) {
            if (!v.raw[as.test]) continue;
            if (const auto* text = infoValues(record, as.raw)) {
                // Merged allele k takes the input's field of the k-th emitted allele; an
                // unreadable text leaves what parsed.
                const std::string& t = (*text)[0];
                v.raw[as.test]->accumulate(emittedList.data(), emittedList.size(), t.data(),
                                           t.size());
            }
            // The raw key is removed whether or not it parsed; in GVCF mode it is written back
            // from the merged histograms below.
            record.INFO.erase(as.raw);
        }
    }

    for (int test = 0; test < kTests; ++test) {
        if (!v.wanted[test]) continue;
        // alt is passed first, so a positive z means the alternate reads have larger values.
        const double z = rankSum(v.alt[test], v.ref[test]);
        if (!std::isnan(z)) setInfo(record, kTestNames[test], "%.3f", z);
    }
    // These means are taken over all collected reads; a site with none writes neither key.
    if (v.posCount > 0) setInfo(record, "ReadPosEndDist", "%.3f", double(v.posSum) / v.posCount);
    if (v.nbqCount > 0) setInfo(record, "NBQ", "%.3f", double(v.nbqSum) / v.nbqCount);

    for (const AlleleSpecific& as : kAlleleSpecific) {
        ASKVRawData* raw = v.raw[as.test].get();
        if (!raw) continue;
        if (gvcf) {
            std::string name, text;
            // GVCF output keeps the histogram text for later merging. print returns false for a
            // histogram with no allele maps.
            if (raw->print(name, text)) setInfo(record, as.raw, "%s", text.c_str());
            continue;
        }
        const auto& maps = raw->maps();
        if (emittedList.empty() || maps.empty()) continue;
        const std::map<int, int> none;
        // Writes one z score per emitted alternate, comparing emitted position k against position
        // 0. A position without a map is compared as an empty histogram.
        for (size_t k = 1; k < emittedList.size(); ++k) {
            const double z = rankSumOfCounts(k < maps.size() ? maps[k] : none, maps[0]);
            // VCFv4.2 has no text for NaN: an allele without reads on a side gets ".".
            if (std::isnan(z))
                setInfo(record, as.name, ".");
            else
                setInfo(record, as.name, "%.3f", z);
        }
    }
}
