/*
 * Compresses a RAW block in place, either with gzip alone or by a trial schedule kept in
 * `cram_metrics`. During a trial cycle, each block is compressed by every allowed method and keeps
 * the smallest result, and each method's size is added to the running totals. When the cycle's
 * trial blocks are used up, `chooseMethod` picks the winner from the scaled totals and drops
 * methods that keep losing by a wide margin. Until `next_trial` counts down again, blocks use only
 * that winner. Every block that leaves here has its CRC computed when the major version is 3 or
 * later.
 */
#include "readdata/cram/CramCompress.h"

#include <zlib.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

#include "base/Logger.h"

namespace {

// Entry i is the method code of the trial slot `CramTrialMethod` i, and each code's bit (1 <<
// code) is tested in the method set.
constexpr int32_t kTrialCode[kTrialMethods] = {CRAM_GZIP_RLE, CRAM_GZIP, CRAM_RANS0,
                                               CRAM_RANS1,    CRAM_BZIP2, CRAM_LZMA};

// Replaces the payload with a compressed one. The encoder-only codes are stored as the
// file's: the rANS order travels in the stream, the gzip strategy in nothing.
void takePayload(cram_block* b, uint8_t* data, size_t size, int32_t method) {
    // The rANS order is carried in the compressed stream and the gzip strategy is not stored at
    // all, so both of these trial codes are recorded under their plain method.
    if (method == CRAM_RANS1) method = CRAM_RANS0;
    if (method == CRAM_GZIP_RLE) method = CRAM_GZIP;
    free(b->data);
    b->data = data;
    b->alloc = size;
    b->comp_size = int32_t(size);
    b->method = method;
}

void finishBlock(cram_fd* fd, cram_block* b) {
    if (cram_major_version(fd) >= 3) cram_block_crc32(b);
}

// Picks the winner of a cycle from the accumulated sizes, after scaling them by the level
// so that cheap decoders win near-ties at low levels, and drops methods that keep losing.
void chooseMethod(cram_metrics* m, int level, int methods) {
    // The factors raise the totals of the costlier decoders. At level 3 or below, a rANS1 total of
    // 100 becomes 102, so a plain rANS0 total of 101 wins.
    double scale[kTrialMethods] = {1, 1, 1, 1, 1, 1};
    if (level <= 3) {
        scale[kTrialRans1] = 1.02, scale[kTrialGzip] = 1.04, scale[kTrialBzip2] = 1.08,
        scale[kTrialLzma] = 1.10;
    } else if (level <= 6) {
        scale[kTrialRans1] = 1.01, scale[kTrialGzip] = 1.02, scale[kTrialBzip2] = 1.03,
        scale[kTrialLzma] = 1.05;
    }
    // The scaled totals are written back, so the scaling carries into the next cycle, where they
    // are first halved.
    for (int i = 0; i < kTrialMethods; ++i) m->sz[i] = int32_t(m->sz[i] * scale[i]);

    int best = -1;
    int32_t bestSize = INT_MAX;
    for (int i = 0; i < kTrialMethods; ++i) {
        if (!(methods & (1 << kTrialCode[i]))) continue;
        // A GZIP_RLE total at INT_MAX marks blocks where it failed or grew too large, so it is
        // never chosen.
        if (i == kTrialGzipRle && m->sz[i] >= INT_MAX) continue;
        if (best < 0 || m->sz[i] < bestSize) {
            best = i;
            bestSize = m->sz[i];
        }
    }
    if (best < 0) return;
    m->method = best == kTrialGzipRle ? CRAM_GZIP : kTrialCode[best];
    m->strat = best == kTrialGzipRle ? Z_RLE : Z_FILTERED;

    for (int i = 0; i < kTrialMethods; ++i) {
        if (i == best) {
            m->losses[i] = 0;
            m->excess[i] = 0;
            continue;
        }
        if (!(bestSize < m->sz[i])) continue;
        // A method's first three losses are only counted. From the fourth on, each loss adds its
        // relative excess over the winner: 130 against 100 adds 0.30.
        if (m->losses[i]++ >= 3) m->excess[i] += double(m->sz[i]) / bestSize - 1;
        // An excess of 0.20 or more removes the method from the set used by later trials. Only the
        // winner resets its record.
        if (m->excess[i] >= 0.20) methods &= ~(1 << kTrialCode[i]);
    }
    m->revised_set = methods;
}

}  // namespace

cram_metrics* cram_new_metrics() { return new (std::nothrow) cram_metrics; }

void cram_free_metrics(cram_metrics* m) { delete m; }

int cram_compress_block(cram_fd* fd, cram_block* b, cram_metrics* m, int methods, int level) {
    if (b->method != CRAM_RAW) return 0;
    // The uncompressed size is the larger of the write cursor and the recorded size.
    size_t size = b->byte > size_t(b->uncomp_size) ? b->byte : size_t(b->uncomp_size);
    b->uncomp_size = int32_t(size);
    if (methods == 0 || level == 0 || size == 0) {
        b->comp_size = b->uncomp_size;
        finishBlock(fd, b);
        return 0;
    }

    if (!m) {
        size_t outSize = 0;
        uint8_t* out = cram_compress_one(b->data, size, &outSize, CRAM_GZIP, level,
                                         Z_FILTERED);
        if (!out) {
            cram_fail(fd, CRAM_ERR_LIB, "CRAM file %s: Compression failed!", fd->path.c_str());
            return -1;
        }
        takePayload(b, out, outSize, CRAM_GZIP);
        finishBlock(fd, b);
        return 0;
    }

    // A block is a trial block while trial blocks remain in the cycle. Otherwise `next_trial`
    // counts down and a new cycle starts when it reaches 0.
    bool trial = m->trial > 0 || --m->next_trial <= 0;
    if (!trial) {
        size_t outSize = 0;
        uint8_t* out = cram_compress_one(b->data, size, &outSize, m->method, level, m->strat);
        if (!out) {
            cram_fail(fd, CRAM_ERR_LIB, "CRAM file %s: %s compression of block %d failed",
                      fd->path.c_str(), cram_block_method_name(m->method), b->content_id);
            return -1;
        }
        takePayload(b, out, outSize, m->method);
        finishBlock(fd, b);
        return 0;
    }

    if (m->revised_set == 0) m->revised_set = methods;
    methods = m->revised_set;
    // A new cycle runs two trial blocks, then waits 50 blocks for the next one. The old totals are
    // halved so that older blocks weigh less.
    if (m->next_trial <= 0) {
        m->trial = 2;
        m->next_trial = 50;
        for (int32_t& s : m->sz) s /= 2;
    }

    uint8_t* best = nullptr;
    size_t bestSize = INT_MAX;
    int bestMethod = -1;
    int32_t sizes[kTrialMethods] = {0};
    for (int i = 0; i < kTrialMethods; ++i) {
        int32_t code = kTrialCode[i];
        if (!(methods & (1 << code))) continue;
        // The RLE variant is always tried at gzip level 1.
        int tryLevel = i == kTrialGzipRle ? 1 : level;
        int strategy = i == kTrialGzipRle ? Z_RLE : Z_FILTERED;
        size_t outSize = 0;
        uint8_t* out = cram_compress_one(b->data, size, &outSize,
                                         i == kTrialGzipRle ? CRAM_GZIP : code, tryLevel, strategy);
        if (out && i == kTrialGzipRle && outSize >= size_t(INT_MAX)) {
            free(out);
            out = nullptr;
        }
        if (!out) {
            // A method that fails is charged 2 × size + 1000, capped at INT_MAX, so that it falls
            // behind in the totals.
            sizes[i] = int32_t(2 * int64_t(size) + 1000 > INT_MAX ? INT_MAX : 2 * size + 1000);
            continue;
        }
        sizes[i] = int32_t(outSize);
        // The strict `<` keeps the earlier method when sizes tie.
        if (outSize < bestSize) {
            free(best);
            best = out;
            bestSize = outSize;
            bestMethod = i;
        } else {
            free(out);
        }
    }
    if (best) {
        takePayload(b, best, bestSize, kTrialCode[bestMethod]);
    } else {
        // When no method succeeded, the block stays RAW, with its compressed size equal to its
        // uncompressed size.
        b->comp_size = b->uncomp_size;
    }

    for (int i = 0; i < kTrialMethods; ++i) {
        int64_t sum = int64_t(m->sz[i]) + sizes[i];
        m->sz[i] = int32_t(sum > INT_MAX ? INT_MAX : sum);
    }
    // The choice uses `fd->level` for its scaling, not the `level` argument.
    if (--m->trial == 0) chooseMethod(m, fd->level, methods);

    if (fd->verbose) {
        static const Logger logger("cram");
        logger.log(Logger::kInfo, "Compressed block ID %d from %d to %d by method %s",
                   b->content_id, b->uncomp_size, b->comp_size,
                   best ? cram_block_method_name(bestMethod == kTrialRans1 ? CRAM_RANS1
                                                                           : b->method)
                        : "RAW");
    }
    finishBlock(fd, b);
    return 0;
}
