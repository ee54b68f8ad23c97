// The rANS entropy coder of CRAM 3.0 blocks: order 0 and order 1 models, four interleaved
// 32-bit states, 12-bit frequencies. Streams are those of the CRAM 3.0 rANS codec, so
// every stream written here decodes with any decoder of that format and the reverse.
// Returned buffers are malloc'ed and owned by the caller (free()).
#pragma once

#include <cstdint>

// Stream header: order byte, compressed size (after the 9 header bytes), original size.
constexpr unsigned kRansHeaderSize = 9;

// Order 0 through rans_compress_O0, any other order through rans_compress_O1. Null when
// memory runs out, the input is empty or it is larger than a block may be.
unsigned char* rans_compress(const unsigned char* in, unsigned int inSize, unsigned int* outSize,
                             int order);
unsigned char* rans_compress_O0(const unsigned char* in, unsigned int inSize,
                                unsigned int* outSize);
// Inputs shorter than 4 bytes come out as order-0 streams.
unsigned char* rans_compress_O1(const unsigned char* in, unsigned int inSize,
                                unsigned int* outSize);

// Decodes a stream whose first byte gives its order. Null when the stream is refused: a
// wrong order byte, a size that disagrees with the header, a malformed frequency table or
// states that would read past the stream's end.
unsigned char* rans_uncompress(const unsigned char* in, unsigned int inSize,
                               unsigned int* outSize);
unsigned char* rans_uncompress_O0(const unsigned char* in, unsigned int inSize,
                                  unsigned int* outSize);
unsigned char* rans_uncompress_O1(const unsigned char* in, unsigned int inSize,
                                  unsigned int* outSize);
