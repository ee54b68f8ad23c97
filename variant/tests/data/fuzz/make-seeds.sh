#!/usr/bin/env bash
# Makes the seed inputs of the fuzz targets from the other test data (run from this folder).
# Inputs found by fuzzing are added next to them by hand, named after what they caught.
set -euo pipefail
D=..

# BAM: the uncompressed stream of the amplicon reads, cut after its first 8 records; the same
# 8 records without the header for the record decoder.
bgzip -dc $D/amplicon/reads.bam | /usr/bin/python3 -c '
import struct, sys
b = sys.stdin.buffer.read()
p = 8 + struct.unpack_from("<i", b, 4)[0]
n = struct.unpack_from("<i", b, p)[0]; p += 4
for _ in range(n):
    p += 4 + struct.unpack_from("<i", b, p)[0] + 4
q = p
for _ in range(8):
    q += 4 + struct.unpack_from("<i", b, q)[0]
open("bam_file/amplicon-8-reads", "wb").write(b[:q])
open("bam_record/amplicon-8-records", "wb").write(b[p:q])'

# BGZF: a small BAM file as it is, and text in several blocks.
cp $D/amplicon/reads.bam bgzf/amplicon-reads.bam
awk 'BEGIN { for (i = 0; i < 5000; ++i) print "chr1 100 ACGT" }' | bgzip -c -l 1 > bgzf/two-blocks.gz

# VCF: the first lines of a sites-only and of a one-sample file.
zcat $D/sim/known_sites.vcf.gz | head -n 24 > vcf/sites.vcf
zcat $D/sim/germline.truth.vcf.gz | head -n 24 > vcf/one-sample.vcf

printf 'chr1:100-200,chr2:5+10,NO_COOR,chr3:7-,chrM,HLA-A*01:01:1-50' > interval_string/mixed

# Interval files of each kind.
cp $D/amplicon/amplicons.bed interval_file/amplicons.bed
{ cat $D/sim/ref.dict; printf 'chr20_30M\t101\t200\t+\tt1\nchr20_55M\t5\t9\t-\tt2\n'; } > interval_file/picard.interval_list
printf 'chr20_30M:1-100\nchr20_55M:50+20\n' > interval_file/strings.intervals
cp vcf/sites.vcf interval_file/sites.vcf

# .fai: the index samtools makes of the target's own small FASTA file.
printf '>a\nACGTACGTAC\nGTAC\n>b desc\nNNNNacgt\nAC\n>c\nA\n' > "${TMPDIR:-/tmp}/fuzz-ref.fa"
samtools faidx "${TMPDIR:-/tmp}/fuzz-ref.fa"
cp "${TMPDIR:-/tmp}/fuzz-ref.fa.fai" fai/ref.fa.fai
rm -f "${TMPDIR:-/tmp}/fuzz-ref.fa" "${TMPDIR:-/tmp}/fuzz-ref.fa.fai"

cp $D/sim/SIM001.bam.bai bai/SIM001.bam.bai
bgzip -dc $D/sim/known_sites.vcf.gz.tbi > tabix/known_sites.tbi

# .idx: linear and interval-tree indexes htsjdk writes for the sites file.
java_dir=$(mktemp -d)
trap 'rm -rf "$java_dir"' EXIT
cat > "$java_dir/WriteIdx.java" <<'JAVA'
import htsjdk.tribble.index.IndexFactory;
import htsjdk.variant.vcf.VCFCodec;
import java.io.File;

public class WriteIdx {
    public static void main(String[] args) throws Exception {
        File vcf = new File(args[0]);
        IndexFactory.createLinearIndex(vcf, new VCFCodec()).write(new File(args[1]));
        IndexFactory.createIntervalIndex(vcf, new VCFCodec()).write(new File(args[2]));
    }
}
JAVA
javac -nowarn -cp /usr/share/java/htsjdk.jar -d "$java_dir" "$java_dir/WriteIdx.java"
cp vcf/sites.vcf "$java_dir/sites.vcf"
java -cp "/usr/share/java/htsjdk.jar:$java_dir" WriteIdx "$java_dir/sites.vcf" idx/linear.idx idx/tree.idx

# CRAM: blocks and rANS streams of a CRAM samtools writes from the first SIM001 reads. The
# block inputs start with a byte of flags (bit 0 skips CRCs, bit 1 reads as version 2.1).
cram_dir=$(mktemp -d)
samtools view -C -T $D/sim/ref.fa --output-fmt-option version=3.0,use_bzip2=1,use_lzma=1 \
  -o "$cram_dir/small.cram" $D/sim/SIM001.bam chr20_30M:1-15000
/usr/bin/python3 - "$cram_dir/small.cram" <<'PY'
import sys
b = open(sys.argv[1], "rb").read()
def itf8(p):
    c = b[p]
    n = 0 if c < 0x80 else 1 if c < 0xC0 else 2 if c < 0xE0 else 3 if c < 0xF0 else 4
    v = c & (0xFF >> (n + 1)) if n < 4 else c & 0x0F
    for i in range(1, n + 1):
        v = (v << (4 if n == 4 and i == 4 else 8)) | (b[p + i] & (0x0F if n == 4 and i == 4 else 0xFF))
    return v, p + n + 1
def ltf8(p):
    c, n = b[p], 0
    while n < 8 and c & (0x80 >> n): n += 1
    v = c & (0xFF >> (n + 1)) if n < 7 else 0
    for i in range(1, n + 1): v = (v << 8) | b[p + i]
    return v, p + n + 1
p, k, seen = 26, 0, []
while p < len(b):
    length = int.from_bytes(b[p:p + 4], "little"); p += 4
    for _ in range(4): _, p = itf8(p)
    _, p = ltf8(p); _, p = ltf8(p)
    nblocks, p = itf8(p); nland, p = itf8(p)
    for _ in range(nland): _, p = itf8(p)
    p += 4
    body, q = p, p
    for _ in range(nblocks):
        method = b[q]
        _, r = itf8(q + 2); comp, r = itf8(r); uncomp, r = itf8(r)
        size = uncomp if method == 0 else comp
        # Up to three streams of each order, the largest first seen.
        if method == 4 and seen.count(b[r]) < 3:
            seen.append(b[r])
            open("rans_uncompress/small-cram-o%d-%d" % (b[r], seen.count(b[r])), "wb").write(b[r:r + size])
        q = r + size + 4
    if k < 2:
        open("cram_block/small-cram-container-%d" % k, "wb").write(b"\x00" + b[body:q]); k += 1
    p = body + length
PY
rm -rf "$cram_dir"

# CRAM files whole, for the header parsers: a flag byte (0: CRCs checked) and then a small
# CRAM of versions 2.1 and 3.0 with several slices per container, and one htsjdk wrote.
cram_dir=$(mktemp -d)
for v in 2.1 3.0; do
  samtools view -C --no-PG -T $D/sim/ref.fa \
    --output-fmt-option version=$v,seqs_per_slice=8,slices_per_container=2 \
    -o "$cram_dir/small.cram" $D/sim/SIM001.bam chr20_30M:1-2000
  { printf '\0'; cat "$cram_dir/small.cram"; } > cram_headers/sim-$v.cram
done
{ printf '\0'; cat "/usr/share/htslib-test/test/ce#5b_java.cram"; } > cram_headers/ce-5b-java.cram
rm -rf "$cram_dir"

# Whole-file decoding: the C. elegans CRAMs of samtools' and htslib's tests (samtools- and
# htsjdk-written) and a multi-reference-slice variant, against cram/ce-head.fa.
{ printf '\0'; cat "/usr/share/samtools/test/mpileup/ce#5b.cram"; } > cram_decode/ce-5b.cram
{ printf '\0'; cat "/usr/share/htslib-test/test/ce#5b_java.cram"; } > cram_decode/ce-5b-java.cram
{ printf '\0'; samtools view -C --no-PG -T /usr/share/samtools/test/mpileup/ce.fa \
    --output-fmt-option multi_seq_per_slice=1 "/usr/share/samtools/test/mpileup/ce#5b.bam"; } \
  > cram_decode/ce-5b-multiref.cram

# CRAM writing: random bytes, the first choosing version 3.0 or 2.1, an embedded reference or
# none; the rest drive the record generator.
/usr/bin/python3 -c '
import random
for i, name in enumerate(["v30-mixed", "v21-mixed", "embed-ref", "no-ref"]):
    r = random.Random(1000 + i)
    b = bytearray(r.randrange(256) for _ in range(3000))
    b[0] = [0, 1, 2, 4][i]
    open("cram_encode/" + name, "wb").write(bytes(b))'
# The CRAM handle: the same files without the option byte; CRAI: samtools' index of one of
# them and of a CRAM of small slices with several references each.
cp "/usr/share/samtools/test/mpileup/ce#5b.cram" cram_handle/ce-5b.cram
tail -c +2 cram_decode/ce-5b-multiref.cram > cram_handle/ce-5b-multiref.cram
cram_dir=$(mktemp -d)
cp cram_handle/ce-5b-multiref.cram "$cram_dir/m.cram" && samtools index "$cram_dir/m.cram"
zcat "$cram_dir/m.cram.crai" > crai/ce-5b-multiref.crai
samtools view -C --no-PG -T $D/sim/ref.fa --output-fmt-option seqs_per_slice=50 \
  --output-fmt-option multi_seq_per_slice=1 -o "$cram_dir/s.cram" $D/sim/SIM001.bam \
  chr20_30M:299000-300000 chr20_55M:1-1000
samtools index "$cram_dir/s.cram"
zcat "$cram_dir/s.cram.crai" > crai/sim-small-slices.crai
rm -rf "$cram_dir"
