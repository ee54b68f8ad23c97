// Printing a BAI index and comparing two, for diagnosis.
#include <cstdlib>

#include "readdata/bam/BamIndex.h"

namespace {

// Read once, on the first call, so setting the variable later in the run has no effect.
bool cramStylePrint() {
    static const bool on = getenv("cram_index_print") != nullptr;
    return on;
}

bool compareAll() {
    static const bool on = getenv("bam_index_cmp_print_all") != nullptr;
    return on;
}

// With cram_index_print set, a virtual offset prints as its upper 48 bits (the compressed block's
// file offset) and its lower 16 bits (the offset inside the block), so 65536*300+12 prints as
// 300/12.
void printOffset(FILE* out, uint64_t v) {
    if (cramStylePrint()) {
        fprintf(out, "%lld/%d", (long long)(v >> 16), int(v & 0xFFFF));
    } else {
        fprintf(out, "%lld", (long long)v);
    }
}

// Reports differences; remembers whether any was found.
struct Differ {
    FILE* out;
    bool differ = false;
    bool haveShift = false;
    // The difference between this index's offsets and the other's. It is taken from the first
    // chunk pair compared, and every later offset pair must differ by the same amount.
    int64_t shift = 0;

    // True when the comparison should stop.
    bool found() {
        // Every difference is recorded, but only bam_index_cmp_print_all keeps the comparison
        // going past the first one.
        differ = true;
        return !compareAll();
    }
    bool sameShifted(uint64_t mine, uint64_t theirs) const {
        // The unsigned subtraction wraps, so the cast yields a signed difference: mine 900 and
        // theirs 1000 give -100.
        return int64_t(mine - theirs) == shift;
    }
};

}  // namespace

void BamIndex::print(FILE* out) const {
    // Prints nothing unless out is given and the bam_index_print variable is set.
    if (!out || !getenv("bam_index_print")) return;
    fprintf(out, "n = %d\n", contigCount());
    for (int i = 0; i < contigCount(); ++i) {
        const BamBinMap& map = bins_[size_t(i)];
        fprintf(out, "i = %d\n", i);
        fprintf(out, "%simap[%d].size = %d\n", "    ", i, int(map.size()));
        for (const auto& [bin, chunks] : map) {
            fprintf(out, "%skey = %d value = \n", "        ", int(bin));
            for (const BamChunk& c : chunks) {
                fputs("        ", out);
                printOffset(out, c.beg);
                fputc(' ', out);
                printOffset(out, c.end);
                fputc('\n', out);
            }
        }
        const BamLinearIndex& lin = linear_[size_t(i)];
        fprintf(out, "%slmap[%d].size() = %d\n", "    ", i, int(lin.size()));
        for (uint64_t v : lin) {
            fputs("        ", out);
            printOffset(out, v);
            fputc('\n', out);
        }
    }
}

// Two indexes match when bins, chunk counts and linear sizes agree and all offsets differ by one
// constant, so an index whose records start elsewhere in the file can still match. Returns true
// only when nothing differed.
bool BamIndex::compare(const BamIndex& other, FILE* out) const {
    Differ d{out};
    // A different contig count ends the comparison at once, even with print-all, because the
    // contigs cannot be paired.
    if (contigCount() != other.contigCount()) {
        if (out) {
            fprintf(out, "< contigs size %d\n", contigCount());
            fprintf(out, "> contigs size %d\n", other.contigCount());
        }
        return false;
    }
    for (int i = 0; i < contigCount(); ++i) {
        const BamBinMap& a = bins_[size_t(i)];
        const BamBinMap& b = other.bins_[size_t(i)];
        if (a.size() != b.size()) {
            if (out) {
                fprintf(out, "< imap[%d] size %lu\n", i, (unsigned long)a.size());
                fprintf(out, "> imap[%d] size %lu\n", i, (unsigned long)b.size());
            }
            if (d.found()) return false;
        }
        // Bins are paired by their place in each map, so one extra bin makes every later pair
        // mismatch too. The loop stops at the shorter map.
        for (auto ia = a.begin(), ib = b.begin(); ia != a.end() && ib != b.end(); ++ia, ++ib) {
            if (ia->first != ib->first) {
                if (out) {
                    fprintf(out, "< imap[%d] key %d\n", i, int(ia->first));
                    fprintf(out, "> imap[%d] key %d\n", i, int(ib->first));
                }
                if (d.found()) return false;
                continue;
            }
            // The metadata pseudo-bin's chunks are left out of the comparison.
            if (ia->first == kBaiMetaBin) continue;
            int bin = int(ia->first);
            const BamChunkList& ca = ia->second;
            const BamChunkList& cb = ib->second;
            if (ca.size() != cb.size()) {
                if (out) {
                    fprintf(out, "< imap[%d][%d] size %lu\n", i, bin, (unsigned long)ca.size());
                    fprintf(out, "> imap[%d][%d] size %lu\n", i, bin, (unsigned long)cb.size());
                }
                if (d.found()) return false;
            }
            for (size_t k = 0; k < ca.size() && k < cb.size(); ++k) {
                if (!d.haveShift) {
                    // For example, first chunks beginning at 1000 and 900 fix the shift at 100. A
                    // later pair 2500 and 2400 then matches, while 2500 and 2300 does not.
                    d.shift = int64_t(ca[k].beg - cb[k].beg);
                    d.haveShift = true;
                }
                if (d.sameShifted(ca[k].beg, cb[k].beg) && d.sameShifted(ca[k].end, cb[k].end)) {
                    continue;
                }
                if (out) {
                    fprintf(out, "< imap[%d][%d][%zu] %lu %lu\n", i, bin, k,
                            (unsigned long)ca[k].beg, (unsigned long)ca[k].end);
                    fprintf(out, "> imap[%d][%d][%zu] %lu %lu\n", i, bin, k,
                            (unsigned long)cb[k].beg, (unsigned long)cb[k].end);
                }
                if (d.found()) return false;
            }
        }
        const BamLinearIndex& la = linear_[size_t(i)];
        const BamLinearIndex& lb = other.linear_[size_t(i)];
        if (la.size() != lb.size()) {
            if (out) {
                fprintf(out, "< lmap[%d] size %lu\n", i, (unsigned long)la.size());
                fprintf(out, "> lmap[%d] size %lu\n", i, (unsigned long)lb.size());
            }
            if (d.found()) return false;
        }
        for (size_t k = 0; k < la.size() && k < lb.size(); ++k) {
            // Entries that are zero in both indexes are not held to the shift.
            if ((la[k] || lb[k]) && !d.sameShifted(la[k], lb[k])) {
                if (out) {
                    fprintf(out, "< lmap[%d][%zu] %lu\n", i, k, (unsigned long)la[k]);
                    fprintf(out, "> lmap[%d][%zu] %lu\n", i, k, (unsigned long)lb[k]);
                }
                if (d.found()) return false;
            }
        }
    }
    // The count of reads without coordinates is compared last, and a mismatch ends the comparison
    // whatever the print-all setting.
    if (noCoor_ != other.noCoor_) {
        if (out) {
            fprintf(out, "< no_coor %lu\n", (unsigned long)noCoor_);
            fprintf(out, "> no_coor %lu\n", (unsigned long)other.noCoor_);
        }
        return false;
    }
    // With print-all, differences found earlier still make the result false.
    return !d.differ;
}
