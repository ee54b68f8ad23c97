// Reference checksums for the @SQ lines: one work record per line, groups cut by summed
// length so each of the 16 threads reads about the same amount, each through its own child
// cache of the reference so their reads do not queue on one handle.
#include "readdata/cram/CramSqChecksums.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/ThreadCoop.h"
#include "readdata/cram/CramRef.h"
#include "readdata/cram/CramSamHeader.h"

namespace {

constexpr int kGroups = 16;
constexpr int64_t kPiece = int64_t(4) << 20;

struct SqWork {
    std::string name;
    int64_t length = 0;
    bool wanted = false;  // the line exists and has no M5 yet
    int status = 0;       // 0 not computed, 1 computed, -1 failed
    std::string why;
    char digest[33] = {};
};

// MD5 of bases 1..length of the reference, read in 4 MiB pieces through the cache.
void computeSqChecksum(SqWork& w, void* cache) {
    if (!w.wanted || w.status != 0) return;
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!md || EVP_DigestInit_ex(md.get(), EVP_md5(), nullptr) != 1) {
        w.status = -1;
        w.why = "cannot start an MD5 digest";
        return;
    }
    for (int64_t start = 1; start <= w.length; start += kPiece) {
        const int64_t end = std::min(w.length, start + kPiece - 1);
        int64_t avail = 0;
        std::string why;
        const char* p = cram_ref_get(cache, w.name.c_str(), start, end, 0, &avail, &why);
        const bool ok = p && avail >= end &&
                        EVP_DigestUpdate(md.get(), p, size_t(end - start + 1)) == 1;
        if (p) cram_ref_free(cache, p);
        if (!ok) {
            w.status = -1;
            w.why = !cache ? "no reference sequence to read"
                    : why.empty() ? "the reference holds fewer bases than the @SQ length"
                                  : why;
            return;
        }
    }
    uint8_t digest[16];
    unsigned int size = 0;
    if (EVP_DigestFinal_ex(md.get(), digest, &size) != 1) {
        w.status = -1;
        w.why = "cannot finish an MD5 digest";
        return;
    }
    static const char kHex[] = "0123456789abcdef";
    for (int i = 0; i < 16; ++i) {
        w.digest[2 * i] = kHex[digest[i] >> 4];
        w.digest[2 * i + 1] = kHex[digest[i] & 15];
    }
    w.digest[32] = 0;
    w.status = 1;
}

struct Group {
    size_t first = 0, end = 0;  // work records [first, end)
    CramRef* cache = nullptr;   // owned
};

}  // namespace

int fillSqChecksums(cram_fd* fd, sam_hdr* h) {
    const size_t n = h->sq.size();
    // Without a reference there is nothing to checksum against; records needing one fail
    // when they are encoded.
    if (fd->refs && !fd->refs->source) return 0;
    if (!fd->refs || fd->refs->entries.size() < n) {
        cram_fail(fd, CRAM_ERR_NOREF, "CRAM file %s: the reference table lacks @SQ lines of the header",
                  fd->path.c_str());
        return -1;
    }
    std::vector<SqWork> work(n);
    int64_t total = 0;
    for (size_t i = 0; i < n; ++i) {
        SqWork& w = work[i];
        w.name = h->sq[i].name;
        w.length = fd->refs->entries[i].length;
        sam_hdr_type* line = sam_hdr_find(h, "SQ", "SN", w.name.c_str());
        w.wanted = line && !sam_hdr_find_key(h, line, "M5", nullptr);
        total += w.length;
    }

    CramRef* root = static_cast<CramRef*>(fd->refs->source);
    std::vector<Group> groups(kGroups);
    int rc = 0;
    {
        const int64_t target = std::max<int64_t>(total / kGroups, 1);
        int closed = 0;
        int64_t sum = 0;
        size_t from = 0;
        for (size_t i = 0; i < n && closed < kGroups; ++i) {
            sum += work[i].length;
            if (sum >= target) {
                groups[size_t(closed++)] = {from, i + 1, nullptr};
                from = i + 1;
                sum = 0;
            }
        }
        if (closed < kGroups) groups[size_t(closed++)] = {from, n, nullptr};
        // Only groups with a line to checksum get a thread and a reader; a single such group
        // runs here, sparing the threads.
        std::vector<Group*> busy;
        for (int g = 0; g < closed; ++g) {
            Group& group = groups[size_t(g)];
            for (size_t i = group.first; i < group.end; ++i)
                if (work[i].wanted) {
                    busy.push_back(&group);
                    break;
                }
        }
        if (busy.size() > 1) {
            try {
                for (Group* g : busy)
                    if (root) g->cache = CramRef::cloneForThread(root);
            } catch (const std::exception& e) {
                cram_fail(fd, CRAM_ERR_NOREF, "CRAM file %s: cannot open the reference: %s",
                          fd->path.c_str(), e.what());
                rc = -1;
            }
            if (rc == 0) {
                thread_coop pool;
                for (Group* g : busy)
                    pool.addWorker([&work, g](int) {
                        for (size_t i = g->first; i < g->end; ++i)
                            computeSqChecksum(work[i], g->cache);
                    });
                pool.join();
            }
        }
    }
    for (Group& g : groups) delete g.cache;
    if (rc < 0) return -1;

    for (SqWork& w : work) {
        sam_hdr_type* line = sam_hdr_find(h, "SQ", "SN", w.name.c_str());
        if (!line) {
            cram_fail(fd, CRAM_ERR_HEADER, "CRAM file %s: no @SQ line for reference %s",
                      fd->path.c_str(), w.name.c_str());
            return -1;
        }
        if (sam_hdr_find_key(h, line, "M5", nullptr)) continue;
        if (w.status == 0) computeSqChecksum(w, root);
        if (w.status < 0) {
            cram_fail(fd, CRAM_ERR_NOREF,
                      "CRAM file %s: cannot compute the M5 checksum of reference %s: %s",
                      fd->path.c_str(), w.name.c_str(), w.why.c_str());
            return -1;
        }
        if (sam_hdr_update(h, line, "M5", w.digest, nullptr) < 0) {
            cram_fail(fd, CRAM_ERR_NOMEM, "CRAM file %s: cannot set M5 of reference %s",
                      fd->path.c_str(), w.name.c_str());
            return -1;
        }
    }
    return 0;
}
