/*
 * Caches reference bases for CRAM decoding, either as spans cut from contigs on demand or as whole
 * contigs streamed in by a background thread. A registry holds one root cache per FASTA handle;
 * cloneForThread adds children with their own cloned handle, and closing the handle deletes the
 * root and its children. fetchRegion returns pointers into reference-counted span entries and
 * records them in outstanding_; release drops the count and may free or purge. Whole-contig
 * requests always go to the root. Counters join a process-wide table when a cache is destroyed.
 */
#include "readdata/cram/CramRef.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "base/EnvironmentNumber.h"
#include "base/Exception.h"
#include "base/Logger.h"
#include "readdata/fasta/FAHandle.h"

namespace {

const Logger kLog("CramRef");

// Whole contigs arrive in pieces so decoding can start on the prefix.
constexpr int64_t kPieceBases = 8388608;

// cacheSize caps the number of span entries, lenMin is the smallest span read, and totalLenMax
// caps the bytes held by spans (with the default 0, any held bytes make a miss purge). preload
// sends every fetch down the whole-contig path and queues all contigs.
struct Settings {
    int cacheSize;
    int lenMin;
    int64_t totalLenMax;
    int preload;
    int dumpStat;
};

// Read once, strictly: a malformed value is an error, not a silent default.
const Settings& settings() {
    static const Settings s = {
        integerFromEnvironment<int>("cram_ref_cache_size", 16),
        integerFromEnvironment<int>("cram_ref_cache_len_min", 16384),
        integerFromEnvironment<int>("cram_ref_cache_total_len_max", 0),
        integerFromEnvironment<int>("cram_ref_preload", 0),
        integerFromEnvironment<int>("cram_dumpstat", 0),
    };
    return s;
}

// The counters of every cache destroyed so far, by reference path. Never destroyed: caches
// of static reference handles add to it late.
std::mutex& statsMutex() {
    static std::mutex* m = new std::mutex;
    return *m;
}
std::map<std::string, CramRef::Counters>& statsTable() {
    static auto* t = new std::map<std::string, CramRef::Counters>;
    return *t;
}

void dumpStatsAtExit() {
    for (const std::string& line : cramRefStatLines()) kLog.log(Logger::kInfo, "%s", line.c_str());
}

// Never destroyed: reference handles living in statics close after other statics are gone.
std::mutex& registryMutex() {
    static std::mutex* m = new std::mutex;
    return *m;
}
// Maps each FASTA handle to its root cache; only releaseForReference removes an entry. The same
// mutex also guards every cache's children_.
std::map<FAHandle*, CramRef*>& registry() {
    static auto* r = new std::map<FAHandle*, CramRef*>;
    return *r;
}

const FaiEntry& lookup(FAHandle* ref, const char* contig) {
    const FaiEntry* e = findContig(ref->contigTable(), contig);
    if (!e) throw RuntimeError(formatMessage("CramRef: Unknow reference %s\n", contig));
    return *e;
}

// The FASTA layer tells us when a handle closes, so its root cache never outlives it.
const bool kHookInstalled = (FAHandle::setCloseHook(releaseCramRef), true);

}  // namespace

CramRef::CramRef(FAHandle* reference, bool owns, CramRef* parent)
    : name_(reference ? reference->path() : std::string()),
      reference_(reference),
      ownsReference_(owns),
      parent_(parent) {}

CramRef* CramRef::getForReference(FAHandle* reference) {
    (void)kHookInstalled;
    // Settings are read (and a malformed one refused) before any cache exists.
    if (settings().dumpStat) {
        // Registered at most once per process, on the first call with dumping enabled.
        static const bool registered = (std::atexit(dumpStatsAtExit), true);
        (void)registered;
    }
    std::lock_guard<std::mutex> lock(registryMutex());
    // operator[] inserts a null slot for a new handle, which is filled here, so repeated calls
    // return the same root.
    CramRef*& root = registry()[reference];
    if (!root) root = new CramRef(reference, false, nullptr);
    return root;
}

void CramRef::releaseForReference(FAHandle* reference) {
    std::lock_guard<std::mutex> lock(registryMutex());
    auto it = registry().find(reference);
    if (it == registry().end()) return;
    CramRef* root = it->second;
    registry().erase(it);
    delete root;  // its children are cut loose first, so they do not take the mutex again
}

void releaseCramRef(FAHandle* reference) { CramRef::releaseForReference(reference); }

// The child owns its own clone of the parent's handle and deletes it with itself, so span fetches
// on different threads use different handles; its whole-contig requests still go to the root.
CramRef* CramRef::cloneForThread(CramRef* parent) {
    std::unique_ptr<FAHandle> clone = parent->reference_->clone();
    CramRef* child = new CramRef(clone.release(), true, parent);
    std::lock_guard<std::mutex> lock(registryMutex());
    // Guarded by the registry mutex, the same lock the destructor takes to detach a child.
    parent->children_.insert(child);
    return child;
}

CramRef::~CramRef() {
    {
        std::lock_guard<std::mutex> lock(statsMutex());
        // Counters are merged by reference path, so every clone of one file adds to a single
        // entry.
        Counters& total = statsTable()[name_];
        total.gets += counters_.gets;
        total.getLength += counters_.getLength;
        total.reads += counters_.reads;
        total.readLength += counters_.readLength;
        total.purges += counters_.purges;
    }
    if (parent_) {
        std::lock_guard<std::mutex> lock(registryMutex());
        parent_->children_.erase(this);
    }
    // parent_ is cleared first so each child skips detaching itself. That step would retake the
    // registry mutex, which releaseForReference holds, and would erase from children_ while it is
    // being iterated.
    for (CramRef* child : children_) {
        child->parent_ = nullptr;
        delete child;
    }
    {
        // The loader is stopped and joined before the handle and the entries it writes into are
        // freed.
        std::lock_guard<std::mutex> lock(stateMutex_);
        stopping_ = true;
    }
    progress_.notify_all();
    if (loader_.joinable()) loader_.join();
    if (ownsReference_) delete reference_;
    // Span entries still referenced are reported, then freed anyway.
    for (auto& kv : entries_) {
        CacheEntry* e = kv.second;
        if (e->refCount > 0)
            kLog.log(Logger::kWarn, "ref %d:%lld-%lld refcnt %d", e->contig,
                     static_cast<long long>(e->start), static_cast<long long>(e->end), e->refCount);
        free(e->data);
        delete e;
    }
    for (CacheEntry* e : whole_) {
        if (!e) continue;
        free(e->data);
        delete e;
    }
}

CramRef::Counters CramRef::counters() const {
    std::lock_guard<std::mutex> lock(stateMutex_);
    return counters_;
}

size_t CramRef::spanEntries() const {
    std::lock_guard<std::mutex> lock(stateMutex_);
    return entries_.size();
}

const char* CramRef::fetchRegion(const char* contig, int64_t start, int64_t end, bool wholeContig,
                                 int64_t* available) {
    if (!reference_) throw RuntimeError("CramRef: Missing reference\n");
    const Settings& cfg = settings();
    const FaiEntry& fai = lookup(reference_, contig);
    const int64_t length = fai.length;
    // Coordinates are 0-based and half-open, clamped to the contig: e.g. [-5, 300) on a 200-base
    // contig becomes [0, 200).
    start = std::max<int64_t>(start, 0);
    end = std::min<int64_t>(end, length);
    if (end < start) end = start;
    bool whole;
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        // Once whole mode has started, every later fetch takes the whole-contig path.
        whole = wholeContig || wholeMode_ || cfg.preload != 0;
    }
    if (whole) {
        CramRef* root = this;
        while (root->parent_) root = root->parent_;
        return root->fetchWhole(fai.index, contig, length, start, end, available);
    }

    std::unique_lock<std::mutex> lock(stateMutex_);
    counters_.gets += 1;
    counters_.getLength += end - start;
    CacheEntry* hit = nullptr;
    CacheEntry* partial = nullptr;
    // Entries are ordered by (contig, start, end), and the scan covers this contig's entries that
    // begin at or before start. The first one reaching end is a hit; otherwise the one reaching
    // furthest past start is kept to supply the overlapping prefix.
    for (auto it = entries_.lower_bound(SpanKey(fai.index, INT64_MIN, INT64_MIN));
         it != entries_.end() && std::get<0>(it->first) == fai.index &&
         std::get<1>(it->first) <= start;
         ++it) {
        CacheEntry* e = it->second;
        if (e->end >= end) {
            hit = e;
            break;
        }
        if (e->end > start && (!partial || e->end > partial->end)) partial = e;
    }
    if (!hit) {
        if (partial) partial->refCount += 1;  // not evicted by the purge below
        if (int64_t(entries_.size()) > cfg.cacheSize || totalLength_ > cfg.totalLenMax)
            purgeLocked();
        // A miss reads at least lenMin bases, cut at the contig end. E.g. a request for [10000,
        // 20000) with partial entry [0, 16384) and lenMin 16384 gives size 16384; it copies 6384
        // bases from the partial entry and fetches [16384, 26384).
        int64_t size = std::min(std::max<int64_t>(end - start, cfg.lenMin), length - start);
        size = std::max<int64_t>(size, 0);
        char* buffer = static_cast<char*>(malloc(size_t(size) + 1));
        int64_t from = start;
        if (buffer && partial) {
            memcpy(buffer, partial->data + (start - partial->start), size_t(partial->end - start));
            from = partial->end;
        }
        if (partial) partial->refCount -= 1;
        bool ok = buffer != nullptr;
        if (ok && from < start + size) {
            // File reads on this cache's handle go through ioMutex_, so the loader thread and span
            // fetches never read at the same time.
            std::lock_guard<std::mutex> io(ioMutex_);
            int32_t n = reference_->fetch(contig, uint32_t(from), uint32_t(start + size),
                                          buffer + (from - start));
            ok = n == start + size - from;
        }
        if (!ok) {
            free(buffer);
            return nullptr;
        }
        counters_.reads += 1;
        counters_.readLength += start + size - from;
        hit = new CacheEntry;
        hit->contig = fai.index;
        hit->start = start;
        hit->end = start + size;
        hit->data = buffer;
        // A span covering the whole contig is freed at its last release rather than kept.
        hit->wholeContig = size == length;
        CacheEntry*& slot = entries_[SpanKey(fai.index, start, start + size)];
        if (slot) {
            // An equal key in use keeps its pointers valid; the new copy serves this request.
            if (slot->refCount == 0) {
                totalLength_ -= slot->end - slot->start;
                free(slot->data);
                delete slot;
            }
        }
        // An in-use entry displaced here is no longer mapped, so release frees it once its count
        // reaches zero.
        slot = hit;
        totalLength_ += size;
    }
    hit->refCount += 1;
    const char* p = hit->data + (start - hit->start);
    // The returned pointer is the key release uses to find the entry.
    outstanding_.emplace(p, hit);
    // available is the 0-based end of the bases readable through the pointer, which can lie past
    // the requested end.
    if (available) *available = hit->end;
    return p;
}

// Pointers this cache did not hand out, whole-contig pointers among them, are ignored.
void CramRef::release(const char* p) {
    if (!p) return;
    std::lock_guard<std::mutex> lock(stateMutex_);
    auto it = outstanding_.find(p);
    if (it == outstanding_.end()) return;
    CacheEntry* e = it->second;
    outstanding_.erase(it);
    if (--e->refCount == 0) {
        auto slot = entries_.find(SpanKey(e->contig, e->start, e->end));
        bool mapped = slot != entries_.end() && slot->second == e;
        if (e->wholeContig || !mapped) {
            if (mapped) entries_.erase(slot);
            totalLength_ -= e->end - e->start;
            free(e->data);
            delete e;
        }
    }
    // The entry count is checked again here, because the purge at fetch time skips entries still
    // in use.
    if (int64_t(entries_.size()) > settings().cacheSize) purgeLocked();
}

// Frees unreferenced spans in key order, lowest contig and start first, and stops once the held
// bytes are at or below totalLenMax; at least one is freed if any is unreferenced. The caller
// holds stateMutex_.
void CramRef::purgeLocked() {
    const int64_t maxTotal = settings().totalLenMax;
    for (auto it = entries_.begin(); it != entries_.end();) {
        CacheEntry* e = it->second;
        if (e->refCount > 0) {
            ++it;
            continue;
        }
        totalLength_ -= e->end - e->start;
        free(e->data);
        delete e;
        it = entries_.erase(it);
        counters_.purges += 1;
        if (totalLength_ <= maxTotal) break;
    }
}

// Whole contigs ------------------------------------------------------------------------------

void CramRef::startLoaderLocked() {
    if (wholeMode_) return;
    // One slot per contig, null until that contig is queued; entries then live until the
    // destructor.
    whole_.assign(reference_->contigTable().entries.size(), nullptr);
    wholeMode_ = true;
    // The thread uses this cache's members, so the destructor joins it before freeing them.
    loader_ = std::thread([this] { loaderLoop(); });
}

void CramRef::queueLoadLocked(int contig, const std::string& name, int64_t length) {
    CacheEntry* e = new CacheEntry;
    e->name = name;
    e->contig = contig;
    e->length = length;
    e->data = static_cast<char*>(malloc(size_t(length) + 1));
    // An entry that cannot be allocated is marked failed and never queued, so its waiters return
    // null at once.
    if (!e->data) e->failed = true;
    whole_[size_t(contig)] = e;
    if (!e->failed) queue_.push_back(e);
}

const char* CramRef::fetchWhole(int contig, const std::string& name, int64_t length,
                                int64_t start, int64_t end, int64_t* available) {
    std::unique_lock<std::mutex> lock(stateMutex_);
    counters_.gets += 1;
    counters_.getLength += end - start;
    if (!wholeMode_) {
        startLoaderLocked();
        if (settings().preload) {
            kLog.log(Logger::kInfo, "CramRef preloads all references");
            std::vector<Contig> contigs;
            std::map<std::string, int> indexOf;
            reference_->getContigs(contigs, indexOf);
            for (const Contig& c : contigs) {
                const FaiEntry* fe = findContig(reference_->contigTable(), c.name);
                if (fe && !whole_[size_t(fe->index)])
                    queueLoadLocked(fe->index, c.name, fe->length);
            }
        }
    }
    // A contig index beyond the table yields null.
    if (size_t(contig) >= whole_.size()) return nullptr;
    if (!whole_[size_t(contig)]) queueLoadLocked(contig, name, length);
    progress_.notify_all();
    CacheEntry* e = whole_[size_t(contig)];
    // Waits only until the requested end is loaded, so decoding can start on the prefix of a large
    // contig. A failed load or shutdown also ends the wait, giving null unless enough was already
    // loaded.
    progress_.wait(lock, [&] { return e->end >= end || e->failed || stopping_; });
    if (e->end < end) return nullptr;
    if (available) *available = e->end;
    // The pointer is not recorded for release; whole contigs stay until the cache is destroyed.
    return e->data + start;
}

bool CramRef::loadEntry(CacheEntry* e) {
    // Loads in kPieceBases pieces, e.g. a 20,000,000-base contig as [0, 8388608), [8388608,
    // 16777216) and [16777216, 20000000), publishing e->end and waking waiters after each. The
    // do-while runs once even for an empty contig, so its end is still published.
    int64_t piece = 0;
    do {
        const int64_t from = piece * kPieceBases;
        const int64_t to = std::min(e->length, from + kPieceBases);
        if (to > from) {
            int32_t n;
            {
                std::lock_guard<std::mutex> io(ioMutex_);
                // The read holds only ioMutex_, so waiters and span fetches can take stateMutex_
                // meanwhile.
                n = reference_->fetch(e->name.c_str(), uint32_t(from), uint32_t(to), e->data + from);
            }
            if (n != to - from) {
                kLog.log(Logger::kError, "Failed to fetch reference %s:%d-%lld of %s", e->name.c_str(),
                         1, static_cast<long long>(e->length), name_.c_str());
                return false;
            }
        }
        std::lock_guard<std::mutex> lock(stateMutex_);
        counters_.reads += 1;
        counters_.readLength += to - from;
        e->end = to;
        progress_.notify_all();
        // On shutdown the load stops, and it counts as a success only if the contig was already
        // complete.
        if (stopping_) return e->end == e->length;
        ++piece;
    } while (piece * kPieceBases < e->length);
    return true;
}

void CramRef::loaderLoop() {
    for (;;) {
        CacheEntry* e;
        {
            std::unique_lock<std::mutex> lock(stateMutex_);
            progress_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
            if (stopping_) return;
            e = queue_.front();
            queue_.pop_front();
        }
        bool ok = loadEntry(e);
        // A failed load wakes its waiters, which then return null.
        if (!ok) {
            std::lock_guard<std::mutex> lock(stateMutex_);
            e->failed = true;
            progress_.notify_all();
        }
    }
}

// Callbacks ----------------------------------------------------------------------------------

const char* cram_ref_get(void* source, const char* contig, int64_t start, int64_t end,
                         int wholeContig, int64_t* available, std::string* why) {
    if (!source) return nullptr;
    try {
        // The callback's start is 1-based and inclusive, while fetchRegion takes 0-based
        // coordinates, so e.g. 1..100 becomes [0, 100). Exceptions such as an unknown contig, a
        // missing reference or a malformed setting become null, with the message stored in why.
        return static_cast<CramRef*>(source)->fetchRegion(contig, start - 1, end, wholeContig != 0,
                                                          available);
    } catch (const std::exception& e) {
        if (why) *why = e.what();
        return nullptr;
    }
}

void cram_ref_free(void* source, const char* p) {
    if (source) static_cast<CramRef*>(source)->release(p);
}

// One line per reference path, covering only caches already destroyed; the counts text comes first
// and the path is appended.
std::vector<std::string> cramRefStatLines() {
    std::vector<std::string> lines;
    std::lock_guard<std::mutex> lock(statsMutex());
    for (const auto& kv : statsTable()) {
        const CramRef::Counters& c = kv.second;
        char counts[160];
        snprintf(counts, sizeof counts, "CramRef stat: total %lld/%lld gets/len %lld/%lld reads/len %lld purges, ",
                 static_cast<long long>(c.gets), static_cast<long long>(c.getLength),
                 static_cast<long long>(c.reads), static_cast<long long>(c.readLength),
                 static_cast<long long>(c.purges));
        lines.push_back(counts + kv.first);
    }
    return lines;
}
