// The GVCF record of a reference block: REF the block's first base, ALT <NON_REF>, INFO END,
// and the block's depth, quality and minimum likelihoods as the sample's values.
#include <algorithm>
#include <string>
#include <vector>

#include "base/DecimalText.h"
#include "readdata/vcf/GQBlock.h"
#include "readdata/vcf/VCFRecord.h"

namespace {

// What a block record shows of the block's values.
struct BlockValues {
    bool hasDP = false;
    int32_t minDP = 0;
    int32_t medianDP = 0;
    int gq = 0;

    // Reorders the block's DPs: the median only needs its place, not a full sort.
    explicit BlockValues(GQBlock& block) {
        std::vector<int32_t>& dps = block.DPs;
        if (!dps.empty()) {
            hasDP = true;
            auto middle = dps.begin() + std::ptrdiff_t(dps.size() / 2);
            std::nth_element(dps.begin(), middle, dps.end());
            medianDP = *middle;
            minDP = *std::min_element(dps.begin(), middle + 1);
        }
        const std::vector<int32_t>& pl = block.minPL;
        if (pl.size() == 1) {
            gq = 99;
        } else if (pl.size() >= 2) {
            // The two smallest PLs.
            int32_t best = std::min(pl[0], pl[1]), second = std::max(pl[0], pl[1]);
            for (size_t i = 2; i < pl.size(); ++i) {
                if (pl[i] < best) {
                    second = best;
                    best = pl[i];
                } else if (pl[i] < second) {
                    second = pl[i];
                }
            }
            gq = std::min(second - best, 99);
        }
    }
};

// Homozygous reference over the block's genotypes: "0", "0/0", ...; empty for fewer than two.
void appendGenotype(std::string& text, size_t genotypes) {
    for (size_t i = 1; i < genotypes; ++i) text += i == 1 ? "0" : "/0";
}

}  // namespace

void VCFRecord::fromGQBlock(VCFRecord& record, GQBlock& block, const char* contig,
                            const char* sample) {
    record.clear();
    record.CHROM = contig;
    record.POS = block.start;
    record.end = block.end;
    record.REF = block.bases.empty() ? AlleleSpan{".", 1} : AlleleSpan{block.bases.data(), 1};
    record.ALT.assign(1, NON_REF_ALLELE);
    appendDecimal(record.INFO["END"].emplace_back(), block.end);

    BlockValues v(block);
    // Keys go in in byte order, each at the end of the map.
    SampleValues& values = record.FORMAT[sample];
    auto add = [&values](const char* key) -> std::string& {
        Values& list = values.emplace_hint(values.end(), key, Values())->second;
        return list.emplace_back();
    };
    if (v.hasDP) appendDecimal(add("DP"), v.medianDP);
    appendDecimal(add("GQ"), v.gq);
    appendGenotype(add("GT"), block.minPL.size());
    if (v.hasDP) appendDecimal(add("MIN_DP"), v.minDP);
    if (!block.minPL.empty()) {
        Values& pl = values.emplace_hint(values.end(), "PL", Values())->second;
        pl.resize(block.minPL.size());
        for (size_t i = 0; i < pl.size(); ++i) appendDecimal(pl[i], block.minPL[i]);
    }
}
