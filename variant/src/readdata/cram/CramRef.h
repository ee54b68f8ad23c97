// Reference bases for CRAM decoding and encoding, shared by every reader of one FASTA handle.
// One root cache per reference handle (found through a process-wide registry) and child
// caches per thread, each reading through its own clone of the handle. Span requests are
// cached with reference counts; whole-contig requests load the contig once, in 8 MiB pieces,
// on a loader thread of the root, and callers wait only for the prefix they need. A failed
// load wakes its waiters and answers null (missing reference) instead of hanging.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

class FAHandle;

class CramRef {
public:
    struct Counters {
        int64_t gets = 0, getLength = 0, reads = 0, readLength = 0, purges = 0;
    };

    // The root cache of a reference handle, made and registered on first use (not owning it).
    static CramRef* getForReference(FAHandle* reference);
    // Destroys and unregisters the handle's root cache and its children, if any.
    static void releaseForReference(FAHandle* reference);
    // A child cache reading through its own clone of the parent's handle.
    static CramRef* cloneForThread(CramRef* parent);

    // Pointer to the base at 0-based `start` of the contig, or null when the bases cannot be
    // read (missing, short or unreadable reference). The request is clamped to the contig.
    // *available (when given) receives the 0-based end of the bases readable from the
    // returned pointer's entry. Throws RuntimeError "CramRef: Unknow reference <name>" for a
    // contig the reference lacks and "CramRef: Missing reference" without a handle.
    const char* fetchRegion(const char* contig, int64_t start, int64_t end, bool wholeContig,
                            int64_t* available = nullptr);
    // Gives back a pointer of a span request; others (whole-contig pointers, null, repeats)
    // change nothing.
    void release(const char* p);

    ~CramRef();
    CramRef(const CramRef&) = delete;
    CramRef& operator=(const CramRef&) = delete;

    Counters counters() const;
    size_t spanEntries() const;
    FAHandle* reference() const { return reference_; }

private:
    struct CacheEntry {
        std::string name;
        int wholeContig = 0;
        int contig = 0;
        int refCount = 0;
        int64_t start = 0, end = 0, length = 0;
        char* data = nullptr;
        bool failed = false;  // whole-contig load that stopped early
    };
    using SpanKey = std::tuple<int, int64_t, int64_t>;

    CramRef(FAHandle* reference, bool owns, CramRef* parent);
    const char* fetchWhole(int contig, const std::string& name, int64_t length, int64_t start,
                           int64_t end, int64_t* available);
    void purgeLocked();
    void startLoaderLocked();
    void queueLoadLocked(int contig, const std::string& name, int64_t length);
    void loaderLoop();
    bool loadEntry(CacheEntry* e);

    std::string name_;
    Counters counters_;
    FAHandle* reference_;
    bool ownsReference_;
    CramRef* parent_;
    std::set<CramRef*> children_;  // guarded by the registry mutex

    mutable std::mutex stateMutex_;
    std::mutex ioMutex_;
    int64_t totalLength_ = 0;
    std::map<SpanKey, CacheEntry*> entries_;
    std::multimap<const char*, CacheEntry*> outstanding_;

    bool wholeMode_ = false;
    std::condition_variable progress_;
    std::vector<CacheEntry*> whole_;
    std::deque<CacheEntry*> queue_;  // whole-contig loads waiting for the loader
    std::thread loader_;
    bool stopping_ = false;
};

// Reference callbacks of the CRAM layer: `source` is a CramRef (null gives null). Positions
// are 1-based, end inclusive. Null on failure, the cause (when any) in *why.
const char* cram_ref_get(void* source, const char* contig, int64_t start, int64_t end,
                         int wholeContig, int64_t* available, std::string* why);
void cram_ref_free(void* source, const char* p);

// Called when a reference handle closes: drops its root cache.
void releaseCramRef(FAHandle* reference);

// The statistics table: the counters of every cache destroyed so far, summed per reference
// path, one line each in path order. With cram_dumpstat non-zero the lines are logged at
// exit.
std::vector<std::string> cramRefStatLines();
