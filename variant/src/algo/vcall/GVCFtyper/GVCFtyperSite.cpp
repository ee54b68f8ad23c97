// The allele merge of one site: the merged REF, the ALTs of every input extended to it, and
// each input's samples re-expressed over the merged alleles (likelihoods, AD, SAC, depth and
// the FORMAT values carried as they are).
#include <algorithm>
#include <cstring>

#include "algo/vcall/GVCFtyper/GVCFtyper.h"
#include "algo/vcall/GVCFtyper/GVCFtyperAlleleKinds.h"
#include "algo/vcall/GenotypeAlleleCounts.h"
#include "base/Exception.h"
#include "base/TextParse.h"

namespace {

using gvcftyper::choose;
using gvcftyper::isBreakend;
using gvcftyper::isNonRef;
using gvcftyper::isSpanDel;

// True when both the length and the bytes match.
bool sameAllele(const AlleleSpan& a, const char* data, int32_t length) {
    return a.length == length && memcmp(a.data, data, size_t(length)) == 0;
}

}  // namespace

// Reloading the same record keeps its parsed ALTs and only clears their tags, so mergeAlleles can
// tag them afresh for a new position.
void InputSite::load(const VCFEvent* event) {
    if (event && event == record) {
        for (GVCFAllele& a : alts) a.tag = 0;
        return;
    }
    alts.clear();
    record = event;
    if (!event) return;
    ref = event->column(VCFEvent::kRef);
    // The offset gap spans REF plus its tab. Example: REF ACG gives a gap of 4 and a refLength of
    // 3.
    const uint32_t gap = event->offsets[VCFEvent::kAlt] - event->offsets[VCFEvent::kRef];
    refLength = gap ? int32_t(gap - 1) : 0;
    const char* alt = event->column(VCFEvent::kAlt);
    if (strcmp(alt, ".") == 0) return;
    for (const char *p = alt, *comma;; p = comma + 1) {
        comma = strchr(p, ',');
        const int32_t length = comma ? int32_t(comma - p) : int32_t(strlen(p));
        // Symbolic alleles point at shared spans of length 1: "<*:DEL>" at the span-deletion
        // allele, and the rest at whatever lookupSymbolicAllele returns. Plain ALTs point into the
        // record's own text.
        if (length >= 3 && p[0] == '<' && p[length - 1] == '>') {
            if (length == 7 && memcmp(p, "<*:DEL>", 7) == 0)
                alts.push_back({SPAN_DEL_ALLELE.data, 1, 0});
            else
                alts.push_back({lookupSymbolicAllele(p, length), 1, 0});
        } else {
            alts.push_back({p, length, 0});
        }
        if (!comma) break;
    }
}

GVCFtyper::Engine::Engine(AlgoContext& walkerCtx, GVCFtyper& algo)
    : VariantCallAlgo::Engine(walkerCtx, algo), typer(algo) {
    inputSites.resize(algo.inputFiles.size());
    alleleMaps.resize(algo.inputFiles.size());
    sampleLikelihoods.resize(algo.samples.size());
    sampleFields.resize(algo.samples.size());
}

GVCFtyper::Engine::~Engine() = default;

// The merged REF starts as the single window base at pos. u is the longest REF among records that
// start at pos.
bool GVCFtyper::Engine::mergeAlleles(int32_t pos, uint32_t winStart, const char* winBases) {
    mergedAlts.clear();
    snpPrior = false;
    referenceOnly = false;
    mergedRef = {winBases + (uint32_t(pos) - winStart), 1};
    mergeBreakends(pos);

    int32_t u = 0;
    for (const InputSite& site : inputSites)
        if (site.record && site.record->pos == pos) u = std::max(u, site.refLength);
    // The longest REF gives the merged REF even when only "*" or "<NON_REF>" come with it, so
    // that REF and the extended ALTs agree.
    for (const InputSite& site : inputSites)
        if (site.record && site.record->pos == pos && site.refLength == u && u > 0) {
            mergedRef = {site.ref, u};
            break;
        }

    // The first pass sizes the buffer for every extended ALT. The buffer is then filled without
    // growing, so the merged ALTs that point into it stay valid. spanning counts "*" alleles at
    // pos, plus the ALTs shorter than their REF in records that started earlier.
    size_t extension = 0;
    int spanning = 0;
    for (const InputSite& site : inputSites) {
        if (!site.record) continue;
        const bool starts = site.record->pos == pos;
        for (const GVCFAllele& a : site.alts) {
            if (isNonRef(a)) continue;
            if (!starts) {
                spanning += a.length < site.refLength;
            } else if (isSpanDel(a)) {
                ++spanning;
            } else if (!isBreakend(a) && site.refLength < u) {
                extension += size_t(u + a.length - site.refLength);
            }
        }
    }
    extendedAlleleBuffer_.assign(extension, 0);
    char* free = extendedAlleleBuffer_.data();

    for (InputSite& site : inputSites) {
        if (!site.record) continue;
        const bool starts = site.record->pos == pos;
        for (GVCFAllele& a : site.alts) {
            // Tags: 0 for NON_REF; -1 for an allele that becomes "*"; -2 for an earlier record's
            // allele that is absent here; k + 1 for the 1-based merged ALT index, since 0 is REF.
            if (isNonRef(a)) {
                a.tag = 0;
            } else if (!starts) {
                a.tag = a.length < site.refLength ? -1 : -2;
            } else if (isSpanDel(a)) {
                a.tag = -1;
            } else if (isBreakend(a)) {
                // merged index given by mergeBreakends
            } else {
                const char* data = a.data;
                int32_t length = a.length;
                // A shorter REF's ALT is extended with the merged REF bases beyond that REF.
                // Example: with u = 3 and REF ACG, an input with REF A and ALT T yields TCG.
                if (site.refLength < u) {
                    memcpy(free, a.data, size_t(a.length));
                    memcpy(free + a.length, mergedRef.data + site.refLength,
                           size_t(u - site.refLength));
                    data = free;
                    length = a.length + u - site.refLength;
                    free += length;
                }
                size_t k = 0;
                while (k < mergedAlts.size() && !sameAllele(mergedAlts[k], data, length)) ++k;
                if (k == mergedAlts.size()) {
                    mergedAlts.push_back({data, length});
                    if (length == u) snpPrior = true;
                }
                a.tag = int32_t(k + 1);
            }
        }
    }
    // A single "*" is appended after all other ALTs, which makes it the last merged index;
    // remapInput relies on this.
    if (spanning > 0) {
        mergedAlts.push_back(SPAN_DEL_ALLELE);
        if (u == 1) snpPrior = true;
    }
    // With no ALT, VARIANT mode skips the site; the other modes call it as reference-only against
    // a NON_REF placeholder.
    if (mergedAlts.empty()) {
        if (emitMode == VARIANT) return false;
        mergedAlts.push_back(NON_REF_ALLELE);
        referenceOnly = true;
    }
    pruneAlts();
    return true;
}

void GVCFtyper::Engine::inconsistent(const char* field, size_t input, int sample) const {
    const VCFEvent* r = inputSites[input].record;
    // Positions are reported 1-based.
    throw RuntimeError(formatMessage("%s: Inconsistent %s length at %s:%d for sample %s in %s",
                                     caller.name.c_str(), field, r->line, r->pos + 1,
                                     caller.samples[size_t(sample)].c_str(),
                                     typer.inputFiles[input].c_str()));
}

// Parses the comma-separated integers into intScratch_ and throws, naming the input, site and
// sample, if any piece fails.
void GVCFtyper::Engine::parseNumbers(const char* text, size_t length, const char* field,
                                     size_t input, int sample) {
    intScratch_.clear();
    const char* end = text + length;
    for (const char* p = text;;) {
        const char* comma = static_cast<const char*>(memchr(p, ',', size_t(end - p)));
        const char* stop = comma ? comma : end;
        int value = 0;
        if (parseInteger(std::string_view(p, size_t(stop - p)), value) != 0) {
            const VCFEvent* r = inputSites[input].record;
            throw RuntimeError(formatMessage(
                "%s: invalid %s value '%.*s' in %s at %s:%d for sample %s", caller.name.c_str(),
                field, int(length), text, typer.inputFiles[input].c_str(), r->line, r->pos + 1,
                caller.samples[size_t(sample)].c_str()));
        }
        intScratch_.push_back(value);
        if (!comma) break;
        p = comma + 1;
    }
}

// Merged alleles are mapped to input alleles through map, and PL is scaled by -0.1. Diploid
// samples walk genotypes in the order j2*(j2+1)/2 + j1. Example: map {0,2,1} sends merged genotype
// (0,1) to input alleles (0,2), which is PL index 3.
void GVCFtyper::Engine::fillGl(SampleLikelihoods& sample, const std::vector<int>& map,
                               const int* pl) {
    const int n = int(mergedAlts.size());
    sample.values.clear();
    if (sample.ploidy == 2) {
        sample.values.reserve(size_t((n + 1) * (n + 2) / 2));
        for (int j2 = 0; j2 <= n; ++j2)
            for (int j1 = 0; j1 <= j2; ++j1) {
                const int x = map[size_t(j1)], y = map[size_t(j2)];
                const int hi = std::max(x, y), lo = std::min(x, y);
                sample.values.push_back(-0.1 * pl[hi * (hi + 1) / 2 + lo]);
            }
        return;
    }
    // Other ploidies walk each merged genotype, add its allele counts into input alleles and read
    // the PL at the index of the resulting input genotype.
    const int inputAlleles = int(*std::max_element(map.begin(), map.end())) + 1;
    GenotypeAlleleCounts merged(n, sample.ploidy);
    GenotypeAlleleCounts input(inputAlleles - 1, sample.ploidy);
    sample.values.reserve(size_t(choose(n, sample.ploidy)));
    do {
        std::fill(input.counts.begin(), input.counts.end(), 0);
        for (int j = 0; j <= n; ++j) input.counts[size_t(map[size_t(j)])] += merged.counts[size_t(j)];
        input.recalc();
        sample.values.push_back(-0.1 * pl[input.index]);
    } while (merged.next());
}

// map[j] gives the input allele for merged allele j. Merged alleles the input lacks go to its
// NON_REF allele, or to REF (0) if it has none. The first "*" source goes to the last merged index
// n.
void GVCFtyper::Engine::remapInput(size_t i) {
    const InputSite& site = inputSites[i];
    const VCFEvent* r = site.record;
    const int n = int(mergedAlts.size());
    const int a = int(site.alts.size());
    std::vector<int>& map = alleleMaps[i];
    int d = 0;
    for (int m = 0; m < a && !d; ++m)
        if (site.alts[size_t(m)].tag == 0 && isNonRef(site.alts[size_t(m)])) d = m + 1;
    map.assign(size_t(n) + 1, d);
    map[0] = 0;
    std::vector<int>& spanningAlts = spanningScratch_;
    spanningAlts.clear();
    for (int m = 1; m <= a; ++m) {
        const int k = site.alts[size_t(m - 1)].tag;
        if (k > 0) map[size_t(k)] = m;
        if (k == -1) {
            if (spanningAlts.empty()) map[size_t(n)] = m;
            spanningAlts.push_back(m);
        }
    }
    // Without sample columns only the allele map is built.
    if (!r->hasColumn(VCFEvent::kSamples)) return;

    // Inputs mostly repeat one FORMAT column: its keys are parsed again only when it changes.
    const char* format = r->column(VCFEvent::kFormat);
    if (formatKeys_.empty() || strcmp(format, formatText_.c_str()) != 0) {
        formatText_ = format;
        formatKeys_.clear();
        formatNames_.clear();
        for (const char *p = format, *colon;; p = colon + 1) {
            colon = strchr(p, ':');
            const std::string key(p, colon ? size_t(colon - p) : strlen(p));
            static const char* const kKnown[] = {"PL", "AD", "DP", "GT", "SAC", "MIN_DP", "GQ"};
            FormatKey kind = kOther;
            for (int k = 0; k < 7; ++k)
                if (key == kKnown[k]) kind = FormatKey(k);
            formatKeys_.push_back(kind);
            // Names are kept for unknown keys and MIN_DP; their values are carried into the output
            // as they are.
            formatNames_.push_back(kind == kOther || kind == kMinDP ? key : std::string());
            if (!colon) break;
        }
    }
    const std::vector<FormatKey>& keys = formatKeys_;
    const std::vector<std::string>& names = formatNames_;

    const std::vector<int>& columns = typer.inputSampleMaps[i];
    const char* p = r->column(VCFEvent::kSamples);
    const char* lineEnd = r->line + r->offsets[VCFEvent::kLineEnd] - 1;
    std::vector<std::pair<const char*, size_t>>& values = valueScratch_;
    // Columns for unmapped samples, with s below 0, are stepped over without parsing.
    for (size_t c = 0; c < columns.size() && p <= lineEnd; ++c) {
        const char* tab = static_cast<const char*>(memchr(p, '\t', size_t(lineEnd - p)));
        const char* columnEnd = tab ? tab : lineEnd;
        const int s = columns[c];
        const char* columnStart = p;
        p = columnEnd + 1;
        if (s < 0) continue;
        values.clear();
        for (const char* v = columnStart;;) {
            const char* colon = static_cast<const char*>(memchr(v, ':', size_t(columnEnd - v)));
            const char* stop = colon ? colon : columnEnd;
            values.emplace_back(v, size_t(stop - v));
            if (!colon) break;
            v = colon + 1;
        }
        SampleLikelihoods& likelihoods = sampleLikelihoods[size_t(s)];
        SampleFields& fields = sampleFields[size_t(s)];
        // Ploidy stays 0, and PL is skipped, unless a GT value other than "." is read before PL.
        likelihoods.ploidy = 0;
        const size_t count = std::min(values.size(), keys.size());
        auto isDot = [](const std::pair<const char*, size_t>& v) {
            return v.second == 1 && v.first[0] == '.';
        };
        for (size_t k = 0; k < count; ++k) {
            const auto& v = values[k];
            if (keys[k] == kGT) {
                likelihoods.ploidy = isDot(v) ? 0 : 1 + int(std::count_if(v.first, v.first + v.second, [](char ch) {
                                                           return ch == '/' || ch == '|';
                                                       }));
            } else if (keys[k] == kPL) {
                if (isDot(v) || likelihoods.ploidy == 0) continue;
                parseNumbers(v.first, v.second, "PL", i, s);
                // The PL count must equal the genotype count choose gives for a ALTs at this
                // ploidy.
                if ((long long)intScratch_.size() != choose(a, likelihoods.ploidy))
                    inconsistent("PL", i, s);
                // With several "*" sources, the merged "*" takes the one whose homozygous genotype
                // has the lowest PL. hom is that genotype's PL index.
                if (spanningAlts.size() > 1) {
                    long long best = -1;
                    for (int m : spanningAlts) {
                        const long long hom = choose(m, likelihoods.ploidy) - 1;
                        if (best < 0 || intScratch_[size_t(hom)] < intScratch_[size_t(best)]) {
                            best = hom;
                            map[size_t(n)] = m;
                        }
                    }
                }
                fillGl(likelihoods, map, intScratch_.data());
            } else if (keys[k] == kDP) {
                fields.dp = 0;
                if (!isDot(v)) {
                    parseNumbers(v.first, v.second, "DP", i, s);
                    if (intScratch_.size() != 1) inconsistent("DP", i, s);
                    fields.dp = intScratch_[0];
                }
            }
        }
        // AD, SAC and MIN_DP are read in a second pass, after the "*" choice at PL is final. This
        // also lets MIN_DP replace DP whatever the FORMAT order.
        for (size_t k = 0; k < count; ++k) {
            const auto& v = values[k];
            if (keys[k] == kAD || keys[k] == kSAC) {
                const bool ad = keys[k] == kAD;
                const size_t width = ad ? 1 : 2;
                // "." gives zero counts for every input allele.
                if (isDot(v)) {
                    intScratch_.assign(width * size_t(a + 1), 0);
                } else {
                    parseNumbers(v.first, v.second, ad ? "AD" : "SAC", i, s);
                    if (intScratch_.size() != width * size_t(a + 1)) inconsistent(ad ? "AD" : "SAC", i, s);
                }
                std::vector<int>& out = ad ? fields.ad : fields.sac;
                out.clear();
                // SAC holds two values per allele and AD one; each merged allele copies the
                // entries of its input allele.
                for (int j = 0; j <= n; ++j)
                    for (size_t w = 0; w < width; ++w)
                        out.push_back(intScratch_[width * size_t(map[size_t(j)]) + w]);
            } else if (keys[k] == kMinDP && !isDot(v)) {
                parseNumbers(v.first, v.second, "MIN_DP", i, s);
                if (intScratch_.size() != 1) inconsistent("MIN_DP", i, s);
                fields.dp = intScratch_[0];
            }
            // Carried values are skipped when ".".
            if (!names[k].empty() && !isDot(v))
                fields.extras.emplace_back(names[k], std::string(v.first, v.second));
        }
    }
}
