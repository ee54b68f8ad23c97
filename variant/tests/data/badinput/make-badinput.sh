#!/usr/bin/env bash
# Builds the bad-input corpus in this directory: a tiny valid reference and BAM, and damaged
# copies of them (truncations, BGZF damage, record bit flips, bad headers, records out of
# range or order, bad CIGARs, a stale index, bad BED and Picard interval lists).
#
#   bash make-badinput.sh        (needs python3 and samtools)
#
# Everything comes from fixed seeds and fixed text, so re-running it reproduces the committed
# bytes. The valid BAM is samtools' own; the damaged BAMs with its header keep its compressed
# header block byte for byte and put their records in one data block as samtools does, so
# good.bam.bai (built by samtools before any damage) is the index they were made with.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The reference, the reads as SAM text, and a second set of reads whose index goes stale.
python3 - "$here" "$work" <<'EOF'
import random, sys
out_dir, work = sys.argv[1:3]
rng = random.Random(20211)
contigs = [('ctg1', 420), ('ctg2', 360), ('ctg3', 300)]
seqs = {n: ''.join(rng.choice('ACGT') for _ in range(l)) for n, l in contigs}
with open(f'{out_dir}/ref.fa', 'w') as f:
    for n, _ in contigs:
        f.write(f'>{n}\n')
        for i in range(0, len(seqs[n]), 60):
            f.write(seqs[n][i:i + 60] + '\n')

def header(lengths):
    h = '@HD\tVN:1.6\tSO:coordinate\n'
    for n, l in lengths:
        h += f'@SQ\tSN:{n}\tLN:{l}\n'
    h += '@RG\tID:rgA\tSM:s1\tLB:libA\tPL:ILLUMINA\n@RG\tID:rgB\tSM:s1\tLB:libB\tPL:ILLUMINA\n'
    return h

comp = str.maketrans('ACGT', 'TGCA')
reads = []
k = 0
for n, l in contigs:
    for pos in sorted(rng.sample(range(0, l - 60), 12)):
        k += 1
        seq = seqs[n][pos:pos + 50]
        # One in four reads carries a 2-base insertion; the query stays 50 bases long.
        if k % 4 == 0:
            seq = seq[:20] + 'GT' + seq[20:48]
            cigar = '20M2I28M'
        else:
            cigar = '50M'
        flag = 16 if rng.random() < 0.5 else 0
        qual = ''.join(chr(33 + rng.randrange(20, 40)) for _ in range(50))
        rg = 'rgA' if k % 3 else 'rgB'
        reads.append(f'read{k:03d}\t{flag}\t{n}\t{pos + 1}\t60\t{cigar}\t*\t0\t0\t{seq}\t{qual}\tRG:Z:{rg}\n')

with open(f'{work}/good.sam', 'w') as f:
    f.write(header(contigs) + ''.join(reads))
# ctg2 one base longer than the reference.
with open(f'{work}/hdr-length-mismatch.sam', 'w') as f:
    f.write(header([(n, l + (n == 'ctg2')) for n, l in contigs]) + ''.join(reads))
# Every other read: another file of the same contigs whose index is not good.bam's.
with open(f'{work}/other.sam', 'w') as f:
    f.write(header(contigs) + ''.join(reads[::2]))
EOF

samtools faidx "$here/ref.fa"
for name in good hdr-length-mismatch other; do
    samtools view --no-PG -b -o "$work/$name.bam" "$work/$name.sam"
done
cp "$work/good.bam" "$work/hdr-length-mismatch.bam" "$here/"
samtools index "$here/good.bam"
samtools index "$here/hdr-length-mismatch.bam"
samtools index -o "$here/other.bam.bai" "$work/other.bam"

# The damaged files.
python3 - "$here" <<'EOF'
import random, struct, sys, zlib
out_dir = sys.argv[1]
EOF_BLOCK = bytes.fromhex('1f8b08040000000000ff0600424302001b0003000000000000000000')

def blocks(data):
    """The raw BGZF blocks of a file."""
    out, at = [], 0
    while at < len(data):
        size = struct.unpack_from('<H', data, at + 16)[0] + 1
        out.append(data[at:at + size])
        at += size
    return out

def inflate(block):
    return zlib.decompress(block[18:-8], -15)

def bgzf_block(payload, level=6):
    c = zlib.compressobj(level, zlib.DEFLATED, -15)
    body = c.compress(payload) + c.flush()
    head = bytes.fromhex('1f8b08040000000000ff0600') + b'BC' + struct.pack('<HH', 2, len(body) + 25)
    return head + body + struct.pack('<II', zlib.crc32(payload), len(payload))

good = open(f'{out_dir}/good.bam', 'rb').read()
raw = blocks(good)
assert raw[-1] == EOF_BLOCK, 'samtools wrote no end-of-file block'
# samtools puts the header in a block of its own; the records here fit in one more.
assert len(raw) == 3, f'expected header, record and end-of-file blocks, got {len(raw)}'
header_block, record_block = raw[0], raw[1]
header = inflate(header_block)
stream = inflate(record_block)

def records(data):
    out, at = [], 0
    while at < len(data):
        size = struct.unpack_from('<i', data, at)[0] + 4
        out.append(bytearray(data[at:at + size]))
        at += size
    return out

recs = records(stream)

def write(name, data):
    with open(f'{out_dir}/{name}', 'wb') as f:
        f.write(data)

def with_records(name, rs):
    """good.bam's header block, the records in one uncompressed block, the end-of-file block.
    Uncompressed, a block's size depends only on its length, so level0.bam.bai, samtools'
    index of the undamaged records laid out so, fits every file whose records keep their
    lengths."""
    write(name, header_block + bgzf_block(b''.join(rs), 0) + EOF_BLOCK)

write('level0.bam', header_block + bgzf_block(stream, 0) + EOF_BLOCK)

def set_field(rec, offset, fmt, value):
    struct.pack_into(fmt, rec, offset, value)

def reg2bin(beg, end):
    end -= 1
    for shift, base in ((14, 4681), (17, 585), (20, 73), (23, 9), (26, 1)):
        if beg >> shift == end >> shift:
            return base + (beg >> shift)
    return 0

# Core field offsets inside a record, counted from its block_size.
BLOCK_SIZE, REF_ID, POS, L_NAME, BIN, N_CIGAR, L_SEQ = 0, 4, 8, 12, 14, 16, 20

def cigar_at(rec):
    return 36 + rec[L_NAME]

# Truncations: in the header block, in the record block, at the record block's end (no
# end-of-file block), and whole blocks whose inflated text ends inside the header or a record.
write('trunc-header-block.bam', good[:len(header_block) // 2])
write('trunc-record-block.bam', good[:len(header_block) + len(record_block) // 2])
write('trunc-no-eof.bam', good[:-len(EOF_BLOCK)])
write('trunc-mid-header.bam', bgzf_block(header[:len(header) // 2]) + EOF_BLOCK)
with_records('trunc-mid-record.bam', [b''.join(recs)[:len(stream) - 30]])

# BGZF damage in the record block: a flipped deflate byte, a wrong CRC, a wrong block size.
def damaged(name, offset_from_block, xor):
    block = bytearray(record_block)
    block[offset_from_block] ^= xor
    write(name, header_block + bytes(block) + EOF_BLOCK)
damaged('bgzf-deflate-byte.bam', 18 + 40, 0xff)
damaged('bgzf-crc.bam', len(record_block) - 8, 0x01)
damaged('bgzf-block-size.bam', 17, 0x01)   # high byte of BSIZE: 256 bytes too long

# Single bit flips in core fields, each taking the field far out of its range.
flip_fields = [(BLOCK_SIZE, '<i', 16, 30), (REF_ID, '<i', 8, 30), (POS, '<i', 16, 30),
               (N_CIGAR, '<H', 8, 15), (L_SEQ, '<i', 8, 30)]
# One seed per field: the seed picks the record and the bit.
for seed, (offset, fmt, low, high) in enumerate(flip_fields, start=1):
    rng = random.Random(seed)
    rs = [bytearray(r) for r in recs]
    which = rng.randrange(len(rs))
    bit = rng.randrange(low, high + 1)
    value = struct.unpack_from(fmt, rs[which], offset)[0]
    set_field(rs[which], offset, fmt, value ^ (1 << bit))
    print(f'flip-seed{seed}.bam: record {which}, field at {offset}, bit {bit}', file=sys.stderr)
    with_records(f'flip-seed{seed}.bam', rs)

def ref_of(rec): return struct.unpack_from('<i', rec, REF_ID)[0]
def pos_of(rec): return struct.unpack_from('<i', rec, POS)[0]

# Records out of range or order.
rs = [bytearray(r) for r in recs]
last_ctg1 = max(i for i, r in enumerate(rs) if ref_of(r) == 0)
set_field(rs[last_ctg1], POS, '<i', 430)              # ctg1 has 420 bases
set_field(rs[last_ctg1], BIN, '<H', reg2bin(430, 480))
with_records('pos-past-end.bam', rs)

rs = [bytearray(r) for r in recs]
set_field(rs[0], POS, '<i', -5)
set_field(rs[0], BIN, '<H', 4680)
with_records('pos-below-minus-one.bam', rs)

rs = [bytearray(r) for r in recs]
i = next(i for i in range(len(rs) - 1) if ref_of(rs[i]) == ref_of(rs[i + 1]) == 1)
assert pos_of(rs[i]) < pos_of(rs[i + 1])
rs[i], rs[i + 1] = rs[i + 1], rs[i]
with_records('unsorted.bam', rs)

# CIGARs: an operation code no format defines, and 48M for a 50-base read.
rs = [bytearray(r) for r in recs]
at = cigar_at(rs[5])
set_field(rs[5], at, '<I', (struct.unpack_from('<I', rs[5], at)[0] & ~0xf) | 14)
with_records('cigar-op14.bam', rs)

rs = [bytearray(r) for r in recs]
assert struct.unpack_from('<H', rs[6], N_CIGAR)[0] == 1
set_field(rs[6], cigar_at(rs[6]), '<I', (48 << 4) | 0)
with_records('cigar-query-length.bam', rs)

# Headers: no @SQ line and no contigs while the records are placed on them; an @RG line
# without its ID.
l_text = struct.unpack_from('<i', header, 4)[0]
text = header[8:8 + l_text].decode()
def header_bytes(text, contigs):
    b = b'BAM\1' + struct.pack('<i', len(text)) + text.encode() + struct.pack('<i', len(contigs))
    for name, length in contigs:
        b += struct.pack('<i', len(name) + 1) + name.encode() + b'\0' + struct.pack('<i', length)
    return b
contigs, at = [], 8 + l_text + 4
for _ in range(struct.unpack_from('<i', header, 8 + l_text)[0]):
    n = struct.unpack_from('<i', header, at)[0]
    contigs.append((header[at + 4:at + 3 + n].decode(), struct.unpack_from('<i', header, at + 4 + n)[0]))
    at += 8 + n
assert header == header_bytes(text, contigs)
no_sq = ''.join(l + '\n' for l in text.splitlines() if not l.startswith('@SQ'))
write('hdr-no-sq.bam', bgzf_block(header_bytes(no_sq, [])) + bgzf_block(stream, 0) + EOF_BLOCK)
# Its index comes from a twin of the same bytes but with every record unplaced, which
# samtools can index.
twin = [bytearray(r) for r in recs]
for r in twin:
    set_field(r, REF_ID, '<i', -1)
    set_field(r, POS, '<i', -1)
    set_field(r, BIN, '<H', 4680)
write('hdr-no-sq-twin.bam',
      bgzf_block(header_bytes(no_sq, [])) + bgzf_block(b''.join(twin), 0) + EOF_BLOCK)
bad_rg = text.replace('@RG\tID:rgB\t', '@RG\t')
assert bad_rg != text
write('hdr-bad-rg.bam', bgzf_block(header_bytes(bad_rg, contigs)) + bgzf_block(stream) + EOF_BLOCK)
EOF

samtools index "$here/level0.bam"
rm "$here/level0.bam"
samtools index "$here/hdr-bad-rg.bam"
samtools index -o "$here/hdr-no-sq.bam.bai" "$here/hdr-no-sq-twin.bam"
rm "$here/hdr-no-sq-twin.bam"

# Interval files: the first data line or a later one with two columns, a contig the
# reference lacks, a Picard list with a bad header line or a bad interval line.
printf 'ctg1\t100\nctg2\t10\t200\n' > "$here/bed-two-columns-first.bed"
printf 'ctg1\t10\t100\nctg2\t10\t200\nctg2\t250\nctg3\t0\t50\n' > "$here/bed-two-columns-later.bed"
printf 'ctg1\t10\t100\nctgX\t10\t200\n' > "$here/bed-unknown-contig.bed"
picard_header=$(sed 's/^\([^\t]*\)\t\([0-9]*\).*/@SQ\tSN:\1\tLN:\2/' "$here/ref.fa.fai")
{
    printf '@HD\tVN:1.6\n'
    echo "$picard_header" | sed 's/LN:360/LN:three-sixty/'
    printf 'ctg1\t11\t100\t+\tiv1\n'
} > "$here/picard-bad-header.interval_list"
{
    printf '@HD\tVN:1.6\n'
    echo "$picard_header"
    printf 'ctg1\t11\t100\t+\tiv1\nctg2\t11\tend\t+\tiv2\n'
} > "$here/picard-bad-line.interval_list"
