/*
 * Allocates, deep-copies, orders and range-checks the malloc-based BamHeader. Every part is made
 * with calloc, malloc or strdup, so bam_header_free can release it with free whoever built it.
 * bam_header_dup frees a partial copy before throwing RuntimeError.
 */
#include "readdata/bam/BamHeader.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/Exception.h"
#include "base/Logger.h"
#include "readdata/bam/BamHandle.h"

// calloc leaves every pointer null and the count zero, so freeing a fresh header does nothing.
BamHeader* bam_header_alloc() { return static_cast<BamHeader*>(calloc(1, sizeof(BamHeader))); }

void bam_header_free(BamHeader* h) {
    if (!h) return;
    if (h->target_name) {
        // Names are freed only up to n_targets, which readers raise as each name is stored.
        for (int32_t i = 0; i < h->n_targets; ++i) free(h->target_name[i]);
    }
    free(h->target_name);
    free(h->target_len);
    free(h->text);
    // Zeroing lets the record be refilled, or freed again, without a double free.
    memset(h, 0, sizeof *h);
}

void bam_header_destroy(BamHeader* h) {
    bam_header_free(h);
    free(h);
}

BamHeader* bam_header_dup(const BamHeader* h) {
    if (!h) return nullptr;
    BamHeader* d = bam_header_alloc();
    if (!d) return nullptr;
    d->n_targets = h->n_targets;
    bool ok = true;
    if (h->target_name && h->n_targets > 0) {
        d->target_name = static_cast<char**>(calloc(size_t(h->n_targets), sizeof(char*)));
        ok = d->target_name != nullptr;
        for (int32_t i = 0; ok && i < h->n_targets; ++i) {
            // A null source name becomes an empty string in the copy.
            d->target_name[i] = strdup(h->target_name[i] ? h->target_name[i] : "");
            ok = d->target_name[i] != nullptr;
        }
    }
    if (ok && h->target_len && h->n_targets > 0) {
        d->target_len = static_cast<uint32_t*>(malloc(size_t(h->n_targets) * sizeof(uint32_t)));
        ok = d->target_len != nullptr;
        if (ok) memcpy(d->target_len, h->target_len, size_t(h->n_targets) * sizeof(uint32_t));
    }
    if (ok) {
        d->l_text = h->l_text;
        // Text is always allocated, with one byte more than l_text, so a header with no text
        // copies to a one-byte empty string.
        d->text = static_cast<char*>(calloc(size_t(h->l_text) + 1, 1));
        ok = d->text != nullptr;
        if (ok && h->text) memcpy(d->text, h->text, h->l_text);
    }
    if (!ok) {
        // A header whose name array is only partly filled is freed name by name up to the
        // first gap, which calloc left null.
        bam_header_destroy(d);
        throw RuntimeError(formatMessage("Failed to copy a BAM header: out of memory\n"));
    }
    return d;
}

int bam_header_cmp(const BamHeader* a, const BamHeader* b) {
    if (!a->target_name || !b->target_name) {
        // For example, a with names and b without gives 1; when both lack names the result is 0,
        // whatever their counts.
        return (a->target_name != nullptr) - (b->target_name != nullptr);
    }
    if (a->n_targets != b->n_targets) return a->n_targets < b->n_targets ? -1 : 1;
    for (int32_t i = 0; i < a->n_targets; ++i) {
        // A missing length array counts as length 0 for every contig.
        uint32_t la = a->target_len ? a->target_len[i] : 0;
        uint32_t lb = b->target_len ? b->target_len[i] : 0;
        if (la != lb) return la < lb ? -1 : 1;
        int c = strcmp(a->target_name[i], b->target_name[i]);
        if (c != 0) return c;
    }
    return 0;
}

bool bam_header_check_index_range(const BamHeader* h) {
    bool ok = true;
    // A null header passes the check.
    for (int32_t i = 0; h && i < h->n_targets; ++i) {
        if (h->target_len[i] > kBaiMaxContigLength) {
            bamLogger().log(Logger::kError, "Contig %s length %u is out of range for bam index",
                            h->target_name[i], h->target_len[i]);
            ok = false;
        }
    }
    return ok;
}
