/*
 * Handles failure reporting, option setting and statistics sharing for CRAM descriptors. A failure
 * is logged, kept as this thread's last message and, when a descriptor exists, merged into its
 * error bits and message. Options arrive through one varargs call whose value type depends on the
 * code. Statistics are shared by pointing each clone at the first descriptor's atomic sink: a
 * clone adds its counters into that sink when flushed, and the first descriptor's totals combine
 * its own counters with the sink.
 */
#include "readdata/cram/CramFd.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "base/Logger.h"
#include "base/TextParse.h"

namespace {
std::string& lastError() {
    // Thread-local, so a failure on one thread never overwrites the message another thread is
    // about to read.
    static thread_local std::string message;
    return message;
}
}  // namespace

const std::string& cram_last_error() { return lastError(); }

void cram_fail(cram_fd* fd, int errBits, const char* format, ...) {
    char message[1024];
    va_list args;
    va_start(args, format);
    // Messages longer than 1023 characters are cut; the buffer always ends with a terminator.
    vsnprintf(message, sizeof message, format, args);
    va_end(args);
    static const Logger logger("cram");
    // Passed through "%s" so a '%' inside a path or message is printed as is rather than read as a
    // format.
    logger.log(Logger::kError, "%s", message);
    lastError() = message;
    // A null descriptor comes from a failed open: the message is still logged and kept in
    // lastError.
    if (!fd) return;
    fd->err |= errBits;
    fd->err_msg = message;
}

namespace {

// Accepts the versions this layer reads and writes; -1 with the failure recorded.
int setVersion(cram_fd* fd, const char* text) {
    int major = 0, minor = 0;
    const std::string_view version(text ? text : "");
    // Example: "2.1" has its dot at index 1, giving major 2 and minor 1; "3" has no dot and is
    // rejected as malformed.
    const size_t dot = version.find('.');
    if (!text || dot == std::string_view::npos || parseInteger(version.substr(0, dot), major) != 0 ||
        parseInteger(version.substr(dot + 1), minor) != 0) {
        cram_fail(fd, CRAM_ERR_USAGE, "CRAM file %s: Malformed version string %s",
                  fd->path.c_str(), text ? text : "(null)");
        return -1;
    }
    bool known = (major == 1 && minor == 0) || (major == 2 && (minor == 0 || minor == 1)) ||
                 (major == 3 && minor == 0);
    if (!known) {
        cram_fail(fd, CRAM_ERR_USAGE,
                  "CRAM file %s: Unknown version string; use 1.0, 2.0, 2.1 or 3.0",
                  fd->path.c_str());
        return -1;
    }
    // Packed as major * 256 + minor, so "3.0" gives 0x300 and "2.1" gives 0x201.
    fd->version = major << 8 | minor;
    // The rANS choice follows the version, so a CRAM_OPT_USE_RANS set before CRAM_OPT_VERSION is
    // overwritten; set it afterwards to keep it.
    fd->use_rans = major >= 3;
    return 0;
}

}  // namespace

int cram_set_option(cram_fd* fd, int code, ...) {
    va_list args;
    va_start(args, code);
    int rc = 0;
    switch (code) {
        case CRAM_OPT_DECODE_MD: fd->decode_md = va_arg(args, int); break;
        case CRAM_OPT_PREFIX: {
            const char* prefix = va_arg(args, const char*);
            // A null prefix keeps the old prefix and makes the call return -1.
            if (prefix) {
                fd->prefix = prefix;
            } else {
                rc = -1;
            }
            break;
        }
        case CRAM_OPT_VERBOSITY: fd->verbose = va_arg(args, int); break;
        case CRAM_OPT_SEQS_PER_SLICE: fd->seqs_per_slice = va_arg(args, int); break;
        case CRAM_OPT_SLICES_PER_CONTAINER: fd->slices_per_container = va_arg(args, int); break;
        case CRAM_OPT_RANGE:
            fd->range.refid = va_arg(args, int);
            fd->range.start = va_arg(args, int);
            fd->range.end = va_arg(args, int);
            // Without an installed range_seek the range is only stored and the call succeeds.
            rc = fd->range_seek ? fd->range_seek(fd) : 0;
            break;
        case CRAM_OPT_VERSION: rc = setVersion(fd, va_arg(args, const char*)); break;
        case CRAM_OPT_EMBED_REF: fd->embed_ref = va_arg(args, int); break;
        case CRAM_OPT_IGNORE_MD5: fd->ignore_md5 = va_arg(args, int); break;
        case CRAM_OPT_MULTI_SEQ_PER_SLICE: fd->multi_seq = va_arg(args, int); break;
        case CRAM_OPT_NO_REF: fd->no_ref = va_arg(args, int); break;
        case CRAM_OPT_USE_BZIP2: fd->use_bz2 = va_arg(args, int); break;
        case CRAM_OPT_SHARED_REF: {
            // The caller passes a pointer to its shared_ptr, so the descriptor shares ownership of
            // the table. A null pointer still sets shared_ref but keeps the current table.
            auto* refs = va_arg(args, std::shared_ptr<cram_refs>*);
            fd->shared_ref = 1;
            if (refs) fd->refs = *refs;
            break;
        }
        case CRAM_OPT_USE_LZMA: fd->use_lzma = va_arg(args, int); break;
        case CRAM_OPT_USE_RANS: fd->use_rans = va_arg(args, int); break;
        case CRAM_OPT_REQUIRED_FIELDS: fd->required_fields = va_arg(args, int); break;
        case CRAM_OPT_IGNORE_CRC32: fd->ignore_crc32 = va_arg(args, int); break;
        case CRAM_OPT_COMPRESSION_LEVEL: fd->level = va_arg(args, int); break;
        // No value is read for an unknown code.
        default:
            cram_fail(fd, CRAM_ERR_USAGE, "CRAM file %s: Unknown CRAM option code %d",
                      fd->path.c_str(), code);
            rc = -1;
            break;
    }
    va_end(args);
    return rc;
}

void cram_share_stats(cram_fd* first, cram_fd* clone) {
    // Walkers clone one descriptor at the same time: the sink is made once, under a lock.
    static std::mutex sinkMutex;
    std::lock_guard<std::mutex> lock(sinkMutex);
    // The sink is created only on the first clone; later clones get the same sink.
    if (!first->stat_sink) first->stat_sink = std::make_shared<cram_stat_sink>();
    clone->shared_stats = first->stat_sink;
}

void cram_flush_stats(cram_fd* fd) {
    // A descriptor that was never cloned has nowhere to add into, so its counters stay as they
    // are.
    if (!fd->shared_stats) return;
    for (int i = 0; i < CRAM_STAT_COUNTERS; ++i) {
        // Relaxed adds keep each total exact because only the sums matter; they order no other
        // memory.
        fd->shared_stats->counts[i].fetch_add(fd->counters[i], std::memory_order_relaxed);
        // Cleared so a second flush adds nothing twice.
        fd->counters[i] = 0;
    }
}

// Example: the first descriptor counted 10 reads and two clones flushed 5 and 7 into its sink, so
// the reads total is 22.
void cram_stat_totals(const cram_fd* fd, int64_t out[CRAM_STAT_COUNTERS]) {
    for (int i = 0; i < CRAM_STAT_COUNTERS; ++i)
        out[i] = fd->counters[i] +
                 (fd->stat_sink ? fd->stat_sink->counts[i].load(std::memory_order_relaxed) : 0);
}
