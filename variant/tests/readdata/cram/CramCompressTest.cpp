// The adaptive compressor choice: which blocks are trials, how the winner is chosen (sizes
// scaled by level first, ties to the earlier method), the run-length gzip winner, and the
// rule that drops a method that keeps losing.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "readdata/cram/CramCompress.h"
#include "readdata/cram/CramOracle.h"

namespace {

const std::string& payload() {
    static const std::string p = cramtest::simQualities(200);
    return p;
}

cram_block* rawBlock() {
    cram_block* b = cram_new_block(CRAM_EXTERNAL, 3);
    EXPECT_EQ(cram_block_append(b, payload().data(), payload().size()), 0);
    b->uncomp_size = int32_t(payload().size());
    return b;
}

std::string compressed(int32_t method, int level, int strategy) {
    size_t n = 0;
    uint8_t* out = cram_compress_one(reinterpret_cast<const uint8_t*>(payload().data()),
                                     payload().size(), &n, method, level, strategy);
    EXPECT_NE(out, nullptr);
    std::string s(reinterpret_cast<char*>(out), n);
    free(out);
    return s;
}

// Compresses one fresh block through the metrics; the block's method and payload.
std::pair<int32_t, std::string> compressOne(cram_fd& fd, cram_metrics* m, int methods, int level) {
    cram_block* b = rawBlock();
    EXPECT_EQ(cram_compress_block(&fd, b, m, methods, level), 0);
    std::pair<int32_t, std::string> r(b->method,
                                      std::string(reinterpret_cast<char*>(b->data),
                                                  size_t(b->comp_size)));
    cram_free_block(b);
    return r;
}

TEST(CramCompress, TrialSchedule) {
    cram_fd fd;
    cram_metrics* m = cram_new_metrics();
    std::vector<int> trials;
    for (int k = 1; k <= 105; ++k) {
        std::vector<int32_t> before(m->sz, m->sz + kTrialMethods);
        compressOne(fd, m, CRAM_SET_GZIP | CRAM_SET_RANS0, 5);
        if (std::vector<int32_t>(m->sz, m->sz + kTrialMethods) != before) trials.push_back(k);
    }
    // One trial, 49 blocks with the winner, then cycles of two trials and 49 blocks.
    EXPECT_EQ(trials, (std::vector<int>{1, 51, 52, 102, 103}));
    cram_free_metrics(m);
}

TEST(CramCompress, FixedAndRawCases) {
    cram_fd fd;
    struct Case {
        int methods;
        int level;
        int32_t method;
    } cases[] = {
        {CRAM_SET_GZIP, 5, CRAM_GZIP},  // one method: nothing else compared
        {CRAM_SET_GZIP | CRAM_SET_BZIP2, 0, CRAM_RAW},
        {0, 5, CRAM_RAW},
        {CRAM_SET_RANS1, 5, CRAM_RANS0},  // stored under the file's rANS code
    };
    for (const Case& c : cases) {
        cram_metrics* m = cram_new_metrics();
        auto r = compressOne(fd, m, c.methods, c.level);
        EXPECT_EQ(r.first, c.method) << c.methods << " level " << c.level;
        if (c.method == CRAM_RAW) {
            EXPECT_EQ(r.second, payload());
        }
        cram_free_metrics(m);
    }
}

TEST(CramCompress, WinnerFromScaledSizesTiesToTheEarlier) {
    int64_t gz = int64_t(compressed(CRAM_GZIP, 5, Z_FILTERED).size());
    int64_t bz = int64_t(compressed(CRAM_BZIP2, 5, 0).size());
    // Level 1 scales gzip by 1.04 and bzip2 by 1.08 before they are compared.
    {
        cram_fd fd;
        fd.level = 1;
        cram_metrics* m = cram_new_metrics();
        compressOne(fd, m, CRAM_SET_GZIP | CRAM_SET_BZIP2, 5);
        EXPECT_EQ(m->sz[kTrialGzip], int32_t(gz * 1.04));
        EXPECT_EQ(m->sz[kTrialBzip2], int32_t(bz * 1.08));
        cram_free_metrics(m);
    }
    // Level 7 leaves sizes alone: equal totals choose gzip, one byte less chooses bzip2.
    for (int bzLess : {0, 1}) {
        cram_fd fd;
        fd.level = 7;
        cram_metrics* m = cram_new_metrics();
        m->sz[kTrialGzip] = int32_t(100000 - gz);
        m->sz[kTrialBzip2] = int32_t(100000 - bz - bzLess);
        compressOne(fd, m, CRAM_SET_GZIP | CRAM_SET_BZIP2, 5);
        EXPECT_EQ(m->method, bzLess ? CRAM_BZIP2 : CRAM_GZIP);
        cram_free_metrics(m);
    }
}

TEST(CramCompress, RunLengthWinnerKeepsItsStrategyAtTheLevel) {
    cram_fd fd;
    cram_metrics* m = cram_new_metrics();
    auto first = compressOne(fd, m, CRAM_SET_GZIP_RLE, 6);
    EXPECT_EQ(first.first, CRAM_GZIP);
    EXPECT_EQ(first.second, compressed(CRAM_GZIP, 1, Z_RLE));  // the trial runs at level 1
    EXPECT_EQ(m->method, CRAM_GZIP);
    EXPECT_EQ(m->strat, Z_RLE);
    auto next = compressOne(fd, m, CRAM_SET_GZIP_RLE, 6);
    EXPECT_EQ(next.second, compressed(CRAM_GZIP, 6, Z_RLE));
    cram_free_metrics(m);
}

TEST(CramCompress, DropsAMethodThatKeepsLosing) {
    int64_t gz = int64_t(compressed(CRAM_GZIP, 5, Z_FILTERED).size());
    int64_t bz = int64_t(compressed(CRAM_BZIP2, 5, 0).size());
    const int64_t total = 100000;
    for (int priorLosses : {2, 3}) {
        cram_fd fd;
        fd.level = 7;
        cram_metrics* m = cram_new_metrics();
        // After this trial gzip totals 100000 and bzip2 106000: 6 % over the winner.
        m->sz[kTrialGzip] = int32_t(total - gz);
        m->sz[kTrialBzip2] = int32_t(total * 106 / 100 - bz);
        m->losses[kTrialBzip2] = priorLosses;
        m->excess[kTrialBzip2] = 0.15;
        compressOne(fd, m, CRAM_SET_GZIP | CRAM_SET_BZIP2, 5);
        EXPECT_EQ(m->losses[kTrialBzip2], priorLosses + 1);
        // The excess counts from the fourth loss on; at 0.20 the method leaves the set.
        bool dropped = !(m->revised_set & CRAM_SET_BZIP2);
        EXPECT_EQ(dropped, priorLosses == 3);
        EXPECT_NEAR(m->excess[kTrialBzip2], priorLosses == 3 ? 0.21 : 0.15, 1e-9);
        EXPECT_TRUE(m->revised_set & CRAM_SET_GZIP);
        cram_free_metrics(m);
    }
}

}  // namespace
