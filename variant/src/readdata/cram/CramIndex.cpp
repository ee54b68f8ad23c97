/*
 * Loads the index beside a CRAM input and turns region queries into chunks of CRAM virtual
 * offsets. The constructor chooses once; afterwards roots_ holds the CRAI tree or bai_ the BAI,
 * and queryChunks branches on which one was loaded.
 */
#include "readdata/cram/CramIndex.h"

#include <unistd.h>

#include "base/EnvironmentNumber.h"
#include "base/Exception.h"
#include "readdata/io/IOHandle.h"

namespace {

// A local file, or anything IOHandle::open reads (an index beside a remote input).
bool indexExists(const std::string& name) {
    // A local name counts as soon as it exists; otherwise it must open through IOHandle.
    if (access(name.c_str(), F_OK) == 0) return true;
    return IOHandle::open(name, "r") != nullptr;
}

}  // namespace

CramIndex::CramIndex(const std::string& cramPath, int nRefs) : BamIndexBase(cramPath, "0") {
    // Read once per process; any nonzero value prefers the CRAI when both files exist.
    static const int craiFirst = integerFromEnvironment<int>("cram_index_crai_first", 1);
    const std::string crai = cramPath + ".crai";
    const std::string bai = cramPath + ".bai";
    const bool haveCrai = indexExists(crai);
    if (haveCrai && (craiFirst != 0 || !indexExists(bai))) {
        crai_load(roots_, crai, nRefs, IOHandle::fileSize(cramPath));
        indexFile_ = crai;
        return;
    }
    if (indexExists(bai)) {
        bai_ = std::make_unique<BamIndex>(cramPath, "0");
        indexFile_ = bai_->indexFile();
        // A BAI that lists more contigs than the header belongs to another file; fewer contigs are
        // accepted.
        if (bai_->contigCount() > nRefs) {
            throw InvalidArgument(formatMessage(
                "CRAM index %s does not match CRAM file %s: it lists %d contigs, the header %d "
                "(stale index?)\n",
                indexFile_.c_str(), cramPath.c_str(), bai_->contigCount(), nRefs));
        }
        return;
    }
    throw InvalidArgument(formatMessage("Failed to load index file %s.crai\n", cramPath.c_str()));
}

CramIndex::~CramIndex() { finish(); }

int CramIndex::finish() {
    bai_.reset();
    return 0;
}

int CramIndex::queryChunks(int tid, int beg, int end, BamChunkList& chunks) const {
    chunks.clear();
    if (!bai_) {
        // The CRAI tree is keyed on 1-based starts, because the writer stores start + 1, so beg
        // moves up by one; every negative tid maps to -1.
        const CraiNode* first = crai_query(roots_, tid < 0 ? -1 : tid, int64_t(beg) + 1);
        return crai_collect_chunks(roots_, tid < 0 ? -1 : tid, beg, end, first, chunks);
    }
    if (tid < 0) {
        // Unplaced reads get one open-ended chunk starting at the offset that lastOffset(true)
        // reports, or no chunk when that offset is negative.
        const int64_t from = bai_->lastOffset(true).first;
        if (from >= 0) chunks.push_back({uint64_t(from), kBaiNoEnd});
        return int(chunks.size());
    }
    // When cram_bai_query_merge is nonzero, the chunks collapse into one that keeps the first
    // chunk's start and runs to kBaiNoEnd.
    static const int merge = integerFromEnvironment<int>("cram_bai_query_merge", 0);
    bai_->queryChunks(tid, beg, end, chunks);
    if (merge != 0 && !chunks.empty()) {
        chunks.resize(1);
        chunks[0].end = kBaiNoEnd;
    }
    return int(chunks.size());
}
