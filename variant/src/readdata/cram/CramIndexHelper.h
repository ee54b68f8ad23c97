// The index of a CRAM output written while its containers reach the file: the CRAI text
// (gzip), a BAI whose virtual offsets are CRAM ones, both or neither, chosen by the
// environment variable CRAM_INDEX_OUTPUT_FORMAT or an explicit index file name. Nothing of
// the output is read back.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "readdata/bam/BamIndex.h"
#include "readdata/bam/BamIndexHelper.h"

// The index line of one slice, or of one reference run of a slice of several references.
struct CraiEntry {
    int32_t refId;      // -1: reads without a reference
    int32_t start;      // 0-based
    int32_t span;
    int32_t slice;      // slice number in the container, to refresh offset and size
    int64_t container;  // offset of the container header in its file
    int32_t sliceOffset;  // the slice's landmark
    int32_t sliceSize;
};

class CramIndexHelper : public BamIndexBaseHelper {
public:
    // Indexes the CRAM output cramPath of nRefs references. Without a name the environment
    // chooses <cramPath>.crai and/or <cramPath>.bai; a given name ending in ".bai" or ".crai"
    // is the only index, an empty one means none. Throws InvalidArgument for a bad name or
    // environment value, RuntimeError when the CRAI cannot be opened.
    CramIndexHelper(const std::string& cramPath, int nRefs, const std::string* indexName);
    ~CramIndexHelper() override;

    void addEntry(const CraiEntry& e);
    void flushEntries();
    // Completes the CRAI and writes the BAI; throws RuntimeError naming the file.
    void finish();

    const std::string& craiPath() const { return craiName_; }
    const std::string& baiPath() const { return baiName_; }

    // Splicing other builders is not how a CRAM index is made.
    int merge(BamIndexBaseHelper& other, int tid, int64_t shift, bool partMark) override;
    void mergeAll(BamIndexBaseHelper& other, int64_t shift) override;
    void finishData() override { finish(); }
    void endData(int64_t, bool) override { flushEntries(); }
    int bi_add(int tid, int32_t pos, int64_t end, uint32_t flag, int64_t offset,
               const char* name) override;

private:
    void dropBai();

    std::vector<CraiEntry> pending_;
    std::string cramPath_, craiName_, baiName_;
    int nRefs_;
    gzFile crai_ = nullptr;
    std::unique_ptr<BamIndex> bai_;
    std::unique_ptr<BamIndexHelper> baiBuilder_;
    int64_t lastVoffset_ = 0;
    int64_t lastContainer_ = 0;
    int32_t lastSliceOffset_ = 0;
    int32_t sliceCounter_ = 0;
};
