// An open alignment file with its header, index and error state, and the fetch state that
// walks one region of it. BAMImpl implements it for BAM; the factories pick the format.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "readdata/bam/BamHeader.h"
#include "readdata/bam/BamIndex.h"
#include "readdata/bam/BamRecord.h"
#include "readdata/io/IOHandle.h"

class FAHandle;
class Logger;
class thread_coop;

// The logger of the alignment-file layer.
const Logger& bamLogger();

class BAMHandle {
public:
    // Cache statistics, in this order: regions set, seeks to another offset, seeks that left
    // the current compressed block, records read by fetch states, records before a region,
    // records read past a region's end, reads handed out (the last two also counted by the
    // read stream).
    struct Counters {
        uint64_t fills = 0, seeks = 0, fseeks = 0, records = 0, skipped = 0, dropped = 0,
                 fetched = 0;
    };

    class FetchState;

    BAMHandle(const std::string& path, const char* formatName);
    // Over a handle that is already open; the implementation takes it over at open.
    BAMHandle(std::unique_ptr<IOHandle> io, const std::string& path, const char* formatName);
    virtual ~BAMHandle();
    BAMHandle(const BAMHandle&) = delete;
    BAMHandle& operator=(const BAMHandle&) = delete;

    // Opens the file by name (or the handle given at construction); throws RuntimeError.
    virtual void open(const char* mode) = 0;
    // 0, or -1 with the error kept.
    virtual int close() = 0;
    virtual void setReference(FAHandle* reference) { reference_ = reference; }
    // Input options by key (BAM takes none of them and ignores them); throws InvalidArgument.
    virtual bool setOptions(const std::map<std::string, std::string>& options) { return true; }
    // A reader for another thread sharing the index; null when not open. Throws RuntimeError.
    virtual std::unique_ptr<BAMHandle> clone() = 0;
    virtual int errorCode() const { return errorCode_; }
    virtual const char* errorText() const { return errorText_.c_str(); }
    virtual int startAsync(thread_coop* pool, IOHandle::BlockWrittenCallback callback, void* user,
                           IOHandle::MemoryQuery memoryQuery) = 0;
    virtual std::unique_ptr<FetchState> newFetchState() = 0;
    // 0, or -1 with the error kept.
    virtual int readHeader() = 0;
    virtual int writeHeader() = 0;
    // Reads a header and drops it, leaving the stream at the first record.
    virtual int skipHeader() = 0;
    // Positions the stream at the first record without coordinates: 0 or -1.
    virtual int seekUnmapped() = 0;
    // Reads the next record into *b (allocated when null): bytes consumed, 0 at the end of
    // the file, -1 with the error kept.
    virtual int64_t readRecord(BamRecord** b) = 0;
    virtual int writeRecord(const BamRecord* b) = 0;
    virtual int64_t tell() = 0;
    virtual int seek(int64_t voffset) = 0;
    virtual int flush() = 0;
    // Takes ownership.
    virtual void setIndex(BamIndexBase* index);
    // Borrows.
    virtual void setHeader(BamHeader* header) { header_ = header; }
    virtual int eofMarkerLength() const = 0;
    virtual std::string indexExtension() const = 0;
    virtual int64_t indexedReadCount() const { return 0; }
    virtual bool hasIndexedReadCount() const { return false; }

    // Opens an alignment file for reading: BAM, or CRAM when the file says so (through the
    // installed CRAM opener). With loadIndex the index beside it is loaded.
    static std::unique_ptr<BAMHandle> open(const std::string& path, FAHandle* reference,
                                           bool loadIndex);
    // The same over an open handle, the format chosen by name ("CRAM" in any case, else BAM).
    static std::unique_ptr<BAMHandle> open(std::unique_ptr<IOHandle> io, const std::string& path,
                                           const std::string& formatName, FAHandle* reference,
                                           bool loadIndex);

    // Makes CRAM handles; the CRAM layer, which sits above this one, installs it.
    using CramOpener = std::unique_ptr<BAMHandle> (*)(std::unique_ptr<IOHandle> io,
                                                      const std::string& path,
                                                      FAHandle* reference, bool loadIndex);
    static void setCramOpener(CramOpener opener);
    // The header, read first when none is held; null when reading fails.
    BamHeader* getHeader();
    // Contigs in range of the header, a name of at least one character terminated at its end.
    bool validRecord(const BamRecord* b) const;

    const std::string& path() const { return path_; }
    const std::string& formatName() const { return formatName_; }
    BamIndexBase* index() const { return index_; }
    FAHandle* reference() const { return reference_; }
    Counters& counters() { return counters_; }

protected:
    // Stores an error code and text: -1, for `return setError(...)`.
    int setError(int code, const char* text);
    // Clones share the index and send their counters to this handle when they die.
    void shareWith(BAMHandle& clone) const;

    std::string path_;
    std::string formatName_;
    BamHeader* header_ = nullptr;
    BamIndexBase* index_ = nullptr;
    bool ownsIndex_ = false;
    FAHandle* reference_ = nullptr;
    std::unique_ptr<IOHandle> io_;
    int errorCode_ = 0;
    std::string errorText_;
    Counters counters_;
    Counters* statsSink_ = nullptr;
};

// A cursor over one region of one handle: the index's chunks are read, records outside the
// region dropped, and one record read past the region's end is kept for an adjacent region
// that continues without a seek. Owns its two record buffers.
class BAMHandle::FetchState {
public:
    explicit FetchState(BAMHandle* handle);
    virtual ~FetchState();
    FetchState(const FetchState&) = delete;
    FetchState& operator=(const FetchState&) = delete;

    // Positions cur on the first record of the region: tid >= 0, reads on the contig that
    // overlap [beg, end) and start at or after minStart; tid < 0, the reads without
    // coordinates (beg, end and minStart unused). cur null means the region is empty.
    // Throws RuntimeError on read errors.
    virtual void setRegion(int tid, int beg, int end, int minStart);
    // Moves the handle to a virtual offset; throws RuntimeError when it cannot.
    virtual void seek(int64_t voffset);
    // Advances cur to the next record of the region, or null at its end.
    void next();

    BamRecord* cur = nullptr;
    // The record read past the previous region's end, or null.
    BamRecord* last = nullptr;

protected:
    enum class Place { kBefore, kIn, kPast };
    Place classify(const BamRecord* b) const;
    bool readInRegion();
    bool readWithoutCoordinates();
    bool readOne();
    // With cur on the record that ends the region: reads the record after it ahead, so that
    // the handle checks their order. Without this a record out of order would end every later
    // region of its contig at itself and the reads behind it would be lost unseen.
    void checkFollower();
    // Where the next record handed out starts: the one read ahead, else the handle's offset.
    int64_t position() const { return ahead_ ? aheadAt_ : handle_->tell(); }
    // Gives up the record read ahead (its buffer kept as the spare).
    void dropAhead();
    // Keeps a record buffer as the spare, or frees it when there is one.
    void keepBuffer(BamRecord* b);
    // readOne for the first record at an offset the index gave; a failure there names the
    // index as well as the file.
    bool readAfterIndexSeek();
    void clear();
    void endOfFile();

    BAMHandle* handle_;
    int tid_ = 0;
    int beg_ = -1;
    int end_ = -1;
    int minStart_ = -1;
    int chunk_ = -1;
    bool sequential_ = false;
    bool indexSeek_ = false;  // the next read starts where the index pointed
    BamChunkList chunks_;
    // A buffer kept when cur is released at the end of the file, reused by the next read.
    BamRecord* spare_ = nullptr;
    // The record after the one that ended the last region, and where it starts.
    BamRecord* ahead_ = nullptr;
    int64_t aheadAt_ = -1;
};
