/*
 * Turns per-library tables of artifact counts into the pre-adapter and bait-bias detail and
 * summary reports, the error summary and the OxoG report. Each table holds one record per
 * substitution and flank code, at index s * 4^(2c) + f. Here s = ref * 3 + slot picks one of
 * twelve ref>alt pairs, and f = left * 4^c + right encodes the c bases on each side. LibraryReport
 * wraps one table and derives each record's statistics through computeArtifactStatistics when
 * asked. writeArtifactReports writes every header first, then streams each library's rows through
 * the write helpers.
 */
#include <cinttypes>
#include <cmath>
#include <string>
#include <vector>

#include "algo/metrics/SequenceArtifactMetrics.h"

namespace {

// Rates are floored at this value before their Q-score is taken, so no log of zero or of a
// negative rate arises and Q never exceeds 100.
constexpr double kRateFloor = 1e-10;
// Base codes 0 to 3 index this string, both in flank ranks and in ref and alt numbers.
constexpr const char* kBases = "ACGT";

// -10 log10(rate), halves rounded away from zero.
double qscore(double rate) { return std::round(-10.0 * std::log10(rate)); }

// The flank string of rank r among the strings of length c over A, C, G, T.
std::string flank(uint32_t rank, int32_t c) {
    // Fills from the last character back, taking two bits of rank per step, so the rank reads as a
    // base-4 number whose lowest digit is the last base; with c = 2, rank 6 gives "CG".
    std::string text(size_t(c), 'A');
    for (int32_t k = c - 1; k >= 0; --k, rank >>= 2) text[size_t(k)] = kBases[rank & 3];
    return text;
}

// The rank of the reverse complement of the flank string of rank r.
uint32_t reverseComplementRank(uint32_t rank, int32_t c) {
    // Takes the lowest digit (the last base) first, complements it as 3 - d and makes it the most
    // significant digit so far, which reverses the order; with c = 2, rank 1 ("AC") becomes 2,
    // then 2 * 4 + 3 = 11 ("GT").
    uint32_t out = 0;
    for (int32_t k = 0; k < c; ++k, rank >>= 2) out = out * 4 + (3 - (rank & 3));
    return out;
}

// G>T is named in both reports, C>T only in the pre-adapter one and C>A only in the bait-bias one;
// every other substitution gets "NA".
const char* artifactName(uint32_t ref, uint32_t alt, bool preAdapter) {
    const char r = kBases[ref], a = kBases[alt];
    if (r == 'G' && a == 'T') return preAdapter ? "OxoG" : "Gref";
    if (preAdapter && r == 'C' && a == 'T') return "Deamination";
    if (!preAdapter && r == 'C' && a == 'A') return "Cref";
    return "NA";
}

// Index of the first record with the smallest pre-adapter (or bait-bias) Q.
size_t worstContext(const std::vector<ArtifactStatistics>& stats, bool preAdapter) {
    // Record 0 is the starting candidate and the strict less-than keeps the earliest index on
    // ties, so a one-element list returns 0.
    size_t worst = 0;
    for (size_t i = 1; i < stats.size(); ++i) {
        const double q = preAdapter ? stats[i].preQscore : stats[i].baitQscore;
        const double w = preAdapter ? stats[worst].preQscore : stats[worst].baitQscore;
        if (q < w) worst = i;
    }
    return worst;
}

// One summary row of one report: Q over all contexts, the worst full context and its Q, and the
// worst leading-only and trailing-only flank, with the other side shown as Ns.
struct SummaryPart {
    double totalQ;
    std::string worst;
    double worstQ;
    std::string worstLeading;
    double worstLeadingQ;
    std::string worstTrailing;
    double worstTrailingQ;
    const char* name;
};

// One library's table with its statistics and the strings of its contexts.
class LibraryReport {
public:
    // flankCount_ is 4^(2c) and sideCount_ is 4^c, so c = 1 gives 16 flank codes built from 4
    // one-base flanks; flanks_ caches the string of every side rank. The table is held by
    // reference and must outlive the report.
    LibraryReport(const ArtifactTable& table, int32_t c) : table_(table), c_(c) {
        flankCount_ = 1u << (4 * c);
        sideCount_ = 1u << (2 * c);
        for (uint32_t r = 0; r < sideCount_; ++r) flanks_.push_back(flank(r, c));
    }

    uint32_t flankCount() const { return flankCount_; }
    const ArtifactCounts& counts(size_t i) const { return table_[i]; }
    // Derived on demand: the table of a large context is never doubled.
    ArtifactStatistics stats(size_t i) const { return computeArtifactStatistics(table_[i]); }
    // Splits flank code f into left rank f / sideCount_ and right rank f % sideCount_; with c = 1,
    // f = 6 gives left 1 and right 2, so ref A (0) yields "CAG".
    std::string context(uint32_t ref, uint32_t f) const {
        return flanks_[f / sideCount_] + kBases[ref] + flanks_[f % sideCount_];
    }

    // The pre-adapter and bait-bias summary of substitution s (ref * 3 + alt slot).
    void summarize(uint32_t s, SummaryPart& pre, SummaryPart& bait) const {
        // The slot skips ref itself: alt = slot + (slot >= ref), so for ref C (1), slots 0, 1 and
        // 2 give A, G and T.
        const uint32_t ref = s / 3;
        const uint32_t slot = s % 3;
        const uint32_t alt = slot + (slot >= ref);
        ArtifactCounts total;
        std::vector<ArtifactCounts> leading(sideCount_), trailing(sideCount_);
        const size_t base = size_t(s) * flankCount_;
        // One pass adds every context into total and folds each record into the marginal counts of
        // its left flank and of its right flank.
        for (uint32_t f = 0; f < flankCount_; ++f) {
            const ArtifactCounts& counts = table_[base + f];
            total.add(counts);
            leading[f / sideCount_].add(counts);
            trailing[f % sideCount_].add(counts);
        }
        // Worst contexts, ties to the lowest flank code.
        uint32_t worstPre = 0, worstBait = 0;
        double worstPreQ = 0, worstBaitQ = 0;
        for (uint32_t f = 0; f < flankCount_; ++f) {
            // Statistics are recomputed per record here rather than stored; f == 0 seeds both
            // minima.
            const ArtifactStatistics x = stats(base + f);
            if (f == 0 || x.preQscore < worstPreQ) worstPre = f, worstPreQ = x.preQscore;
            if (f == 0 || x.baitQscore < worstBaitQ) worstBait = f, worstBaitQ = x.baitQscore;
        }
        std::vector<ArtifactStatistics> leadingStats, trailingStats;
        for (uint32_t r = 0; r < sideCount_; ++r) {
            leadingStats.push_back(computeArtifactStatistics(leading[r]));
            trailingStats.push_back(computeArtifactStatistics(trailing[r]));
        }
        const ArtifactStatistics totalStats = computeArtifactStatistics(total);
        const std::string ns(size_t(c_), 'N');
        // Both parts share the same marginal sums; only the Q-score chosen by q differs.
        for (bool preAdapter : {true, false}) {
            SummaryPart& part = preAdapter ? pre : bait;
            auto q = [&](const ArtifactStatistics& x) {
                return preAdapter ? x.preQscore : x.baitQscore;
            };
            const size_t wl = worstContext(leadingStats, preAdapter);
            const size_t wt = worstContext(trailingStats, preAdapter);
            part.totalQ = q(totalStats);
            part.worst = context(ref, preAdapter ? worstPre : worstBait);
            part.worstQ = preAdapter ? worstPreQ : worstBaitQ;
            part.worstLeading = flanks_[wl] + kBases[ref] + ns;
            part.worstLeadingQ = q(leadingStats[wl]);
            part.worstTrailing = ns + kBases[ref] + flanks_[wt];
            part.worstTrailingQ = q(trailingStats[wt]);
            part.name = artifactName(ref, alt, preAdapter);
        }
    }

    // The G>T record of the reverse-complement context and the C>A record of the context
    // L + "C" + R, for the OxoG row of flank code f (ref C).
    size_t oxoRecord(uint32_t f) const {
        // For context L C R the reverse complement is rc(R) G rc(L), so the other strand's record
        // has flank code rc(right) * sideCount_ + rc(left) within G>T, substitution 2 * 3 + 2.
        const uint32_t left = f / sideCount_, right = f % sideCount_;
        const uint32_t g = reverseComplementRank(right, c_) * sideCount_ +
                           reverseComplementRank(left, c_);
        return size_t(2 * 3 + 2) * flankCount_ + g;  // G>T: G's slot of T is 2
    }
    // C>A is substitution 1 * 3 + 0 because slot 0 of ref C is A; its flank code is f unchanged.
    size_t cRefRecord(uint32_t f) const { return size_t(1 * 3 + 0) * flankCount_ + f; }

private:
    const ArtifactTable& table_;
    int32_t c_;
    uint32_t flankCount_;
    uint32_t sideCount_;
    std::vector<std::string> flanks_;
};

// A rate as the reports print it.
const char* rateText(double rate, char* buffer, size_t size) {
    // The rate is rounded to six decimals before printing, and the text lives in the caller's
    // buffer.
    snprintf(buffer, size, "%.6f", roundedArtifactRate(rate));
    return buffer;
}

void writeDetails(FILE* pre, FILE* bait, const LibraryReport& lib, const std::string& head) {
    // Three buffers, because all rateText arguments are evaluated before fprintf runs; sharing one
    // buffer would print the last rate three times.
    char r1[32], r2[32], r3[32];
    const uint32_t e = lib.flankCount();
    // Rows follow table order: the twelve substitutions, each over every flank code.
    for (uint32_t s = 0; s < 12; ++s) {
        const uint32_t ref = s / 3, slot = s % 3, alt = slot + (slot >= ref);
        for (uint32_t f = 0; f < e; ++f) {
            const size_t i = size_t(s) * e + f;
            const ArtifactCounts& n = lib.counts(i);
            const ArtifactStatistics x = lib.stats(i);
            const std::string context = lib.context(ref, f);
            fprintf(pre, "%s\t%c\t%c\t%s\t%" PRId64 "\t%" PRId64 "\t%" PRId64 "\t%" PRId64 "\t%s\t%d\n",
                    head.c_str(), kBases[ref], kBases[alt], context.c_str(), n.proRefBases,
                    n.proAltBases, n.conRefBases, n.conAltBases,
                    rateText(x.preErrorRate, r1, sizeof r1), int32_t(x.preQscore));
            fprintf(bait,
                    "%s\t%c\t%c\t%s\t%" PRId64 "\t%" PRId64 "\t%" PRId64 "\t%" PRId64
                    "\t%s\t%s\t%s\t%d\n",
                    head.c_str(), kBases[ref], kBases[alt], context.c_str(), n.fwdRefBases,
                    n.fwdAltBases, n.revRefBases, n.revAltBases,
                    rateText(x.fwdErrorRate, r1, sizeof r1), rateText(x.revErrorRate, r2, sizeof r2),
                    rateText(x.baitErrorRate, r3, sizeof r3), int32_t(x.baitQscore));
        }
    }
}

void writeSummaryRow(FILE* out, const std::string& head, uint32_t s, const SummaryPart& part) {
    const uint32_t ref = s / 3, slot = s % 3, alt = slot + (slot >= ref);
    fprintf(out, "%s\t%c\t%c\t%g\t%s\t%g\t%s\t%g\t%s\t%g\t%s\n", head.c_str(), kBases[ref],
            kBases[alt], part.totalQ, part.worst.c_str(), part.worstQ, part.worstLeading.c_str(),
            part.worstLeadingQ, part.worstTrailing.c_str(), part.worstTrailingQ, part.name);
}

// Each substitution summed with its complement (A>C with T>G): six rows.
void writeErrorSummary(FILE* out, const LibraryReport& lib) {
    const uint32_t e = lib.flankCount();
    // Adds the pro and con counts over every flank code of substitution s; the forward and reverse
    // counts play no part here.
    auto sums = [&](uint32_t s, int64_t& refCount, int64_t& altCount) {
        for (uint32_t f = 0; f < e; ++f) {
            const ArtifactCounts& n = lib.counts(size_t(s) * e + f);
            refCount += n.proRefBases + n.conRefBases;
            altCount += n.proAltBases + n.conAltBases;
        }
    };
    char rate[32];
    for (uint32_t s = 0; s < 6; ++s) {
        int64_t refCount = 0, altCount = 0;
        sums(s, refCount, altCount);
        // Substitution 11 - s is the complement of s: 0 (A>C) pairs with 11 (T>G), 3 (C>A) with 8
        // (G>T) and 5 (C>T) with 6 (G>A).
        sums(11 - s, refCount, altCount);
        const uint32_t ref = s / 3, slot = s % 3, alt = slot + (slot >= ref);
        // A pair with no bases at all gets rate 0 rather than a division by zero.
        const double r = refCount + altCount != 0 ? double(altCount) / double(refCount + altCount) : 0.0;
        fprintf(out, "%c\t%c\t%c>%c\t%" PRId64 "\t%" PRId64 "\t%s\n", kBases[ref], kBases[alt],
                kBases[ref], kBases[alt], refCount, altCount, rateText(r, rate, sizeof rate));
    }
}

void writeOxoG(FILE* out, const LibraryReport& lib, const std::string& head) {
    char r1[32], r2[32], r3[32];
    // One row per flank code of ref C. The pre-adapter columns come from the reverse-complement
    // G>T record, with pro counts in the OXO columns and con counts in the NONOXO ones. The four
    // C_REF and G_REF base columns take the C>A record's forward and reverse counts. C_REF_OXO
    // takes that record's bait rate, and G_REF_OXO takes the G>T record's bait rate.
    for (uint32_t f = 0; f < lib.flankCount(); ++f) {
        const ArtifactCounts& g = lib.counts(lib.oxoRecord(f));
        const ArtifactStatistics gs = lib.stats(lib.oxoRecord(f));
        const ArtifactCounts& cr = lib.counts(lib.cRefRecord(f));
        const ArtifactStatistics cs = lib.stats(lib.cRefRecord(f));
        const std::string key = lib.context(1, f);
        fprintf(out,
                "%s\t%s\t0\t%" PRId64 "\t%" PRId64 "\t%" PRId64 "\t%" PRId64 "\t%" PRId64
                "\t%" PRId64 "\t%s\t%d\t%" PRId64 "\t%" PRId64 "\t%" PRId64 "\t%" PRId64
                "\t%s\t%d\t%s\t%d\n",
                head.c_str(), key.c_str(),
                g.proRefBases + g.proAltBases + g.conRefBases + g.conAltBases, g.conRefBases,
                g.proRefBases, g.proRefBases + g.conRefBases, g.conAltBases, g.proAltBases,
                rateText(gs.preErrorRate, r1, sizeof r1), int32_t(gs.preQscore), cr.fwdRefBases,
                cr.revRefBases, cr.fwdAltBases, cr.revAltBases,
                rateText(cs.baitErrorRate, r2, sizeof r2), int32_t(cs.baitQscore),
                rateText(gs.baitErrorRate, r3, sizeof r3), int32_t(gs.baitQscore));
    }
}

}  // namespace

// The pre-adapter rate is the excess of pro over con alt bases across all four pro and con counts.
// The bait rate is the forward alt fraction minus the reverse alt fraction, and both are floored.
// Example: proAlt 30 and conAlt 10 over 1000 bases give 0.02 and Q round(16.99) = 17. A negative
// excess or an empty record gives 1e-10 and Q 100.
ArtifactStatistics computeArtifactStatistics(const ArtifactCounts& n) {
    ArtifactStatistics x;
    const int64_t total = n.proRefBases + n.proAltBases + n.conRefBases + n.conAltBases;
    x.preErrorRate = kRateFloor;
    if (total > 0) {
        const double r = double(n.proAltBases - n.conAltBases) / double(total);
        if (r > kRateFloor) x.preErrorRate = r;
    }
    x.preQscore = qscore(x.preErrorRate);
    // A side with no bases counts as rate 0, which the floor then lifts.
    auto rate = [](int64_t alt, int64_t ref) {
        const int64_t sum = ref + alt;
        const double r = sum > 0 ? double(alt) / double(sum) : 0.0;
        return r > kRateFloor ? r : kRateFloor;
    };
    x.fwdErrorRate = rate(n.fwdAltBases, n.fwdRefBases);
    x.revErrorRate = rate(n.revAltBases, n.revRefBases);
    const double bias = x.fwdErrorRate - x.revErrorRate;
    x.baitErrorRate = bias > kRateFloor ? bias : kRateFloor;
    x.baitQscore = qscore(x.baitErrorRate);
    return x;
}

double roundedArtifactRate(double rate) {
    // The product is rounded in single precision; 0.0123456789 becomes 12345.6789, rounds to 12346
    // and returns 0.012346.
    return double(std::round(float(rate * 1000000.0))) / 1000000.0;
}

// Every header is written once before any rows. libraries[i] names tables[i], and every row except
// those of the error summary begins with the sample alias and that name.
void writeArtifactReports(ArtifactReportFiles& files, const std::vector<ArtifactTable>& tables,
                          const std::vector<std::string>& libraries, const std::string& sampleAlias,
                          int32_t contextSize) {
    FILE* preDetail = files.preAdapterDetail.out;
    FILE* baitDetail = files.baitBiasDetail.out;
    FILE* preSummary = files.preAdapterSummary.out;
    FILE* baitSummary = files.baitBiasSummary.out;
    fputs("SAMPLE_ALIAS\tLIBRARY\tREF_BASE\tALT_BASE\tCONTEXT\tPRO_REF_BASES\tPRO_ALT_BASES\t"
          "CON_REF_BASES\tCON_ALT_BASES\tERROR_RATE\tQSCORE\n",
          preDetail);
    fputs("SAMPLE_ALIAS\tLIBRARY\tREF_BASE\tALT_BASE\tCONTEXT\tFWD_CXT_REF_BASES\t"
          "FWD_CXT_ALT_BASES\tREV_CXT_REF_BASES\tREV_CXT_ALT_BASES\tFWD_ERROR_RATE\t"
          "REV_ERROR_RATE\tERROR_RATE\tQSCORE\n",
          baitDetail);
    const char* summaryColumns =
        "SAMPLE_ALIAS\tLIBRARY\tREF_BASE\tALT_BASE\tTOTAL_QSCORE\tWORST_CXT\tWORST_CXT_QSCORE\t"
        "WORST_PRE_CXT\tWORST_PRE_CXT_QSCORE\tWORST_POST_CXT\tWORST_POST_CXT_QSCORE\t"
        "ARTIFACT_NAME\n";
    fputs(summaryColumns, preSummary);
    fputs(summaryColumns, baitSummary);
    fputs("REF_BASE\tALT_BASE\tSUBSTITUTION\tREF_COUNT\tALT_COUNT\tSUBSTITUTION_RATE\n",
          files.errorSummary.out);
    fputs("SAMPLE_ALIAS\tLIBRARY\tCONTEXT\tTOTAL_SITES\tTOTAL_BASES\tREF_NONOXO_BASES\t"
          "REF_OXO_BASES\tREF_TOTAL_BASES\tALT_NONOXO_BASES\tALT_OXO_BASES\t"
          "OXIDATION_ERROR_RATE\tOXIDATION_Q\tC_REF_REF_BASES\tG_REF_REF_BASES\t"
          "C_REF_ALT_BASES\tG_REF_ALT_BASES\tC_REF_OXO_ERROR_RATE\tC_REF_OXO_Q\t"
          "G_REF_OXO_ERROR_RATE\tG_REF_OXO_Q\n",
          files.oxog.out);
    // Rows go straight to the files, library by library: the detail tables of a large
    // context are never held as text.
    for (size_t i = 0; i < tables.size(); ++i) {
        const LibraryReport lib(tables[i], contextSize);
        const std::string head = sampleAlias + "\t" + libraries[i];
        writeDetails(preDetail, baitDetail, lib, head);
        for (uint32_t s = 0; s < 12; ++s) {
            SummaryPart pre, bait;
            lib.summarize(s, pre, bait);
            writeSummaryRow(preSummary, head, s, pre);
            writeSummaryRow(baitSummary, head, s, bait);
        }
        writeErrorSummary(files.errorSummary.out, lib);
        writeOxoG(files.oxog.out, lib, head);
    }
}
