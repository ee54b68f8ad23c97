/*
 * Adapts a CRAM descriptor (cram_fd) to the BAMHandle interface for both reading and writing.
 * Virtual offsets pack the container's file offset above the low 16 bits and the slice number in
 * those bits, and tell, seek, seekUnmapped and the index-driven FetchState all use that layout. A
 * reader is opened, given its reference (which checks the header's contigs), then reads the header
 * and records. Each record is checked against the header and the previous record. A writer gets
 * setHeader, writeHeader, writeRecord and close, and the destructor abandons a writer that was
 * never closed. Failures become setError codes, with text from the descriptor's message or its
 * error bits.
 */
#include "readdata/cram/CramImpl.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include "base/Exception.h"
#include "base/TextParse.h"
#include "readdata/bam/BamImpl.h"
#include "readdata/cram/CramBamRecord.h"
#include "readdata/cram/CramContainer.h"
#include "readdata/cram/CramEncode.h"
#include "readdata/cram/CramFile.h"
#include "readdata/cram/CramIndex.h"
#include "readdata/cram/CramOptions.h"
#include "readdata/cram/CramRecordCursor.h"
#include "readdata/cram/CramRef.h"
#include "readdata/cram/CramSamHeader.h"
#include "readdata/cram/CramSeek.h"
#include "readdata/cram/CramSlice.h"
#include "readdata/fasta/FAHandle.h"
#include "readdata/interval/Contig.h"

namespace {

// The text of the descriptor's first error bit, for failures that left no message.
const char* errorBitsText(const cram_fd* fd) {
    // The entries are tested in order and the first set bit wins: with both CRAM_ERR_NOMEM and
    // CRAM_ERR_CRAM set, the text is "out of memory".
    static const struct {
        int bit;
        const char* text;
    } kTexts[] = {{CRAM_ERR_HEADER, "corrupted or invalid header"}, {CRAM_ERR_LIB, "lib error"},
                  {CRAM_ERR_NOMEM, "out of memory"},         {CRAM_ERR_USAGE, "usage error"},
                  {CRAM_ERR_NOREF, "missing reference"},     {CRAM_ERR_CRAM, "cram error"}};
    // The I/O bit is tested before the table, and prefers the saved errno text when there is one.
    if (fd->err & CRAM_ERR_IO) return fd->err_no ? strerror(fd->err_no) : "corrupted or truncated file";
    for (const auto& t : kTexts)
        if (fd->err & t.bit) return t.text;
    if (fd->err_no) return strerror(fd->err_no);
    return fd->mode == 'r' ? "cram read error" : "cram write error";
}

// The records of the slice being read, or -1 when none is decoded.
int64_t sliceRecords(const cram_container* c) {
    // Only slice 0 is examined. tell uses the count to decide whether that slice has been read to
    // its end.
    if (c->slices.empty() || !c->slices[0]->recs.decoded) return -1;
    return int64_t(c->slices[0]->recs.crecs.size());
}

// A second reading descriptor on the file of fd, with its read options and its statistics
// added into fd's. Null when the file cannot be opened again.
cram_fd* cramDup(cram_fd* fd) {
    // cram_dopen owns the handle only on success, so a failed open closes the duplicate here.
    IOHandle* io = ioh_dup(fd->fp);
    if (!io) return nullptr;
    cram_fd* c = cram_dopen(io, fd->path.c_str(), "r");
    if (!c) {
        ioh_close(io);
        return nullptr;
    }
    // Only these read options are copied. The new descriptor reads its own SAM header through
    // cram_dopen.
    c->verbose = fd->verbose;
    c->decode_md = fd->decode_md;
    c->ignore_md5 = fd->ignore_md5;
    c->ignore_crc32 = fd->ignore_crc32;
    c->prefix = fd->prefix;
    cram_share_stats(fd, c);
    return c;
}

}  // namespace

// Always seeks for the index: a seek to the slice being read rewinds it, and the records of
// that slice before the handle's place may belong to the new region. Only the continuation of
// the previous region reads on from where the handle stands; a seek there would hand out the
// slice's records a second time.
class CRAMImpl::FetchState : public BAMHandle::FetchState {
public:
    explicit FetchState(CRAMImpl* handle) : BAMHandle::FetchState(handle), cram_(handle) {}

    void setRegion(int tid, int beg, int end, int minStart) override;
    void seek(int64_t voffset) override;

private:
    CRAMImpl* cram_;
    // True only while the base class's setRegion runs for a region that picks up where the last
    // one ended. It is cleared afterwards and on exceptions, so seeks outside that call always go
    // to the index.
    bool continuing_ = false;
};

void CRAMImpl::FetchState::setRegion(int tid, int beg, int end, int minStart) {
    // Example: the previous region on tid 2 ended at 5000, and the new one on tid 2 has beg =
    // minStart = 5000 → continuing, provided the base class marked the reading as sequential.
    continuing_ = tid >= 0 && tid == tid_ && beg == minStart && end_ == minStart && sequential_;
    // The decode range is set before the base class call, which may seek and read. A negative tid
    // asks for reads without coordinates.
    if (cram_fd* fd = cram_->fd_) {
        // One base early: an alignment that covers no reference base ends before it starts.
        cram_set_decode_range(fd, tid < 0 ? -1 : tid, beg > 0 ? beg - 1 : 0, end);
    }
    try {
        BAMHandle::FetchState::setRegion(tid, beg, end, minStart);
    } catch (...) {
        continuing_ = false;
        throw;
    }
    continuing_ = false;
}

void CRAMImpl::FetchState::seek(int64_t voffset) {
    if (continuing_) {
        BAMHandle::FetchState::seek(voffset);
        return;
    }
    dropAhead();
    // The position before the seek. It lets the file seeks be counted apart from slice changes
    // inside one container.
    const int64_t at = cram_->tell();
    ++cram_->counters().seeks;
    if (cram_->seek(voffset) != 0) {
        const BamIndexBase* index = cram_->index();
        throw RuntimeError(formatMessage(
            "Failed to read %s at slice %d of the container at offset %lld, where index %s "
            "points: %s\n",
            cram_->path().c_str(), int(voffset & 0xFFFF), (long long)(voffset >> 16),
            index ? index->indexFile().c_str() : "?", cram_->errorText()));
    }
    // Example: at = (1000<<16)+2 and voffset = (1000<<16)+3 → only seeks grows. Moving to another
    // container also counts in fseeks.
    if ((at >> 16) != (voffset >> 16)) ++cram_->counters().fseeks;
}

CRAMImpl::CRAMImpl(const std::string& path) : BAMHandle(path, "CRAM") {}

CRAMImpl::CRAMImpl(std::unique_ptr<IOHandle> io, const std::string& path)
    : BAMHandle(std::move(io), path, "CRAM") {}

// A writing handle never closed is a failed output: no end-of-file container makes it look
// complete.
CRAMImpl::~CRAMImpl() {
    if (fd_ && fd_->mode != 'r') abandon();
    close();
}

// The handle is closed and detached before cram_close, so the descriptor has no handle to write
// through. cram_close's result is ignored.
void CRAMImpl::abandon() {
    if (!fd_) return;
    IOHandle* fp = fd_->fp;
    fd_->fp = nullptr;
    if (fp) ioh_close(fp);
    cram_close(fd_);
    fd_ = nullptr;
}

// Only the handle's own buffer is flushed, after the handle is detached from the descriptor. The
// descriptor is then freed without a handle, and that result is ignored.
int CRAMImpl::closeWithoutEnd() {
    if (!fd_) return 0;
    IOHandle* fp = fd_->fp;
    fd_->fp = nullptr;
    int rc = 0;
    if (fp && ioh_flush(fp) != 0) rc = -1;
    // The errno left by the flush is kept, so a later close failure does not replace its cause.
    // When it is 0, the close's errno is used.
    const int err = errno;
    if (fp && ioh_close(fp) != 0 && rc == 0) rc = -1;
    cram_close(fd_);
    fd_ = nullptr;
    if (rc == 0) return 0;
    return writeFailed(err ? err : errno);
}

// The descriptor's err_no beats the argument, and its message beats strerror. With no errno at
// all, the code is 32 and the text is "cram write error".
int CRAMImpl::writeFailed(int err) {
    if (fd_ && fd_->err_no) err = fd_->err_no;
    std::string text = fd_ && !fd_->err_msg.empty() ? fd_->err_msg
                       : err                        ? std::string(strerror(err))
                                                    : std::string("cram write error");
    return setError(err ? err : 32, text.c_str());
}

void CRAMImpl::open(const char* mode) {
    // Any mode starting with 'r' becomes "r". A null mode becomes "w", and other modes pass
    // unchanged, so a level digit such as in "w5" reaches cram_dopen.
    const std::string m = mode && mode[0] == 'r' ? std::string("r") : std::string(mode ? mode : "w");
    if (io_) {
        // Released before the call because the descriptor owns the handle once opened. On failure
        // it is closed here.
        IOHandle* io = io_.release();
        fd_ = cram_dopen(io, path_.c_str(), m.c_str());
        if (!fd_) ioh_close(io);
    } else {
        fd_ = cram_open(path_.c_str(), m.c_str());
    }
    if (!fd_) {
        const std::string& why = cram_last_error();
        throw RuntimeError(formatMessage("Failed to open cram file %s: %s\n", path_.c_str(),
                                         why.empty() ? "corrupted or truncated file" : why.c_str()));
    }
    // One slice per container, set for readers and writers alike.
    if (cram_set_option(fd_, CRAM_OPT_SLICES_PER_CONTAINER, 1) != 0)
        throw RuntimeError(
            formatMessage("Failed to set cram option %s = %d\n", "slices_per_container", 1));
}

int CRAMImpl::close() {
    cramRef_ = nullptr;
    int rc = 0;
    const bool writing = fd_ && fd_->mode != 'r';
    if (fd_) {
        // Cleared so that errno after cram_close reflects only the close.
        errno = 0;
        rc = cram_close(fd_);
        fd_ = nullptr;
    }
    // Write failures keep the close's errno, or 32 without one. Read failures fall through to EIO
    // below.
    if (rc != 0 && writing) {
        const int err = errno;
        const std::string why = cram_last_error();
        setError(err ? err : 32, why.empty() ? (err ? strerror(err) : "cram write error")
                                             : why.c_str());
    }
    // The descriptor that used it is gone.
    delete childRef_;
    childRef_ = nullptr;
    // Only a header this handle built is freed. A clone borrows its parent's header without owning
    // it.
    if (ownsHeader_) {
        bam_header_destroy(header_);
        header_ = nullptr;
        ownsHeader_ = false;
    }
    // The error for a failed write is already recorded above, so only -1 is returned.
    if (rc != 0 && writing) return -1;
    return rc == 0 ? 0 : setError(EIO, "cram close error");
}

// The reference is kept even without a descriptor. A null reference detaches the source but keeps
// the refs table.
void CRAMImpl::setReference(FAHandle* reference) {
    reference_ = reference;
    cramRef_ = nullptr;
    if (!fd_) return;
    if (!fd_->refs) fd_->refs = std::make_shared<cram_refs>();
    if (!reference) {
        fd_->refs->source = nullptr;
        return;
    }
    // Checked only once a header is known. setHeader repeats the check, so either call order
    // validates the contigs.
    if (fd_->header) checkContigs();
    cramRef_ = CramRef::getForReference(reference);
    fd_->refs->source = cramRef_;
}

// Each @SQ line must name a reference contig of the same length. Reference contigs absent from the
// header are allowed. The message depends on whether the file is being written or read, and the
// first mismatch throws.
void CRAMImpl::checkContigs() const {
    const bool writing = fd_->mode != 'r';
    std::vector<Contig> contigs;
    std::map<std::string, int> indexOf;
    reference_->getContigs(contigs, indexOf);
    for (const sam_hdr_sq& sq : fd_->header->sq) {
        auto it = indexOf.find(sq.name);
        if (it == indexOf.end() && writing) {
            throw InvalidArgument(
                formatMessage("Contig %s of the header of CRAM output %s is not in reference %s\n",
                              sq.name.c_str(), path_.c_str(), reference_->path().c_str()));
        }
        if (it == indexOf.end()) {
            throw InvalidArgument(formatMessage(
                "Contig %s of CRAM file %s is not in reference %s: the CRAM was made against "
                "another reference\n",
                sq.name.c_str(), path_.c_str(), reference_->path().c_str()));
        }
        const uint32_t length = contigs[size_t(it->second)].length;
        if (int64_t(length) != sq.len && writing) {
            throw InvalidArgument(formatMessage(
                "Contig %s has length %lld in the header of CRAM output %s but %u in reference "
                "%s\n",
                sq.name.c_str(), (long long)sq.len, path_.c_str(), length,
                reference_->path().c_str()));
        }
        if (int64_t(length) != sq.len) {
            throw InvalidArgument(formatMessage(
                "Contig %s has length %lld in CRAM file %s but %u in reference %s: the CRAM was "
                "made against another reference\n",
                sq.name.c_str(), (long long)sq.len, path_.c_str(), length,
                reference_->path().c_str()));
        }
    }
}

bool CRAMImpl::setOptions(const std::map<std::string, std::string>& options) {
    // Writers get the writing options as well. Success is reported regardless of what the options
    // held.
    applyCramOptions(fd_, options, fd_ && fd_->mode != 'r');
    return true;
}

std::unique_ptr<BAMHandle> CRAMImpl::clone() {
    if (!fd_) return nullptr;
    auto c = std::make_unique<CRAMImpl>(path_);
    // The duplicate shares no read position with this descriptor, so both can read independently.
    c->fd_ = cramDup(fd_);
    if (!c->fd_) {
        const std::string& why = cram_last_error();
        throw RuntimeError(formatMessage("Failed to clone cram file %s: %s\n", path_.c_str(),
                                         why.empty() ? errorBitsText(fd_) : why.c_str()));
    }
    shareWith(*c);
    // Borrowed: ownsHeader_ stays false in the clone, so only this handle frees the header.
    c->header_ = header_;
    if (cramRef_) {
        // Each clone gets its own reference copy, owned through childRef_ and deleted in its
        // close.
        c->childRef_ = CramRef::cloneForThread(cramRef_);
        c->fd_->refs->source = c->childRef_;
    }
    return c;
}

std::unique_ptr<BAMHandle::FetchState> CRAMImpl::newFetchState() {
    return std::make_unique<FetchState>(this);
}

// Example: "md5sum reference mismatch for ref 3" with at least four @SQ lines gets " (contig <name
// of sq[3]>, reference <path>)" appended. Digits are read up to the first non-digit. Text that
// does not parse, or a number out of range, leaves the message unchanged. The error code is the
// descriptor's bit set.
int CRAMImpl::readFailed() {
    std::string text = fd_->err_msg.empty() ? errorBitsText(fd_) : fd_->err_msg;
    // The layer knows the reference only by contig number.
    static const std::string kMismatch = "md5sum reference mismatch for ref ";
    const size_t at = text.find(kMismatch);
    if (at != std::string::npos) {
        const size_t digits = at + kMismatch.size();
        const size_t stop = text.find_first_not_of("0123456789", digits);
        const std::string_view number = std::string_view(text).substr(
            digits, stop == std::string::npos ? std::string::npos : stop - digits);
        int refId = -1;
        if (parseInteger(number, refId) == 0 && size_t(refId) < fd_->header->sq.size())
            text += " (contig " + fd_->header->sq[size_t(refId)].name + ", reference " +
                    (reference_ ? reference_->path() : std::string("none")) + ")";
    }
    return setError(fd_->err, text.c_str());
}


int CRAMImpl::readHeader() {
    if (!fd_) return setError(EBADF, strerror(EBADF));
    // The SAM header is read from the file only once. Later calls rebuild the BAM header from the
    // stored model and replace the owned one.
    if (!fd_->header && !cram_read_SAM_hdr(fd_)) return readFailed();
    BamHeader* h = cram_bam_header_from_sam(fd_->header);
    if (!h) return setError(BAMImpl::kBadHeader, "Invalid CRAM header");
    if (ownsHeader_) bam_header_destroy(header_);
    header_ = h;
    ownsHeader_ = true;
    return 0;
}

int CRAMImpl::writeHeader() {
    if (!fd_ || fd_->mode == 'r') return setError(EBADF, "the CRAM file is not open for writing");
    // The model comes from setHeader, so setHeader must run before this.
    if (!fd_->header) return setError(EINVAL, "no header to write");
    errno = 0;
    return cram_write_SAM_hdr(fd_, fd_->header) == 0 ? 0 : writeFailed(errno);
}

int CRAMImpl::skipHeader() { return header_ ? 0 : readHeader(); }

void CRAMImpl::setHeader(BamHeader* header) {
    // Ownership is kept only when the same owned header is set again. Any other header stays the
    // caller's.
    if (ownsHeader_ && header_ != header) bam_header_destroy(header_);
    ownsHeader_ = ownsHeader_ && header_ == header;
    header_ = header;
    if (!header || !fd_ || fd_->mode == 'r') return;
    // The layer keeps its own model of the header, also after the caller forgets it.
    sam_hdr* h = sam_hdr_parse(header->text ? header->text : "", header->l_text);
    if (!h) {
        throw InvalidArgument(
            formatMessage("Failed to write to %s: invalid header text\n", path_.c_str()));
    }
    cram_set_header_refs(fd_, h);
    if (reference_) checkContigs();
}

int CRAMImpl::seekUnmapped() {
    if (!fd_) return setError(EBADF, strerror(EBADF));
    if (!index_) return setError(EINVAL, "no index loaded");
    BamChunkList chunks;
    // tid -1 asks the index for the reads without coordinates. With no chunks, noMoreReads_ makes
    // readRecord return 0 until the next seek. A negative n is passed back.
    const int n = index_->queryChunks(-1, -1, -1, chunks);
    if (chunks.empty()) {
        noMoreReads_ = true;
        return n < 0 ? n : 0;
    }
    ++counters_.seeks;
    ++counters_.fseeks;
    cram_set_decode_range(fd_, -1, 0, 0);
    if (seek(int64_t(chunks[0].beg)) != 0) {
        throw RuntimeError(formatMessage(
            "Failed to read %s at the container at offset %lld, where index %s points: %s\n",
            path_.c_str(), (long long)(chunks[0].beg >> 16), index_->indexFile().c_str(),
            errorText_.c_str()));
    }
    // The first chunk starts at the slice holding the first read without coordinates, which
    // may follow reads with coordinates in a slice of several references.
    BamRecordPtr scratch(bam_alloc());
    // Reads on to the first record with tid < 0 and steps the cursor back so readRecord returns
    // it. Reaching the end without finding one returns 0 unless the descriptor reports an error.
    while (cram_read_bam_record(fd_, scratch.get()) >= 0) {
        if (scratch->tid < 0) {
            --fd_->ctr->curr_rec;  // read it again
            return 0;
        }
    }
    return fd_->err ? readFailed() : 0;
}

int64_t CRAMImpl::readRecord(BamRecord** pb) {
    if (!fd_) return setError(EBADF, strerror(EBADF));
    if (noMoreReads_) return 0;
    if (!*pb) {
        *pb = bam_alloc();
        if (!*pb) return setError(ENOMEM, strerror(ENOMEM));
    }
    BamRecord* b = *pb;
    if (cram_read_bam_record(fd_, b) < 0) return fd_->err ? readFailed() : 0;
    // Derived from the BAM data layout of name, 4-byte CIGAR operations, packed bases and
    // qualities. Example: data_len 100, l_qname 10, n_cigar 2, l_qseq 21 → 100 − 10 − 8 − 21 − 11
    // = 50 bytes of tags.
    b->l_aux = b->data_len - b->l_qname - 4 * b->n_cigar - b->l_qseq - (b->l_qseq + 1) / 2;
    if (header_) {
        char why[200];
        // The sort check uses the previous record only since the last seek, which clears
        // hasPrevious_.
        const BamRecordFault fault =
            bam_check_record(b, header_, hasPrevious_ ? &previous_ : nullptr, why, sizeof why);
        if (fault != BamRecordFault::kNone) {
            // Indexed by the fault's value, so both tables must follow the order of
            // BamRecordFault.
            static const char* const kWhat[] = {"", "out of bound tid", "corrupted record",
                                                "not sorted by coordinate"};
            static const int kCode[] = {0, BAMImpl::kBadTid, BAMImpl::kCorrupted, BAMImpl::kUnsorted};
            char text[512];
            snprintf(text, sizeof text, "%s: %s (read %s, CRAM file %s, container at offset %lld)",
                     kWhat[int(fault)], why, bam_qname(b), path_.c_str(),
                     (long long)(fd_->ctr ? fd_->ctr->position : -1));
            return setError(kCode[int(fault)], text);
        }
        previous_ = {b->tid, b->pos, 0};
        hasPrevious_ = true;
    }
    // The size the record would take in BAM, including its 4-byte block length.
    return int64_t(b->data_len) + BAM_CORE_SIZE + 4;
}

int CRAMImpl::writeRecord(const BamRecord* b) {
    if (!fd_ || fd_->mode == 'r') return setError(EBADF, "the CRAM file is not open for writing");
    // A length below 2 leaves no character before the terminating NUL.
    if (b->l_qname < 2) return setError(64, "output empty query name");
    errno = 0;
    return cram_put_bam_seq(fd_, b) == 0 ? 0 : writeFailed(errno);
}

int CRAMImpl::flush() {
    // A no-op for readers and closed handles.
    if (!fd_ || fd_->mode == 'r') return 0;
    errno = 0;
    return cram_flush(fd_) == 0 ? 0 : writeFailed(errno);
}

int64_t CRAMImpl::tell() {
    if (!fd_) return 0;
    const cram_container* c = fd_->ctr;
    if (fd_->mode == 'r' && c) {
        // curr_slice counts slices already started, so the slice being read is one less. Once its
        // records are exhausted, the next slice is reported. Example: position 5000, curr_slice 1,
        // 10 records, curr_rec 10 → (5000<<16)+1.
        int64_t slice = c->curr_slice > 0 ? c->curr_slice - 1 : 0;
        const int64_t records = sliceRecords(c);
        if (records >= 0 && c->curr_rec >= records) ++slice;
        return (c->position << 16) + slice;
    }
    // Writers report the handle's byte position with slice 0.
    return ioh_tell(fd_->fp) << 16;
}

int CRAMImpl::seek(int64_t voffset) {
    if (!fd_) return setError(EBADF, strerror(EBADF));
    // Any seek starts a fresh stream: the end flag and the sort check are both reset.
    noMoreReads_ = false;
    hasPrevious_ = false;
    if (cram_seek_to_slice(fd_, voffset >> 16, int(voffset & 0xFFFF), 0) != 0) return readFailed();
    return 0;
}

std::unique_ptr<BAMHandle> openCramHandle(std::unique_ptr<IOHandle> io, const std::string& path,
                                          FAHandle* reference, bool loadIndex) {
    std::unique_ptr<CRAMImpl> h = io ? std::make_unique<CRAMImpl>(std::move(io), path)
                                     : std::make_unique<CRAMImpl>(path);
    h->open("r");
    // The reference is demanded before the index is loaded. Without an index, a null reference is
    // accepted.
    if (loadIndex && !reference) {
        throw InvalidArgument(formatMessage(
            "CRAM input %s needs the reference it was made against: give it with -r\n",
            path.c_str()));
    }
    h->setReference(reference);
    if (loadIndex) {
        const BamHeader* header = h->getHeader();
        if (!header) {
            throw RuntimeError(
                formatMessage("Failed to read %s: %s\n", path.c_str(), h->errorText()));
        }
        // The index is sized by the header's target count, so the header must be read first.
        h->setIndex(new CramIndex(path, header->n_targets));
    }
    return h;
}

namespace {
// Registers the opener during static initialisation. The flag exists only to run that call.
const bool kOpenerInstalled = (BAMHandle::setCramOpener(openCramHandle), true);
}  // namespace
