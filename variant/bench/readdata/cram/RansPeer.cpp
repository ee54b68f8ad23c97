/*
 * Passes each call straight to htscodecs' rANS coder; only its header is included here, so the
 * names resolve to htscodecs.
 */
#include "RansPeer.h"

#include <htscodecs/rANS_static.h>

unsigned char* peerRansCompress(unsigned char* in, unsigned int inSize, unsigned int* outSize,
                                int order) {
    return rans_compress(in, inSize, outSize, order);
}

unsigned char* peerRansUncompress(unsigned char* in, unsigned int inSize, unsigned int* outSize) {
    return rans_uncompress(in, inSize, outSize);
}
