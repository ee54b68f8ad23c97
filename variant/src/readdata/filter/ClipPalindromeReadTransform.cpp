/*
 * Implements the palindrome clipping transform. parse reads its two options, and init or clone
 * binds the reference handle. apply calls palindromeWindow to find a qualifying read's clipped end
 * and the reference window at the far end of its fragment. It fetches that window through a
 * one-window cache, counts complement matches, and when they reach the match fraction hands the
 * read to clipRead, which builds a new BAMRead in a reused scratch record. A read that fails any
 * check is returned unchanged; clone gives a fresh instance without the cache and scratch state.
 */
#include "readdata/filter/ClipPalindromeReadTransform.h"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>

#include "base/IntegerNotation.h"
#include "base/TextParse.h"
#include "readdata/bam/BamAux.h"
#include "readdata/bam/BamBases.h"
#include "readdata/bam/BamFlags.h"
#include "readdata/bam/BamRecordOps.h"
#include "readdata/fasta/FAHandle.h"
#include "readdata/filter/ReadFilterLog.h"
#include "readdata/filter/ReadFilterParams.h"
#include "readdata/filter/ReadFilterRegistry.h"
#include "readdata/reads/Read.h"

namespace {

TemplateReadFilterBuilder<ClipPalindromeReadTransform> gClipPalindromeBuilder(
    "ClipPalindromeReadTransform", false);

// The IUPAC complement of a reference letter of either case; anything else counts as N.
char complementLetter(char c) {
    return BAM_BASE_LETTERS[BAM_BASES.complement[static_cast<uint8_t>(c)]];
}

char upperCase(char c) { return c >= 'a' && c <= 'z' ? char(c - 32) : c; }

}  // namespace

void ClipPalindromeReadTransform::printHelp(const char* name) {
    printKeyValueFilterHelp(name, "min_palindrome_size=INT,min_match_fraction=FLOAT");
}

// Each key is checked on its own. A bad one logs a message and clears ok, but the remaining keys
// are still read, so every fault is reported in one pass. Null params keeps the defaults.
bool ClipPalindromeReadTransform::parse(const char* params) {
    if (!params) return true;
    std::map<std::string, std::string> items;
    parseKeyValueMap(params, ",", "=", items);
    const char* const filter = name.c_str();
    const Logger& log = readFilterLog();
    bool ok = true;
    for (const auto& [key, value] : items) {
        const char* text = value.c_str();
        if (key == "min_match_fraction") {
            double fraction = 0;
            const int rc = parseReal(value, fraction);
            // NaN is refused here because it compares false both ways and would otherwise pass the
            // range test below.
            if (rc == EINVAL || std::isnan(fraction)) {
                log.log(Logger::kError, "%s: Invalid %s value %s", filter, key.c_str(), text);
            } else if (rc != 0 || fraction < 0 || fraction > 1) {
                log.log(Logger::kError, "%s: %s val %s is %s", filter, key.c_str(), text,
                        formatRangeText(0, 1).c_str());
            } else {
                minMatchFraction_ = fraction;
                // continue skips the ok = false at the loop's end, which only the error branches
                // reach.
                continue;
            }
        } else if (key == "min_palindrome_size") {
            long long size = 0;
            const int rc = parseIntegerInCNotation(value, size);
            if (rc == EINVAL) {
                log.log(Logger::kError, "%s: Invalid %s value %s", filter, key.c_str(), text);
            } else if (rc == ERANGE || size < 2 || size > INT32_MAX) {
                log.log(Logger::kError, "%s: %s val %s is %s", filter, key.c_str(), text,
                        formatRangeText(2, INT32_MAX).c_str());
            } else {
                minPalindromeSize_ = int32_t(size);
                continue;
            }
        } else {
            log.log(Logger::kError, "%s: Unknown option %s", filter, key.c_str());
        }
        ok = false;
    }
    return ok;
}

// The header and pool are unused. Without a reference no window can be fetched, so the filter
// refuses to start.
bool ClipPalindromeReadTransform::init(const ReadHeader*, FAHandle* reference, thread_coop*) {
    reference_ = reference;
    if (!reference_) {
        readFilterLog().log(Logger::kError, "%s: requires reference", name.c_str());
        return false;
    }
    return true;
}

std::unique_ptr<ReadFilter> ClipPalindromeReadTransform::clone(FAHandle* reference) const {
    assert(reference && "clone needs a reference");
    // Only the parameters are copied. The window cache, contig state, CIGAR buffer and scratch
    // record start empty, so the copy never serves bases read through the source's handle.
    auto copy = std::make_unique<ClipPalindromeReadTransform>(name);
    copy->minMatchFraction_ = minMatchFraction_;
    copy->minPalindromeSize_ = minPalindromeSize_;
    copy->reference_ = reference;
    return copy;
}

bool ClipPalindromeReadTransform::palindromeWindow(const BAMRead& read,
                                                   PalindromeWindow& window) const {
    constexpr uint32_t kPaired = BAM_FPAIRED | BAM_FPROPER_PAIR;
    if ((read.flag & kPaired) != kPaired || (read.flag & (BAM_FUNMAP | BAM_FMUNMAP))) return false;
    const int64_t t = read.isize;
    const bool reverse = read.flag & BAM_FREVERSE;
    if (t == 0 || reverse == bool(read.flag & BAM_FMREVERSE)) return false;
    // The mate must lie inside the read's fragment.
    if (reverse ? !(int64_t(read.mpos) + 1 < read.end) : t + read.mpos < read.pos) return false;
    if (read.nCigar == 0) return false;
    // A positive template length puts the fragment's far end after the read, so the first
    // operation is checked; otherwise the last one is.
    const uint32_t op = read.cigar[t > 0 ? 0 : read.nCigar - 1];
    if (bam_cigar_op(op) != BAM_CSOFT_CLIP && bam_cigar_op(op) != BAM_CINS) return false;
    window.clip = int32_t(bam_cigar_oplen(op));
    // A CIGAR that claims more bases than the read has cannot be clipped.
    if (window.clip > read.len) return false;
    // With clip 10, min_palindrome_size 5 and a 100-base read, 15 bases are compared; a 12-base
    // read caps it at 12.
    window.compared =
        int32_t(std::min<int64_t>(int64_t(window.clip) + minPalindromeSize_, read.len));
    window.atStart = t > 0;
    // For a forward read at pos 1000 with template length 300, the anchor is 1300, and 15 compared
    // bases give the window [1285, 1300). A reverse read anchors just before its mate's position
    // instead.
    const int64_t anchor = reverse ? int64_t(read.mpos) - 1 : int64_t(read.pos) + (t < 0 ? -t : t);
    if (window.atStart) {
        window.start = anchor - window.compared;
        window.end = anchor;
    } else {
        window.start = anchor + 1;
        window.end = anchor + 1 + window.compared;
    }
    return true;
}

const char* ClipPalindromeReadTransform::fetchWindow(const char* contig, uint32_t start,
                                                     uint32_t end) {
    // An empty range or a missing reference gives null before the cache is touched.
    if (start >= end || !reference_) return nullptr;
    // The cache is keyed by contig name, and a new name drops the held window. An unknown contig
    // gets length 0, so every non-empty window then fails the length test.
    if (cachedContig_ != contig) {
        cachedContig_ = contig;
        const FaiEntry* entry = findContig(reference_->contigTable(), contig);
        contigLength_ = entry ? entry->length : 0;  // an unknown contig has no window
        window_.clear();
    }
    if (contigLength_ < end) return nullptr;
    // A hit returns a pointer into window_, which stays valid only until a later call refetches or
    // switches contig.
    if (!window_.empty() && start >= cachedStart_ && end <= cachedEnd_)
        return window_.data() + (start - cachedStart_);
    window_.resize(end - start);
    // fetch clips to the contig and returns -1 on error, so any count short of the full width
    // discards the window instead of caching part of it.
    if (reference_->fetch(contig, start, end, window_.data()) != int32_t(end - start)) {
        window_.clear();
        return nullptr;
    }
    cachedStart_ = start;
    cachedEnd_ = end;
    return window_.data();
}

Read* ClipPalindromeReadTransform::apply(Read* read) {
    if (!read) return nullptr;
    // Only BAM records can be clipped; other Read types pass through unchanged.
    const auto* own = dynamic_cast<const BAMRead*>(read);
    PalindromeWindow window;
    if (!own || !palindromeWindow(*own, window)) return read;
    // fetchWindow takes 32-bit positions, so windows outside that range are skipped rather than
    // truncated.
    if (window.start < 0 || window.end > int64_t(UINT32_MAX)) return read;
    if (window.atStart ? window.start < read->pos : window.end > read->end) return read;
    const char* contig = read->getContigName();
    if (!contig) return read;
    const char* ref = fetchWindow(contig, uint32_t(window.start), uint32_t(window.end));
    if (!ref) return read;

    // The clipped end read backwards and complemented against the reference window.
    const char* bases = read->getBases();
    // i walks the reference window forward while last - i walks the read backwards. For a leading
    // clip with 15 compared, ref[0] meets base 14 and ref[14] meets base 0; for a trailing clip,
    // ref[0] meets the read's last base.
    const int32_t last = window.atStart ? window.compared - 1 : read->len - 1;
    int32_t matches = 0;
    for (int32_t i = 0; i < window.compared; ++i)
        matches += complementLetter(ref[i]) == upperCase(bases[last - i]);
    // With 15 compared, 14 matches give 0.933, which reaches the default 0.9 and clips; 13 matches
    // give 0.867 and keep the read.
    if (double(matches) / window.compared < minMatchFraction_) return read;
    return clipRead(*own, window);
}

Read* ClipPalindromeReadTransform::clipRead(const BAMRead& read, const PalindromeWindow& window) {
    const BamRecord& in = read.bam;
    cigar_.assign(read.cigar, read.cigar + read.nCigar);
    // The operation keeps its length and becomes a hard clip in BAM's packed form, with the length
    // shifted left 4 and the op code in the low bits.
    cigar_[window.atStart ? 0 : cigar_.size() - 1] = uint32_t(window.clip) << 4 | BAM_CHARD_CLIP;
    // Bases are cut from the front for a leading clip and from the back for a trailing one.
    const int32_t cutStart = window.atStart ? window.clip : 0;
    const int32_t cutEnd = window.atStart ? 0 : window.clip;

    uint8_t* oldAux = bam_aux(&in);
    int auxLen = in.l_aux;
    // The aux helper gets the cut lengths and returns either the input buffer or a new one. A null
    // return is reported as an allocation failure.
    uint8_t* aux = bam_aux_trim_bibd(oldAux, in.l_aux, &auxLen, cutStart, cutEnd);
    if (!aux) throw std::bad_alloc();
    // Only a newly allocated buffer is owned here, and it is freed on exit, including by a throw;
    // the original buffer stays with the input record.
    std::unique_ptr<uint8_t, decltype(&free)> trimmedAux(aux == oldAux ? nullptr : aux, free);

    // The scratch record is allocated once and refilled for every clipped read.
    if (!scratch_) scratch_.reset(bam_alloc());
    if (!scratch_ ||
        bam_set_fields(scratch_.get(), read.name, int(strlen(read.name)), read.flag, read.tid,
                       read.pos, read.end, read.mapq, int(cigar_.size()), cigar_.data(), read.mtid,
                       read.mpos, read.isize, read.len - window.clip, read.getBases() + cutStart,
                       read.getQuals() + cutStart, auxLen, aux) != 0)
        throw std::bad_alloc();

    // The new read keeps the spare room the input had left.
    const int64_t spare = int64_t(in.m_data) - in.data_len - read.len;
    auto* clipped = new BAMRead(scratch_.get(), read.readGroup, size_t(spare > 0 ? spare : 0));
    clipped->inputIndex = read.inputIndex;
    return clipped;
}
