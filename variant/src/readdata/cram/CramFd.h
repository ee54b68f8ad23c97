// The open CRAM file: the handle, the format version, the options that steer reading and
// writing, the error state, the statistics counters and the tables the codecs share. The
// block layer uses the first fields; the file and container layers the rest.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "readdata/cram/CramMetrics.h"
#include "readdata/io/ioh.h"

struct sam_hdr;
struct cram_container;
struct cram_container_cache;

// Error bits of cram_fd::err.
enum : int {
    CRAM_ERR_LIB = 0x01,     // a compressor failed, or a codec this layer lacks
    CRAM_ERR_HEADER = 0x02,  // not a CRAM file, or a version this reader lacks
    CRAM_ERR_IO = 0x04,      // short read or write, CRC failure, malformed data
    CRAM_ERR_USAGE = 0x08,
    CRAM_ERR_NOMEM = 0x10,
    CRAM_ERR_NOREF = 0x20,
    CRAM_ERR_CRAM = 0x40,
};

// Option codes of cram_set_option.
enum cram_option : int {
    CRAM_OPT_DECODE_MD = 0,
    CRAM_OPT_PREFIX = 1,
    CRAM_OPT_VERBOSITY = 2,
    CRAM_OPT_SEQS_PER_SLICE = 3,
    CRAM_OPT_SLICES_PER_CONTAINER = 4,
    CRAM_OPT_RANGE = 5,
    CRAM_OPT_VERSION = 6,
    CRAM_OPT_EMBED_REF = 7,
    CRAM_OPT_IGNORE_MD5 = 8,
    CRAM_OPT_MULTI_SEQ_PER_SLICE = 10,
    CRAM_OPT_NO_REF = 11,
    CRAM_OPT_USE_BZIP2 = 12,
    CRAM_OPT_SHARED_REF = 13,
    CRAM_OPT_USE_LZMA = 16,
    CRAM_OPT_USE_RANS = 17,
    CRAM_OPT_REQUIRED_FIELDS = 18,
    CRAM_OPT_IGNORE_CRC32 = 101,
    CRAM_OPT_COMPRESSION_LEVEL = 102,
};

// Statistics counters, in the order they are printed and shared.
enum cram_counter : int {
    CRAM_STAT_READS,
    CRAM_STAT_SKIPPED,
    CRAM_STAT_DROPPED,
    CRAM_STAT_CONTAINERS,
    CRAM_STAT_SLICES,
    CRAM_STAT_REWIND_SLICES,
    CRAM_STAT_COUNTERS
};

// Counters that descriptors of one file add into when they close. Jointly owned, so closes
// in any order and on any thread neither lose a count nor touch freed memory.
struct cram_stat_sink {
    std::atomic<int64_t> counts[CRAM_STAT_COUNTERS] = {};
};

// One @SQ line of the header: the reference table handed to the reference callbacks.
struct cram_ref_entry {
    std::string name;
    int64_t length;
};
struct cram_refs {
    void* source = nullptr;  // the reference source installed by the handle
    std::vector<cram_ref_entry> entries;
};

struct cram_range {
    int refid = -2;  // -2: no range
    int64_t start = 0;
    int64_t end = 0;
};

struct cram_fd {
    IOHandle* fp = nullptr;  // owned when opened by cram_open/cram_dopen
    int mode = 'r';
    int version = 0x300;  // major * 256 + minor
    int err = 0;          // CRAM_ERR_* bits
    int err_no = 0;       // system error number of the last failed write
    int level = 5;        // compression level
    int verbose = 0;
    int ignore_crc32 = 0;
    std::string path;
    // The last failure in words, naming the file and the offset where there is one.
    std::string err_msg;

    uint8_t file_def[26] = {};
    bool file_def_written = false;
    sam_hdr* header = nullptr;  // owned
    std::string prefix;         // read-name prefix for records stored without names
    int64_t record_counter = 0;
    cram_container* ctr = nullptr;
    cram_container* ctr_kept = nullptr;
    int32_t first_base = -1;
    int32_t last_base = -1;
    std::shared_ptr<cram_refs> refs;
    int ref_id = -2;

    int decode_md = 1;
    int seqs_per_slice = 10000;
    int slices_per_container = 1;
    int embed_ref = 0;
    int no_ref = 0;
    int ignore_md5 = 0;
    int use_bz2 = 0;
    int use_rans = 1;
    int use_lzma = 0;
    int shared_ref = 0;
    int required_fields = 0x7FFFFFFF;
    cram_range range;
    // Positions the file at the option "range"; the index layer installs it. Without it the
    // range is only recorded.
    int (*range_seek)(cram_fd* fd) = nullptr;
    // Adds M5 tags to the @SQ lines of a header being written; the checksum layer installs
    // it. 0 or -1.
    int (*header_checksums)(cram_fd* fd, sam_hdr* h) = nullptr;
    // Encodes and writes the pending container `ctr`; the container encoder installs it.
    int (*flush_container)(cram_fd* fd) = nullptr;

    int64_t first_container = 0;  // bytes before the first data container
    int eof = 1;                  // 0 reading, 1 clean end, 2 truncated end
    int last_slice = 0;
    int multi_seq = -1;
    int unsorted = 0;
    int empty_container = 0;
    int ooc = 0;
    // Extents of containers seen, so range reads pass them without reading; made on first use.
    std::shared_ptr<cram_container_cache> ctr_cache;
    double headroom = 0.25;
    int64_t counters[CRAM_STAT_COUNTERS] = {};
    // This descriptor's own sink, which clones add into; made by cram_share_stats.
    std::shared_ptr<cram_stat_sink> stat_sink;
    // The sink of the descriptor this one was cloned from: add into it at close.
    std::shared_ptr<cram_stat_sink> shared_stats;
    // Writing: the compression trial model containers start from and may hand back.
    cram_metrics metrics[kCramMetricsIds];
};

inline int cram_major_version(const cram_fd* fd) { return fd->version >> 8; }

// Records a failure: sets the error bits, keeps the message in err_msg and logs it.
void cram_fail(cram_fd* fd, int errBits, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
// The message of this thread's last failure, also when no descriptor survived it (a failed
// open).
const std::string& cram_last_error();

// Option setting. Values by code: PREFIX and VERSION a const char*; RANGE three ints
// (refid, start, end); SHARED_REF a std::shared_ptr<cram_refs>*; all others an int.
// 0 or -1 (failure recorded as CRAM_ERR_USAGE).
int cram_set_option(cram_fd* fd, int code, ...);

// Adds to one counter of the descriptor.
inline void cram_update_stat(cram_fd* fd, int counter, int64_t amount) {
    fd->counters[counter] += amount;
}
// Points the clone's shared sink at the first descriptor's (made on first use).
void cram_share_stats(cram_fd* first, cram_fd* clone);
// Adds the descriptor's counters into its shared sink; the descriptor's own are cleared.
void cram_flush_stats(cram_fd* fd);
// Totals of the descriptor: its own counters plus what clones have added into its sink.
void cram_stat_totals(const cram_fd* fd, int64_t out[CRAM_STAT_COUNTERS]);
