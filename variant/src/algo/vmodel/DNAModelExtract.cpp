// Feature extraction from one decoded VCF record, and the mirrored record of a two-ALT indel.
#include <algorithm>
#include <cassert>
#include <cmath>
#include <string>
#include <utility>

#include "algo/vmodel/DNAModelData.h"
#include "base/Exception.h"
#include "base/TextParse.h"
#include "base/TextUtil.h"
#include "readdata/vcf/VCFHeader.h"
#include "readdata/vcf/VCFRecord.h"

namespace {

// Marker stored for an absent number. The derived values below treat it as an ordinary number, so
// an absent DP makes dp + 1 equal -998.
constexpr int32_t kAbsent = -999;

// Differences the catalogue names "integer" are 32-bit and wrap like the machine's.
int32_t wrapDifference(int32_t a, int32_t b) { return int32_t(uint32_t(a) - uint32_t(b)); }

// Reads the numbers of one record, naming the record in its errors.
class ValueReader {
public:
    // Keeps a reference to the record, so the reader must not outlive it. The record is used only
    // for INFO lookups and to name CHROM and the position in errors.
    explicit ValueReader(const VCFRecord& record) : record_(record) {}

    // The value text at `index`, or null when absent: no list, too short, or the VCF
    // missing value ".".
    static const std::string* at(const VCFRecord::Values* values, size_t index) {
        // A list shorter than index + 1 reads as absent rather than failing, so a two-value AD
        // gives null at index 2.
        if (!values || values->size() <= index) return nullptr;
        const std::string& text = (*values)[index];
        return text == "." ? nullptr : &text;
    }

    // Absent text returns the caller's default. Present text that does not parse throws through
    // fail, so "." never raises an error but "abc" does.
    double real(const char* key, const VCFRecord::Values* values, size_t index,
                double absent) const {
        const std::string* text = at(values, index);
        if (!text) return absent;
        double value;
        if (parseReal(*text, value) != 0) fail(key, *text);
        return value;
    }

    // The default differs by caller: kAbsent for DP, GQ and PL, and 0 for AD and RPA entries.
    int32_t integer(const char* key, const VCFRecord::Values* values, size_t index,
                    int32_t absent) const {
        const std::string* text = at(values, index);
        if (!text) return absent;
        int32_t value;
        if (parseInteger<int32_t>(*text, value) != 0) fail(key, *text);
        return value;
    }

    const VCFRecord::Values* info(const char* key) const {
        auto found = record_.INFO.find(key);
        return found == record_.INFO.end() ? nullptr : &found->second;
    }

private:
    [[noreturn]] void fail(const char* key, const std::string& text) const {
        // POS is printed plus one, so it is held 0-based and shown 1-based.
        throw RuntimeError(formatMessage("Record %s:%lld: the value '%s' of %s is not a number\n",
                                         record_.CHROM.c_str(), (long long)record_.POS + 1,
                                         text.c_str(), key));
    }

    const VCFRecord& record_;
};

// A null sample makes every FORMAT field absent.
const VCFRecord::Values* formatValues(const VCFRecord::SampleValues* sample, const char* key) {
    if (!sample) return nullptr;
    auto found = sample->find(key);
    return found == sample->end() ? nullptr : &found->second;
}

// For (30, 0, 45), the sum 75 less 45 and 0 gives 30. The unsigned arithmetic wraps on overflow
// instead of being undefined.
int32_t medianOfThree(int32_t a, int32_t b, int32_t c) {
    // The sum less the extremes, in 32-bit integers as the original arithmetic did.
    const int32_t high = std::max({a, b, c}), low = std::min({a, b, c});
    return int32_t(uint32_t(a) + uint32_t(b) + uint32_t(c) - uint32_t(high) - uint32_t(low));
}

// The values that depend on PL (and AD's difference), recomputed after mirroring.
void computePlValues(DNAModelData::VariantFeatures& f) {
    // The *_DP values divide by dp without smoothing, so DP 0 gives infinity or NaN there.
    const double dp = f.DP;
    f.medianPL = medianOfThree(f.PL[0], f.PL[1], f.PL[2]);
    f.PLdiffOverDP = double(f.medianPL) / (dp + 1);
    // These read plRatio, so plRatio must be filled before this runs, and mirrorRecord swaps it
    // before calling again.
    f.PL_12_diff_r = f.plRatio[1] - f.plRatio[2];
    f.PL_34_diff_r = f.plRatio[3] - f.plRatio[4];
    f.PL_35_diff_r = f.plRatio[3] - f.plRatio[5];
    f.AD_12_diff = wrapDifference(f.AD[1], f.AD[2]);
    f.PL_12_diff_DP = (double(f.PL[1]) - double(f.PL[2])) / dp;
    f.PL_23_diff_DP = (double(f.PL[2]) - double(f.PL[3])) / dp;
    f.PL_13_diff_DP = (double(f.PL[1]) - double(f.PL[3])) / dp;
    // For PL 0,30,300, PL_01_diff is 30 and PL_02_diff is 300.
    f.PL_01_diff = wrapDifference(f.PL[1], f.PL[0]);
    f.PL_02_diff = wrapDifference(f.PL[2], f.PL[0]);
}

void computeDerivedValues(DNAModelData::VariantFeatures& f) {
    const double dp = f.DP;
    // Only indices 1 to 5 are set. A PL[0] of 0 gives infinity, or NaN when the other entry is
    // also 0.
    for (int i = 1; i < 6; ++i) f.plRatio[i] = double(f.PL[i]) / double(f.PL[0]);
    // For DP 50 and FDP 40: 10 * 100 / 51 is about 19.6.
    f.DPdiffratio = double(wrapDifference(f.DP, f.FDP)) * 100 / (dp + 1);
    // The +1 on both sides keeps zero depths finite: AD 0,5 gives 6 / 1 = 6.
    f.AD_1_r = (double(f.AD[1]) + 1) / (double(f.AD[0]) + 1);
    f.AD_2_r = (double(f.AD[2]) + 1) / (double(f.AD[0]) + 1);
    f.AD_diff_DP = (double(std::max(f.AD[1], f.AD[2])) - double(f.AD[0])) / dp;
    f.MQ_by_NBQ = (f.MQ + 1) / (f.NBQ + 1);
    f.MQRS_by_DP = (f.MQRankSum + 1) / (dp + 1);
    f.UDP_r = dp / double(f.UDP);
    f.GQ_by_DP = (double(f.GQ) + 1) / (dp + 1);
    f.UDP_diff = wrapDifference(f.UDP, f.DP);
    // Runs last because it needs the plRatio filled above.
    computePlValues(f);
}

// Compares the first two MLEAF values exactly. Equal gives "[0.5, 0.5]"; 0.5 and an absent second
// (read as 0) differ by 0.5 and give "[0.5]"; 1.0 alone differs by 1 and gives "[1.0]".
const char* afCategory(double f0, double f1) {
    const double d = f0 - f1;
    if (d == 0) return "[0.5, 0.5]";
    if (d == 0.5) return "[0.5]";
    return "[1.0]";
}

}  // namespace

// Fills f from one record and the first header sample's FORMAT values. Absent numbers become
// defaults, malformed ones throw, and derived values come last.
void DNAModelData::extractFeatures(const VCFRecord& record, const VCFHeader& header,
                                   VariantFeatures& f) {
    const ValueReader read(record);
    const VCFRecord::SampleValues* sample = nullptr;
    // Only the first header sample is read. If the header has no samples or the record has no
    // FORMAT entry for it, sample stays null.
    if (!header.samples().empty()) {
        auto found = record.FORMAT.find(header.samples()[0]);
        if (found != record.FORMAT.end()) sample = &found->second;
    }

    f.CHROM = record.CHROM;
    f.POS = record.POS;
    f.QUAL = record.QUAL;
    f.refText = alleleToString(record.REF);
    f.altText.clear();
    // kind 0 means REF and every ALT are one base long; any longer allele gives kind 1.
    bool oneBase = f.refText.size() == 1;
    for (const AlleleSpan& allele : record.ALT) {
        const std::string text = alleleToString(allele);
        oneBase = oneBase && text.size() == 1;
        if (!f.altText.empty()) f.altText += ',';
        f.altText += text;
    }
    f.kind = oneBase ? 0 : 1;

    const VCFRecord::Values* gt = formatValues(sample, "GT");
    const std::string gtText = gt ? joinStrings(*gt, ',') : std::string();
    // Counts the separators in GT and adds one: "0/1" gives 2, "1" gives 1, and "." also gives 1.
    // Only a missing GT gives 0.
    f.ploidy = gtText.empty() ? 0
                              : int32_t(std::count(gtText.begin(), gtText.end(), '/') +
                                        std::count(gtText.begin(), gtText.end(), '|') + 1);

    f.MQRankSum = read.real("MQRankSum", read.info("MQRankSum"), 0, kAbsent);
    f.FS = read.real("FS", read.info("FS"), 0, kAbsent);
    f.MQ = read.real("MQ", read.info("MQ"), 0, kAbsent);
    f.SOR = read.real("SOR", read.info("SOR"), 0, kAbsent);
    f.QD = read.real("QD", read.info("QD"), 0, kAbsent);
    f.NBQ = read.real("NBQ", read.info("NBQ"), 0, kAbsent);
    f.GC = read.real("GC", read.info("GC"), 0, kAbsent);
    f.ReadPosEndDist = read.real("ReadPosEndDist", read.info("ReadPosEndDist"), 0, kAbsent);
    f.Entropy = read.real("Entropy", read.info("Entropy"), 0, kAbsent);
    f.DP = read.integer("DP", read.info("DP"), 0, kAbsent);
    f.UDP = read.integer("UDP", read.info("UDP"), 0, kAbsent);
    f.GQ = read.integer("GQ", formatValues(sample, "GQ"), 0, kAbsent);
    // FDP is the sample's FORMAT DP, while DP above comes from INFO. Both are named "DP" in
    // errors.
    f.FDP = read.integer("DP", formatValues(sample, "DP"), 0, kAbsent);

    // The key's presence alone sets DB, whatever its value.
    f.DB = record.INFO.count("DB") != 0;
    const VCFRecord::Values* ac = read.info("AC");
    f.acText = ac ? joinStrings(*ac, ',') : std::string();
    const VCFRecord::Values* mleaf = read.info("MLEAF");
    f.afCategory = afCategory(read.real("MLEAF", mleaf, 0, 0), read.real("MLEAF", mleaf, 1, 0));
    const VCFRecord::Values* ru = read.info("RU");
    f.ruText = ru ? joinStrings(*ru, ',') : std::string();
    // kind 2 requires a multi-base record with exactly two ALTs, diploid GT and an RU annotation.
    // Only these records can be mirrored.
    if (f.kind == 1 && record.ALT.size() == 2 && f.ploidy == 2 && !f.ruText.empty()) f.kind = 2;

    const VCFRecord::Values* rpa = read.info("RPA");
    for (size_t i = 0; i < 3; ++i) f.RPA[i] = read.integer("RPA", rpa, i, 0);
    f.RPA_1_d = wrapDifference(f.RPA[1], f.RPA[0]);
    f.RPA_2_d = wrapDifference(f.RPA[2], f.RPA[0]);
    const VCFRecord::Values* ad = formatValues(sample, "AD");
    for (size_t i = 0; i < 3; ++i) f.AD[i] = read.integer("AD", ad, i, 0);
    const VCFRecord::Values* pl = formatValues(sample, "PL");
    for (size_t i = 0; i < 6; ++i) f.PL[i] = read.integer("PL", pl, i, kAbsent);

    // Must follow every raw field above.
    computeDerivedValues(f);
}

// Only kind 2 records are changed and return true; all others return false untouched.
bool DNAModelData::mirrorRecord(VariantFeatures& f) {
    if (f.kind != 2) return false;
    const size_t comma = f.altText.find(',');
    assert(comma != std::string::npos);
    // "A,B" becomes "B,A". The assert relies on kind 2 implying two ALTs.
    f.altText = f.altText.substr(comma + 1) + "," + f.altText.substr(0, comma);
    std::swap(f.RPA[1], f.RPA[2]);
    std::swap(f.RPA_1_d, f.RPA_2_d);
    std::swap(f.AD[1], f.AD[2]);
    std::swap(f.AD_1_r, f.AD_2_r);
    // In VCF diploid PL order 0/0,0/1,1/1,0/2,1/2,2/2, exchanging alleles 1 and 2 maps index 1 to
    // 3 and 2 to 5, while 0 and 4 stay.
    std::swap(f.PL[1], f.PL[3]);
    std::swap(f.PL[2], f.PL[5]);
    std::swap(f.plRatio[1], f.plRatio[3]);
    std::swap(f.plRatio[2], f.plRatio[5]);
    // The other derived values need no recomputing: AD_diff_DP uses a symmetric max, and the rest
    // do not depend on allele order.
    computePlValues(f);
    return true;
}
