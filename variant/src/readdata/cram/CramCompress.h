// Compressing blocks for writing: one fixed method, or an adaptive choice per data series
// that tries every allowed compressor on a few blocks and uses the winner for the next ones.
#pragma once

#include <cstdint>

#include "readdata/cram/CramBlock.h"
#include "readdata/cram/CramFd.h"
#include "readdata/cram/CramMetrics.h"

// The six methods of a trial in the order they are tried (ties keep the earlier one).
enum CramTrialMethod : int { kTrialGzipRle, kTrialGzip, kTrialRans0, kTrialRans1, kTrialBzip2,
                             kTrialLzma, kTrialMethods };
static_assert(kTrialMethods == kCramTrialMethods, "one accumulated size per trial method");

// A fresh record: one trial block, then 50 blocks to the next cycle.
cram_metrics* cram_new_metrics();
void cram_free_metrics(cram_metrics* m);

// Compresses a RAW block in place and computes its CRC (3.x); a block already compressed
// is left alone. Without metrics: gzip at `level`. With metrics: the trial schedule over
// `methods` (a CRAM_SET_* bit set). A method set or level of 0 keeps the block RAW.
// 0, or -1 with CRAM_ERR_LIB set.
int cram_compress_block(cram_fd* fd, cram_block* b, cram_metrics* m, int methods, int level);
