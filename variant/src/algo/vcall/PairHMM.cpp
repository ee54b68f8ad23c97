/*
 * Builds a PairHMM around one of several likelihood models and fills a row-major read-by-allele
 * matrix of log10 likelihoods with it. computeLikelihoodMatrix cuts the matrix into whole-row
 * tasks, and each task runs computeReadLikelihoods on its thread's engines.
 * computeReadLikelihoodsOn checks the inputs and sizes the engines once for the longest read and
 * allele. For each read, the model prepares the engine's per-position parameters, every allele is
 * computed in sorted order, and then the model finishes the row. A single-precision result below
 * the underflow threshold is redone on a double-precision fallback engine, which is set up and
 * prepared only when first needed.
 */
#include "algo/vcall/PairHMM.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numeric>

#include "algo/vcall/HaploModel.h"
#include "algo/vcall/IndelModel.h"
#include "algo/vcall/PairHMMEngine.h"
#include "algo/vcall/TumorNormalModel.h"
#include "base/Exception.h"

PairHMM::PairHMM(int pcrIndelModel) : model_(std::make_unique<HaploModel>(pcrIndelModel)) {}

PairHMM::PairHMM(const std::string& pcrIndelModelFile)
    : model_(std::make_unique<HaploModel>(pcrIndelModelFile)) {}

PairHMM::PairHMM(int pcrIndelModel, int32_t normalSample)
    : model_(std::make_unique<TumorNormalModel>(pcrIndelModel, normalSample)) {}

PairHMM::PairHMM(GapQualities gaps)
    : model_(std::make_unique<IndelModel>(gaps.open, gaps.continuation)) {}

// model() and setParam dereference model_ without a check, so the pointer passed here must not be
// null.
PairHMM::PairHMM(std::unique_ptr<Model> model) : model_(std::move(model)) {}

PairHMM::~PairHMM() = default;

bool PairHMM::setParam(const std::map<std::string, double>& params) {
    return model_->setParam(params);
}

// The comparison is strict, so exactly -64.12 stays single precision; kSurelyRedone sits one log10
// unit lower.
bool needsDoublePrecision(double log10Likelihood) { return log10Likelihood < -64.12; }

namespace {

// A double-precision result this far under the limit means that the single-precision one
// would have needed the redo as well: rounding moves a single-precision sum by far less than
// a factor of ten, and flushing to zero only lowers it.
constexpr double kSurelyRedone = -65.12;

// The engines index the read and the alleles without bounds checks.
void checkRange(const std::vector<ReadClip>& clips, uint32_t first, uint32_t last) {
    // The range is half-open: first == last is an empty range and passes, and last may equal
    // clips.size(); for example, rows 3 to 5 of 4 clips throw.
    if (first > last || last > clips.size())
        throw InvalidArgument(formatMessage("PairHMM rows %u to %u are outside the %zu read clips",
                                            first, last, clips.size()));
}

// Alleles are checked even when every row is skipped, while a row whose first cell is NaN needs no
// valid clip, the same skip test computeReadLikelihoodsOn applies.
void checkInputs(const std::vector<ReadClip>& clips, const std::vector<Allele>& alleles,
                 const double* matrix, uint32_t first, uint32_t last) {
    for (size_t a = 0; a < alleles.size(); ++a)
        if (!alleles[a].bases || alleles[a].length <= 0)
            throw InvalidArgument(formatMessage("PairHMM allele %zu is empty", a));
    for (uint32_t r = first; r < last; ++r) {
        if (std::isnan(matrix[r * alleles.size()])) continue;
        const ReadClip& clip = clips[r];
        const Read* read = clip.read;
        if (!read) throw InvalidArgument(formatMessage("PairHMM read clip %u has no read", r));
        // The clip must be a nonempty range [soff, eoff) inside the read: for a 100-base read, 0
        // to 100 passes, while 0 to 101 or 5 to 5 throw.
        if (clip.soff < 0 || clip.eoff <= clip.soff || clip.eoff > read->len)
            throw InvalidArgument(formatMessage(
                "PairHMM read clip %u of read %s covers bases %d to %d of a read of %d bases", r,
                read->name, clip.soff, clip.eoff, read->len));
    }
}

// Allele indices in lexicographic order of their bases, a proper prefix first, so that
// consecutive alleles share long prefixes.
std::vector<uint32_t> alleleOrder(const std::vector<Allele>& alleles) {
    std::vector<uint32_t> order(alleles.size());
    std::iota(order.begin(), order.end(), 0u);
    std::sort(order.begin(), order.end(), [&](uint32_t x, uint32_t y) {
        const Allele& a = alleles[x];
        const Allele& b = alleles[y];
        int c = memcmp(a.bases, b.bases, static_cast<size_t>(std::min(a.length, b.length)));
        return c != 0 ? c < 0 : a.length < b.length;
    });
    return order;
}

}  // namespace

void computeReadLikelihoodsOn(PairHMM::Engine& primary, PairHMM::Engine* fallback,
                              const PairHMM& hmm, const std::vector<ReadClip>& clips,
                              const std::vector<Allele>& alleles, double* matrix, uint32_t first,
                              uint32_t last, int32_t debug) {
    const PairHMM::Model& model = hmm.model();
    const size_t numAlleles = alleles.size();
    // The range is checked before the empty-allele return, so a bad range throws even when there
    // are no alleles.
    checkRange(clips, first, last);
    // With no alleles, rows have no cells, and row[0] below would lie outside the matrix.
    if (numAlleles == 0) return;
    checkInputs(clips, alleles, matrix, first, last);

    // If several alleles are marked as reference, refIndex ends on the last one; it stays -1 when
    // none is marked.
    int32_t maxReadLen = 0, maxHapLen = 0, refIndex = -1;
    for (uint32_t r = first; r < last; ++r) maxReadLen = std::max(maxReadLen, clips[r].length());
    for (size_t a = 0; a < numAlleles; ++a) {
        maxHapLen = std::max(maxHapLen, alleles[a].length);
        if (alleles[a].isRef) refIndex = static_cast<int32_t>(a);
    }
    const std::vector<uint32_t> order = alleleOrder(alleles);
    // Both engines are sized for the longest read and allele in the range, including skipped rows,
    // so one setup serves every row of the call.
    const int32_t scratch = model.scratchSize(maxReadLen);
    primary.setup(maxReadLen, maxHapLen, scratch);
    // The fallback is set up once per call and prepared once per read, when first needed,
    // so that its cells too reuse the columns of the read's previous haplotypes.
    bool fallbackSetUp = false;

    for (uint32_t r = first; r < last; ++r) {
        // The size_t cast keeps r * numAlleles from wrapping in 32 bits on large matrices.
        double* row = matrix + static_cast<size_t>(r) * numAlleles;
        if (std::isnan(row[0])) continue;  // excluded by the caller
        const int64_t rowCell = static_cast<int64_t>(r) * static_cast<int64_t>(numAlleles);
        // A positive debug selects the row of cell debug - 1: with 4 alleles, debug 10 names cell
        // 9, which is row 2.
        const bool rowDebug =
            debug < 0 || (debug > 0 && (debug - 1) / static_cast<int64_t>(numAlleles) == r);
        const ReadClip& clip = clips[r];
        const int32_t readLen = clip.length();
        // The engine sees only the clipped bases, starting at soff.
        const char* readBases = clip.read->getBases() + clip.soff;
        // The model sets every read position on the primary engine before any compute call for
        // this read.
        model.prepareRead(clip, primary, rowDebug);
        bool fallbackPrepared = false;
        // doubleFirst only becomes true after a redo, so redo runs only when a fallback exists.
        auto redo = [&](const Allele& allele) {
            if (!fallbackSetUp) {
                fallback->setup(maxReadLen, maxHapLen, scratch);
                fallbackSetUp = true;
            }
            if (!fallbackPrepared) {
                model.prepareRead(clip, *fallback, rowDebug);
                fallbackPrepared = true;
            }
            return fallback->compute(readLen, readBases, allele.length, allele.bases, rowDebug);
        };
        // A read that underflowed far against one haplotype mostly does against its
        // neighbours too (a misplaced or foreign read): those go to double precision first,
        // and single precision runs only where the double result is near the limit.
        bool doubleFirst = false;
        for (uint32_t a : order) {
            const Allele& allele = alleles[a];
            if (debug < 0 || (debug > 0 && debug == rowCell + a + 1))
                fprintf(stderr, "%s\t%.*s\n", allele.isRef ? "REF" : "HAP", allele.length,
                        allele.bases);
            double v;
            // A double result below -65.12 is kept without a single-precision run; otherwise the
            // single result is used unless it also needs a redo, and the streak ends. For example,
            // d = -64.5 and a single result of -64.5 keeps d.
            if (doubleFirst) {
                const double d = redo(allele);
                if (d < kSurelyRedone) {
                    v = d;
                } else {
                    v = primary.compute(readLen, readBases, allele.length, allele.bases, rowDebug);
                    if (needsDoublePrecision(v)) v = d;
                    doubleFirst = false;
                }
            } else {
                v = primary.compute(readLen, readBases, allele.length, allele.bases, rowDebug);
                // For example, a single result of -66 is redone; if the double result is -80, the
                // next alleles try double precision first.
                if (fallback && needsDoublePrecision(v)) {
                    v = redo(allele);
                    doubleFirst = v < kSurelyRedone;
                }
            }
            // Results go in by allele index, not by position in the sorted order.
            row[a] = v;
        }
        // The model sees the whole row and may reject the read by leaving NaN in its first cell.
        model.finishRead(clip, row, static_cast<int32_t>(numAlleles), refIndex);
    }
}

// The fallback from the thread's engines is null when the primary works in double precision, so no
// redo happens then.
void computeReadLikelihoods(const PairHMM& hmm, const std::vector<ReadClip>& clips,
                            const std::vector<Allele>& alleles, double* matrix, uint32_t first,
                            uint32_t last, int32_t debug) {
    PairHMMThreadEngines engines = threadPairHMMEngines();
    computeReadLikelihoodsOn(*engines.primary, engines.fallback, hmm, clips, alleles, matrix, first,
                             last, debug);
}

void computeLikelihoodMatrix(const PairHMM& hmm, const std::vector<ReadClip>& clips,
                             const std::vector<Allele>& alleles, double* matrix, int64_t chunkCells,
                             const PairHMMTaskRunner* runner, int32_t debug) {
    const uint32_t rows = static_cast<uint32_t>(clips.size());
    const int64_t numAlleles = static_cast<int64_t>(alleles.size());
    const int64_t cells = static_cast<int64_t>(rows) * numAlleles;
    // An empty matrix also takes this path, since any positive chunkCells is then >= cells, so the
    // division by numAlleles below never sees zero.
    if (chunkCells <= 0 || chunkCells >= cells || !runner || !*runner) {
        computeReadLikelihoods(hmm, clips, alleles, matrix, 0, rows, debug);
        return;
    }
    // Chunks are whole rows, rounded up: with chunkCells 1000 and 3 alleles, 334 rows (1002 cells)
    // per chunk, so 1000 rows become tasks [0,334), [334,668) and [668,1000).
    const int64_t rowsPerChunk = (chunkCells + numAlleles - 1) / numAlleles;
    std::vector<std::function<void()>> tasks;
    for (int64_t start = 0; start < rows; start += rowsPerChunk) {
        const uint32_t from = static_cast<uint32_t>(start);
        const uint32_t to = static_cast<uint32_t>(std::min<int64_t>(start + rowsPerChunk, rows));
        // The references stay valid because the runner returns only after every task has finished;
        // tasks write disjoint rows and each uses its own thread's engines.
        tasks.push_back([&hmm, &clips, &alleles, matrix, from, to, debug] {
            computeReadLikelihoods(hmm, clips, alleles, matrix, from, to, debug);
        });
    }
    (*runner)(tasks);
}
