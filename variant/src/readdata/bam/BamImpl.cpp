/*
 * Reads and writes BAM over a BGZF stream. open wraps the handle given at construction or a newly
 * opened file, and the header and record readers decode the binary layout with bounds checks on
 * every length. Each record is checked against the header; when it starts exactly where the last
 * checked record ended, it is also checked against that record's order. Failures are kept through
 * setError, with text naming the read and its virtual offset. clone reopens the stream and shares
 * the index, header and reference. A header is owned, and freed, only when it was read here.
 */
#include "readdata/bam/BamImpl.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/Exception.h"
#include "base/Logger.h"
#include "base/Unaligned.h"
#include "readdata/bam/BamRecordCheck.h"
#include "readdata/bam/BamRecordCodec.h"
#include "readdata/bgzf/BGZFHandle.h"
#include "readdata/io/GzipHandle.h"

namespace {

constexpr char kBamMagic[4] = {'B', 'A', 'M', 1};
// Data larger than this is read in growing pieces, so that a corrupt length cannot make the
// reader allocate memory the file does not hold.
constexpr int64_t kEagerBytes = int64_t(64) << 20;

const char* const kTruncated = "corrupted or truncated";

}  // namespace

BAMImpl::BAMImpl(const std::string& path) : BAMHandle(path, "BAM") {}

BAMImpl::BAMImpl(std::unique_ptr<IOHandle> io, const std::string& path)
    : BAMHandle(std::move(io), path, "BAM") {}

BAMImpl::~BAMImpl() {
    // Only a header read by this handle is destroyed; one given through setHeader stays with its
    // owner. The result of close is not checked here.
    if (ownsHeader_) bam_header_destroy(header_);
    header_ = nullptr;
    close();
}

void BAMImpl::open(const char* mode) {
    // The handle given at construction is used once; a later open falls back to opening the path.
    std::unique_ptr<IOHandle> io = std::move(io_);
    if (!io) io = IOHandle::open(path_, mode);
    if (!io) {
        int err = errno;
        throw RuntimeError(formatMessage("Failed to open %s: %s\n", path_.c_str(),
                                         IOHandle::openErrorText(path_, err)));
    }
    bgzf_ = std::make_unique<BGZFHandle>(std::move(io), gzipLevelFromMode(mode));
}

int BAMImpl::close() {
    if (!bgzf_) return 0;
    // On failure the stream is kept and its error copied, so the caller can read the error text.
    if (bgzf_->close() != 0) return copyBgzfError();
    bgzf_.reset();
    return 0;
}

int BAMImpl::copyBgzfError() { return setError(bgzf_->errorCode(), bgzf_->errorText()); }

int BAMImpl::readFailed() {
    // The BGZF text names the file and the block; a path of any length must fit.
    return setError(kCorrupted, (std::string(kTruncated) + ": " + bgzf_->errorText()).c_str());
}

std::unique_ptr<BAMHandle> BAMImpl::clone() {
    // A handle that is not open gives a null clone.
    if (!bgzf_) return nullptr;
    std::unique_ptr<IOHandle> io = bgzf_->clone();
    auto* reader = dynamic_cast<BGZFHandle*>(io.get());
    if (!reader || reader->errorCode() != 0) {
        throw RuntimeError(formatMessage("Failed to re-open %s: %s\n", path_.c_str(),
                                         reader ? reader->errorText() : bgzf_->errorText()));
    }
    auto c = std::make_unique<BAMImpl>(path_);
    // release() comes before reset so the reopened stream has exactly one owner, the clone's
    // bgzf_.
    io.release();
    c->bgzf_.reset(reader);
    shareWith(*c);
    // The clone leaves ownsHeader_ false, so only this handle frees the shared header, and it must
    // outlive the clone.
    c->header_ = header_;
    return c;
}

int BAMImpl::startAsync(thread_coop* pool, IOHandle::BlockWrittenCallback callback, void* user,
                        IOHandle::MemoryQuery memoryQuery) {
    return bgzf_ ? bgzf_->startAsync(pool, callback, user, memoryQuery) : 0;
}

std::unique_ptr<BAMHandle::FetchState> BAMImpl::newFetchState() {
    return std::make_unique<FetchState>(this);
}

int BAMImpl::readExact(void* dst, size_t n) {
    // A request for zero bytes succeeds without reading, and a short read counts as truncation.
    int64_t got = n ? bgzf_->read(dst, n) : 0;
    if (got < 0) return readFailed();
    if (got != int64_t(n)) return setError(kCorrupted, kTruncated);
    return 0;
}

int BAMImpl::readHeaderInto(BamHeader* h) {
    if (!bgzf_) return setError(EBADF, strerror(EBADF));
    // The order check restarts, so the first record after the header is not compared with a record
    // read earlier.
    previous_ = BamReadOrder();
    // The header is always read from offset 0, wherever the stream stood.
    if (bgzf_->seek(0, SEEK_SET) < 0) return copyBgzfError();
    char magic[4];
    int64_t got = bgzf_->read(magic, 4);
    if (got < 0) {
        std::string text = std::string("Invalid BAM header (") + bgzf_->errorText() + ")";
        return setError(kBadHeader, text.c_str());
    }
    if (got != 4 || memcmp(magic, kBamMagic, 4) != 0) {
        return setError(kBadHeader, "Invalid BAM header");
    }
    int32_t lText;
    if (readExact(&lText, 4) != 0) return -1;
    if (lText < 0) return setError(kCorrupted, "corrupted header: negative text length");
    // The text grows as it arrives: a corrupt length fails at the end of the data instead of
    // asking for memory first.
    for (int64_t have = 0, room = 0; have < lText || !h->text;) {
        // Each step doubles the text read so far, starting at 1 MiB and capped at lText: a 3 MiB
        // text reads 1, 2, then 3 MiB. With lText 0 the !h->text clause runs once, allocating just
        // the terminator.
        room = std::min<int64_t>(lText, std::max<int64_t>(have * 2, 1 << 20));
        char* grown = static_cast<char*>(realloc(h->text, size_t(room) + 1));
        if (!grown) return setError(ENOMEM, strerror(ENOMEM));
        h->text = grown;
        if (readExact(h->text + have, size_t(room - have)) != 0) return -1;
        have = room;
    }
    h->text[lText] = 0;
    h->l_text = uint32_t(lText);

    int32_t nRef;
    if (readExact(&nRef, 4) != 0) return -1;
    if (nRef < 0) return setError(kCorrupted, "corrupted header: negative contig count");
    for (int32_t i = 0; i < nRef; ++i) {
        // True for i = 0, 1, 2, 4, 8 and so on, giving capacities 1, 2, 4, 8, so there is always
        // room for entry i. Each successful realloc is stored at once, so the header frees
        // whichever array grew even if the other failed.
        if ((i & (i - 1)) == 0) {  // grow both arrays at powers of two
            size_t cap = i == 0 ? 1 : size_t(i) * 2;
            auto* names = static_cast<char**>(realloc(h->target_name, cap * sizeof(char*)));
            if (names) h->target_name = names;
            auto* lens = static_cast<uint32_t*>(realloc(h->target_len, cap * sizeof(uint32_t)));
            if (lens) h->target_len = lens;
            if (!names || !lens) return setError(ENOMEM, strerror(ENOMEM));
        }
        int32_t lName;
        if (readExact(&lName, 4) != 0) return -1;
        // The length includes the terminator and must lie between 1 byte and 1 MiB.
        if (lName < 1 || lName > (1 << 20)) {
            return setError(kCorrupted, "corrupted header: bad contig name length");
        }
        char* name = static_cast<char*>(calloc(size_t(lName), 1));
        if (!name) return setError(ENOMEM, strerror(ENOMEM));
        h->target_name[i] = name;
        // The count is raised as soon as the name is stored, so on a later failure
        // bam_header_destroy frees exactly the names allocated so far.
        h->n_targets = i + 1;
        if (readExact(name, size_t(lName)) != 0) return -1;
        if (name[lName - 1] != 0) {
            return setError(kCorrupted, "corrupted header: contig name not terminated");
        }
        if (readExact(&h->target_len[i], 4) != 0) return -1;
    }
    return 0;
}

int BAMImpl::readHeader() {
    BamHeader* h = bam_header_alloc();
    if (!h) return setError(ENOMEM, strerror(ENOMEM));
    if (readHeaderInto(h) != 0) {
        bam_header_destroy(h);
        return -1;
    }
    // A header that was only borrowed is dropped without being freed.
    if (ownsHeader_) bam_header_destroy(header_);
    header_ = h;
    ownsHeader_ = true;
    return 0;
}

int BAMImpl::skipHeader() {
    BamHeader* h = bam_header_alloc();
    if (!h) return setError(ENOMEM, strerror(ENOMEM));
    // The header is parsed in full only to move the stream past it, and it also resets the order
    // check.
    int r = readHeaderInto(h);
    bam_header_destroy(h);
    return r;
}

int BAMImpl::writeHeader() {
    if (!bgzf_) return setError(EBADF, strerror(EBADF));
    const BamHeader* h = header_;
    // Without a header, an empty text and zero contigs are written.
    int32_t lText = h ? int32_t(h->l_text) : 0;
    int32_t nRef = h ? h->n_targets : 0;
    bool ok = bgzf_->write(kBamMagic, 4) == 4 && bgzf_->write(&lText, 4) == 4;
    if (ok && lText) ok = bgzf_->write(h->text, size_t(lText)) == lText;
    ok = ok && bgzf_->write(&nRef, 4) == 4;
    for (int32_t i = 0; ok && i < nRef; ++i) {
        // Name lengths are written with the terminator included, matching what readHeaderInto
        // expects.
        int32_t lName = int32_t(strlen(h->target_name[i])) + 1;
        ok = bgzf_->write(&lName, 4) == 4 &&
             bgzf_->write(h->target_name[i], size_t(lName)) == lName &&
             bgzf_->write(&h->target_len[i], 4) == 4;
    }
    // Any failed write or a failed flush reports the BGZF error.
    if (!ok || bgzf_->flush() != 0) return copyBgzfError();
    return 0;
}

int BAMImpl::recordFault(int code, const char* what, const char* why, const BamRecord* b,
                         int64_t at) {
    // The name only when the record holds a terminated one.
    const bool named = b->l_qname >= 2 && b->data_len >= b->l_qname &&
                       memchr(b->data, 0, b->l_qname) == b->data + b->l_qname - 1;
    char text[400];
    snprintf(text, sizeof text,
             "%s: %s (read %s, record at compressed offset %lld, byte %d of its block)", what, why,
             named ? bam_qname(b) : "?", (long long)(at >> 16), int(at & 0xFFFF));
    return setError(code, text);
}

int64_t BAMImpl::readRecord(BamRecord** pb) {
    if (!bgzf_) return setError(EBADF, strerror(EBADF));
    if (!*pb) {
        *pb = bam_alloc();
        if (!*pb) return setError(ENOMEM, strerror(ENOMEM));
    }
    BamRecord* b = *pb;
    // The start offset is taken before reading; it is used in fault texts and to decide whether
    // the order check applies.
    const int64_t at = bgzf_->seek(0, SEEK_CUR);
    uint8_t head[4 + BAM_CORE_SIZE];
    int64_t got = bgzf_->read(head, sizeof head);
    // Zero bytes is a clean end of file; a partial head is truncation.
    if (got == 0) return 0;
    if (got < 0) return readFailed();
    if (got != int64_t(sizeof head)) return setError(kCorrupted, kTruncated);
    int32_t blockSize = loadUnaligned<int32_t>(head);
    // A block no larger than the fixed core has no room for the name that must follow it.
    if (blockSize <= BAM_CORE_SIZE) {
        char why[96];
        snprintf(why, sizeof why, "corrupted record: block size %d", blockSize);
        return setError(kCorrupted, why);
    }
    bam_decode_core(b, head + 4);
    // A name needs at least one character plus its NUL.
    if (b->l_qname < 2) return setError(kEmptyName, "empty query name");

    const int64_t dataLen = blockSize - BAM_CORE_SIZE;
    for (int64_t have = 0; have < dataLen;) {
        // Data that fits the buffer is read in one go. Otherwise the buffer grows by doubling,
        // with steps of at least 64 MiB, capped at dataLen: a 200 MiB record into a small buffer
        // reads up to 64, 128, then 200 MiB.
        int64_t upTo =
            dataLen <= b->m_data ? dataLen : std::min(dataLen, std::max(have * 2, kEagerBytes));
        if (upTo > b->m_data && !bam_reserve(b, upTo)) return setError(ENOMEM, strerror(ENOMEM));
        if (readExact(b->data + have, size_t(upTo - have)) != 0) return -1;
        have = upTo;
    }
    // data_len is set only after every byte has arrived.
    b->data_len = int32_t(dataLen);

    char why[200];
    if (!bam_finish_decode(b, why, sizeof why)) {
        return recordFault(kCorrupted, "corrupted record", why, b, at);
    }
    if (header_) {
        // The order check applies only when this record starts where the last checked one ended;
        // after a seek elsewhere it is skipped.
        const BamReadOrder* previous = at == previous_.end ? &previous_ : nullptr;
        switch (bam_check_record(b, header_, previous, why, sizeof why)) {
            case BamRecordFault::kNone:
                break;
            case BamRecordFault::kContig: {
                // The record's own tid is logged when it is out of range, otherwise the mate's.
                const bool own = b->tid < -1 || b->tid >= header_->n_targets;
                bamLogger().log(Logger::kError,
                                "Corrupt bam: read %s has out of bound tid %d in bam file %s",
                                bam_qname(b), own ? b->tid : b->mtid, path_.c_str());
                return recordFault(kBadTid, "out of bound tid", why, b, at);
            }
            case BamRecordFault::kPosition:
                return recordFault(kCorrupted, "corrupted record", why, b, at);
            case BamRecordFault::kOrder:
                return recordFault(kUnsorted, "not sorted by coordinate", why, b, at);
        }
        // Stored only after every check passes; end is the offset just past this record.
        previous_ = {b->tid, b->pos, bgzf_->seek(0, SEEK_CUR)};
    } else if (b->tid < -1 || b->mtid < -1) {
        snprintf(why, sizeof why, "contig %d", std::min(b->tid, b->mtid));
        return recordFault(kBadTid, "out of bound tid", why, b, at);
    }
    // The 4-byte block-size field is counted in the bytes consumed.
    return int64_t(blockSize) + 4;
}

int64_t BAMImpl::writeBamRecord(const BamRecord* b, int32_t n, const uint8_t* data) {
    if (b->l_qname < 2) return setError(kEmptyName, "output empty query name");
    if (!bgzf_) return setError(EBADF, strerror(EBADF));
    // flushTry is called with the record's full size, head included, before anything is written.
    if (bgzf_->flushTry(size_t(n) + 36) != 0) return copyBgzfError();
    uint8_t head[36];
    bam_encode_core(b, n, head);
    if (bgzf_->write(head, sizeof head) != 36 || (n && bgzf_->write(data, size_t(n)) != n)) {
        return copyBgzfError();
    }
    // The returned size counts the 36-byte head as well as the data.
    return int64_t(n) + 36;
}

int BAMImpl::writeRecord(const BamRecord* b) {
    return writeBamRecord(b, b->data_len, b->data) < 0 ? -1 : 0;
}

int BAMImpl::flushTry(size_t bytes) {
    // Unlike the other write calls, a failure here throws rather than being kept; success always
    // returns 0.
    int r = bgzf_ ? bgzf_->flushTry(bytes) : -1;
    if (r != 0) {
        throw RuntimeError(formatMessage("Failed to write to %s: %s\n", path_.c_str(),
                                         bgzf_ ? bgzf_->errorText() : strerror(EBADF)));
    }
    return r;
}

// A handle that is not open reports offset 0, and seek on it fails with -1.
int64_t BAMImpl::tell() {
    if (!bgzf_) return 0;
    return bgzf_->seek(0, SEEK_CUR);
}

int BAMImpl::seek(int64_t voffset) {
    if (!bgzf_) return -1;
    return bgzf_->seek(voffset, SEEK_SET) < 0 ? -1 : 0;
}

int BAMImpl::flush() {
    if (!bgzf_) return 0;
    return bgzf_->flush() != 0 ? copyBgzfError() : 0;
}

void BAMImpl::setHeader(BamHeader* header) {
    // Setting the current header again returns at once, so it is not destroyed before being
    // adopted.
    if (header == header_) return;
    if (ownsHeader_) bam_header_destroy(header_);
    ownsHeader_ = false;
    header_ = header;
}

void BAMImpl::setIndex(BamIndexBase* index) {
    // Ownership is taken before the range check, so an index that fails the check is still freed
    // with the handle.
    BAMHandle::setIndex(index);
    if (header_ && !bam_header_check_index_range(header_)) {
        throw RuntimeError(formatMessage(
            "Failed to create bam index for BAM file %s, contig length out of range\n",
            path_.c_str()));
    }
}

int64_t BAMImpl::indexedReadCount() const {
    auto* bai = dynamic_cast<const BamIndex*>(index_);
    return bai ? int64_t(bai->indexedReadCount()) : 0;
}

int BAMImpl::seekUnmapped() {
    auto* bai = dynamic_cast<const BamIndex*>(index_);
    if (!bai || !bgzf_) return -1;
    // The index gives an offset and whether it is exact. An exact negative offset is handled by
    // skipping the header, which leaves the stream at the first record.
    auto [offset, exact] = bai->lastOffset();
    if (exact && offset < 0) return skipHeader();
    if (bgzf_->seek(offset, SEEK_SET) < 0) return copyBgzfError();
    if (exact) return 0;
    // A lower bound: walk to the first record without coordinates.
    BamRecord* b = bam_alloc();
    int64_t at = offset;
    for (;;) {
        // at holds the start of each record before it is read, so once the loop stops it is the
        // start of the first record without coordinates, or the end of the file. The stream is
        // then sent back there.
        at = tell();
        int64_t n = readRecord(&b);
        // Read errors, including order faults found by readRecord, end the walk with the error
        // kept.
        if (n < 0) {
            bam_free(b);
            return -1;
        }
        if (n == 0 || b->tid < 0) break;
    }
    bam_free(b);
    if (bgzf_->seek(at, SEEK_SET) < 0) return copyBgzfError();
    return 0;
}
