// The built-in category lists, the feature-name tables and the column layouts. Models trained
// elsewhere index these lists by position, so their order is fixed.
#include <utility>

#include "algo/vmodel/DNAModelData.h"
#include "base/Exception.h"

namespace {

// The SNP and indel AC encoders share this list, and any other AC text encodes to 3.
const std::vector<std::string> kAcCategories = {"1,1", "1", "2"};

// Any other SNP REF text, such as a lower-case base, encodes to 4.
const std::vector<std::string> kSnpRefCategories = {"A", "C", "G", "T"};

// The list holds single ALT bases and ordered pairs of two ALT alleles, so "A,C" and "C,A" are
// separate categories. A text that is not listed encodes to 16.
const std::vector<std::string> kSnpAltCategories = {"A",   "A,C", "A,G", "A,T", "C",   "C,A",
                                                    "C,G", "C,T", "G",   "G,A", "G,C", "G,T",
                                                    "T",   "T,A", "T,C", "T,G"};

// These entries match refAltText as built by encodeFeatures, REF then "_" then ALT. No entry has
// an ALT equal to its REF, so such texts encode to 36.
const std::vector<std::string> kRefAltCategories = {
    "A_C", "A_C,G", "A_C,T", "A_G", "A_G,C", "A_G,T", "A_T", "A_T,C", "A_T,G",
    "C_A", "C_A,G", "C_A,T", "C_G", "C_G,A", "C_G,T", "C_T", "C_T,A", "C_T,G",
    "G_A", "G_A,C", "G_A,T", "G_C", "G_C,A", "G_C,T", "G_T", "G_T,A", "G_T,C",
    "T_A", "T_A,C", "T_A,G", "T_C", "T_C,A", "T_C,G", "T_G", "T_G,A", "T_G,C"};

// The entries must match acMleafText, which is AC, then "_", then afCategory, character for
// character. Any other text encodes to 4.
const std::vector<std::string> kAcMleafCategories = {"1,1_[0.5, 0.5]", "1_[0.5]", "2_[0.5]",
                                                     "2_[1.0]"};

// The indel REF and ALT encoders both use this list. "multi" is its last entry, so long alleles
// share the last index, while short unlisted texts get the index just past it.
const std::vector<std::string> kIndelAlleleCategories = {
    "A",   "AAC", "AAG", "AAT", "AC",  "ACC", "ACG", "ACT", "AG",  "AGC", "AGG", "AGT", "AT",
    "ATC", "ATG", "ATT", "C",   "CA",  "CAA", "CAG", "CAT", "CCA", "CCG", "CCT", "CG",  "CGA",
    "CGG", "CGT", "CT",  "CTA", "CTG", "CTT", "G",   "GA",  "GAA", "GAC", "GAT", "GC",  "GCA",
    "GCC", "GCT", "GGA", "GGC", "GGT", "GT",  "GTA", "GTC", "GTT", "T",   "TA",  "TAA", "TAC",
    "TAG", "TC",  "TCA", "TCC", "TCG", "TG",  "TGA", "TGC", "TGG", "TTA", "TTC", "TTG", "multi"};

// The length categories are stored as text and sorted lexically, so "10" to "14" come before "4".
// The empty string sits first so that an empty repeat unit encodes to 0.
const std::vector<std::string> kRepeatUnitCategories = {
    "",    "10",  "11",  "12",  "13",  "14",  "4",   "5",   "6",   "7",   "8",    "9",   "A",
    "AAC", "AAG", "AAT", "AC",  "ACA", "ACC", "ACG", "ACT", "AG",  "AGA", "AGC",  "AGG", "AGT",
    "AT",  "ATA", "ATC", "ATG", "ATT", "C",   "CA",  "CAA", "CAC", "CAG", "CAT",  "CCA", "CCG",
    "CCT", "CG",  "CGA", "CGC", "CGG", "CGT", "CT",  "CTA", "CTC", "CTG", "CTT",  "G",   "GA",
    "GAA", "GAC", "GAG", "GAT", "GC",  "GCA", "GCC", "GCG", "GCT", "GGA", "GGC",  "GGT", "GT",
    "GTA", "GTC", "GTG", "GTT", "T",   "TA",  "TAA", "TAC", "TAG", "TAT", "TC",   "TCA", "TCC",
    "TCG", "TCT", "TG",  "TGA", "TGC", "TGG", "TGT", "TTA", "TTC", "TTG", "multi"};

// The names are the base names, then GC and DB_present, then the kind's tail. This is the order
// buildFeatureVector writes values in. If a name is repeated, emplace keeps its first position.
DNAModelData::FeatureLayout makeLayout(const std::vector<std::string>& tail) {
    DNAModelData::FeatureLayout layout;
    layout.names = DNAModelData::baseFeatureNames;
    layout.names.push_back("GC");
    layout.names.push_back("DB_present");
    layout.names.insert(layout.names.end(), tail.begin(), tail.end());
    for (size_t i = 0; i < layout.names.size(); ++i) {
        layout.positions.emplace(layout.names[i], int32_t(i));
    }
    return layout;
}

}  // namespace

template <typename T>
DNAModelData::Encoder<T>::Encoder(std::vector<T> categories) : categories_(std::move(categories)) {
    // A repeated category keeps the index of its first appearance, because emplace does not
    // overwrite.
    for (size_t i = 0; i < categories_.size(); ++i) index_.emplace(categories_[i], int32_t(i));
}

template <typename T>
int32_t DNAModelData::Encoder<T>::encode(const T& value) const {
    auto found = index_.find(value);
    // An unknown value maps to the number of distinct categories. With the SNP REF list, "N"
    // encodes to 4.
    return found == index_.end() ? int32_t(index_.size()) : found->second;
}

// The template's members are defined in this file, so the two types the encoders use are
// instantiated here.
template class DNAModelData::Encoder<std::string>;
template class DNAModelData::Encoder<bool>;

// The DB encoder maps false to 0 and true to 1.
DNAModelData::SNPEncoders::SNPEncoders()
    : AC(kAcCategories),
      REF(kSnpRefCategories),
      ALT(kSnpAltCategories),
      REF_ALT(kRefAltCategories),
      AC_MLEAF(kAcMleafCategories),
      DB({false, true}) {}

DNAModelData::INDELEncoders::INDELEncoders()
    : AC(kAcCategories),
      REF(kIndelAlleleCategories),
      ALT(kIndelAlleleCategories),
      RU(kRepeatUnitCategories),
      DB({false, true}) {}

// The 69 base names, 47 single values then NB_20 to NB_1000 and the 18 window means, must stay in
// buildFeatureVector's value order, because a layout's positions are the value indices.
const std::vector<std::string> DNAModelData::baseFeatureNames = {"QUAL",
                                                                 "MQRankSum",
                                                                 "FS",
                                                                 "MQ",
                                                                 "SOR",
                                                                 "DP",
                                                                 "QD",
                                                                 "NBQ",
                                                                 "GQ",
                                                                 "Entropy",
                                                                 "ReadPosEndDist",
                                                                 "AC",
                                                                 "DB",
                                                                 "REF",
                                                                 "ALT",
                                                                 "AD_0",
                                                                 "AD_2",
                                                                 "PL_1",
                                                                 "PL_2",
                                                                 "PL_3",
                                                                 "PL_1_r",
                                                                 "PL_5_r",
                                                                 "PLdiffOverDP",
                                                                 "DPdiffratio",
                                                                 "AD_1_r",
                                                                 "AD_2_r",
                                                                 "AD_diff_DP",
                                                                 "PL_12_diff_r",
                                                                 "AD_12_diff",
                                                                 "PL_12_diff_DP",
                                                                 "MQ_by_NBQ",
                                                                 "MQRS_by_DP",
                                                                 "UDP_r",
                                                                 "GQ_by_DP",
                                                                 "PL_34_diff_r",
                                                                 "PL_35_diff_r",
                                                                 "PL_01_diff",
                                                                 "PL_02_diff",
                                                                 "PL_23_diff_DP",
                                                                 "PL_13_diff_DP",
                                                                 "mq_prev_diff_r",
                                                                 "mq_after_diff_r",
                                                                 "pos_dist_mean",
                                                                 "mq_diff_mean",
                                                                 "qual_prev_diff_r",
                                                                 "qual_after_diff_r",
                                                                 "UDP_diff",
                                                                 "NB_20",
                                                                 "NB_100",
                                                                 "NB_200",
                                                                 "NB_1000",
                                                                 "NB_QUAL_MEAN_100",
                                                                 "NB_QUAL_MEAN_200",
                                                                 "NB_QUAL_MEAN_1000",
                                                                 "NB_MQ_MEAN_100",
                                                                 "NB_MQ_MEAN_200",
                                                                 "NB_MQ_MEAN_1000",
                                                                 "NB_NBQ_MEAN_100",
                                                                 "NB_NBQ_MEAN_200",
                                                                 "NB_NBQ_MEAN_1000",
                                                                 "NB_GQ_MEAN_100",
                                                                 "NB_GQ_MEAN_200",
                                                                 "NB_GQ_MEAN_1000",
                                                                 "NB_ReadPosEndDist_MEAN_100",
                                                                 "NB_ReadPosEndDist_MEAN_200",
                                                                 "NB_ReadPosEndDist_MEAN_1000",
                                                                 "NB_AD_diff_DP_MEAN_100",
                                                                 "NB_AD_diff_DP_MEAN_200",
                                                                 "NB_AD_diff_DP_MEAN_1000"};

const std::vector<std::string> DNAModelData::snpFeatureNames = {"REF_ALT_inter", "AC_MLEAF_inter"};

// These are the first five names of the indel layout's tail. The RPA columns are in the layout but
// not in the default list, so a model can still select them by name.
const std::vector<std::string> DNAModelData::indelFeatureNames = {"RU_A_r", "RU_C_r", "RU_G_r",
                                                                  "RU_T_r", "RU"};

const std::vector<std::string> DNAModelData::categoricalFeatureNames = {
    "AC", "DB", "REF", "ALT", "REF_ALT_inter", "AC_MLEAF_inter", "RU", "DB_present"};

// The default SNP list has 71 names: the base names plus snpFeatureNames. GC and DB_present are in
// the layout but not in this list.
std::vector<std::string> DNAModelData::defaultSnpFeatures() {
    std::vector<std::string> names = baseFeatureNames;
    names.insert(names.end(), snpFeatureNames.begin(), snpFeatureNames.end());
    return names;
}

std::vector<std::string> DNAModelData::defaultIndelFeatures() {
    std::vector<std::string> names = baseFeatureNames;
    names.insert(names.end(), indelFeatureNames.begin(), indelFeatureNames.end());
    return names;
}

// A function-local static is built once, and thread-safely, on first use, so its address never
// changes. FeatureSelector relies on that stable address when it keys its cache by layout pointer.
const DNAModelData::FeatureLayout& DNAModelData::snpLayout() {
    static const FeatureLayout layout = makeLayout({"REF_ALT_inter", "AC_MLEAF_inter"});
    return layout;
}

const DNAModelData::FeatureLayout& DNAModelData::indelLayout() {
    static const FeatureLayout layout =
        makeLayout({"RU_A_r", "RU_C_r", "RU_G_r", "RU_T_r", "RU", "RPA_0", "RPA_1_d", "RPA_2_d"});
    return layout;
}

DNAModelData::FeatureSelector::FeatureSelector(std::vector<std::string> names)
    : names_(std::move(names)) {}

// With an empty name list, every value of the record is copied in layout order. Otherwise, column
// indices are resolved on the first record of each layout and cached by the layout's address, so
// at most two entries are built.
void DNAModelData::FeatureSelector::select(const VariantFeatures& record,
                                           std::vector<double>& row) {
    if (names_.empty()) {
        row = record.values;
        return;
    }
    auto found = columns_.find(record.layout);
    if (found == columns_.end()) {
        std::vector<int32_t> columns;
        columns.reserve(names_.size());
        for (const std::string& name : names_) {
            auto position = record.layout->positions.find(name);
            // A name that is missing from the record's layout stops the run. For example, "RU"
            // resolves to 75 for an indel record but is not found for a SNP record.
            if (position == record.layout->positions.end()) {
                throw InvalidArgument(formatMessage(
                    "DNAModel: model file does not match the software version. You may want to "
                    "use a newer software version."));
            }
            columns.push_back(position->second);
        }
        found = columns_.emplace(record.layout, std::move(columns)).first;
    }
    row.resize(found->second.size());
    // The row takes the size of the name list, and each value is read from the record by its
    // cached position, so names {"QUAL", "RU"} on an indel record take values 0 and 75.
    for (size_t i = 0; i < row.size(); ++i) row[i] = record.values[size_t(found->second[i])];
}
