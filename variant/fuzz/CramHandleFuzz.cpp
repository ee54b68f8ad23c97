// CRAM through the alignment-file handle: CRAI text loaded and queried, and whole files read
// record by record with the handle's record checks, then again from a slice the handle's own
// offsets named.
#include <memory>
#include <vector>

#include "FuzzScratch.h"
#include "FuzzTargets.h"
#include "readdata/bam/BamHandle.h"
#include "readdata/cram/CraiIndex.h"
#include "readdata/fasta/FAHandle.h"

void fuzzCrai(const uint8_t* data, size_t size) {
    const std::vector<uint8_t> gz = bgzfCompress(data, size);
    const std::string path = writeScratchFile("fuzz.crai", gz.data(), gz.size());
    std::vector<CraiNode> roots;
    crai_load(roots, path, 8, int64_t(1) << 40);
    BamChunkList chunks;
    for (int refid = -1; refid < 9; ++refid) {
        for (int64_t pos : {int64_t(0), int64_t(1000), int64_t(1) << 30}) {
            const CraiNode* first = crai_query(roots, refid, pos + 1);
            crai_collect_chunks(roots, refid, pos, pos + 5000, first, chunks);
        }
    }
}

void fuzzCramHandle(const uint8_t* data, size_t size) {
    // Lives for the whole process: the runs share its cache and nothing closes it at exit.
    static FAHandle* reference = new FAHandle(HX_FUZZ_DATA_DIR "/cram/ce-head.fa");
    const std::string path = writeScratchFile("fuzz.cram", data, size);
    std::unique_ptr<BAMHandle> h = BAMHandle::open(path, nullptr, false);
    h->setReference(reference);
    if (h->readHeader() != 0) return;
    BamRecord* b = nullptr;
    std::vector<int64_t> offsets;
    for (int n = 0; n < 200000; ++n) {
        offsets.push_back(h->tell());
        if (h->readRecord(&b) <= 0) break;
    }
    if (offsets.size() > 2 && h->seek(offsets[offsets.size() / 2]) == 0) {
        for (int n = 0; n < 1000 && h->readRecord(&b) > 0; ++n) {
        }
    }
    bam_free(b);
}
