// The feature model of the variant-model algos: which values of a VCF record become tree-model
// features, under which names and in which order, and how categorical texts become numbers.
// A record is extracted, placed in a position-ordered list of its contig (with 1000 bp of
// context either side), given its neighbour and window features, then encoded into a value
// vector whose columns a model's feature list picks by name.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

class VCFHeader;
class VCFRecord;

class DNAModelData {
public:
    DNAModelData() = delete;

    // How far the neighbour and window features look on either side of a record: a list
    // must hold the records this close to every record whose row is wanted.
    static constexpr int32_t kNeighborReach = 1000;

    // A fixed list of categories; any other value encodes to the number of categories.
    template <typename T>
    class Encoder {
    public:
        explicit Encoder(std::vector<T> categories);
        virtual ~Encoder() = default;
        int32_t encode(const T& value) const;
        const std::vector<T>& categories() const { return categories_; }

    private:
        std::vector<T> categories_;
        // A repeated category keeps its first position.
        std::map<T, int32_t> index_;
    };

    struct SNPEncoders {
        SNPEncoders();
        Encoder<std::string> AC, REF, ALT, REF_ALT, AC_MLEAF;
        Encoder<bool> DB;
    };

    struct INDELEncoders {
        INDELEncoders();
        Encoder<std::string> AC, REF, ALT, RU;
        Encoder<bool> DB;
    };

    // The column names of one kind of row and their positions; shared by all its records.
    struct FeatureLayout {
        std::vector<std::string> names;
        std::map<std::string, int32_t> positions;
    };

    // The feature record of one VCF record. Absent numbers hold their markers: -999 for
    // most, 0 for AD and RPA, NaN for QUAL.
    struct VariantFeatures {
        int32_t DB_present = 0;
        int32_t label = 0;
        // 0 SNP, 1 indel, 2 indel with two ALTs, ploidy 2 and a repeat unit.
        int32_t kind = 0;
        int32_t ploidy = 0;
        std::string CHROM;
        int32_t POS = 0;
        double QUAL = 0, MQRankSum = 0, FS = 0, MQ = 0, SOR = 0;
        int32_t DP = 0;
        double QD = 0, NBQ = 0;
        int32_t GQ = 0, FDP = 0, UDP = 0;
        bool DB = false;
        double ReadPosEndDist = 0, Entropy = 0;
        std::string acText, afCategory, refText, altText, ruText, refAltText, acMleafText;
        int32_t AD[3] = {0, 0, 0};
        int32_t PL[6] = {0, 0, 0, 0, 0, 0};
        // PL[i] / PL[0]; index 0 unused.
        double plRatio[6] = {0, 0, 0, 0, 0, 0};
        int32_t medianPL = 0;
        double PLdiffOverDP = 0, DPdiffratio = 0, AD_1_r = 0, AD_2_r = 0, AD_diff_DP = 0,
               PL_12_diff_r = 0, PL_12_diff_DP = 0, PL_23_diff_DP = 0, PL_13_diff_DP = 0;
        int32_t AD_12_diff = 0;
        double MQ_by_NBQ = 0, MQRS_by_DP = 0, UDP_r = 0, GQ_by_DP = 0, PL_34_diff_r = 0,
               PL_35_diff_r = 0;
        int32_t PL_01_diff = 0, PL_02_diff = 0, UDP_diff = 0;
        double mq_prev_diff_r = 0, mq_after_diff_r = 0, pos_dist_mean = 0, mq_diff_mean = 0,
               qual_prev_diff_r = 0, qual_after_diff_r = 0;
        // Other records within 20, 100, 200 and 1000 bp.
        int32_t NB[4] = {0, 0, 0, 0};
        // Window means at 100, 200 and 1000 bp, in column order (QUAL x3, MQ x3, NBQ x3,
        // GQ x3, ReadPosEndDist x3, AD_diff_DP x3).
        double windowMeans[18] = {};
        double RU_r[4] = {0, 0, 0, 0};
        int32_t RPA[3] = {0, 0, 0};
        int32_t RPA_1_d = 0, RPA_2_d = 0;
        int32_t encAC = 0, encDB = 0, encREF = 0, encALT = 0, encAC_MLEAF = 0, encREF_ALT = 0,
                encRU = 0;
        double GC = 0;
        // Set by buildFeatureVector: the layout of the record's kind and its values.
        const FeatureLayout* layout = nullptr;
        std::vector<double> values;
    };

    // Picks a model's columns from encoded records. The names are resolved once per layout;
    // an empty list takes every value of the record in its own order.
    class FeatureSelector {
    public:
        explicit FeatureSelector(std::vector<std::string> names);
        // Replaces `row` with the record's values of the listed names. Throws InvalidArgument
        // when the record's kind does not compute a listed name.
        void select(const VariantFeatures& record, std::vector<double>& row);
        const std::vector<std::string>& names() const { return names_; }

    private:
        std::vector<std::string> names_;
        std::map<const FeatureLayout*, std::vector<int32_t>> columns_;
    };

    static const std::vector<std::string> baseFeatureNames;
    static const std::vector<std::string> snpFeatureNames;
    static const std::vector<std::string> indelFeatureNames;
    static const std::vector<std::string> categoricalFeatureNames;
    // The lists used where neither a model nor a parameter file gives one.
    static std::vector<std::string> defaultSnpFeatures();
    static std::vector<std::string> defaultIndelFeatures();
    // The column layouts of kind 0 and of kinds 1 and 2.
    static const FeatureLayout& snpLayout();
    static const FeatureLayout& indelLayout();

    // Fills an empty record from a decoded record and the header, whose first sample is the
    // one read. Throws RuntimeError naming CHROM:POS, the key and the text for a value that
    // is neither a number nor ".".
    static void extractFeatures(const VCFRecord& record, const VCFHeader& header,
                                VariantFeatures& features);
    static void setDbPresent(std::vector<VariantFeatures>& records, bool present);
    // Neighbour and window features of every record of a position-ordered, one-contig list.
    static void addNeighborFeatures(std::vector<VariantFeatures>& records);
    static void encodeFeatures(VariantFeatures& features, const SNPEncoders& snp,
                               const INDELEncoders& indel);
    static void buildFeatureVector(VariantFeatures& features);
    // Kind 2 only: swaps the two ALT alleles and the values that follow them; false and no
    // change for other kinds. Encode again before taking the mirrored row.
    static bool mirrorRecord(VariantFeatures& features);
};
