// The GVCF record of a reference block: REF the block's first base, ALT <NON_REF>, INFO END,
// and the block's depth, quality and minimum likelihoods as the sample's values.
#include <algorithm>
#include <string>
#include <vector>

#include "readdata/vcf/GQBlock.h"
#include "readdata/vcf/VCFRecord.h"

void VCFRecord::fromGQBlock(VCFRecord& record, GQBlock& block, const char* contig,
                            const char* sample) {
    record = VCFRecord();
    record.CHROM = contig;
    record.POS = block.start;
    record.end = block.end;
    record.REF = block.bases.empty() ? AlleleSpan{".", 1} : AlleleSpan{block.bases.data(), 1};
    record.ALT = {NON_REF_ALLELE};
    record.addInfoInt("END", block.end);

    std::sort(block.DPs.begin(), block.DPs.end());
    std::sort(block.GQs.begin(), block.GQs.end());
    if (!block.DPs.empty()) {
        record.addFormatInt(sample, "MIN_DP", block.DPs.front());
        record.addFormatInt(sample, "DP", block.DPs[block.DPs.size() / 2]);
    }
    for (int32_t pl : block.minPL) record.addFormatInt(sample, "PL", pl);

    std::string genotype;
    for (size_t i = 1; i < block.minPL.size(); ++i) genotype += i == 1 ? "0" : "/0";
    record.FORMAT[sample]["GT"].push_back(genotype);

    int gq = 0;
    if (block.minPL.size() == 1) {
        gq = 99;
    } else if (block.minPL.size() >= 2) {
        std::vector<int32_t> sorted = block.minPL;
        std::partial_sort(sorted.begin(), sorted.begin() + 2, sorted.end());
        gq = std::min(sorted[1] - sorted[0], 99);
    }
    record.addFormatInt(sample, "GQ", gq);
}
