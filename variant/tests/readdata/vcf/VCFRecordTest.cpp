// Printing VCF data lines from records, one table of records and their exact lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "readdata/io/MemoryIOHandle.h"
#include "readdata/vcf/VCFRecord.h"

namespace {

using Strings = std::vector<std::string>;

// Writes one record against the given sample list and checks that the handle reported no error.
std::string line(const VCFRecord& record, const Strings& samples) {
    MallocIOHandle out;
    record.write(out, samples);
    EXPECT_EQ(out.errorCode(), 0);
    return std::string(reinterpret_cast<const char*>(out.data()), out.bytes().size());
}

// Builds an allele span over a NUL-terminated literal, with its length taken from strlen.
AlleleSpan span(const char* text) { return {text, int32_t(strlen(text))}; }

// A record at chr1:100 with REF A and ALT G, for cases that change one thing.
VCFRecord snv() {
    VCFRecord r;
    r.CHROM = "chr1";
    // POS is zero-based, so 99 prints as 100.
    r.POS = 99;
    r.REF = span("A");
    r.ALT = {span("G")};
    return r;
}

// One table row: a builder, so each case gets a fresh record, plus the sample columns to write and
// the exact expected line.
struct Case {
    const char* name;
    std::function<VCFRecord()> build;
    Strings samples;
    const char* expected;
};

const Case kCases[] = {
    {"sites line with symbolic ALT and INFO flag",
     [] {
         // REF prints upper-cased. INFO keys print in byte order, so the flag DB comes before
         // DP=12.
         VCFRecord r;
         r.CHROM = "1";
         r.POS = 99;
         r.REF = span("acg");
         r.ALT = {span("T"), NON_REF_ALLELE};
         r.addInfoInt("DP", 12);
         r.setInfoFlag("DB", true);
         return r;
     },
     {},
     "1\t100\t.\tACG\tT,<NON_REF>\t.\t.\tDB;DP=12\n"},
    {"REF bases other than ACGT print as N; empty CHROM and ID print as dots",
     [] {
         VCFRecord r = snv();
         r.CHROM.clear();
         // After upper-casing, REF bytes other than ACGT become N, while ALT text prints
         // unchanged.
         r.REF = span("aNr-");
         r.ALT = {span("acgt")};  // ALT bytes print as they are
         return r;
     },
     {},
     ".\t100\t.\tANNN\tacgt\t.\t.\t.\n"},
    {"empty REF and no ALT",
     [] {
         VCFRecord r = snv();
         // An empty REF prints as an empty field, and no ALT prints as a dot.
         r.REF = EMPTY_ALLELE;
         r.ALT.clear();
         r.ID = "rs1";
         return r;
     },
     {},
     "chr1\t100\trs1\t\t.\t.\t.\t.\n"},
    {"QUAL as a rounded number",
     [] {
         VCFRecord r = snv();
         // QUAL prints with two decimals: 3.14159 becomes 3.14, 1234.567 becomes 1234.57, and 0
         // becomes 0.00.
         r.QUAL = 3.14159;
         return r;
     },
     {},
     "chr1\t100\t.\tA\tG\t3.14\t.\t.\n"},
    {"QUAL of several digits",
     [] {
         VCFRecord r = snv();
         r.QUAL = 1234.567;
         return r;
     },
     {},
     "chr1\t100\t.\tA\tG\t1234.57\t.\t.\n"},
    {"QUAL zero",
     [] {
         VCFRecord r = snv();
         r.QUAL = 0;
         return r;
     },
     {},
     "chr1\t100\t.\tA\tG\t0.00\t.\t.\n"},
    {"filters in byte order",
     [] {
         // FILTER entries are sorted by byte, so the upper-case D and L come before the lower-case
         // q.
         VCFRecord r = snv();
         r.QUAL = 30;
         r.FILTER = {"q10", "LowQual", "DP5"};
         return r;
     },
     {},
     "chr1\t100\t.\tA\tG\t30.00\tDP5;LowQual;q10\t.\n"},
    {"INFO setters of every kind, keys in byte order",
     [] {
         VCFRecord r = snv();
         // Repeated adds to one key join with commas in add order. Doubles print as "%.2f", so
         // 0.125 gives 0.12. Setting a flag to false removes it.
         r.addInfoInt("AC", 2);
         r.addInfoInt("AC", 1);
         r.addInfoLong("BIG", 8000000000L);
         r.addInfoSize("N", size_t(7));
         r.addInfoDouble("AF", 0.125);
         r.addInfof("ANN", "%s|%d", "missense", 3);
         r.setInfoFlag("gone", true);
         r.setInfoFlag("gone", false);
         return r;
     },
     {},
     "chr1\t100\t.\tA\tG\t.\t.\tAC=2,1;AF=0.12;ANN=missense|3;BIG=8000000000;N=7\n"},
    {"a flag set over values drops them",
     [] {
         VCFRecord r = snv();
         r.addInfoInt("AC", 2);
         r.addInfoInt("AC", 1);
         // A flag set on a key that has values replaces them, so only the bare key prints.
         r.setInfoFlag("AC", true);
         return r;
     },
     {},
     "chr1\t100\t.\tA\tG\t.\t.\tAC\n"},
    {"multi-allelic with spanning deletion",
     [] {
         VCFRecord r = snv();
         r.REF = span("AT");
         // A length-1 span over a code from lookupSymbolicAllele prints as that allele's symbolic
         // text. SPAN_DEL_ALLELE prints as '*'.
         r.ALT = {span("A"), SPAN_DEL_ALLELE, span("ATT"), {lookupSymbolicAllele("<*:DEL>", 7), 1}};
         r.addInfoInt("AC", 1);
         r.addInfoInt("AC", 2);
         r.addInfoInt("AC", 3);
         r.addInfoInt("AC", 4);
         return r;
     },
     {},
     "chr1\t100\t.\tAT\tA,*,ATT,<*:DEL>\t.\t.\tAC=1,2,3,4\n"},
    {"unknown symbolic alleles keep their text",
     [] {
         VCFRecord r = snv();
         // symbolicAlleleSpan keeps the full text for names without a code, such as <DEL> and
         // <INS:ME>. For known names the printed text is the same.
         r.ALT = {symbolicAlleleSpan("<DEL>", 5), symbolicAlleleSpan("<NON_REF>", 9),
                  symbolicAlleleSpan("<INS:ME>", 8)};
         return r;
     },
     {},
     "chr1\t100\t.\tA\t<DEL>,<NON_REF>,<INS:ME>\t.\t.\t.\n"},
    {"a code span without text prints as a missing allele, never as a control byte",
     [] {
         VCFRecord r = snv();
         // lookupSymbolicAllele gives an empty code for <DEL>, and a length-1 span over it prints
         // as a dot.
         r.ALT = {span("G"), {lookupSymbolicAllele("<DEL>", 5), 1}};
         return r;
     },
     {},
     "chr1\t100\t.\tA\tG,.\t.\t.\t.\n"},
    {"FORMAT keys GT first, then byte order; a sample without entries prints ./.",
     [] {
         VCFRecord r = snv();
         // GT comes first among FORMAT keys and the rest follow in byte order. Repeated AD values
         // join as 3,4.
         r.addFormatf("S1", "GT", "%d/%d", 0, 1);
         r.addFormatInt("S1", "DP", 7);
         r.addFormatInt("S1", "AD", 3);
         r.addFormatInt("S1", "AD", 4);
         return r;
     },
     {"S1", "S2"},
     "chr1\t100\t.\tA\tG\t.\t.\t.\tGT:AD:DP\t0/1:3,4:7\t./.\n"},
    {"keys a sample lacks print ./. for the first key and . for others",
     [] {
         VCFRecord r = snv();
         // The FORMAT column is the union of keys over every sample in the record, including S3,
         // which is not written as a column.
         r.addFormatInt("S1", "DP", 5);
         r.addFormatf("S2", "GT", "1/1");
         r.addFormatDouble("S2", "AF", 0.5);
         r.addFormatLong("S3", "BIG", 3000000000L);
         r.addFormatSize("S3", "DP", size_t(9));
         return r;
     },
     {"S1", "S2"},  // S3 is not listed, yet its keys make up the column
     "chr1\t100\t.\tA\tG\t.\t.\t.\tGT:AF:BIG:DP\t./.:.:.:5\t1/1:0.50:.:.\n"},
    {"columns follow the sample list, whatever its order, repeats and unknown names",
     [] {
         // Each listed name gets its own column: repeated names repeat their values, and names
         // with no entries print ./.
         VCFRecord r = snv();
         r.addFormatInt("S1", "DP", 1);
         r.addFormatInt("S2", "DP", 2);
         r.addFormatInt("S3", "DP", -3);
         r.addFormatInt("S4", "DP", 2147483647);
         return r;
     },
     {"S2", "S3", "S0", "S1", "S1", "S4", "S9", "S2"},
     "chr1\t100\t.\tA\tG\t.\t.\t.\tDP\t2\t-3\t./.\t1\t1\t2147483647\t./.\t2\n"},
    {"samples listed but no FORMAT entries",
     [] { return snv(); },
     {"S1", "S2"},
     "chr1\t100\t.\tA\tG\t.\t.\t.\tGT\t./.\t./.\n"},
    {"GVCF reference block",
     [] {
         // A reference block: a <NON_REF> ALT, END in INFO, and per-sample DP, GQ, MIN_DP and a
         // three-value PL.
         VCFRecord r = snv();
         r.REF = span("C");
         r.ALT = {NON_REF_ALLELE};
         r.addInfoInt("END", 150);
         r.addFormatf("NA1", "GT", "0/0");
         r.addFormatInt("NA1", "DP", 31);
         r.addFormatInt("NA1", "GQ", 60);
         r.addFormatInt("NA1", "MIN_DP", 28);
         for (int pl : {0, 60, 900}) r.addFormatInt("NA1", "PL", pl);
         return r;
     },
     {"NA1"},
     "chr1\t100\t.\tC\t<NON_REF>\t.\t.\tEND=150\tGT:DP:GQ:MIN_DP:PL\t0/0:31:60:28:0,60,900\n"},
};

// Each row is built fresh and its line compared byte for byte. The row name shows which one
// failed.
TEST(VCFRecord, PrintsExactLines) {
    for (const Case& c : kCases) {
        EXPECT_EQ(line(c.build(), c.samples), c.expected) << c.name;
    }
}

// Every way a value is formatted into a record gives printf's text: the formats written
// directly, the ones left to printf, and QUAL's "%4.2f".
TEST(VCFRecord, FormattedValuesMatchPrintf) {
    const double inf = std::numeric_limits<double>::infinity();
    // Values cover zero and negative zero, rounding edges such as 0.9995, 0.99951 and 99.995, huge
    // magnitudes, both infinities, and NaN.
    const double values[] = {
        0,        -0.0,    0.125,  0.0005,  2.5e-5,
        -12.3456, 1.0 / 3, 0.9995, 0.99951, 99.995,
        1e20,     -1e300,  inf,    -inf,    std::numeric_limits<double>::quiet_NaN(),
        1234.5};
    const char* formats[] = {"%.2f", "%.3f", "%.4f", "%.0f", "%.3g", "%.1g", "%5.1f", "%e"};
    // Each value goes in once per format, under INFO and under FORMAT, then once through the
    // double setters, which must match "%.2f". QUAL must match "%4.2f", except that NaN prints as
    // a dot.
    for (double v : values) {
        VCFRecord r;
        std::vector<std::string> expected;
        for (const char* format : formats) {
            r.addInfof("K", format, v);
            r.addFormatf("S", "K", format, v);
            char text[512];
            snprintf(text, sizeof text, format, v);
            expected.push_back(text);
        }
        r.addInfoDouble("K", v);
        r.addFormatDouble("S", "K", v);
        char text[512];
        snprintf(text, sizeof text, "%.2f", v);
        expected.push_back(text);
        EXPECT_EQ(r.INFO["K"], expected) << v;
        EXPECT_EQ(r.FORMAT["S"]["K"], expected) << v;

        VCFRecord q = snv();
        q.QUAL = v;
        snprintf(text, sizeof text, "%4.2f", v);
        std::string qual = std::isnan(v) ? "." : text;
        EXPECT_EQ(line(q, {}), "chr1\t100\t.\tA\tG\t" + qual + "\t.\t.\n") << v;
    }
    VCFRecord r;
    // Integer and string formats, the most negative int, a format with no arguments and a %%
    // escape must all match printf too.
    r.addInfof("K", "%d", -2147483647 - 1);
    r.addInfof("K", "%u", 4294967295u);
    r.addInfof("K", "%s", "text");
    r.addInfof("K", ".");
    r.addInfof("K", "100%%");
    r.addInfof("K", "%s|%d", "a", 7);
    r.addFormatf("S", "K", "%u", 12u);
    EXPECT_EQ(r.INFO["K"], (Strings{"-2147483648", "4294967295", "text", ".", "100%", "a|7"}));
    EXPECT_EQ(r.FORMAT["S"]["K"], (Strings{"12"}));
}

TEST(VCFRecord, LongValuesAreKeptWhole) {
    VCFRecord r = snv();
    std::string big(300, 'x');
    // A 300-byte value must print whole in both INFO and FORMAT.
    r.addInfof("K", "%s", big.c_str());
    r.addFormatf("S", "GT", "%s%s", big.c_str(), "!");
    EXPECT_EQ(line(r, {"S"}), "chr1\t100\t.\tA\tG\t.\t.\tK=" + big + "\tGT\t" + big + "!\n");
}

TEST(VCFRecord, ClearKeepsOnlyREF) {
    VCFRecord r = snv();
    r.ID = "x";
    r.end = 5;
    r.QUAL = 7;
    r.FILTER = {"PASS"};
    r.addInfoInt("DP", 1);
    r.addFormatInt("S", "DP", 1);
    // clear empties CHROM, POS, ID, ALT, QUAL, FILTER, INFO, FORMAT and end, but REF stays A. POS
    // 0 prints as 1, and the cleared sample prints ./.
    r.clear();
    EXPECT_EQ(line(r, {"S"}), ".\t1\t.\tA\t.\t.\t.\t.\tGT\t./.\n");
    EXPECT_EQ(r.end, 0);
    EXPECT_TRUE(std::isnan(VCFRecord().QUAL));
}

TEST(VCFRecord, FormatKeyOrder) {
    Strings keys = {"SB", "PL", "MIN_DP", "GT", "GQ", "DP", "AD", "G", "GTX", "A"};
    // compareFormatKeys puts GT ahead of every other key, GTX included, and orders the rest by
    // byte. As a strict order, GT is not less than itself.
    std::sort(keys.begin(), keys.end(), compareFormatKeys);
    EXPECT_EQ(keys, (Strings{"GT", "A", "AD", "DP", "G", "GQ", "GTX", "MIN_DP", "PL", "SB"}));
    EXPECT_FALSE(compareFormatKeys("GT", "GT"));
}

TEST(VCFAllele, SymbolicCodesAndTexts) {
    // Known names map to a nonzero one-byte code. <DEL>, and <NON_REF> with a '>' missing or
    // doubled, map to 0, which is the empty string.
    struct Case {
        const char* text;
        int code;
    } cases[] = {
        {"<NON_REF>", 14}, {"<*:DEL>", 4}, {"<DEL>", 0}, {"<NON_REF", 0}, {"<NON_REF>>", 0},
    };
    for (const Case& c : cases) {
        const char* code = lookupSymbolicAllele(c.text, int32_t(strlen(c.text)));
        EXPECT_EQ(*code, c.code) << c.text;
        // A known name becomes a one-byte code span and an unknown one keeps its full length.
        // Either way, alleleToString returns the original text.
        AlleleSpan s = symbolicAlleleSpan(c.text, int32_t(strlen(c.text)));
        EXPECT_EQ(alleleToString(s), c.text);
        EXPECT_EQ(s.length, c.code ? 1 : int32_t(strlen(c.text))) << c.text;
    }
    EXPECT_STREQ(lookupSymbolicAllele("<DEL>", 5), "");
    EXPECT_EQ(alleleToString(NON_REF_ALLELE), "<NON_REF>");
    EXPECT_EQ(alleleToString(SPAN_DEL_ALLELE), "*");
    EXPECT_EQ(alleleToString(span("ACGt")), "ACGt");
    EXPECT_EQ(alleleToString(EMPTY_ALLELE), "");
}

}  // namespace
