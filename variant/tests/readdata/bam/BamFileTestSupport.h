// Helpers for the BAM file tests: reading files through our handles, rewriting them with our
// writer, making small BAM files from SAM text with samtools, and listing the reads samtools
// and our fetch states give for regions.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "readdata/bam/BamHandle.h"
#include "readdata/bam/BamImpl.h"
#include "readdata/bam/BamWriter.h"
#include "support/TestSupport.h"

namespace bamfile {

struct FreeRecord {
    void operator()(BamRecord* b) const { bam_free(b); }
};
using RecordPtr = std::unique_ptr<BamRecord, FreeRecord>;

#define REQUIRE_SAMTOOLS()                                                        \
    do {                                                                          \
        if (!hxtest::haveTool("samtools")) FAIL() << "samtools is not installed"; \
    } while (0)

inline std::string sh(const std::string& command) {
    hxtest::CommandResult r = hxtest::run(command);
    if (r.status != 0) ADD_FAILURE() << command << " failed: " << r.err;
    return r.out;
}

inline std::string q(const std::string& word) { return hxtest::shellQuote(word); }

// A coordinate-sorted BAM (and its samtools index) made from SAM text.
inline std::string samToBam(const hxtest::TempDir& dir, const std::string& name,
                            const std::string& sam) {
    std::string samPath = dir.file(name + ".sam");
    std::string bamPath = dir.file(name + ".bam");
    hxtest::writeFile(samPath, sam);
    sh("samtools sort -o " + q(bamPath) + " " + q(samPath) + " && samtools index " + q(bamPath));
    return bamPath;
}

// Copies every record of a BAM file through our reader into our writer.
inline void rewrite(const std::string& in, const std::string& out, thread_coop* pool = nullptr,
                    const WriterOptions& options = {}) {
    std::unique_ptr<BAMHandle> reader = BAMHandle::open(in, nullptr, false);
    BamHeader* header = reader->getHeader();
    ASSERT_NE(nullptr, header) << reader->errorText();
    BamWriter writer(out, options);
    writer.open(nullptr, header, true, true);
    if (pool) writer.startAsync(pool);
    RecordPtr holder(bam_alloc());
    BamRecord* b = holder.get();
    int64_t n;
    while ((n = reader->readRecord(&b)) > 0) ASSERT_EQ(0, writer.write(b)) << writer.errorText();
    ASSERT_EQ(0, n) << reader->errorText();
    ASSERT_EQ(0, writer.done()) << writer.errorText();
}

struct Region {
    int tid;
    int beg;  // 0-based
    int end;  // exclusive
};

inline std::string regionText(const BamHeader* h, const Region& r) {
    return std::string(h->target_name[r.tid]) + ":" + std::to_string(r.beg + 1) + "-" +
           std::to_string(r.end);
}

// Random regions over the header's contigs: mostly short, some long, some at the edges.
inline std::vector<Region> randomRegions(const BamHeader* h, int count, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<Region> regions;
    for (int i = 0; i < count; ++i) {
        int tid = int(rng() % uint32_t(h->n_targets));
        int len = h->target_len[tid];
        int span = i % 10 == 0 ? 60000 : i % 3 == 0 ? 1 : 1 + int(rng() % 3000);
        int beg = i % 25 == 0 ? 0 : int(rng() % uint32_t(len));
        regions.push_back({tid, beg, beg + span});
    }
    return regions;
}

// "name flag pos" of each read samtools gives for each region, one block per region.
inline std::vector<std::string> samtoolsRegions(const std::string& bam, const BamHeader* h,
                                                const std::vector<Region>& regions) {
    std::string script;
    for (const Region& r : regions) {
        script += "echo '#'; samtools view " + q(bam) + " " + q(regionText(h, r)) +
                  " | cut -f1,2,4 | tr '\\t' ' '\n";
    }
    std::istringstream out(sh(script));
    std::vector<std::string> blocks;
    std::string line;
    while (std::getline(out, line)) {
        if (line == "#") {
            blocks.emplace_back();
        } else if (!blocks.empty()) {
            blocks.back() += line + "\n";
        }
    }
    return blocks;
}

// The same for all regions in one samtools run, which lists them one after another.
inline std::string samtoolsRegionsJoined(const std::string& bam, const BamHeader* h,
                                         const std::vector<Region>& regions) {
    std::string command = "samtools view " + q(bam);
    for (const Region& r : regions) command += " " + q(regionText(h, r));
    return sh(command + " | cut -f1,2,4 | tr '\\t' ' '");
}

inline std::string readLine(const BamRecord* b) {
    return std::string(bam_qname(b)) + " " + std::to_string(b->flag) + " " +
           std::to_string(b->pos + 1) + "\n";
}

// The same through a fetch state of our handle.
inline std::vector<std::string> ourRegions(BAMHandle& handle, const std::vector<Region>& regions) {
    std::vector<std::string> blocks;
    auto state = handle.newFetchState();
    for (const Region& r : regions) {
        std::string block;
        state->setRegion(r.tid, r.beg, r.end, 0);
        for (; state->cur; state->next()) block += readLine(state->cur);
        blocks.push_back(block);
    }
    return blocks;
}

}  // namespace bamfile
