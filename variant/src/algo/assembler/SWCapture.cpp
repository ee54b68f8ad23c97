/*
 * Writes FASTA-style records of alignments to a stream. reference writes a header with strategy,
 * scores and the longest alt length, followed by the reference bases; alignment writes a numbered
 * header with the CIGAR and result fields, followed by the alt bases. Both run under one mutex, so
 * records from different threads do not interleave, and both stop once `limit` alignments have
 * been written.
 */
#include "algo/assembler/SWCapture.h"

#include "algo/assembler/CigarUtils.h"
#include "base/EnvironmentNumber.h"

namespace SMITHWATERMAN {

SWCapture& SWCapture::process() {
    // A function-local static is initialized once, even under concurrent first calls, so the
    // environment variable is read once per process.
    static SWCapture capture(integerFromEnvironment("swcap", 0), stdout);
    return capture;
}

void SWCapture::header(const char* text) { fprintf(out_, ">%s\n", text); }

void SWCapture::sequence(const char* bases, int32_t len) {
    // Bases are written 60 per line; 130 bases give lines of 60, 60 and 10.
    for (int32_t i = 0; i < len; i += 60) {
        const int32_t n = len - i < 60 ? len - i : 60;
        fwrite(bases + i, 1, static_cast<size_t>(n), out_);
        fputc('\n', out_);
    }
}

void SWCapture::reference(int32_t strategy, const SWParameters& params, int32_t max_alt_len,
                          const char* ref, int32_t ref_len) {
    if (!active()) return;
    std::lock_guard<std::mutex> lock(mutex_);
    // Reference records also stop at the limit, so output never ends with a reference header that
    // has no alignments after it.
    if (count_ >= limit_) return;
    char text[256];
    snprintf(text, sizeof text, "ref %d %d,%d,%d,%d %d", strategy, params.match, params.mismatch,
             params.gap_open, params.gap_extend, max_alt_len);
    header(text);
    sequence(ref, ref_len);
}

void SWCapture::alignment(const SWResult& result, const char* alt, int32_t alt_len) {
    if (!active()) return;
    std::lock_guard<std::mutex> lock(mutex_);
    if (count_ >= limit_) return;
    ++count_;
    char text[256];
    snprintf(text, sizeof text, "seq%d %s %d,%d,%d,%d", count_,
             cigarVectorToString(*result.cigar).c_str(), result.offset, result.score,
             result.end_ref, result.end_alt);
    header(text);
    sequence(alt, alt_len);
    // Flushing after each record keeps the file complete up to the last alignment even if the
    // process ends abruptly.
    fflush(out_);
}

}  // namespace SMITHWATERMAN
