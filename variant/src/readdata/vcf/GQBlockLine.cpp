// The "#FGQB" line: a reference block kept unwritten in a partial GVCF output. The per-position
// lists are run-length coded, since depth and quality repeat along a block.
#include <cstdio>
#include <cstring>
#include <string>

#include "base/DecimalText.h"
#include "readdata/io/IOHandle.h"
#include "readdata/vcf/GQBlock.h"

namespace {

constexpr char kTag[] = "#FGQB\t";
constexpr size_t kTagLength = sizeof kTag - 1;

// Runs of equal bases: the base, then the run length minus one when the run is longer than 1.
void appendBaseRuns(std::string& text, const std::string& bases) {
    for (size_t i = 0; i < bases.size();) {
        size_t j = i + 1;
        while (j < bases.size() && bases[j] == bases[i]) ++j;
        text += bases[i];
        if (j - i >= 2) appendDecimal(text, j - i - 1);
        i = j;
    }
}

// Runs of equal values as "v" or "vxk", joined by '+'.
void appendValueRuns(std::string& text, const std::vector<int32_t>& values) {
    for (size_t i = 0; i < values.size();) {
        size_t j = i + 1;
        while (j < values.size() && values[j] == values[i]) ++j;
        if (i) text += '+';
        if (j - i >= 2) {
            appendDecimal(text, values[i]);
            text += 'x';
            appendDecimal(text, j - i);
        } else {
            appendDecimal(text, values[i]);
        }
        i = j;
    }
}

// Character-by-character reading from a buffered handle with one character of look-back.
class LineReader {
public:
    explicit LineReader(IOHandle& in) : in_(in) {}

    // The next character, or -1 at the end of the data or on an error.
    int get() {
        if (pushed_ >= 0) {
            int c = pushed_;
            pushed_ = -1;
            return c;
        }
        unsigned char c;
        return in_.read(&c, 1) == 1 ? c : -1;
    }
    void unget(int c) { pushed_ = c; }

    // An optional sign and decimal digits (none means 0); the character after them is left in
    // `next`. False when the value does not fit 32 bits (signed, or unsigned when positive).
    bool number(int64_t& value, int& next) {
        int c = get();
        bool negative = c == '-';
        if (c == '+' || c == '-') c = get();
        int64_t v = 0;
        for (; c >= '0' && c <= '9'; c = get()) {
            v = v * 10 + (c - '0');
            if (v > int64_t(UINT32_MAX)) return false;
        }
        if (negative) v = -v;
        if (v < INT32_MIN) return false;
        value = v;
        next = c;
        return true;
    }

    // A number that must end with `terminator`.
    bool field(int64_t& value, int terminator) {
        int next;
        return number(value, next) && next == terminator;
    }

private:
    IOHandle& in_;
    int pushed_ = -1;
};

// Decodes the base runs up to the tab that ends the field; false for a malformed field or
// more than `limit` bases.
bool readBaseRuns(LineReader& in, std::string& bases, size_t limit) {
    for (;;) {
        int c = in.get();
        if (c < 0) return false;
        if (c == '\t') return true;
        int64_t extra = 0;
        int next = in.get();
        if (next == '+' || next == '-' || (next >= '0' && next <= '9')) {
            in.unget(next);
            if (!in.number(extra, next)) return false;
        }
        in.unget(next);
        if (extra < -1 || uint64_t(extra + 1) > limit - bases.size()) return false;
        bases.append(size_t(extra + 1), char(c));
    }
}

// Decodes "v", "vxk" entries joined by '+' up to the tab that ends the field.
bool readValueRuns(LineReader& in, std::vector<int32_t>& values, size_t limit) {
    int next = in.get();
    if (next == '\t') return limit == 0;
    in.unget(next);
    for (;;) {
        int64_t v, k = 1;
        if (!in.number(v, next) || v > INT32_MAX) return false;
        if (next == 'x' && (!in.number(k, next) || k < 0)) return false;
        if (uint64_t(k) > limit - values.size()) return false;
        values.insert(values.end(), size_t(k), int32_t(v));
        if (next == '\t') return values.size() == limit;
        if (next != '+') return false;
    }
}

}  // namespace

bool writeGQBlock(const GQBlock& block, IOHandle& out, const char* contig) {
    thread_local std::string text;
    text.clear();
    text += kTag;
    appendDecimal(text, block.end - block.start);
    text += '\t';
    appendDecimal(text, block.minGQ);
    text += '\t';
    appendDecimal(text, block.maxGQ);
    text += '\t';
    text += contig;
    text += '\t';
    appendDecimal(text, uint32_t(block.start) + 1);
    text += '\t';
    appendBaseRuns(text, block.bases);
    text += '\t';
    appendValueRuns(text, block.DPs);
    text += '\t';
    appendValueRuns(text, block.GQs);
    text += '\t';
    for (size_t i = 0; i < block.minPL.size(); ++i) {
        if (i) text += ',';
        appendDecimal(text, block.minPL[i]);
    }
    text += '\n';
    out.write(text.data(), text.size());
    return out.errorCode() == 0;
}

bool readGQBlock(GQBlock& block, IOHandle& in, char* contig, size_t size) {
    int64_t mark = in.seek(0, SEEK_CUR);
    char tag[kTagLength];
    int64_t got = in.read_until(tag, kTagLength, '\t');
    if (got != int64_t(kTagLength) || memcmp(tag, kTag, kTagLength) != 0) {
        in.seek(mark, SEEK_SET);
        block.reset();
        if (size) contig[0] = '\0';
        return true;
    }
    LineReader line(in);
    int64_t length, minGQ, maxGQ, start;
    if (!line.field(length, '\t') || !line.field(minGQ, '\t') || !line.field(maxGQ, '\t'))
        return false;
    if (length > INT32_MAX || minGQ > INT32_MAX || maxGQ > INT32_MAX) return false;
    if (size < 2) return false;
    int64_t nameLength = in.read_until(contig, size - 1, '\t');
    if (nameLength <= 0 || contig[nameLength - 1] != '\t') return false;
    contig[nameLength - 1] = '\0';
    if (!line.field(start, '\t') || start < 0) return false;

    block.minGQ = int32_t(minGQ);
    block.maxGQ = int32_t(maxGQ);
    block.start = int32_t(uint32_t(start - 1));
    block.end = int32_t(uint32_t(block.start) + uint32_t(length));
    // A block that is not normal (empty, or inverted after a variant) carries at most the base
    // at its start and no per-position values.
    size_t positions = length > 0 ? size_t(length) : 0;
    size_t baseLimit = length > 0 ? positions : 1;
    block.bases.clear();
    block.DPs.clear();
    block.GQs.clear();
    block.bases.reserve(std::min<size_t>(baseLimit, 1 << 16));
    if (!readBaseRuns(line, block.bases, baseLimit)) return false;
    if (length > 0 && block.bases.size() != positions) return false;
    if (!readValueRuns(line, block.DPs, positions) || !readValueRuns(line, block.GQs, positions))
        return false;

    block.minPL.clear();
    int next = line.get();
    if (next == '\n') return true;
    line.unget(next);
    for (;;) {
        int64_t v;
        if (!line.number(v, next) || v > INT32_MAX) return false;
        block.minPL.push_back(int32_t(v));
        if (next == '\n') return true;
        if (next != ',') return false;
    }
}
