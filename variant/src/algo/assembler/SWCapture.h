// Records of the reference engine's alignments for offline study, switched on by `swcap`.
#pragma once

#include <cstdint>
#include <cstdio>
#include <mutex>

#include "algo/assembler/SmithWaterman.h"

namespace SMITHWATERMAN {

class SWCapture {
public:
    // Writes at most `limit` alignment records to `out`.
    SWCapture(int limit, FILE* out) : limit_(limit), out_(out) {}

    // The process-wide capture: limit from `swcap` (read once; unset means 0), standard output.
    static SWCapture& process();

    bool active() const { return limit_ > 0; }
    // ">ref <strategy> <match>,<mismatch>,<open>,<extend> <max_alt_len>" and the reference,
    // while fewer than `limit` alignments were written.
    void reference(int32_t strategy, const SWParameters& params, int32_t max_alt_len,
                   const char* ref, int32_t ref_len);
    // ">seq<n> <cigar> <offset>,<score>,<end_ref>,<end_alt>" and the alt, n counting from 1.
    void alignment(const SWResult& result, const char* alt, int32_t alt_len);

private:
    void header(const char* text);
    void sequence(const char* bases, int32_t len);

    const int limit_;
    int count_ = 0;
    FILE* out_;
    std::mutex mutex_;
};

}  // namespace SMITHWATERMAN
