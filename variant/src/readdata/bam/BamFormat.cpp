/*
 * Renders one alignment record as a single text line in a caller's fixed buffer. Mode 0 gives a
 * short positional form, mode 1 tab-separated SAM-like columns, and mode 2 and above add the
 * auxiliary fields and a bin check. A local LineWriter tracks the written length and the room
 * left, so every append is cut at the buffer size and the buffer stays NUL-terminated. The base
 * and auxiliary-field formatters write straight at the writer's cursor and then advance it. A
 * separate helper writes the column header that matches each mode.
 */
#include "readdata/bam/BamFormat.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "readdata/bam/BamAux.h"
#include "readdata/bam/BamBases.h"
#include "readdata/bam/BamCigar.h"
#include "readdata/bam/BamRecordOps.h"

namespace {

// Appends to a caller buffer, cutting at its size and keeping it NUL-terminated.
class LineWriter {
public:
    LineWriter(char* buf, size_t size) : buf_(buf), size_(size) {
        if (size_) buf_[0] = 0;
    }

    // One byte is held back for the terminator, so size 10 with 4 bytes written leaves 5; a
    // zero-size buffer has no room and nothing is ever written to it.
    size_t room() const { return size_ ? size_ - 1 - len_ : 0; }
    char* cursor() { return buf_ + len_; }
    // Callers must not pass more than room(); the terminator is rewritten at the new end.
    void advance(size_t n) {
        if (!size_) return;
        len_ += n;
        buf_[len_] = 0;
    }

    void print(const char* format, ...) __attribute__((format(printf, 2, 3))) {
        if (!room()) return;
        va_list args;
        va_start(args, format);
        // vsnprintf gets room()+1 so it fits room() characters plus the NUL, and it returns the
        // untruncated length; the length is therefore clamped, e.g. room 5 and n 8 advances by 5.
        // A negative or zero n adds nothing.
        int n = vsnprintf(cursor(), room() + 1, format, args);
        va_end(args);
        if (n > 0) len_ += size_t(n) < room() ? size_t(n) : room();
    }

    void put(char c) {
        if (!room()) return;
        *cursor() = c;
        advance(1);
    }

    int length() const { return int(len_); }

private:
    char* buf_;
    size_t size_;
    size_t len_ = 0;
};

// Records with more bases than this print "..." in place of CIGAR, bases and qualities.
constexpr int LONG_READ = 2048;

}  // namespace

// Only tid values at or above count are caught as invalid; any negative tid prints as "*".
const char* bam_tid_name(const char* const* names, int count, int tid) {
    if (tid < 0) return "*";
    return tid < count ? names[tid] : "INVALID_TID";
}

int bam_format_line(const BamRecord* b, char* buf, size_t size, int mode, const char* const* names,
                    int count) {
    LineWriter out(buf, size);
    // Without a CIGAR the end is taken as one past pos, so pos 99 gives end 100. Mode 0 prints it
    // as 101, and mode 2 uses it for the bin check.
    int64_t end = b->n_cigar == 0 ? int64_t(b->pos) + 1 : bam_ref_end(b, bam_cigar(b));
    if (mode == 0) {
        // Positions are widened to 64 bits before adding one, so they print one-based.
        out.print("%s %u %u %d %s %d %s %d %d", bam_tid_name(names, count, b->tid),
                  unsigned(int64_t(b->pos) + 1), unsigned(end + 1), b->flag, bam_qname(b),
                  b->mapq, bam_tid_name(names, count, b->mtid), int(int64_t(b->mpos) + 1),
                  b->isize);
        return out.length();
    }

    const bool longRead = b->l_qseq > LONG_READ;
    out.print("%s\t%d\t%s\t%d\t%d\t", bam_qname(b), b->flag, bam_tid_name(names, count, b->tid),
              int(int64_t(b->pos) + 1), b->mapq);
    if (longRead) {
        out.print("...");
    } else if (b->n_cigar == 0) {
        out.put('*');
    } else {
        const BamCigarWord* cigar = bam_cigar(b);
        for (int k = 0; k < b->n_cigar; ++k) {
            out.print("%d%c", int(bam_cigar_oplen(cigar[k])),
                      bam_cigar_letter(bam_cigar_op(cigar[k])));
        }
    }
    out.put('\t');
    out.print("%s", b->mtid == b->tid ? "=" : bam_tid_name(names, count, b->mtid));
    out.print("\t%d\t%d\t", int(int64_t(b->mpos) + 1), b->isize);
    if (longRead) {
        out.print("...\t...");
        return out.length();
    }

    // The base count is cut to the room because bam_seq_to_text writes at the cursor directly;
    // advance then places the terminator after the bases.
    size_t bases = size_t(b->l_qseq) < out.room() ? size_t(b->l_qseq) : out.room();
    bam_seq_to_text(int(bases), bam_seq(b), out.cursor(), false);
    out.advance(bases);
    out.put('\t');
    const uint8_t* qual = bam_qual(b);
    // Only the first quality byte is tested for 0xFF. An empty sequence goes to the loop, which
    // prints nothing.
    if (b->l_qseq > 0 && qual[0] == 0xFF) {
        out.put('*');  // no qualities stored
    } else {
        // Qualities are printed with an offset of 33, so quality 30 prints as '?'. The loop stops
        // as soon as the buffer is full.
        for (int i = 0; i < b->l_qseq && out.room(); ++i) out.put(char(qual[i] + 33));
    }

    if (mode >= 2) {
        const uint8_t* dataEnd = b->data + b->data_len;
        // A field size of 0 from bam_aux_field_size ends the walk, so a field that cannot be
        // measured within the data is not printed.
        for (const uint8_t* field = bam_aux(b); field < dataEnd;) {
            size_t fieldSize = bam_aux_field_size(field, dataEnd);
            if (fieldSize == 0) break;
            out.put('\t');
            if (!out.room()) break;
            size_t room = out.room();
            // The formatter is given room+1 bytes, and its result is clamped to the room just as
            // print clamps vsnprintf.
            int n = bam_aux_format(out.cursor(), room + 1, field);
            if (n > 0) out.advance(size_t(n) < room ? size_t(n) : room);
            field += fieldSize;
        }
        // The bin is recomputed from pos and the end worked out above; on a mismatch the stored
        // value is printed.
        int bin = bam_reg2bin(b->pos, end);
        if (bin != b->bin) out.print("\tbin=%u(!)", unsigned(b->bin));
    }
    return out.length();
}

int bam_format_header_line(char* buf, size_t size, int mode) {
    const char* text = mode != 0 ? "#qname flag tid pos qual cigar mtid mpos isize bases quals"
                                 : "#tid pos end flag qname qual mtid mpos isize";
    // snprintf returns the full text length even when size cuts the text short.
    return snprintf(buf, size, "%s", text);
}
