/*
 * Converts CIGAR text to a Cigar, trims a CIGAR to a query window, shifts indels left, and maps a
 * read-to-haplotype alignment onto the reference through the haplotype-to-reference one. Each
 * builds a fresh Cigar through append, so neighbouring elements with the same op merge and
 * zero-length pieces vanish before the result is written.
 */
#include "algo/assembler/CigarUtils.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <string_view>

#include "base/TextParse.h"
#include "readdata/reads/Read.h"

namespace {

// The largest length a CIGAR element holds (28 bits).
constexpr long kMaxCigarLength = (1L << 28) - 1;

bool isMatchOp(uint32_t op) { return op == CIGAR_M || op == CIGAR_EQ || op == CIGAR_X; }
bool isQueryOnlyOp(uint32_t op) { return op == CIGAR_I || op == CIGAR_S; }

}  // namespace

Cigar parseCigarString(const char* text) {
    Cigar cigar;
    const char* p = text;
    while (*p) {
        const char* end = p;
        while (*end >= '0' && *end <= '9') ++end;
        int32_t count = 0;
        if (parseInteger(std::string_view(p, size_t(end - p)), count) != 0 || count < 1 ||
            count > kMaxCigarLength)
            return Cigar();
        if (*end == '\0') return Cigar();
        const char* letter = strchr(kCigarOpLetters, *end);
        if (!letter) return Cigar();
        const uint32_t op = static_cast<uint32_t>(letter - kCigarOpLetters);
        // A merge with a previous element of the same op must still fit in 28 bits; for example,
        // "3M2M" becomes 5M.
        if (!cigar.empty() && cigarOp(cigar.back()) == op &&
            cigarLen(cigar.back()) + uint32_t(count) > kMaxCigarLength)
            return Cigar();
        cigar.append(op, static_cast<uint32_t>(count));
        p = end + 1;
    }
    return cigar;
}

std::string cigarVectorToString(const Cigar& cigar) {
    return cigarOpsToString(int(cigar.size()), cigar.data());
}

void trimCigar(Cigar& cigar, int32_t start, int32_t end) {
    Cigar kept;
    // pos is the query position of the element's first base; a D does not move it.
    int64_t pos = 0;
    for (uint32_t e : cigar) {
        const uint32_t op = cigarOp(e);
        const int64_t len = cigarLen(e);
        if (pos >= end && op != CIGAR_D) break;
        if (consumesQuery(op)) {
            const int64_t n = std::min<int64_t>(pos + len, end) - std::max<int64_t>(pos, start);
            if (n > 0) kept.append(op, static_cast<uint32_t>(n));
            pos += len;
        } else if (op == CIGAR_D) {
            // A deletion is kept when it lies at or after start, including one right at end:
            // trimming 5M2D5M to [2,5) gives 3M, then 2D, then a break at the last 5M.
            if (pos >= start && len > 0) kept.append(op, static_cast<uint32_t>(len));
        } else {
            assert(0);
        }
    }
    cigar = std::move(kept);
}

void leftAlignCigarSequentially(const Cigar& cigar, const char* ref, const char* read,
                                int32_t refIndex, int32_t readIndex, Cigar& result, bool checkRef) {
    const Cigar input = cigar;  // result may be the input
    Cigar pending, out;
    auto flush = [&]() {
        for (uint32_t e : pending) out.append(e);
        refIndex += static_cast<int32_t>(pending.getReferenceLength());
        readIndex += static_cast<int32_t>(pending.getReadLength());
        pending.clear();
    };
    for (uint32_t e : input) {
        pending.append(e);
        const uint32_t op = cigarOp(e);
        if (op != CIGAR_I && op != CIGAR_D) continue;
        if (pending.size() == 2 && cigarOp(pending[0]) == CIGAR_M && cigarLen(pending[0]) >= 1) {
            const int32_t m = static_cast<int32_t>(cigarLen(pending[0]));
            const int32_t len = static_cast<int32_t>(cigarLen(pending[1]));
            int32_t k = 0;
            if (op == CIGAR_D) {
                while (k < m && ref[refIndex + m - 1 - k] == ref[refIndex + m - 1 - k + len]) ++k;
            } else {
                // With checkRef, each shifted read base must also match the reference.
                while (k < m && read[readIndex + m - 1 - k] == read[readIndex + m - 1 - k + len] &&
                       (!checkRef || read[readIndex + m - 1 - k] == ref[refIndex + m - 1 - k]))
                    ++k;
            }
            if (k > 0) {
                const uint32_t indel = pending[1];
                pending.clear();
                pending.append(CIGAR_M, static_cast<uint32_t>(m - k));
                pending.append(indel);
                pending.append(CIGAR_M, static_cast<uint32_t>(k));
            }
        }
        // flush advances refIndex and readIndex, so the next indel is compared at its own offsets.
        flush();
    }
    for (uint32_t e : pending) out.append(e);
    assert(out.getReferenceLength() == input.getReferenceLength());
    result = std::move(out);
}

int32_t applyCigarToCigar(const Cigar& readToHap, const Cigar& hapToRef, Cigar& result,
                          int32_t readStart) {
    int32_t refOffset = 0, hapPos = 0;
    size_t hi = 0;
    uint32_t hapOp = 0;
    int64_t hapLeft = 0;
    // Finds the haplotype element holding query position readStart; refOffset sums the reference
    // bases before it, including a deletion that ends right there.
    for (; hi < hapToRef.size(); ++hi) {
        const uint32_t op = cigarOp(hapToRef[hi]);
        const int32_t len = static_cast<int32_t>(cigarLen(hapToRef[hi]));
        if (consumesQuery(op) && hapPos + len > readStart) {
            const int32_t in = readStart - hapPos;
            if (consumesReference(op)) refOffset += in;
            hapOp = op;
            hapLeft = len - in;
            break;
        }
        if (consumesReference(op)) refOffset += len;
        if (consumesQuery(op)) hapPos += len;
    }
    // When readStart lies past the haplotype's query end, the offset is extrapolated: hapToRef
    // 10M2I10M with readStart 25 gives 25 + 20 - 22 = 23.
    if (hi == hapToRef.size()) {
        result = readToHap;
        return readStart + refOffset - hapPos;
    }
    // An empty read alignment returns only the offset and leaves result untouched.
    if (readToHap.empty()) return refOffset;

    Cigar out;
    auto emit = [&](uint32_t op, int64_t len) {
        if (len <= 0) return;
        if (op == CIGAR_D && out.empty())
            refOffset += static_cast<int32_t>(len);  // a read that begins with a deletion
        else
            out.append(op, static_cast<uint32_t>(len));
    };
    size_t ri = 0;
    uint32_t readOp = cigarOp(readToHap[0]);
    int64_t readLeft = cigarLen(readToHap[0]);
    for (;;) {
        while (readLeft == 0 && ++ri < readToHap.size()) {
            readOp = cigarOp(readToHap[ri]);
            readLeft = cigarLen(readToHap[ri]);
        }
        if (ri >= readToHap.size()) break;
        while (hapLeft == 0 && ++hi < hapToRef.size()) {
            hapOp = cigarOp(hapToRef[hi]);
            hapLeft = cigarLen(hapToRef[hi]);
        }
        if (hi >= hapToRef.size()) {  // the haplotype ends: the rest of the read as it is
            emit(readOp, readLeft);
            for (++ri; ri < readToHap.size(); ++ri)
                emit(cigarOp(readToHap[ri]), cigarLen(readToHap[ri]));
            break;
        }
        const int64_t g = std::min(readLeft, hapLeft);
        // Read insertions and soft clips go out whole, and the haplotype does not advance.
        if (isQueryOnlyOp(readOp)) {
            emit(readOp, readLeft);
            readLeft = 0;
        } else if (isMatchOp(readOp) || readOp == CIGAR_D) {
            const bool readMatches = readOp != CIGAR_D;
            // readToHap 6M over hapToRef 3M2D3M from readStart 0 gives 3M, then 2D, then 3M.
            if (isMatchOp(hapOp)) {
                emit(readMatches ? CIGAR_M : CIGAR_D, g);
                readLeft -= g;
                hapLeft -= g;
            } else if (isQueryOnlyOp(hapOp)) {
                if (readMatches) emit(CIGAR_I, g);
                readLeft -= g;
                hapLeft -= g;
            } else {
                if (hapOp == CIGAR_D) emit(CIGAR_D, hapLeft);
                hapLeft = 0;
            }
        } else {
            readLeft = 0;  // N, H, P, B of the read
        }
    }
    result = std::move(out);
    return refOffset;
}
