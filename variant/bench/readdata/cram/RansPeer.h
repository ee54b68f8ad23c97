// htslib's rANS coder (libhtscodecs) under names of its own: its C names equal ours, so it is
// called only from RansPeer.cpp, which never sees our header.
#pragma once

unsigned char* peerRansCompress(unsigned char* in, unsigned int inSize, unsigned int* outSize,
                                int order);
unsigned char* peerRansUncompress(unsigned char* in, unsigned int inSize, unsigned int* outSize);
