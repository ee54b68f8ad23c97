// The joint call of a merged site and its record: which ALTs stay, the called deletions that
// keep later "*" alleles, the FORMAT and INFO values merged from the inputs, and the trim.
#include <charconv>
#include <cmath>
#include <cstring>

#include "algo/annotator/AnnotatorRegistry.h"
#include "algo/annotator/RawData.h"
#include "algo/vcall/GVCFtyper/GVCFtyper.h"
#include "algo/vcall/GVCFtyper/GVCFtyperAlleleKinds.h"
#include "base/DecimalText.h"
#include "base/TextParse.h"

using gvcftyper::isSpanDel;
using gvcftyper::keyIs;

namespace {

// Adds one entry to values and writes the decimal text of value into it.
void appendInt(VCFRecord::Values& values, int value) { appendDecimal(values.emplace_back(), value); }

}  // namespace

// Returns the called ALT count from callAlleles, less each "*" that is dropped here; 0 or less
// from callAlleles is passed back at once. Called deletions are kept across sites in order, so a
// later site can tell whether a deletion called earlier still covers it.
int GVCFtyper::Engine::callSite(int32_t pos, double& qual) {
    int n = callAlleles(mergedRef, mergedAlts, sampleLikelihoods, qual, emitMode, callConf,
                        emitConf, genotypeModel, snpPrior);
    if (n <= 0) return n;
    bool covered = false;
    // Deletions that end at or before pos are erased. The walk stops at the first one that started
    // before pos and still reaches past it, so entries after that one stay until a later call.
    for (size_t k = 0; k < calledDeletions.size();) {
        const CalledDeletion& d = calledDeletions[k];
        if (d.end <= pos) {
            calledDeletions.erase(calledDeletions.begin() + long(k));
            continue;
        }
        if (d.start < pos) {
            covered = true;
            break;
        }
        ++k;
    }
    for (AlleleSpan& alt : mergedAlts) {
        // Non-positive lengths are skipped here; genotypeSite also treats a zero length as a
        // removed ALT.
        if (alt.length <= 0) continue;
        if (isSpanDel(alt)) {
            // A "*" stays only while an earlier called deletion covers pos; otherwise it is
            // removed and counted off n.
            if (!covered) {
                alt.length = 0;
                --n;
            }
        } else if (alt.length < mergedRef.length) {
            // s counts shared trailing bases and stops one short of the ALT's length. Example: REF
            // ACGT, ALT AT gives s = 1 and a deletion from pos to pos + 3, which covers pos + 1
            // and pos + 2.
            int s = 0;
            while (s < alt.length - 1 && alt.data[alt.length - 1 - s] ==
                                             mergedRef.data[mergedRef.length - 1 - s])
                ++s;
            calledDeletions.push_back({pos, pos + mergedRef.length - s});
        }
    }
    // If every ALT was removed, CONFIDENT and ALL get -1 and the site is still written as
    // reference-only; other modes get 0 and genotypeSite writes nothing.
    if (n == 0) return emitMode == CONFIDENT || emitMode == ALL ? -1 : 0;
    return n;
}

// Entries are cached by name in rawData_, which owns them, so the pointer returned stays valid
// across sites. A name with no matching builder gets a MedianRawData.
Annotator::RawData* GVCFtyper::Engine::getRawData(const std::string& name) {
    auto found = rawData_.find(name);
    if (found != rawData_.end()) return found->second.get();
    AnnotatorBuilder* builder = pickAnnotatorBuilder(infoBuilders(), name, &typer);
    std::unique_ptr<Annotator::RawData> data(
        builder ? builder->createRawData(name.c_str()) : new MedianRawData(name));
    return rawData_.emplace(name, std::move(data)).first->second.get();
}

// Records that start at the site feed every INFO key except END, DB and BNDHAP. Records that only
// span the site feed DP alone. Values are passed with this input's allele map.
void GVCFtyper::Engine::accumulateInfo(size_t input, int depthSum) {
    const VCFEvent* r = inputSites[input].record;
    const bool starts = r->pos == sitePos_;
    const std::vector<int>& map = alleleMaps[input];
    bool depthGiven = false;
    EventFieldIterator it;
    for (it.init(r, -1); it.index >= 0; it.next()) {
        const char* key = it.key;
        const size_t length = size_t(it.keyLength);
        if (starts ? keyIs(key, length, "END") || keyIs(key, length, "DB") ||
                         keyIs(key, length, "BNDHAP")
                   : !keyIs(key, length, "DP"))
            continue;
        // Keys with no value, such as flags, add nothing.
        if (!it.value || it.valueLength <= 0) continue;
        const bool depth = keyIs(key, length, "DP");
        depthGiven |= depth;
        if (Annotator::RawData* data = depth ? depthData() : getRawData(std::string(key, length)))
            data->accumulate(map.data(), map.size(), it.value, size_t(it.valueLength));
    }
    // An input with no INFO DP adds depthSum, the sum of its samples' DP, as text. Sixteen
    // characters hold any int.
    if (!depthGiven)
        if (Annotator::RawData* data = depthData()) {
            char text[16];
            const size_t n = size_t(std::to_chars(text, text + sizeof text, depthSum).ptr - text);
            data->accumulate(map.data(), map.size(), text, n);
        }
}

Annotator::RawData* GVCFtyper::Engine::depthData() {
    // Every input of every site reaches DP: its entry, which stays, is found once.
    if (!depthData_) depthData_ = getRawData("DP");
    return depthData_;
}

// Merges and calls without writing a record, so that only calledDeletions is updated;
// primeDeletions uses this for sites before a shard.
void GVCFtyper::Engine::callOnly(int32_t pos, uint32_t winStart, const char* winBases) {
    sitePos_ = pos;
    if (!mergeAlleles(pos, winStart, winBases)) return;
    prepareSamples();
    double qual = NAN;
    callSite(pos, qual);
}

void GVCFtyper::Engine::prepareSamples() {
    // Per-sample state is cleared before any input is remapped. remapInput writes only the samples
    // of that input, so samples absent at this site keep empty likelihoods and are skipped later.
    for (size_t s = 0; s < sampleLikelihoods.size(); ++s) {
        sampleLikelihoods[s].ploidy = typer.ploidies[s];
        sampleLikelihoods[s].values.clear();
        SampleFields& f = sampleFields[s];
        f.ad.clear();
        f.sac.clear();
        f.extras.clear();
        f.dp = 0;
    }
    for (size_t i = 0; i < inputSites.size(); ++i)
        if (inputSites[i].record) remapInput(i);
}

void GVCFtyper::Engine::genotypeSite(const char* contig, int32_t pos, uint32_t winStart,
                                     uint32_t winEnd, const char* winBases,
                                     const std::vector<const VCFEvent*>& known) {
    sitePos_ = pos;
    if (!mergeAlleles(pos, winStart, winBases)) return;
    prepareSamples();

    double qual = NAN;
    const int n = callSite(pos, qual);
    if (n == 0) return;
    // Breakend alleles that carry a haplotype keep their bases as they are.
    auto hasHaplotype = [&](size_t k) { return k < bndHaps.size() && !bndHaps[k].empty(); };
    // t becomes the number of trailing bases shared by REF and every plain called ALT, so that
    // each keeps at least one base. Example: REF ACT with ALTs AT and GCT gives t = 1, and
    // trimming leaves AC, A and GC.
    int t = mergedRef.length - 1;
    int called = 0;
    for (size_t k = 0; k < mergedAlts.size(); ++k) {
        const AlleleSpan& alt = mergedAlts[k];
        if (alt.length <= 0 || isSpanDel(alt)) continue;
        ++called;
        if (isSymbolicCode(alt) || hasHaplotype(k)) continue;
        t = std::min(t, alt.length - 1);
        int same = 0;
        while (same < t && alt.data[alt.length - 1 - same] == mergedRef.data[mergedRef.length - 1 - same])
            ++same;
        t = same;
    }
    // A variant call whose only kept ALTs are "*" is not written.
    if (n > 0 && called == 0) return;

    const size_t alleles = mergedAlts.size() + 1;
    static const std::string kAD = "AD", kSAC = "SAC", kDP = "DP";
    for (size_t i = 0; i < inputSites.size(); ++i) {
        if (!inputSites[i].record) continue;
        int depthSum = 0;
        for (int s : typer.inputSampleMaps[i]) {
            if (s < 0 || sampleLikelihoods[size_t(s)].values.empty()) continue;
            SampleFields& f = sampleFields[size_t(s)];
            // A sample without AD gets zero counts for every allele, with its DP placed on REF.
            if (f.ad.empty()) {
                f.ad.assign(alleles, 0);
                f.ad[0] = f.dp;
            }
            // One look-up per sample: samples usually come in name order, so the hint holds.
            VCFRecord::SampleValues& values =
                record.FORMAT.try_emplace(record.FORMAT.end(), caller.samples[size_t(s)])->second;
            VCFRecord::Values& ad = values[kAD];
            VCFRecord::Values* sac = f.sac.empty() ? nullptr : &values[kSAC];
            for (size_t j = 0; j < alleles; ++j) {
                // Removed ALTs are skipped, so AD and SAC hold one value, or one pair, per written
                // allele.
                if (j > 0 && mergedAlts[j - 1].length == 0) continue;
                appendInt(ad, f.ad[j]);
                if (sac) {
                    appendInt(*sac, f.sac[2 * j]);
                    appendInt(*sac, f.sac[2 * j + 1]);
                }
            }
            appendInt(values[kDP], f.dp);
            for (const auto& [key, value] : f.extras) values[key].push_back(value);
            depthSum += f.dp;
        }
        accumulateInfo(i, depthSum);
    }
    // Merged INFO values are printed, and only then reset, because the entries are reused at the
    // next site.
    for (auto& [key, data] : rawData_) {
        std::string outName, value;
        if (data && data->print(outName, value)) record.addInfof(outName.c_str(), "%s", value.c_str());
    }
    for (auto& entry : rawData_)
        if (entry.second) entry.second->reset();

    // A variant site whose summed INFO DP is zero is dropped. DP values that fail to parse add
    // nothing.
    if (n > 0) {
        long long depth = 0;
        auto dp = record.INFO.find("DP");
        if (dp != record.INFO.end())
            for (const std::string& v : dp->second) {
                long long x = 0;
                if (parseInteger(v, x) == 0) depth += x;
            }
        if (depth == 0) {
            record.clear();
            return;
        }
    }
    // For reference-only sites, a sample whose likelihoods sum above -0.09 is cleared as
    // uninformative. Example: PL 0,0,0 sums to 0 and is cleared; PL 0,3,30 sums to -3.3 and is
    // kept. If no sample is left, the site is dropped, except in ALL mode, where it is written
    // with no QUAL.
    if (referenceOnly && n == -1) {
        bool informative = false;
        for (SampleLikelihoods& s : sampleLikelihoods) {
            if (s.values.empty()) continue;
            double sum = 0;
            for (double v : s.values) sum += v;
            if (sum > -0.09)
                s.values.clear();
            else
                informative = true;
        }
        if (!informative) {
            if (emitMode != ALL) {
                record.clear();
                return;
            }
            qual = NAN;
        }
    }
    // BNDHAP is written only when some kept ALT carries a haplotype, with one value per kept ALT
    // and an empty one for the rest.
    bool haplotypes = false;
    for (size_t k = 0; k < mergedAlts.size(); ++k)
        haplotypes |= mergedAlts[k].length > 0 && hasHaplotype(k);
    if (haplotypes)
        for (size_t k = 0; k < mergedAlts.size(); ++k)
            if (mergedAlts[k].length > 0)
                record.addInfof("BNDHAP", "%s", hasHaplotype(k) ? bndHaps[k].c_str() : "");
    // The trim applies to the same ALTs t was measured on: not "*", not symbolic and without a
    // haplotype.
    mergedRef.length -= t;
    for (size_t k = 0; k < mergedAlts.size(); ++k) {
        AlleleSpan& alt = mergedAlts[k];
        if (alt.length > 0 && !isSpanDel(alt) && !isSymbolicCode(alt) && !hasHaplotype(k))
            alt.length -= t;
    }
    emitVariant(contig, uint32_t(pos), mergedRef, mergedAlts, sampleLikelihoods, qual, nullptr,
                nullptr, nullptr, winStart, winEnd, winBases, &known);
}
