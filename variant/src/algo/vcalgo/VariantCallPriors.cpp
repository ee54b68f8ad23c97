// The numeric routines every caller shares: allele-count priors, Dirichlet parameters, the
// variant-type mask, the reference-build guess and the GQ band list.
#include <climits>
#include <cmath>
#include <cstring>

#include "algo/vcalgo/VariantCallAlgo.h"
#include "base/Exception.h"
#include "base/Logger.h"
#include "base/TextParse.h"

namespace {

// Bands are kept as a list; a user's range of single steps may not grow it without bound.
constexpr size_t kMaxGQBands = 100000;

}  // namespace

// Returns the log10 prior for each total ALT allele count 0..N: h/k for k of at least 1, and the
// remainder 1 - sum at k = 0. SNP and indel lists are cached separately, keyed by N. For example,
// h = 0.001 and N = 2 gives entry 1 = -3, entry 2 = log10(0.0005) ≈ -3.301 and entry 0 =
// log10(0.9985).
const std::vector<double>& VariantCallAlgo::getLog10Priors(Priors& priors, int N, bool isSnp) {
    auto& cache = isSnp ? priors.snpPriors : priors.indelPriors;
    const double h = isSnp ? priors.heterozygosity : priors.indelHeterozygosity;
    // The lookup inserts an empty list for a new N. An empty list therefore means not yet
    // computed, because a finished list always has N + 1 entries.
    std::vector<double>& list = cache[N];
    if (!list.empty()) return list;
    std::vector<double> values(size_t(N) + 1);
    double sum = 0;
    for (int k = 1; k <= N; ++k) {
        values[size_t(k)] = std::log10(h / k);
        sum += h / k;
    }
    // A sum above 1 would make log10(1 - sum) NaN. The placeholder entry is erased before
    // throwing. The suggested bound h/sum equals 1/(1 + 1/2 + ... + 1/N); for N = 2 that is about
    // 0.667.
    if (sum > 1) {
        static const Logger logger("VariantCallAlgo");
        logger.log(Logger::kError,
                   "The heterozygosity value is set too high, please reduce it to below %g",
                   h / sum);
        cache.erase(N);
        throw RuntimeError(formatMessage("Invalid sum of priors"));
    }
    values[0] = std::log10(1 - sum);
    list = std::move(values);
    return list;
}

void VariantCallAlgo::multinomialPriors(Priors& priors, int model) {
    if (model != MULTINOMIAL) return;
    // Dirichlet parameters are derived from heterozygosity and spread. For example, h = 0.001 and
    // spread 0.1 give alpha0 = 0.1, alphaSnp = 0.0001 and an indel alpha scaled by the indel
    // heterozygosity.
    priors.alpha0 = priors.heterozygosity / (priors.spread * priors.spread);
    priors.alphaSnp = priors.alpha0 * priors.heterozygosity;
    priors.alphaIndel = priors.alpha0 * priors.indelHeterozygosity;
}

// ORs one VT_ bit per ALT. Dropped ALTs (non-positive length) and ALTs identical to REF add
// nothing. A '.' at either end marks a breakend. For example, REF "A" with ALTs "G" and "AT" gives
// VT_SNP | VT_INDEL.
int VariantCallAlgo::variantTypeMask(const AlleleSpan& ref, const std::vector<AlleleSpan>& alts) {
    int mask = 0;
    for (const AlleleSpan& alt : alts) {
        if (alt.length <= 0) continue;
        if (alt.length == ref.length && memcmp(alt.data, ref.data, size_t(alt.length)) == 0)
            continue;
        if (alt.data[0] == '.' || alt.data[alt.length - 1] == '.')
            mask |= VT_BND;
        else if (alt.length != ref.length)
            mask |= VT_INDEL;
        else if (ref.length == 1)
            mask |= VT_SNP;
        else
            mask |= VT_MNP;
    }
    return mask;
}

// Case-sensitive substring tests run in a fixed order and the first hit wins, so a path containing
// both "hg19" and "hg38" yields "hg19".
const char* VariantCallAlgo::guessReferenceBuild(const std::string& path) {
    auto has = [&path](const char* text) { return path.find(text) != std::string::npos; };
    if (has("hg18")) return "hg18";
    if (has("hg19")) return "hg19";
    if (has("b36")) return "b36";
    if (has("b37") || has("v37")) return "b37";
    if (has("hg38") || has("h38")) return "hg38";
    return "unknown";
}

// Produces strictly increasing band starts closed by INT_MAX. For example, "1-5/2,10" gives 1, 3,
// 10, INT_MAX. On the first bad item it stores that item and returns false, leaving bands partly
// filled.
bool VariantCallAlgo::parseGQBands(const std::string& text, std::vector<int>& bands,
                                   std::string* badItem) {
    bands.clear();
    std::vector<std::string> items;
    splitString(text, ",", items);
    // A trailing comma gives no piece; it is still an empty item.
    if (text.empty() || text.back() == ',') items.emplace_back();
    for (const std::string& item : items) {
        // Exactly a, a-b or a-b/s, each an int; the first '-' after a leading digit splits.
        std::string range, step, first, second;
        splitFirst(item, "/", range, step);
        const bool hasStep = item.find('/') != std::string::npos;
        // Searching from index 1 lets a leading '-' belong to the first number as a sign.
        const size_t dash = range.find('-', 1);
        first = range.substr(0, dash);
        second = dash == std::string::npos ? std::string() : range.substr(dash + 1);
        int a = 0, b = 0, s = 1;
        bool ok = parseInteger(first, a) == 0;
        if (ok && dash != std::string::npos) ok = parseInteger(second, b) == 0;
        if (ok && hasStep) ok = dash != std::string::npos && parseInteger(step, s) == 0;
        const long long last = bands.empty() ? 0 : bands.back();
        // Ranges are end-exclusive, so "1-5" yields 1 through 4. A single "a" yields just a. long
        // long keeps a + 1 from overflowing at INT_MAX.
        const long long end = dash == std::string::npos ? (long long)a + 1 : b;
        // Each item must start above the last band already stored, which keeps the whole list
        // strictly increasing across items.
        ok = ok && a > last && end > a && s >= 1;
        // The added count is ceil((end - a) / s); for "1-5/2" that is (4 + 1) / 2 = 2.
        if (ok && bands.size() + size_t((end - a + s - 1) / s) > kMaxGQBands) ok = false;
        if (!ok) {
            if (badItem) *badItem = item;
            return false;
        }
        for (long long v = a; v < end; v += s) bands.push_back(int(v));
    }
    // An explicit final band of INT_MAX is not repeated.
    if (bands.empty() || bands.back() != INT_MAX) bands.push_back(INT_MAX);
    return true;
}
