// The in-memory VCF data line that callers fill and writers print. Alleles are borrowed spans
// (see VCFAllele.h); INFO and FORMAT values are stored as text once, when set.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "readdata/vcf/VCFAllele.h"

class IOHandle;
struct GQBlock;

// The order of FORMAT keys: byte-wise, except that "GT" always comes first.
bool compareFormatKeys(const std::string& a, const std::string& b);

class VCFRecord {
public:
    using Values = std::vector<std::string>;
    // A key with no values is a flag.
    using InfoMap = std::map<std::string, Values>;
    using SampleValues = std::map<std::string, Values>;
    // Keyed by sample name, which only finds the sample; it is never printed.
    using FormatMap = std::map<std::string, SampleValues>;

    VCFRecord() : REF{nullptr, 0} { clear(); }

    // Empties everything but REF, which callers set for every record.
    void clear();

    // Makes `record` the GVCF record of a normal reference block on the contig, with the
    // block's values under the sample key. REF borrows the block's first base. Reorders the
    // block's DPs.
    static void fromGQBlock(VCFRecord& record, GQBlock& block, const char* contig,
                            const char* sample);
    // Prints the record as one line with the sample columns of `samples` (none for an empty
    // list). The caller checks the handle's error code afterwards.
    void write(IOHandle& out, const std::vector<std::string>& samples) const;

    // Each INFO setter appends one value to INFO[key].
    void addInfof(const char* key, const char* format, ...) __attribute__((format(printf, 3, 4)));
    void vaddInfo(const char* key, const char* format, va_list args)
        __attribute__((format(printf, 3, 0)));
    void addInfoInt(const char* key, int value);
    void addInfoLong(const char* key, long value);
    void addInfoSize(const char* key, size_t value);
    // "%.2f".
    void addInfoDouble(const char* key, double value);
    // On: INFO[key] becomes a flag (its values are dropped). Off: the key goes away.
    void setInfoFlag(const char* key, bool on);

    // Each FORMAT setter appends one value to FORMAT[sample][key].
    void addFormatf(const char* sample, const char* key, const char* format, ...)
        __attribute__((format(printf, 4, 5)));
    void vaddFormat(const char* sample, const char* key, const char* format, va_list args)
        __attribute__((format(printf, 4, 0)));
    void addFormatInt(const char* sample, const char* key, int value);
    void addFormatLong(const char* sample, const char* key, long value);
    void addFormatSize(const char* sample, const char* key, size_t value);
    void addFormatDouble(const char* sample, const char* key, double value);

    AlleleSpan REF;
    std::vector<AlleleSpan> ALT;
    // Empty prints as ".".
    std::string CHROM;
    // 0-based; printed as POS + 1.
    int32_t POS;
    // 0-based exclusive end of the reference span; never printed, used to index the record.
    int32_t end;
    // Empty prints as ".".
    std::string ID;
    std::set<std::string> FILTER;
    // Quiet NaN when missing.
    double QUAL;
    InfoMap INFO;
    FormatMap FORMAT;
};
