// Category texts to encoder indices, and the value vector of a record in its layout's order.
#include <algorithm>
#include <string>

#include "algo/vmodel/DNAModelData.h"

namespace {

// Up to three bases stand for themselves; longer units count by length, very long ones
// share one category.
std::string repeatUnitCategory(const std::string& unit) {
    // For example, "AC" stays "AC", "ACGT" becomes "4" and a 15-base unit becomes "multi". An
    // empty unit stays "", which has its own place in the repeat-unit list.
    if (unit.size() <= 3) return unit;
    if (unit.size() <= 14) return std::to_string(unit.size());
    return "multi";
}

// A REF or ALT text longer than three characters becomes "multi", which is an entry of the indel
// allele list. A short text that is not listed instead encodes to the out-of-list index.
std::string alleleCategory(const std::string& text) {
    return text.size() <= 3 ? text : std::string("multi");
}

}  // namespace

void DNAModelData::encodeFeatures(VariantFeatures& f, const SNPEncoders& snp,
                                  const INDELEncoders& indel) {
    // Each indel base share uses 0.25 and 1 as pseudocounts. For RU "AC", A and C each get
    // (1+0.25)/3 ≈ 0.417 and G and T each get 0.25/3 ≈ 0.083, while an empty unit gives 0.25 for
    // every base.
    if (f.kind != 0) {
        const double length = double(f.ruText.size());
        const char bases[4] = {'A', 'C', 'G', 'T'};
        for (int b = 0; b < 4; ++b) {
            const double count = double(std::count(f.ruText.begin(), f.ruText.end(), bases[b]));
            f.RU_r[b] = (count + 0.25) / (length + 1);
        }
        f.encAC = indel.AC.encode(f.acText);
        f.encDB = indel.DB.encode(f.DB);
        f.encREF = indel.REF.encode(alleleCategory(f.refText));
        f.encALT = indel.ALT.encode(alleleCategory(f.altText));
        f.encRU = indel.RU.encode(repeatUnitCategory(f.ruText));
    } else {
        // The joined texts must match the list entries exactly: REF "A" with ALT "C,G" gives
        // "A_C,G", and AC "1" joins its afCategory with "_".
        f.refAltText = f.refText + "_" + f.altText;
        f.acMleafText = f.acText + "_" + f.afCategory;
        f.encAC = snp.AC.encode(f.acText);
        f.encDB = snp.DB.encode(f.DB);
        f.encREF = snp.REF.encode(f.refText);
        f.encALT = snp.ALT.encode(f.altText);
        f.encAC_MLEAF = snp.AC_MLEAF.encode(f.acMleafText);
        f.encREF_ALT = snp.REF_ALT.encode(f.refAltText);
    }
    // The value vector is rebuilt after every encoding, which is why a mirrored row must be
    // encoded again before it is selected.
    buildFeatureVector(f);
}

// Values must come in the same order as the layout's names, because FeatureSelector reads them by
// the layout's positions. The 47 values listed here, 4 neighbour counts and 18 window means cover
// the 69 base names. GC and DB_present follow, and then the kind's tail, which gives 73 SNP values
// and 79 indel values.
void DNAModelData::buildFeatureVector(VariantFeatures& f) {
    f.layout = f.kind == 0 ? &snpLayout() : &indelLayout();
    std::vector<double>& v = f.values;
    v.clear();
    v.reserve(f.layout->names.size());
    v.insert(v.end(), {f.QUAL,
                       f.MQRankSum,
                       f.FS,
                       f.MQ,
                       f.SOR,
                       double(f.DP),
                       f.QD,
                       f.NBQ,
                       double(f.GQ),
                       f.Entropy,
                       f.ReadPosEndDist,
                       double(f.encAC),
                       double(f.encDB),
                       double(f.encREF),
                       double(f.encALT),
                       double(f.AD[0]),
                       double(f.AD[2]),
                       double(f.PL[1]),
                       double(f.PL[2]),
                       double(f.PL[3]),
                       f.plRatio[1],
                       f.plRatio[5],
                       f.PLdiffOverDP,
                       f.DPdiffratio,
                       f.AD_1_r,
                       f.AD_2_r,
                       f.AD_diff_DP,
                       f.PL_12_diff_r,
                       double(f.AD_12_diff),
                       f.PL_12_diff_DP,
                       f.MQ_by_NBQ,
                       f.MQRS_by_DP,
                       f.UDP_r,
                       f.GQ_by_DP,
                       f.PL_34_diff_r,
                       f.PL_35_diff_r,
                       double(f.PL_01_diff),
                       double(f.PL_02_diff),
                       f.PL_23_diff_DP,
                       f.PL_13_diff_DP,
                       f.mq_prev_diff_r,
                       f.mq_after_diff_r,
                       f.pos_dist_mean,
                       f.mq_diff_mean,
                       f.qual_prev_diff_r,
                       f.qual_after_diff_r,
                       double(f.UDP_diff)});
    // The counts go in at 20, 100, 200 and 1000 bp, matching NB_20 to NB_1000.
    for (int32_t count : f.NB) v.push_back(double(count));
    // The means keep their stored order, which is the NB_*_MEAN_* name order with three distances
    // per quantity.
    v.insert(v.end(), std::begin(f.windowMeans), std::end(f.windowMeans));
    v.push_back(f.GC);
    v.push_back(double(f.DB_present));
    if (f.kind != 0) {
        // This indel tail matches the indelLayout tail: four RU shares, then RU, RPA_0, RPA_1_d
        // and RPA_2_d.
        v.insert(v.end(), std::begin(f.RU_r), std::end(f.RU_r));
        v.insert(v.end(),
                 {double(f.encRU), double(f.RPA[0]), double(f.RPA_1_d), double(f.RPA_2_d)});
    } else {
        // This SNP tail matches the snpLayout tail: REF_ALT_inter, then AC_MLEAF_inter.
        v.push_back(double(f.encREF_ALT));
        v.push_back(double(f.encAC_MLEAF));
    }
}
