/*
 * Haplotype bases, either owned copies or borrowed pointers, and their events against a reference.
 * getEvents first checks that the haplotype lies within the reference and that its CIGAR fits both
 * sequences. It then walks the CIGAR, emitting SNP, insertion, deletion and breakend events in
 * reference coordinates, each with an offset and length into the haplotype's bases. altBases reads
 * those bases back, and print lists the events after toString.
 */
#include "algo/assembler/Haplotype.h"

#include <cassert>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "algo/assembler/BaseCode.h"
#include "algo/assembler/CigarUtils.h"
#include "base/Exception.h"

// An out-of-range event gives an empty string: offset 3 and length 2 on 4 bases reach 5 > 4.
std::string HaplotypeEvent::altBases() const {
    if (!haplotype || offset < 0 || length <= 0 ||
        uint64_t(offset) + uint64_t(length) > haplotype->length)
        return std::string();
    return std::string(haplotype->bases + offset, size_t(length));
}

Haplotype::Haplotype(const char* src, uint64_t len, bool isRef)
    : length(len), isReference(isRef), ownsBases(true) {
    // malloc pairs with the free in the destructor; the copy is NUL-terminated even for length 0.
    char* copy = static_cast<char*>(std::malloc(len + 1));
    if (!copy) throw std::bad_alloc();
    if (len) std::memcpy(copy, src, len);
    copy[len] = '\0';
    bases = copy;
}

// Points at src without copying, so src must outlive the haplotype.
Haplotype* Haplotype::borrowing(const char* src, uint64_t len, bool isRef) {
    Haplotype* h = new Haplotype();
    h->bases = src;
    h->length = len;
    h->isReference = isRef;
    return h;
}

Haplotype::~Haplotype() {
    if (ownsBases) std::free(const_cast<char*>(bases));
}

namespace {

const char* contigText(const GenomeLoc& loc) { return loc.contig ? loc.contig : "?"; }

[[noreturn]] void throwOutside(const Haplotype& h, const Haplotype& ref, const char* what) {
    throw RuntimeError(formatMessage(
        "Haplotype events: haplotype %s:%d-%d (CIGAR %s) %s reference haplotype %s:%d-%d",
        contigText(h.loc), h.loc.start + 1, h.loc.end, cigarVectorToString(h.cigar).c_str(),
        what, contigText(ref.loc), ref.loc.start + 1, ref.loc.end));
}

}  // namespace

void Haplotype::getEvents(const Haplotype& reference, EventMap& events, int mergeDistance) const {
    const int64_t refLen = int64_t(reference.length);
    const int64_t startPos = int64_t(loc.start) - reference.loc.start;
    // The start may equal the reference length only for a CIGAR that consumes no reference;
    // contigs are compared only when both are set.
    if (startPos < 0 || startPos > refLen ||
        (loc.contig && reference.loc.contig && std::strcmp(loc.contig, reference.loc.contig) != 0))
        throwOutside(*this, reference, "lies outside its");
    if (startPos + cigar.getReferenceLength() > refLen)
        throwOutside(*this, reference, "covers more than its");
    if (cigar.getReadLength() > length) throwOutside(*this, reference, "has fewer bases than the CIGAR of its");

    const char* ref = reference.bases;
    // Positions inside the walk are relative to the reference start; base turns them into genome
    // coordinates.
    const int base = reference.loc.start;
    auto add = [&](HaplotypeEventType type, int64_t from, int64_t to, int64_t offset,
                   int64_t len) {
        events.push_back(HaplotypeEvent{type, GenomeLoc(reference.loc.contig, int(base + from),
                                                        int(base + to)),
                                        this, int32_t(offset), int32_t(len)});
    };

    int64_t refPos = startPos;
    int64_t hapPos = 0;
    const size_t n = cigar.size();
    for (size_t i = 0; i < n; ++i) {
        const uint32_t op = cigarOp(cigar[i]);
        const int64_t len = cigarLen(cigar[i]);
        switch (op) {
        case CIGAR_M:
        case CIGAR_EQ:
        case CIGAR_X: {
            bool open = false;
            int64_t first = 0, last = 0;
            for (int64_t j = 0; j < len; ++j) {
                const char r = ref[refPos + j], h = bases[hapPos + j];
                if (r == h || !isDeterminedBase(r) || !isDeterminedBase(h)) continue;
                // With mergeDistance above 0, a mismatch within that distance of the last one
                // extends the open run. Example: mismatches at 2, 4 and 9 with distance 2 give one
                // event over 2..4 (3 bases, matches included) and one at 9.
                if (open && mergeDistance > 0 && j - last <= mergeDistance) {
                    last = j;
                    continue;
                }
                if (open)
                    add(SNP, refPos + first, refPos + last + 1, hapPos + first, last - first + 1);
                open = true;
                first = last = j;
            }
            if (open) add(SNP, refPos + first, refPos + last + 1, hapPos + first, last - first + 1);
            refPos += len;
            hapPos += len;
            break;
        }
        case CIGAR_I:
            // Insertions as the first or last element, at the reference start or beside
            // undetermined bases give no event. Otherwise the event covers the base before: refPos
            // 10 with 2I gives [9, 10) and 3 haplotype bases from hapPos - 1.
            if (i != 0 && i + 1 != n && refPos > 0 && isDeterminedBase(ref[refPos - 1]) &&
                allBasesDetermined(bases + hapPos, len))
                add(INSERTION, refPos - 1, refPos, hapPos - 1, len + 1);
            hapPos += len;
            break;
        case CIGAR_D:
            // The event spans the anchor and the deleted bases, and its alt is the one anchor
            // base: refPos 10 with 3D gives [9, 13). A deletion at the haplotype's start has
            // offset -1.
            if (refPos > 0 && isDeterminedBase(ref[refPos - 1]) &&
                allBasesDetermined(ref + refPos, len))
                add(DELETION, refPos - 1, refPos + len, hapPos - 1, 1);
            refPos += len;
            break;
        case CIGAR_S: {
            assert(i == 0 || i + 1 == n);
            // A leading clip is anchored at the first aligned base after it, so its alt is the
            // clip and then that base; a trailing clip is anchored at the last aligned base, which
            // comes first.
            const int64_t delta = i == 0 ? 0 : 1;
            const int64_t anchor = refPos - delta;
            const int64_t offset = hapPos - delta;
            // A clip with no aligned base beside it has no anchor.
            if (anchor >= 0 && anchor < refLen && offset >= 0 &&
                uint64_t(offset + len + 1) <= length && isDeterminedBase(ref[anchor]) &&
                allBasesDetermined(bases + hapPos, len))
                add(BREAKEND, anchor, anchor + 1, offset, len + 1);
            hapPos += len;
            break;
        }
        default:
            // Any other operation only advances the positions it consumes.
            if (consumesReference(op)) refPos += len;
            if (consumesQuery(op)) hapPos += len;
            break;
        }
    }
}

std::string Haplotype::toString(bool showScore) const {
    std::string text = "bases=";
    text.append(bases, length);
    text += ",len=" + std::to_string(length);
    text += ",GenomeLoc=" + (loc.contig ? loc.toString() : std::string("?"));
    text += isReference ? ",isRef=t" : ",isRef=f";
    // The score is shown in thousandths, 0 when showScore is false: 0.12345 gives score=123*.001.
    const long scaled = showScore ? std::lround(score * 1000) : 0;
    text += ",score=" + std::to_string(scaled) + "*.001";
    text += ",cigar=" + cigarVectorToString(cigar);
    return text;
}

void Haplotype::print(std::ostream& out, const Haplotype& reference, bool showScore) const {
    EventMap events;
    getEvents(reference, events, 0);
    out << toString(showScore) << ",events=EventMap{";
    for (const HaplotypeEvent& e : events) {
        out << e.loc.toString() << '/';
        // A deletion at the haplotype's start has no haplotype anchor, so the reference base at
        // the event start is printed.
        if (e.offset < 0 && e.type == DELETION)
            out << reference.bases[e.loc.start - reference.loc.start];  // anchor before the haplotype
        else
            out << e.altBases();
        out << ',';
    }
    out << '}';
}
