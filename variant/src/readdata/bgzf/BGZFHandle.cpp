// BGZFHandle: construction, error state, clones and closing; reading, writing and block
// copying live in their own files.
#include "readdata/bgzf/BGZFHandle.h"

#include <cassert>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/Logger.h"
#include "readdata/bgzf/BgzfAsyncState.h"
#include "readdata/bgzf/BgzfReadAhead.h"
#include "readdata/io/GzipHandle.h"

namespace {

// Read from the environment once per process. The variable only has to be set; its value is never
// looked at.
bool dumpStats() {
    static const bool on = getenv("BGZF_DUMPSTAT") != nullptr;
    return on;
}

const Logger& statsLogger() {
    static const Logger logger("bgzf");
    return logger;
}

// Each error bit is a single power of two, so counting trailing zeros maps the bits 1, 2, 4 and 8
// to note slots 0 to 3.
int bitIndex(unsigned bit) { return __builtin_ctz(bit); }

const char* codecStartFailure(BgzfCodec codec) {
    return codec == BgzfCodec::kZlib ? "the zlib codec could not start"
                                     : "the libdeflate codec could not start";
}

}  // namespace

BGZFHandle::BGZFHandle(std::unique_ptr<IOHandle> underlying, int level, BgzfCodec codec)
    : IOHandle(underlying && underlying->rw_mode()),
      underlying_(std::move(underlying)),
      level_(bgzfNormalLevel(level)),
      codec_(codec),
      block_(new uint8_t[BGZF_MAX_BLOCK_SIZE]) {
    // A block that does not compress must still fit in the buffer after deflate's worst-case
    // growth.
    assert(compressBound(BGZF_BLOCK_SIZE) < BGZF_MAX_BLOCK_SIZE);
    if (underlying_) name_ = underlying_->name();
    startCodec();
    if (underlying_) setBufferSize(BGZF_MAX_BLOCK_SIZE);
}

BGZFHandle::~BGZFHandle() {
    close();
    // A clone adds its counters to the handle it was cloned from. Only an original handle that
    // recorded at least one event logs, and the meaning of the four counters depends on the
    // direction (see Stats).
    if (dumpStats()) {
        uint64_t c[4];
        for (int i = 0; i < 4; ++i) c[i] = stats_.count[i].load();
        if (clone_ && statsTarget_) {
            for (int i = 0; i < 4; ++i) statsTarget_->count[i] += c[i];
        } else if (!clone_ && rw_mode() && c[0] > 0) {
            statsLogger().log(Logger::kInfo, "bgzf: %lu/%lu/%lu writes/cwaits/dwaits",
                              (unsigned long)c[0], (unsigned long)c[1], (unsigned long)c[2]);
        } else if (!clone_ && !rw_mode() && c[0] > 0) {
            statsLogger().log(Logger::kInfo, "bgzf: %lu/%lu seeks/reads %lu/%lu caches/hits %ld",
                              (unsigned long)c[0], (unsigned long)c[1], (unsigned long)c[2],
                              (unsigned long)c[3], (long)length());
        }
    }
}

bool BGZFHandle::startCodec() {
    bool ready;
    if (rw_mode()) {
        deflater_ = std::make_unique<BgzfDeflater>(codec_, level_);
        ready = deflater_->ready();
    } else {
        inflater_ = std::make_unique<BgzfInflater>(codec_);
        ready = inflater_->ready();
    }
    // A codec that cannot start is recorded as a zlib error placed on the file alone. errorText
    // then reads, for example, "zlib error (the zlib codec could not start) in x.bam".
    if (!ready) setErrorAt(kZlibError, kFileOnly, nullptr, codecStartFailure(codec_));
    return ready;
}

int BGZFHandle::setError(unsigned bit, const char* text) {
    return setErrorAt(bit, kNoPlace, text);
}

// Each bit keeps only its latest note, so a later failure of the same kind replaces the earlier
// text, cause and place.
int BGZFHandle::setErrorAt(unsigned bit, int64_t place, const char* text, const char* cause) {
    errorFlags_ |= bit;
    notes_[bitIndex(bit)] = ErrorNote{text, cause, place};
    return -1;
}

int BGZFHandle::ioError(IOHandle* from, const char* text) {
    // A null source leaves the code at 0. Without a text, errorText then reports "truncated file".
    errorCode_ = from ? from->errorCode() : 0;
    return setError(kIoError, text);
}

int BGZFHandle::ioErrorAt(IOHandle* from, int64_t address) {
    errorCode_ = from ? from->errorCode() : 0;
    return setErrorAt(kIoError, address);
}

const char* BGZFHandle::placedText(const char* text, const ErrorNote& note) const {
    if (!note.cause && note.place == kNoPlace) return text;
    message_ = text;
    if (note.cause) message_.append(" (").append(note.cause).append(")");
    if (note.place != kNoPlace && !name_.empty()) message_.append(" in ").append(name_);
    if (note.place >= 0) message_.append(" at block offset ").append(std::to_string(note.place));
    return message_.c_str();
}

const char* BGZFHandle::errorText() const {
    // The I/O bit takes precedence, followed by the header, zlib and usage bits in that order.
    // With no bit set, the text comes from the underlying handle or from strerror.
    if (errorFlags_ & kIoError) {
        const ErrorNote& note = notes_[bitIndex(kIoError)];
        const char* text = note.text;
        if (!text && errorCode_ == 0) text = "truncated file";
        if (!text) text = underlying_ ? underlying_->errorText() : strerror(errorCode_);
        return placedText(text, note);
    }
    static const struct {
        unsigned bit;
        const char* text;
    } kTexts[] = {{kHeaderError, "corrupted or invalid header"},
                  {kZlibError, "zlib error"},
                  {kUsageError, "usage error"}};
    for (const auto& t : kTexts) {
        if (errorFlags_ & t.bit) {
            const ErrorNote& note = notes_[bitIndex(t.bit)];
            return placedText(note.text ? note.text : t.text, note);
        }
    }
    return underlying_ ? underlying_->errorText() : strerror(errorCode_);
}

int BGZFHandle::errnoValue() const {
    // An I/O bit with no system code, as for a truncated file, gives EIO. Any other bit gives
    // EINVAL.
    if (errorFlags_ & kIoError) return errorCode_ != 0 ? errorCode_ : EIO;
    return errorFlags_ ? EINVAL : 0;
}

std::unique_ptr<IOHandle> BGZFHandle::clone() {
    // Only an open reader with an underlying handle can be cloned. Anything else sets the usage
    // bit and returns null.
    if (rw_mode() || !underlying_ || closed_) {
        setError(kUsageError);
        return nullptr;
    }
    auto inner = underlying_->clone();
    if (!inner) {
        ioError(underlying_.get());
        return nullptr;
    }
    auto copy = std::make_unique<BGZFHandle>(std::move(inner), level_, codec_);
    copy->name_ = name_;
    // Marked as a clone so that its destructor adds its statistics to this handle instead of
    // logging them.
    copy->clone_ = true;
    copy->statsTarget_ = &stats_;
    if (cache_) copy->setCache(true);
    return copy;
}

std::unique_ptr<IOHandle> BGZFHandle::openNew(const std::string& url, const char* mode) {
    if (!underlying_) {
        setError(kUsageError);
        return nullptr;
    }
    auto inner = underlying_->openNew(url, mode);
    if (!inner) return nullptr;
    // gzipLevelFromMode gives -1 when the mode names no level.
    int level = gzipLevelFromMode(mode);
    // A mode that names a level uses that level. Otherwise the new handle keeps this handle's
    // level and codec.
    return std::make_unique<BGZFHandle>(std::move(inner), level < 0 ? level_ : level, codec_);
}

int BGZFHandle::setBufferSize(size_t size) {
    // Pool threads write to the underlying handle until every block has landed.
    if (rw_mode() && (flush() < 0 || sync() < 0)) return -1;
    return underlying_ ? underlying_->setBufferSize(size) : 0;
}

int64_t BGZFHandle::length() {
    // A writer first waits for its pooled blocks, so that the length includes every block handed
    // out.
    if (async_ && sync() < 0) return -1;
    return underlying_ ? underlying_->length() : -1;
}

int64_t BGZFHandle::modifiedTime() { return underlying_ ? underlying_->modifiedTime() : -1; }

int64_t BGZFHandle::virtualOffset() {
    // A writer counts blocks handed out instead of file offsets, because the compressed sizes of
    // pooled blocks may not be known yet. For example, 2 blocks handed out with 100 bytes pending
    // give (2 << 16) | 100 = 131172.
    return rw_mode() ? blockIndex_ << 16 | blockOffset_ : blockAddress_ << 16 | blockOffset_;
}

int BGZFHandle::close() {
    if (closed_) return 0;
    if (!underlying_) {
        closed_ = true;
        return 0;
    }
    bool failed = false;
    if (rw_mode()) {
        if (flush() < 0) failed = true;
        // Always stop the pool: its tasks must not outlive this call.
        if (startAsync(nullptr, nullptr, nullptr, nullptr) != 1) failed = true;
        // The end-of-file block is appended only when every earlier step succeeded. Otherwise the
        // file is left without it.
        if (!failed && errorFlags_ == 0) {
            if (underlying_->write(kBgzfEofMarker, kBgzfEofSize) != kBgzfEofSize ||
                underlying_->flush() != 0) {
                ioError(underlying_.get());
            } else {
                // Advances the positions past the end-of-file block in the same way as for a data
                // block written directly.
                blockAddress_ += kBgzfEofSize;
                ++blockIndex_;
                ++blockAsync_;
                blockOffset_ = 0;
            }
        }
        deflater_.reset();
    } else {
        // A usage error on a reader does not make the close fail.
        errorFlags_ &= ~kUsageError;
        // The helper reads through the same file.
        readAhead_.reset();
        inflater_.reset();
    }
    closed_ = true;
    // A failing close of the underlying handle is recorded only when nothing failed earlier, so
    // the first error's text is kept.
    if (underlying_->close() != 0 && !failed && errorFlags_ == 0) ioError(underlying_.get());
    return failed || errorFlags_ ? -1 : 0;
}

int BGZFHandle::reset() {
    // Waits for and drops pooled compression first, because pool threads may still be writing
    // blocks to the underlying handle.
    if (async_) {
        sync();
        stopAsync();
    }
    errorFlags_ = 0;
    for (auto& note : notes_) note = ErrorNote{};
    errorCode_ = 0;
    closed_ = false;
    endCheck_ = EndCheck::kUnknown;
    blockLength_ = blockOffset_ = 0;
    blockAddress_ = nextAddress_ = 0;
    blockIndex_ = blockAsync_ = 0;
    // The cache buffer is kept; it is only marked as empty, with no address.
    if (cache_) {
        cache_->length = 0;
        cache_->address = cache_->next = -1;
    }
    for (auto& c : stats_.count) c = 0;
    // The codec is started again, so reset returns -1, with the zlib bit set, when the codec
    // cannot restart.
    return startCodec() ? 0 : -1;
}
