// The vector passes of the pair-HMM engines. Each instruction set's passes live in their own
// file, compiled for that instruction set only; callers check the processor first.
#pragma once

#include <cstdint>

// One pass of the engines that run along the read: whole columns from..to, rows 1..rows in
// blocks of lanes (rows past the read hold zero parameters; a column has room for one block
// more). Row-indexed arrays and the matrix columns are aligned for the widest vector at row 1.
// The forward pass's scan coefficients are those of the row after each lane's.
template <class T>
struct ReadAxisPass {
    T* m;  // element (0, 0) of each matrix of the pass's direction
    T* x;
    T* y;
    int64_t colStep;  // elements from a column to the next
    int32_t rows;
    int32_t from;
    int32_t to;
    const uint8_t* hapClass;  // base class each column consumes, indexed by column
    const T* pmm;             // prior x match-to-match of class 0, row-indexed (backward:
                              // of the next row)
    const T* pim;             // prior x gap-to-match of class 0, row-indexed
    int64_t classStep;        // elements from a class's table to the next class's
    const T* mi;
    const T* ii;
    const T* md;
    const T* dd;
    const T* miNext;  // mi and md of the next row, so that the passes' loads stay aligned
    const T* mdNext;
    const T* const* scan;  // insertion chain coefficients per scan level, row-indexed
    // When the chain's factor is the same at every row (as the models give it), the
    // coefficients of every block: one vector per scan level, contiguous; else null.
    const T* uniformScan;
};

// One pass of the engines that run along the haplotype: whole rows 1..rows, columns
// from..to in blocks of lanes (blocks may run past `to`; the matrices have room).
template <class T>
struct HapAxisPass {
    T* m;
    T* x;
    T* y;
    int64_t rowStep;  // elements from a row to the next
    int32_t rows;
    int32_t from;
    int32_t to;
    const T* hap;   // haplotype base of each column as a number, N as NaN
    const T* read;  // read base of each row as a number, N as NaN
    const T* mm;
    const T* im;
    const T* mi;
    const T* ii;
    const T* md;
    const T* dd;
    const T* pm;
    const T* px;
    const T* rowScan;  // deletion chain coefficients, rowScanStep per row
    int64_t rowScanStep;
};

void forwardAlongReadSse41(const ReadAxisPass<float>& pass);
void forwardAlongReadSse41(const ReadAxisPass<double>& pass);
void backwardAlongReadSse41(const ReadAxisPass<float>& pass);
void backwardAlongReadSse41(const ReadAxisPass<double>& pass);
void forwardAlongReadAvx(const ReadAxisPass<float>& pass);
void forwardAlongReadAvx(const ReadAxisPass<double>& pass);
void backwardAlongReadAvx(const ReadAxisPass<float>& pass);
void backwardAlongReadAvx(const ReadAxisPass<double>& pass);
void forwardAlongReadAvx2(const ReadAxisPass<float>& pass);
void forwardAlongReadAvx2(const ReadAxisPass<double>& pass);
void backwardAlongReadAvx2(const ReadAxisPass<float>& pass);
void backwardAlongReadAvx2(const ReadAxisPass<double>& pass);
void forwardAlongReadAvx512(const ReadAxisPass<float>& pass);
void forwardAlongReadAvx512(const ReadAxisPass<double>& pass);
void backwardAlongReadAvx512(const ReadAxisPass<float>& pass);
void backwardAlongReadAvx512(const ReadAxisPass<double>& pass);

void forwardAlongHapSse41(const HapAxisPass<float>& pass);
void forwardAlongHapSse41(const HapAxisPass<double>& pass);
void backwardAlongHapSse41(const HapAxisPass<float>& pass);
void backwardAlongHapSse41(const HapAxisPass<double>& pass);
void forwardAlongHapAvx(const HapAxisPass<float>& pass);
void forwardAlongHapAvx(const HapAxisPass<double>& pass);
void backwardAlongHapAvx(const HapAxisPass<float>& pass);
void backwardAlongHapAvx(const HapAxisPass<double>& pass);
void forwardAlongHapAvx2(const HapAxisPass<float>& pass);
void forwardAlongHapAvx2(const HapAxisPass<double>& pass);
void backwardAlongHapAvx2(const HapAxisPass<float>& pass);
void backwardAlongHapAvx2(const HapAxisPass<double>& pass);
void forwardAlongHapAvx512(const HapAxisPass<float>& pass);
void forwardAlongHapAvx512(const HapAxisPass<double>& pass);
void backwardAlongHapAvx512(const HapAxisPass<float>& pass);
void backwardAlongHapAvx512(const HapAxisPass<double>& pass);
