/*
 * Exposes a read's bases and qualities as raw pointers, and copies a clip's slice of each quality
 * string into caller buffers.
 */
#include "algo/vcall/PairHMMReads.h"

#include <cstring>

Read::Read() = default;
Read::~Read() = default;

const char* Read::getBases() const { return bases.data(); }
const uint8_t* Read::getQuals() const { return quals.data(); }
// Empty strings map to null, so clip copies can tell absent qualities apart from present ones.
const char* Read::getInsQuals() const { return insQuals.empty() ? nullptr : insQuals.data(); }
const char* Read::getDelQuals() const { return delQuals.empty() ? nullptr : delQuals.data(); }

int32_t ReadClip::length() const { return eoff - soff; }

void ReadClip::getQuals(uint8_t* out) const {
    memcpy(out, read->getQuals() + soff, static_cast<size_t>(length()));
}

namespace {
// The caller must provide len bytes of room; a read without these qualities yields len 'N'
// characters instead of a copy.
void copyIndelQuals(const char* quals, int32_t soff, int32_t len, char* out) {
    if (quals)
        memcpy(out, quals + soff, static_cast<size_t>(len));
    else
        memset(out, 'N', static_cast<size_t>(len));
}
}  // namespace

void ReadClip::getInsQuals(char* out) const {
    copyIndelQuals(read->getInsQuals(), soff, length(), out);
}

void ReadClip::getDelQuals(char* out) const {
    copyIndelQuals(read->getDelQuals(), soff, length(), out);
}
