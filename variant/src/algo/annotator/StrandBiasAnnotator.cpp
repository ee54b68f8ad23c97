/*
 * Computes strand bias: the Fisher strand score (FS), the strand odds ratio (SOR), their
 * allele-specific forms, and per-sample SB and SAC counts. annotate takes the first path that
 * applies: pileup base counts at SNP sites, read clips with likelihoods, or the raw tables of a
 * record merged from GVCFs. Each path builds per-sample tables ordered reference forward,
 * reference reverse, alternate forward, alternate reverse, and SiteTables decides which samples
 * feed SOR and which feed FS. addHeaderLines swaps the scores for their raw counts in GVCF mode
 * and back again when genotyping.
 */
#include "algo/annotator/StrandBiasAnnotator.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "algo/annotator/RawData.h"
#include "algo/annotator/ReadSupport.h"
#include "algo/annotator/StrandTests.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadBlockIterator.h"
#include "readdata/reads/ReadClip.h"
#include "readdata/vcf/VCFRecord.h"

namespace {

// Summed in 64 bits so four large counts cannot overflow int.
int64_t tableTotal(const StrandTable& t) { return int64_t(t[0]) + t[1] + t[2] + t[3]; }

void addTable(StrandTable& into, const StrandTable& t) {
    for (int k = 0; k < 4; ++k) into[k] += t[k];
}

// The site's tables: every sample with reads goes into the summed table (SOR), samples of at
// least 3 reads into the Fisher table.
struct SiteTables {
    // highQuality is filled only by the pileup path, directly rather than through addSample.
    StrandTable summed{}, fisher{}, highQuality{};
    void addSample(const StrandTable& t) {
        const int64_t total = tableTotal(t);
        if (total > 0) addTable(summed, t);
        // A sample with 1 or 2 reads counts for SOR but not for FS.
        if (total >= 3) addTable(fisher, t);
    }
};

bool isReverse(const Read& read) { return (read.flag & 0x10) != 0; }

// Writes AS_SOR and AS_FS of each emitted alternate from per-allele (forward, reverse) totals.
void writeAlleleSpecific(const StrandBiasAnnotator& a, VCFRecord& record,
                         const AnnotationContext& c, const std::vector<int>& totals) {
    for (size_t i = 0; i < altCount(c); ++i) {
        if (!isEmittedAlt(c, i)) continue;
        // totals holds a (forward, reverse) pair per allele with the reference pair at 0 and 1; a
        // pair beyond its end counts as 0.
        const size_t k = 2 * (i + 1);
        const StrandTable t{totals[0], totals[1], k + 1 < totals.size() ? totals[k] : 0,
                            k + 1 < totals.size() ? totals[k + 1] : 0};
        a.setInfo(record, "AS_SOR", "%.3f", strandOddsRatio(t));
        a.setInfo(record, "AS_FS", "%.3f",
                  fisherStrandScore(fisherExactTest(StrandBiasAnnotator::kFisherCap, t)));
    }
}

// A count read back from a merged text; negative or absurd counts are clamped.
int clampedCount(const std::string& text) {
    const int64_t v = valueInt(text);
    // "-5" gives 0, "3e9" gives 100000000, and a non-number gives 0 through valueInt.
    return int(std::min<int64_t>(std::max<int64_t>(v, 0), 100000000));
}

}  // namespace

Annotator::RawData* StrandBiasAnnotator::createRawData(const char* name) {
    // The allele-specific table merges as per-allele sums of (forward, reverse); every other raw
    // name merges as a median.
    if (!strcmp(name, "AS_SB_TABLE")) return new ASSumRawData<int>(name, 2);
    return new MedianRawData(name);
}

void StrandBiasAnnotator::addHeaderLines(VCFHeader& header) {
    if (gvcf) {
        // Each erase has its own initializer so neither is skipped by short-circuiting; in GVCF
        // mode FS and SOR become per-sample SB counts and the allele-specific scores become the
        // AS_SB_TABLE raw field.
        const bool fs = infoNames.erase("FS") > 0, sor = infoNames.erase("SOR") > 0;
        if (fs || sor) formatNames.insert("SB");
        const bool asFs = infoNames.erase("AS_FS") > 0, asSor = infoNames.erase("AS_SOR") > 0;
        if (asFs || asSor) infoNames.insert("AS_SB_TABLE");
    } else {
        // When genotyping, the requested raw fields are swapped back for the scores they feed.
        if (formatNames.erase("SB")) infoNames.insert({"FS", "SOR"});
        if (infoNames.erase("AS_SB_TABLE")) infoNames.insert({"AS_FS", "AS_SOR"});
    }
    // The swap comes first so the header declares the names actually written.
    Annotator::addHeaderLines(header);
}

void StrandBiasAnnotator::annotate(VCFRecord& record, const AnnotationContext& c) const {
    const size_t alleles = altCount(c) + 1;
    SiteTables site;
    int seen = 0;
    if (c.variantTypes == VT_SNP && c.pileup) {
        for (size_t s = 0; c.sampleIndex && s < c.sampleIndex->size(); ++s) {
            StrandTable table{}, highQuality{};
            // The site list is cached on the context, so each sample after the first gets it
            // without a rebuild.
            for (const PileupSiteRead& r : pileupSiteReads(c, true)) {
                const Read* read = r.read;
                if (!r.spans || !readOfSample(c, *read, s)) continue;
                // seen counts every spanning read of the sample, filtered or not, so a site whose
                // reads are all filtered still gets scores from empty tables.
                ++seen;
                // Mapping qualities 0 and 255 are skipped, as are reads with no base found at the
                // site, including those whose narrowed span misses it.
                if (read->mapq == 0 || read->mapq == 255 || r.offset < 0) continue;
                const int quality = r.quality;
                if (quality < 6) continue;
                const char base = r.base;
                int side = -1;
                // Only first bases are compared; a base matching any emitted alternate counts as
                // alternate and one matching neither side is dropped.
                if (c.ref.length > 0 && base == c.ref.data[0]) {
                    side = 0;
                } else {
                    for (size_t i = 0; i < altCount(c) && side < 0; ++i)
                        if (isEmittedAlt(c, i) && (*c.alts)[i].data[0] == base) side = 1;
                }
                if (side < 0) continue;
                const int cell = side * 2 + (isReverse(*read) ? 1 : 0);
                ++table[size_t(cell)];
                // The read also counts as high quality when both its base quality and its mapping
                // quality reach 17.
                if (std::min(quality, int(read->mapq)) >= 17) ++highQuality[size_t(cell)];
            }
            site.addSample(table);
            if (tableTotal(highQuality) >= 3) addTable(site.highQuality, highQuality);
        }
        // With no spanning read in any sample the record gets neither FS nor SOR.
        if (seen == 0) return;
        if (hasInfo("FS")) {
            // The larger of the two p-values is kept; the high-quality test is skipped when its
            // table equals the full one, as it would give the same p.
            const double p = std::max(fisherExactTest(kFisherCap, site.fisher),
                                      site.highQuality == site.fisher
                                          ? 0.0
                                          : fisherExactTest(kFisherCap, site.highQuality));
            setInfo(record, "FS", "%.3f", fisherStrandScore(p));
        }
        setInfo(record, "SOR", "%.3f", strandOddsRatio(site.summed));
        return;
    }

    if (hasClips(c)) {
        // All three hold a (forward, reverse) pair per site allele, by allele index.
        std::vector<int> totals(2 * alleles, 0), perAllele(2 * alleles), sac(2 * alleles);
        for (size_t s = 0; c.sampleIndex && s < c.sampleIndex->size(); ++s) {
            StrandTable table{};
            std::fill(perAllele.begin(), perAllele.end(), 0);
            std::fill(sac.begin(), sac.end(), 0);
            for (size_t r = 0; r < c.readClips->size(); ++r) {
                const Read& read = *(*c.readClips)[r].read;
                if (!readOfSample(c, read, s)) continue;
                ++seen;
                const double* row = likelihoodRow(c, r);
                // A NaN reference likelihood keeps the clip out of SB, SAC and the totals, though
                // seen still counts it.
                if (excludedRow(row[0])) continue;
                const int strand = isReverse(read) ? 1 : 0;
                // SAC takes the best among emitted alleles, while SB and the totals take the best
                // among all alleles, which must itself be emitted, so a clip favouring a dropped
                // alternate can count in SAC but not in SB.
                const int emittedBest = supportedEmittedAllele(c, row);
                if (emittedBest >= 0) ++sac[size_t(emittedBest * 2 + strand)];
                const int best = supportedAllele(c, row);
                if (best < 0) continue;
                ++table[size_t((best != 0 ? 2 : 0) + strand)];
                ++perAllele[size_t(best * 2 + strand)];
            }
            if (c.samples && s < c.samples->size()) {
                const char* name = (*c.samples)[s].c_str();
                for (size_t a = 0; a < alleles; ++a) {
                    if (!isEmittedAllele(c, a)) continue;
                    setFormat(record, name, "SAC", sac[2 * a]);
                    setFormat(record, name, "SAC", sac[2 * a + 1]);
                }
                for (int k = 0; k < 4; ++k) setFormat(record, name, "SB", table[size_t(k)]);
            }
            site.addSample(table);
            int64_t sum = 0;
            for (int v : perAllele) sum += v;
            // The totals take a sample only when at least 3 of its clips support an allele, the
            // same count the Fisher table requires.
            if (sum >= 3)
                for (size_t k = 0; k < totals.size(); ++k) totals[k] += perAllele[k];
        }
        if (seen == 0) return;
        const double p = fisherExactTest(kFisherCap, site.fisher);
        // In GVCF mode the allele-specific scores are not computed; their raw counts go to
        // AS_SB_TABLE instead.
        if (!gvcf && (hasInfo("AS_FS") || hasInfo("AS_SOR"))) {
            writeAlleleSpecific(*this, record, c, totals);
        } else if (gvcf && hasInfo("AS_SB_TABLE")) {
            ASSumRawData<int> raw("AS_SB_TABLE", 2);
            // The raw table holds the reference pair and then the pairs of emitted alternates
            // only, so its fields follow the emitted allele order.
            raw.values() = {totals[0], totals[1]};
            for (size_t i = 0; i < altCount(c); ++i) {
                if (!isEmittedAlt(c, i)) continue;
                raw.values().push_back(totals[2 * (i + 1)]);
                raw.values().push_back(totals[2 * (i + 1) + 1]);
            }
            std::string name, text;
            if (raw.print(name, text)) setInfo(record, "AS_SB_TABLE", "%s", text.c_str());
        }
        setInfo(record, "FS", "%.3f", fisherStrandScore(p));
        setInfo(record, "SOR", "%.3f", strandOddsRatio(site.summed));
        return;
    }

    // A record merged from GVCFs.
    const auto* asTable = infoValues(record, "AS_SB_TABLE");
    // Either score being wanted recomputes both from the merged raw table, reading allele i from
    // field i; pairs the table lacks stay 0 after the resize.
    if ((hasInfo("AS_FS") || hasInfo("AS_SOR")) && asTable) {
        ASSumRawData<int> raw("AS_SB_TABLE", 2);
        std::vector<int> identity(alleles);
        for (size_t k = 0; k < alleles; ++k) identity[k] = int(k);
        const std::string text = (*asTable)[0];
        raw.accumulate(identity.data(), alleles, text.data(), text.size());
        // Old values are dropped before the recomputed ones are written.
        record.INFO.erase("AS_FS");
        record.INFO.erase("AS_SOR");
        std::vector<int> totals = raw.values();
        totals.resize(2 * alleles, 0);
        for (int& v : totals) v = std::max(v, 0);
        writeAlleleSpecific(*this, record, c, totals);
    }
    // The raw table never stays in the output record, whether or not it was used.
    record.INFO.erase("AS_SB_TABLE");
    bool anySB = false;
    for (size_t s = 0; c.samples && s < c.samples->size(); ++s) {
        const std::string& name = (*c.samples)[s];
        const auto* sb = formatValues(record, name, "SB");
        // Only called samples with a likelihood row feed the tables, while SB is removed from
        // every sample below.
        if (sb && s < sampleCount(c) && isCalled(c, s)) {
            // Up to four counts from the first value text; missing ones are 0.
            std::vector<RawField> items;
            const std::string& text = (*sb)[0];
            splitRawFields(text.data(), text.size(), ',', items);
            StrandTable table{};
            // A sample's values may come as one text "a,b,c,d" or as four values.
            if (items.size() <= 1 && sb->size() > 1)
                for (size_t k = 0; k < 4 && k < sb->size(); ++k)
                    table[k] = clampedCount((*sb)[k]);
            else
                for (size_t k = 0; k < 4 && k < items.size(); ++k)
                    table[k] = clampedCount(std::string(items[k].first, items[k].second));
            site.addSample(table);
            anySB = true;
        }
        removeFormatKey(record, name, "SB");
    }
    // With no usable SB the record's FS and SOR stay as they were.
    if (!anySB) return;
    record.INFO.erase("FS");
    record.INFO.erase("SOR");
    setInfo(record, "FS", "%.3f", fisherStrandScore(fisherExactTest(kFisherCap, site.fisher)));
    setInfo(record, "SOR", "%.3f", strandOddsRatio(site.summed));
}
