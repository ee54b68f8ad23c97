// The CRAM file as an alignment-file handle: the header converted to the BAM header record,
// records decoded into BamRecords and checked like BAM records, CRAM virtual offsets
// ((container offset << 16) + slice index) for tell, seek and the index, and read clones for
// other threads. A handle opened with a mode other than "r" writes: header, records queued
// into containers, and the end-of-file container at close.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "readdata/bam/BamHandle.h"
#include "readdata/bam/BamRecordCheck.h"

struct cram_fd;
class CramRef;

class CRAMImpl : public BAMHandle {
public:
    explicit CRAMImpl(const std::string& path);
    CRAMImpl(std::unique_ptr<IOHandle> io, const std::string& path);
    ~CRAMImpl() override;
    // Mode "r" reads; any other mode writes (a digit in it is the compression level).
    void open(const char* mode) override;
    int close() override;
    // Also checks that the reference holds every contig of the header with its length
    // (InvalidArgument naming contig, CRAM and reference).
    void setReference(FAHandle* reference) override;
    // The cram_read_options map; throws InvalidArgument.
    bool setOptions(const std::map<std::string, std::string>& options) override;
    // A reader with its own descriptor and reference cache, sharing index and header.
    std::unique_ptr<BAMHandle> clone() override;
    int startAsync(thread_coop*, IOHandle::BlockWrittenCallback, void*,
                   IOHandle::MemoryQuery) override {
        return 0;
    }
    std::unique_ptr<FetchState> newFetchState() override;
    int readHeader() override;
    int writeHeader() override;
    int skipHeader() override;
    int seekUnmapped() override;
    // Decodes and checks the next record: a positive size, 0 at the clean end of the file, -1
    // with the error (naming file and container offset) kept.
    int64_t readRecord(BamRecord** b) override;
    int writeRecord(const BamRecord* b) override;
    // The slice of the next record: the current one while it has records left, the next
    // index (which may equal the container's slice count) once it is used up.
    int64_t tell() override;
    // Enters the container and slice of the offset; the slice being read is rewound.
    int seek(int64_t voffset) override;
    int flush() override;
    void setHeader(BamHeader* header) override;
    int eofMarkerLength() const override { return 38; }
    std::string indexExtension() const override { return ".crai"; }
    cram_fd* descriptor() const { return fd_; }
    // Writing: closes the file without the end-of-file container or pending records, so
    // that nothing makes it look complete.
    void abandon();
    // Writing a part of a file: flushes and closes it with neither file definition nor
    // end-of-file container; 0 or -1 with the error kept.
    int closeWithoutEnd();

    class FetchState;

private:
    int readFailed();
    // Stores a write failure: the layer's message, else the system's for err; -1.
    int writeFailed(int err);
    // Every @SQ of the layer's header must be a contig of the reference with its length.
    void checkContigs() const;
    cram_fd* fd_ = nullptr;
    bool noMoreReads_ = false;
    bool ownsHeader_ = false;
    CramRef* cramRef_ = nullptr;  // the reference's shared cache, not owned
    CramRef* childRef_ = nullptr;  // a clone's own cache, owned
    bool hasPrevious_ = false;
    BamReadOrder previous_;
};

// Opens a CRAM input for BAMHandle::open: reference required when an index is loaded.
std::unique_ptr<BAMHandle> openCramHandle(std::unique_ptr<IOHandle> io, const std::string& path,
                                          FAHandle* reference, bool loadIndex);
