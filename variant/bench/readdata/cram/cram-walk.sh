#!/usr/bin/env bash
# Walking every container of a CRAM file on one thread (container header, compression
# header, slice headers, every block read and decompressed): ours (BM_CramWalk) against the
# same walk through htslib's CRAM API, best of 5 runs each, in CPU time (the machine may be shared).
#   usage: cram-walk.sh <build dir> <file.cram>
set -euo pipefail
build=$(cd "${1:?usage: cram-walk.sh <build dir> <file.cram>}" && pwd)
cram=$(realpath "${2:?usage: cram-walk.sh <build dir> <file.cram>}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cat > "$work/walk.c" <<'C'
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <htslib/cram.h>
#include <htslib/hfile.h>
#include <htslib/sam.h>

/* Exported by libhts, declared only in its private headers. */
cram_block_compression_hdr* cram_decode_compression_header(cram_fd* fd, cram_block* b);
void cram_free_compression_header(cram_block_compression_hdr* hdr);

static long long walk(const char* path) {
    samFile* in = hts_open(path, "rc");
    if (!in) exit(1);
    cram_fd* fd = in->fp.cram;
    hFILE* hf = cram_fd_get_fp(fd);
    long long bytes = 0;
    cram_container* c;
    while ((c = cram_read_container(fd))) {
        off_t body = htell(hf);
        int n = cram_container_get_num_blocks(c);
        cram_block* b = n > 0 ? cram_read_block(fd) : NULL;
        if (b && cram_block_get_content_type(b) == COMPRESSION_HEADER) {
            cram_block_compression_hdr* h = cram_decode_compression_header(fd, b);
            if (!h) exit(2);
            cram_free_compression_header(h);
            for (int i = 1; i < n; ++i) {
                cram_block* s = cram_read_block(fd);
                if (!s) exit(3);
                if (cram_block_get_content_type(s) == MAPPED_SLICE ||
                    cram_block_get_content_type(s) == UNMAPPED_SLICE) {
                    cram_block_slice_hdr* sh = cram_decode_slice_header(fd, s);
                    if (!sh) exit(4);
                    cram_free_slice_header(sh);
                } else if (cram_uncompress_block(s) != 0) {
                    exit(5);
                }
                bytes += cram_block_get_uncomp_size(s);
                cram_free_block(s);
            }
        }
        if (b) cram_free_block(b);
        if (hseek(hf, body + cram_container_get_length(c), SEEK_SET) < 0) exit(6);
        cram_free_container(c);
    }
    hts_close(in);
    return bytes;
}

int main(int argc, char** argv) {
    double best = 1e30;
    long long bytes = 0;
    for (int i = 0; i < 5; ++i) {
        struct timespec a, z;
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &a);
        bytes = walk(argv[1]);
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &z);
        double s = (z.tv_sec - a.tv_sec) + (z.tv_nsec - a.tv_nsec) / 1e9;
        if (s < best) best = s;
    }
    printf("%.6f %lld\n", best, bytes);
    return 0;
}
C
cc -O2 -o "$work/walk" "$work/walk.c" -lhts
read -r peer_s peer_bytes < <("$work/walk" "$cram")
# Best of 5 single walks, as for the peer.
read -r ours_ms ours_bytes < <(HX_BENCH_CRAM=$cram "$build/variant/bench/readdata/bench_readdata" \
  --benchmark_filter='^BM_CramWalk$' --benchmark_repetitions=5 --benchmark_min_time=0.01 \
  --benchmark_format=csv 2>/dev/null |
  awk -F, '/^"BM_CramWalk",/ { if (v == "" || $4 < v) v = $4; if (match($0, /walk_bytes=[0-9]+/)) n = substr($0, RSTART + 11, RLENGTH - 11) }
           END { print v, n }')
awk -v p="$peer_s" -v o="$ours_ms" -v b="$peer_bytes" -v ob="$ours_bytes" -v f="$cram" 'BEGIN {
  printf "file %s (bytes decompressed: htslib %d, ours %d)\n", f, b, ob
  printf "htslib walk %.1f ms, ours %.1f ms, htslib/ours %.2f (above 1: ours faster)\n", p * 1000, o, p * 1000 / o }'
