// What every pair-HMM engine shares: the matrix store and its boundaries, the per-position
// parameters, the reuse of columns between successive haplotypes of one read, the final
// sum, and the plain (scalar) forward and backward passes.
//
// Forward matrices fM, fX, fY have rows i = 0..R (read) and columns j = 0..L (haplotype).
// Backward matrices count both from the end: backward row k = R - i, backward column
// c = L - j, so that row 0 and column 0 are the read's end and the haplotype's end. Values
// are linear probabilities scaled by 2^120 / Hmax at the start and at the end of a path.
#pragma once

#include <cstdint>

#include "algo/vcall/AlignedBuffer.h"
#include "algo/vcall/PairHMMEngine.h"
#include "algo/vcall/PairHMMKernels.h"

// Parameters of one pass direction, indexed by matrix row. Forward row i consumes read
// position i - 1; backward row k consumes read position R - k, and its deletion terms use
// position R - k - 1 (none in row R). Rows beyond R hold zeros.
template <class T>
struct PairHMMRowParams {
    T* mm;  // match to match
    T* im;  // insertion or deletion to match
    T* mi;  // match to insertion
    T* ii;  // insertion to insertion
    T* md;  // match to deletion
    T* dd;  // deletion to deletion
    T* pm;  // emission prior of a match
    T* px;  // emission prior of a mismatch
};

template <class T>
class PairHMMEngineCore : public PairHMM::Engine {
public:
    void setup(int32_t maxReadLen, int32_t maxHapLen, int32_t scratchBytes) override;
    void setPosition(int32_t readLen, uint32_t p, uint8_t baseQual, uint8_t insQual,
                     uint8_t delQual, uint8_t gcp) override;
    double compute(int32_t readLen, const char* readBases, int32_t hapLen, const char* hapBases,
                   bool debug) override;
    ~PairHMMEngineCore() override;

    // The widest vector the engines use, in elements; every row-indexed array and every
    // read-direction matrix column is padded and aligned for it.
    static constexpr int kMaxLanes = 64 / sizeof(T);

protected:
    // ReadRows: a matrix row is a read position, stored contiguously along the haplotype.
    // HapRows: a haplotype position's cells are contiguous along the read.
    enum class Orientation { ReadRows, HapRows };
    explicit PairHMMEngineCore(Orientation orientation);

    // What one compute call does: forward columns fwdFrom..fwdTo and backward columns
    // bwdFrom..bwdTo (empty when from > to); the passes meet at forward column split.
    struct Plan {
        int32_t readLen;
        int32_t hapLen;
        int32_t split;
        int32_t fwdFrom, fwdTo;
        int32_t bwdFrom, bwdTo;
    };

    template <class Passes>
    double computeWith(int32_t readLen, const char* readBases, int32_t hapLen, const char* hapBases,
                       bool debug, Passes&& passes) {
        Plan plan = beginCompute(readLen, readBases, hapLen, hapBases);
        passes(plan);
        return endCompute(plan, readBases, hapBases, debug);
    }

    // Called by the first compute of each read, after the row parameters are complete.
    virtual void prepareReadTables(const char* readBases);

    // Tables of the engines that run along the read. The emission prior of a cell depends on
    // the read position and on the class of the haplotype base: A, C, G, T, N, any other
    // base absent from the read, then one class per other base the read holds. Per read,
    // the classes are set up; a class's tables are built when a haplotype first needs them.
    void buildClassTables(const char* readBases);
    // Per compute: the class of the haplotype base each forward and backward column consumes.
    void fillHapClasses(const Plan& plan, const char* hapBases);
    // Coefficients of the insertion chain along the read, for blocks of `lanes` rows starting
    // at row 1, scanned within groups of `group` lanes and then across groups; and the
    // next-row copies of the parameters the passes read one row ahead.
    void buildReadScan(int lanes, int group);

    // Tables of the engines that run along the haplotype: the read base of each row as a
    // number (N as NaN, which compares equal to everything), the deletion chain's powers per
    // row, and per compute the haplotype bases of the columns.
    void buildReadValues(const char* readBases);
    void buildHapScan(int lanes, int group);
    void fillHapValues(const Plan& plan, const char* hapBases, int lanes);

    // The arguments of a vector pass over the plan's forward or backward columns.
    ReadAxisPass<T> readAxisPass(const Plan& plan, bool backward) const;
    HapAxisPass<T> hapAxisPass(const Plan& plan, bool backward) const;

    // Plain passes, in the loop order of the orientation.
    void forwardPlain(const Plan& plan, const char* readBases, const char* hapBases);
    void backwardPlain(const Plan& plan, const char* readBases, const char* hapBases);

    // Matrix element (r, c) relative to a matrix's element (0, 0).
    int64_t at(int32_t r, int32_t c) const { return r * rowStep_ + c * colStep_; }

    static constexpr int kScanLevels = 5;  // the most a scan needs: four levels and the carry
    static constexpr int kRowScanStride = kScanLevels * kMaxLanes;

    Orientation orientation_;
    int64_t rowStep_ = 0;
    int64_t colStep_ = 0;
    T* fm_ = nullptr;  // each points at its matrix's element (0, 0)
    T* fx_ = nullptr;
    T* fy_ = nullptr;
    T* bm_ = nullptr;
    T* bx_ = nullptr;
    T* by_ = nullptr;
    T scale_ = 0;  // 2^120 / Hmax: weight of a path's start and of its end

    PairHMMRowParams<T> fwd_{};
    PairHMMRowParams<T> bwd_{};
    T* fwdScan_[kScanLevels] = {};  // along-read chain coefficients, row-indexed
    T* bwdScan_[kScanLevels] = {};
    T* fwdUniformScan_ = nullptr;  // the same for every block, when the factor is uniform
    T* bwdUniformScan_ = nullptr;
    bool fwdScanUniform_ = false;
    bool bwdScanUniform_ = false;
    T* fwdRowScan_ = nullptr;  // along-haplotype chain coefficients, kRowScanStride per row
    T* bwdRowScan_ = nullptr;
    T* fwdMiNext_ = nullptr;  // mi and md of row r + 1 at row r (see ReadAxisPass)
    T* bwdMiNext_ = nullptr;
    T* bwdMdNext_ = nullptr;
    T* fwdReadVal_ = nullptr;  // row-indexed read bases as numbers
    T* bwdReadVal_ = nullptr;
    T* fwdHapVal_ = nullptr;  // column-indexed haplotype bases as numbers
    T* bwdHapVal_ = nullptr;
    uint8_t* fwdHapClass_ = nullptr;  // column-indexed haplotype base classes
    uint8_t* bwdHapClass_ = nullptr;
    int64_t rowArrayLen_ = 0;  // elements of one row-indexed array
    int32_t numClasses_ = 0;
    uint8_t classOf_[256] = {};
    char classBase_[256] = {};
    bool classReady_[256] = {};
    const char* classReadBases_ = nullptr;

    // Class table of a direction (0 forward, 1 backward), kind (0 prior x mm, 1 prior x im)
    // and class, row-indexed; the backward prior x mm is stored at the row before its own.
    T* classTable(int dir, int kind, int cls) const {
        return tables_.data() + ((static_cast<int64_t>(cls) * 2 + dir) * 2 + kind) * rowArrayLen_ +
               (kMaxLanes - 1);
    }

private:
    void buildClassTable(int cls);
    Plan beginCompute(int32_t readLen, const char* readBases, int32_t hapLen, const char* hapBases);
    double endCompute(const Plan& plan, const char* readBases, const char* hapBases, bool debug);
    void backwardEndColumn(int32_t readLen);
    void initBoundaries();

    AlignedBuffer<T> matrices_;
    AlignedBuffer<T> rowArrays_;
    AlignedBuffer<T> tables_;
    AlignedBuffer<uint8_t> hapClasses_;
    AlignedBuffer<double> cumulative_;
    double* fwdCum_ = nullptr;  // fwdCum_[j]: first sum item over forward columns 1..j
    double* bwdCum_ = nullptr;  // bwdCum_[c]: third sum item over backward columns 1..c

    T log10Scale_;  // log10(2^120) in T's precision
    int32_t readLen_ = 0;
    bool readTablesReady_ = false;
    bool endColumnReady_ = false;
    // The reuse cache: the previous haplotype of this read and its valid columns.
    const char* prevHap_ = nullptr;
    int32_t prevHapLen_ = 0;
    int32_t prevForwardCols_ = 0;
    int32_t prevBackwardCols_ = 0;
};
