// The Smith-Waterman layer: scoring and result records, the pairwise and multiple front
// ends, the anchored alignment and the full-matrix aligner. Engines are in SWEngine.h.
#pragma once

#include <cstdint>

#include "algo/assembler/Cigar.h"

namespace SMITHWATERMAN {

class SWEngine;

// How the ends of the two sequences are treated.
enum OverhangStrategy : int32_t {
    ClipEnds = 0,    // free edges; unaligned alt bases soft-clipped at both ends
    GlobalEnds = 1,  // both sequences wholly consumed; edges carry gap costs
    FreeRefEnd = 2,  // alt wholly consumed, reference after the end left uncovered
    Local = 4,       // best cell of the whole matrix, cells floored at 0
};

// Scores. Engines only read the record; callers own it and whatever it points to.
struct SWParameters {
    int32_t match = 0;
    int32_t mismatch = 0;
    int32_t gap_open = 0;    // first base of a gap
    int32_t gap_extend = 0;  // every further base of the same gap
    // Square table of substitution scores, rows of alphabet_size entries indexed by
    // code(reference base), code(alt base); replaces match and mismatch when set.
    const int32_t* w_matrix = nullptr;
    const char* alphabet = nullptr;     // letters of the codes; null means "ACGTN"
    const uint8_t* code_map = nullptr;  // code of every byte; null means the built-in table
    int32_t alphabet_size = 0;
};

// Result of one alignment. Callers reset it before every call.
struct SWResult {
    Cigar* cigar = nullptr;  // must be empty on entry; engines emit only M, I, D and S
    int32_t score = 0;
    int32_t offset = -1;   // reference position of the first base the CIGAR covers
    int32_t end_ref = -1;  // end cell, 1-based (0 on the matrix edge)
    int32_t end_alt = -1;
    uint8_t reserved = 0;
    uint8_t gap_mark = 0;   // the full-matrix aligner traced a gap of 1000 bases or more
    uint8_t tie_mark = 0;   // the full-matrix aligner's path holds an insertion or a tied diagonal
    uint8_t shiftable = 0;  // the anchored alignment's indel could move into a split-off end

    explicit SWResult(Cigar* c = nullptr) : cigar(c) {}
    // Empties the CIGAR and sets score 0, offset -1, end cell -1 and all flags 0.
    void reset();
};

// One alignment per call with the calling thread's engine.
class SWPairwiseAlignment {
public:
    explicit SWPairwiseAlignment(int32_t strategy);
    virtual ~SWPairwiseAlignment() = default;

    // Both lengths must be at least 1.
    void align(SWResult& result, const char* ref, int32_t ref_len, const char* alt, int32_t alt_len,
               const SWParameters& params);

private:
    int32_t strategy_;
    SWEngine* engine_;
};

// One reference prepared once, then many alts aligned against it in turn. Between
// prepare and the last alignOne nothing else may use the thread's engine.
class SWMultipleAlignment {
public:
    explicit SWMultipleAlignment(int32_t strategy);
    virtual ~SWMultipleAlignment() = default;

    // ref and params must stay valid and unchanged until the last alignOne.
    void prepare(const char* ref, int32_t ref_len, int32_t max_alt_len, const SWParameters& params);
    // split_hint: alt position where the alt may be cut for reuse; negative for none.
    void alignOne(const char* alt, int32_t alt_len, SWResult& result, int32_t split_hint);

private:
    int32_t strategy_;
    SWEngine* engine_;
};

// Options of the anchored alignment.
struct SWAlignOptions {
    int32_t strategy = ClipEnds;
    uint8_t use_full_matrix[3] = {0, 0, 0};  // any set: middles go to the full-matrix aligner
    uint8_t rerun_if_marked = 0;  // a marked result is redone whole by the thread's engine
    uint8_t shorten_prefix = 0;   // split-off beginning shortened by the length difference
};

// Anchored alignment: splits off the common beginning and end, aligns only the middle.
// params must not use w_matrix.
void align(const SWAlignOptions& options, SWResult& result, const char* ref, int32_t ref_len,
           const char* alt, int32_t alt_len, const SWParameters& params);

// Strategy record of the full-matrix aligner (ClipEnds, GlobalEnds or FreeRefEnd).
struct SWFullMatrixOptions {
    int32_t strategy = FreeRefEnd;
};

// Full-matrix aligner: the reference engine's alignment, also setting tie_mark and
// gap_mark. Both lengths must be at least 1.
void align(const SWFullMatrixOptions& options, SWResult& result, const char* ref, int32_t ref_len,
           const char* alt, int32_t alt_len, const SWParameters& params);

}  // namespace SMITHWATERMAN
