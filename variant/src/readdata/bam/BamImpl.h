// The BAM file: header and records in the BAM layout inside a BGZF stream, whose virtual
// offsets are what tell, seek and the BAI index use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "readdata/bam/BamHandle.h"
#include "readdata/bam/BamRecordCheck.h"

class BGZFHandle;

class BAMImpl : public BAMHandle {
public:
    // Error codes kept in the handle.
    enum : int {
        kBadHeader = 32,   // "Invalid BAM header"
        kCorrupted = 64,   // "corrupted or truncated", or a record that fails its checks
        kBadTid = 128,     // "out of bound tid"
        kEmptyName = 256,  // "empty query name" / "output empty query name"
        kUnsorted = 512,   // a record before the one it follows in coordinate order
    };

    explicit BAMImpl(const std::string& path);
    BAMImpl(std::unique_ptr<IOHandle> io, const std::string& path);
    ~BAMImpl() override;

    // Mode "r" reads; "w" writes, a digit giving the compression level and 'u' none.
    void open(const char* mode) override;
    int close() override;
    // A reader with its own BGZF stream, sharing the index and borrowing the header.
    std::unique_ptr<BAMHandle> clone() override;
    int startAsync(thread_coop* pool, IOHandle::BlockWrittenCallback callback, void* user,
                   IOHandle::MemoryQuery memoryQuery) override;
    std::unique_ptr<FetchState> newFetchState() override;
    int readHeader() override;
    // Writes the header and ends its block, so that the first record starts a new one.
    int writeHeader() override;
    int skipHeader() override;
    int seekUnmapped() override;
    // Reads and checks one record (its layout, and against the header and the record it
    // follows); a record that fails the checks is an error naming the read and the record's
    // offset, never handed out.
    int64_t readRecord(BamRecord** b) override;
    int writeRecord(const BamRecord* b) override;
    // The real virtual offset (a writer waits for pooled blocks first); 0 when closed.
    int64_t tell() override;
    int seek(int64_t voffset) override;
    int flush() override;
    // Borrows the header; one this handle read is freed first.
    void setHeader(BamHeader* header) override;
    // Also checks that every contig of a held header fits the BAI range; throws RuntimeError.
    void setIndex(BamIndexBase* index) override;
    int eofMarkerLength() const override { return 28; }
    std::string indexExtension() const override { return ".bai"; }
    int64_t indexedReadCount() const override;
    bool hasIndexedReadCount() const override { return true; }

    // Writes a record's core with other data: bytes written (n + 36), or -1.
    virtual int64_t writeBamRecord(const BamRecord* b, int32_t n, const uint8_t* data);
    // Ends the current block when `bytes` more would not fit in it; throws RuntimeError.
    int flushTry(size_t bytes);

    // The BGZF stream while open.
    BGZFHandle* bgzf() const { return bgzf_.get(); }

private:
    int copyBgzfError();
    // A failed read inside the header or a record: "corrupted or truncated" with the cause.
    int readFailed();
    // Reads a header into h (zeroed): 0 or -1.
    int readHeaderInto(BamHeader* h);
    int readExact(void* dst, size_t n);
    // Keeps "what: why (read, record offset)" as the error: -1.
    int recordFault(int code, const char* what, const char* why, const BamRecord* b, int64_t at);

    std::unique_ptr<BGZFHandle> bgzf_;
    bool ownsHeader_ = false;
    BamReadOrder previous_;
};
