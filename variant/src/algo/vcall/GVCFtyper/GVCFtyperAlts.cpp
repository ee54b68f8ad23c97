// The two reshapings of a site's merged ALT list: breakend alleles merged by haplotype at
// its front, and the pruning of a list longer than max_alt_alleles to the alleles that the
// samples' most likely genotypes carry with the most weight.
#include <algorithm>
#include <cstring>

#include "algo/vcall/GVCFtyper/BreakendMerge.h"
#include "algo/vcall/GVCFtyper/GVCFtyper.h"
#include "algo/vcall/GVCFtyper/GVCFtyperAlleleKinds.h"
#include "algo/vcall/GenotypeAlleleCounts.h"

namespace {

using gvcftyper::choose;
using gvcftyper::isNonRef;
using gvcftyper::isSpanDel;
using gvcftyper::keyIs;

// The record's BNDHAP entry of ALT number alt (0-based); empty when there is none.
std::string breakendHaplotype(const VCFEvent* record, size_t alt) {
    // Walks the record's fields and searches each BNDHAP that has a value for entry number alt by
    // skipping alt commas. Example: for the value "AC|2M,GT|2M", alt 1 gives "GT|2M". With alt 2
    // the entries run out, p passes end, and the search moves on to the next BNDHAP. An empty
    // entry returns the same empty string as a missing one.
    EventFieldIterator it;
    for (it.init(record, -1); it.index >= 0; it.next()) {
        if (!keyIs(it.key, size_t(it.keyLength), "BNDHAP") || !it.value) continue;
        const char* p = it.value;
        const char* end = it.value + it.valueLength;
        for (size_t k = 0; k < alt && p < end; ++k) {
            const char* comma = static_cast<const char*>(memchr(p, ',', size_t(end - p)));
            p = comma ? comma + 1 : end + 1;
        }
        if (p > end) continue;  // too few entries: a later BNDHAP may still hold one
        const char* comma = static_cast<const char*>(memchr(p, ',', size_t(end - p)));
        return std::string(p, comma ? comma : end);
    }
    return std::string();
}

}  // namespace

// bndHaps is cleared but mergedAlts is not, and bndHaps[b] is read for each b below
// mergedAlts.size(), so mergedAlts must be empty on entry. Only inputs whose record starts at pos
// take part, and <NON_REF> and '*' are never collected.
void GVCFtyper::Engine::mergeBreakends(int32_t pos) {
    bndHaps.clear();
    struct Collected {
        int32_t length;
        size_t input, alt;
    };
    std::vector<Collected> collected;
    for (size_t i = 0; i < inputSites.size(); ++i) {
        const InputSite& site = inputSites[i];
        if (!site.record || site.record->pos != pos) continue;
        for (size_t m = 0; m < site.alts.size(); ++m) {
            const GVCFAllele& a = site.alts[m];
            if (!isNonRef(a) && !isSpanDel(a) && isBreakendAllele(a.data, a.length))
                collected.push_back({a.length, i, m});
        }
    }
    // Longest first; among equal lengths the one collected last first, so that every
    // allele already merged is at least as long as the next one.
    std::stable_sort(collected.begin(), collected.end(),
                     [](const Collected& x, const Collected& y) { return x.length < y.length; });
    // Each allele is tried against the merged alleles in order and joins the first one that
    // accepts it; that can shorten the merged allele's haplotype string. An allele that none
    // accepts becomes a new merged ALT. The tag becomes the 1-based merged index, so joining the
    // third merged allele gives 3.
    for (auto c = collected.rbegin(); c != collected.rend(); ++c) {
        GVCFAllele& a = inputSites[c->input].alts[c->alt];
        const std::string hap = breakendHaplotype(inputSites[c->input].record, c->alt);
        // Without a haplotype the allele cannot be compared: it does not apply here.
        a.tag = -2;
        if (hap.empty()) continue;
        size_t b = 0;
        while (b < mergedAlts.size() &&
               !mergeBreakendHaplotype(a.data, a.length, hap, mergedAlts[b].data,
                                       mergedAlts[b].length, bndHaps[b], typer.minBndHapMatch))
            ++b;
        if (b == mergedAlts.size()) {
            mergedAlts.push_back({a.data, a.length});
            bndHaps.push_back(hap);
        }
        a.tag = int32_t(b + 1);
    }
}

// Nothing changes when the limit is off (0 or less) or already met. Otherwise each sample votes
// with its best genotype that carries some merged allele. The alleles with the lowest summed
// scores stay, and tags, mergedAlts and bndHaps are renumbered together.
void GVCFtyper::Engine::pruneAlts() {
    const int n = int(mergedAlts.size());
    const int keep = typer.maxAltAlleles;
    if (keep <= 0 || n <= keep) return;
    altScores_.assign(size_t(n) + 1, 0);
    std::vector<char> present(size_t(n) + 1);
    std::vector<int> best;
    for (size_t i = 0; i < inputSites.size(); ++i) {
        const InputSite& site = inputSites[i];
        const VCFEvent* r = site.record;
        if (!r || !r->hasColumn(VCFEvent::kSamples)) continue;
        const int a = int(site.alts.size());
        std::fill(present.begin(), present.end(), 0);
        int defaultStar = 0, stars = 0;
        // present marks the merged ALTs this input carries. defaultStar is its first '*' ALT, and
        // stars counts its '*' ALTs.
        for (int m = 1; m <= a; ++m) {
            const int v = site.alts[size_t(m - 1)].tag;
            if (v > 0) present[size_t(v)] = 1;
            if (v == -1 && stars++ == 0) defaultStar = m;
        }
        // firstAbsent is the lowest merged index this input does not carry, and its <NON_REF>
        // votes go there; it is 0 when the input carries all n.
        int firstAbsent = 0;
        for (int k = 1; k <= n && !firstAbsent; ++k)
            if (!present[size_t(k)]) firstAbsent = k;

        int gtKey = -1, plKey = -1, key = 0;
        for (const char *p = r->column(VCFEvent::kFormat), *colon;; p = colon + 1, ++key) {
            colon = strchr(p, ':');
            const size_t length = colon ? size_t(colon - p) : strlen(p);
            if (keyIs(p, length, "GT")) gtKey = key;
            if (keyIs(p, length, "PL")) plKey = key;
            if (!colon) break;
        }
        // An input that lacks GT or PL in FORMAT casts no votes.
        if (gtKey < 0 || plKey < 0) continue;

        const std::vector<int>& columns = typer.inputSampleMaps[i];
        const char* p = r->column(VCFEvent::kSamples);
        const char* lineEnd = r->line + r->offsets[VCFEvent::kLineEnd] - 1;
        // columns maps each sample column of the input to an output sample. A column whose entry
        // is negative casts no vote but is still stepped over.
        for (size_t c = 0; c < columns.size() && p <= lineEnd; ++c) {
            const char* tab = static_cast<const char*>(memchr(p, '\t', size_t(lineEnd - p)));
            const char* columnEnd = tab ? tab : lineEnd;
            const int s = columns[c];
            const char* v = p;
            p = columnEnd + 1;
            if (s < 0) continue;
            const char *gt = nullptr, *pl = nullptr;
            size_t gtLength = 0, plLength = 0;
            for (int k = 0;; ++k) {
                const char* colon = static_cast<const char*>(memchr(v, ':', size_t(columnEnd - v)));
                const char* stop = colon ? colon : columnEnd;
                if (k == gtKey) gt = v, gtLength = size_t(stop - v);
                if (k == plKey) pl = v, plLength = size_t(stop - v);
                if (!colon) break;
                v = colon + 1;
            }
            if (!gt || !pl || (gtLength == 1 && gt[0] == '.') || (plLength == 1 && pl[0] == '.'))
                continue;
            // Ploidy is one more than the number of GT separators: "0/1" gives 2 and "1" gives 1.
            const int ploidy =
                1 + int(std::count_if(gt, gt + gtLength, [](char ch) { return ch == '/' || ch == '|'; }));
            parseNumbers(pl, plLength, "PL", i, s);
            // The PL count must be C(a + ploidy, ploidy): 2 ALTs at ploidy 2 need 6 values, and
            // any other count throws.
            if ((long long)intScratch_.size() != choose(a, ploidy)) inconsistent("PL", i, s);
            int star = defaultStar;
            // With several '*' ALTs, only the one whose homozygous PL is lowest takes votes. That
            // PL sits at index C(m + ploidy, ploidy) - 1, which is 2 for 1/1 and 5 for 2/2 when
            // diploid.
            if (stars > 1) {
                long long bestHom = -1;
                for (int m = 1; m <= a; ++m) {
                    if (site.alts[size_t(m - 1)].tag != -1) continue;
                    const long long hom = choose(m, ploidy) - 1;
                    if (bestHom < 0 || intScratch_[size_t(hom)] < intScratch_[size_t(bestHom)]) {
                        bestHom = hom;
                        star = m;
                    }
                }
            }
            // The most likely genotype that carries some allele of the merged list.
            GenotypeAlleleCounts genotype(a, ploidy);
            // The search starts at the hom-ref PL, and only a strictly lower PL replaces it. When
            // no carrying genotype beats hom-ref, best stays all zero and the sample adds nothing.
            int bestPl = intScratch_[0];
            best.assign(size_t(a) + 1, 0);
            for (size_t t = 0; t < intScratch_.size(); ++t, genotype.next()) {
                int weight = 0;
                bool skip = false;
                // weight counts the genotype's alleles that have a merged target. A <NON_REF> with
                // no free index rules the genotype out, and other '*' or inapplicable alleles add
                // nothing.
                for (int m = 1; m <= a && !skip; ++m) {
                    if (genotype.counts[size_t(m)] == 0) continue;
                    const int tag = site.alts[size_t(m - 1)].tag;
                    if (tag > 0) ++weight;
                    else if (tag == 0) firstAbsent > 0 ? ++weight : skip = true;
                    else if (tag == -1 && m == star) ++weight;
                }
                if (!skip && weight > 0 && intScratch_[t] < bestPl) {
                    bestPl = intScratch_[t];
                    best = genotype.counts;
                }
            }
            // delta is 0 or negative. Each distinct allele of the best genotype gets it once,
            // whatever its copy count: PL 30,0,50 with a het best adds -30. The chosen '*' votes
            // for merged index n, the last entry, and <NON_REF> votes for firstAbsent.
            const int delta = bestPl - intScratch_[0];
            for (int m = 1; m <= a; ++m) {
                if (best[size_t(m)] == 0) continue;
                const int tag = site.alts[size_t(m - 1)].tag;
                const int target = tag > 0                  ? tag
                                   : tag == 0               ? firstAbsent
                                   : tag == -1 && m == star ? n
                                                            : 0;
                if (target > 0) altScores_[size_t(target)] += delta;
            }
        }
    }

    // The keep lowest scores survive; ties at the threshold go to the earlier alleles.
    intScratch_.assign(altScores_.begin() + 1, altScores_.end());
    // Example: scores -5, 0, 0 with keep 2 give threshold 0 and one tie among the kept slots. ALT
    // 1 stays for its lower score, ALT 2 takes the tie and ALT 3 is dropped.
    std::nth_element(intScratch_.begin(), intScratch_.begin() + (keep - 1), intScratch_.end());
    const int threshold = intScratch_[size_t(keep - 1)];
    int ties = int(std::count(intScratch_.begin(), intScratch_.begin() + keep, threshold));
    std::vector<int>& newIndex = altScores_;  // scores are not needed once ranked
    // Each score is read before its slot is overwritten with the new 1-based index or -2, so
    // reusing the vector in place loses nothing.
    int kept = 0;
    for (int k = 1; k <= n; ++k) {
        const int score = newIndex[size_t(k)];
        const bool stays = score < threshold || (score == threshold && ties-- > 0);
        newIndex[size_t(k)] = stays ? ++kept : -2;
    }
    // When merged index n is dropped, every negative tag becomes -2, so no input's '*' applies any
    // more; tag 0 is left to the <NON_REF> mapping.
    const bool starDropped = newIndex[size_t(n)] == -2;
    for (InputSite& site : inputSites) {
        if (!site.record) continue;
        for (GVCFAllele& a : site.alts) {
            if (a.tag > 0)
                a.tag = newIndex[size_t(a.tag)];
            else if (a.tag < 0 && starDropped)
                a.tag = -2;
        }
    }
    // Kept entries move forward in order and carry their haplotype strings along while they are in
    // the breakend prefix.
    size_t out = 0;
    for (int k = 1; k <= n; ++k) {
        if (newIndex[size_t(k)] < 0) continue;
        mergedAlts[out] = mergedAlts[size_t(k - 1)];
        if (size_t(k - 1) < bndHaps.size() && out != size_t(k - 1))
            bndHaps[out] = std::move(bndHaps[size_t(k - 1)]);
        ++out;
    }
    // Breakends fill the front of mergedAlts and keep their order, so the kept ones stay a prefix.
    // Trimming bndHaps to their count therefore keeps each string beside its allele.
    const size_t breakends = std::min(bndHaps.size(), size_t(n));
    size_t keptBreakends = 0;
    for (size_t k = 0; k < breakends; ++k) keptBreakends += newIndex[k + 1] > 0;
    mergedAlts.resize(out);
    bndHaps.resize(keptBreakends);
}
