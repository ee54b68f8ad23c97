#!/usr/bin/env bash
# Builds the simulated amplicon panel in this directory from ../sim/ref.fa: the amplicon
# table, the primer BED that samtools ampliconclip reads, and paired reads aligned with bwa.
#
#   bash make-amplicon-data.sh        (needs python3, bwa and samtools)
#
# Every read pair is one whole amplicon (primer + insert + primer) read from both ends,
# with a few sequencing errors; some pairs carry an indel, mismatches in the left primer,
# a few leading adapter bases, or come from outside the panel.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
ref="$here/../sim/ref.fa"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

python3 - "$ref" "$here" "$work" <<'EOF'
import random, sys
ref_path, out_dir, work = sys.argv[1:4]
seqs, name = {}, None
for line in open(ref_path):
    line = line.strip()
    if line.startswith('>'):
        name = line[1:].split()[0]; seqs[name] = []
    else:
        seqs[name].append(line.upper())
chrom = 'chr20_30M'
g = ''.join(seqs[chrom])
rng = random.Random(11)
comp = str.maketrans('ACGTN', 'TGCAN')
def rc(s): return s.translate(comp)[::-1]
def mutate(s, rate):
    out = list(s)
    for i in range(len(out)):
        if rng.random() < rate:
            out[i] = rng.choice([b for b in 'ACGT' if b != out[i]])
    return ''.join(out)

# (PCR start, length, left primer, right primer); 2 overlaps 1 (a tiled pair) and 3 is
# shorter than a read, so its reads hold both primers.
amplicons = [(10000, 230, 22, 24), (10180, 240, 20, 21), (20000, 140, 20, 20),
             (30000, 260, 25, 23), (40000, 200, 18, 22), (50000, 250, 21, 20),
             (60000, 180, 20, 20)]
with open(f'{out_dir}/amplicons.bed', 'w') as t, open(f'{out_dir}/primers.bed', 'w') as p:
    t.write('# chrom pcr_start pcr_end name score strand insert_start insert_end\n')
    for i, (s, n, lp, rp) in enumerate(amplicons):
        t.write(f'{chrom}\t{s}\t{s + n}\tamp{i}\t0\t+\t{s + lp}\t{s + n - rp}\n')
        p.write(f'{chrom}\t{s}\t{s + lp}\tamp{i}_L\t0\t+\n')
        p.write(f'{chrom}\t{s + n - rp}\t{s + n}\tamp{i}_R\t0\t-\n')

pairs = []
for i, (s, n, lp, rp) in enumerate(amplicons):
    frag = g[s:s + n]
    for k in range(3):
        pairs.append((f'amp{i}_clean{k}', frag))
    mid = lp + (n - lp - rp) // 2
    pairs.append((f'amp{i}_del', frag[:mid] + frag[mid + 1:]))
    pairs.append((f'amp{i}_ins', frag[:mid] + 'GA' + frag[mid:]))
    # Three mismatches in the first eight primer bases.
    left = list(frag)
    for j in (1, 4, 7):
        left[j] = {'A': 'C', 'C': 'G', 'G': 'T', 'T': 'A'}[left[j]]
    pairs.append((f'amp{i}_primermm', ''.join(left)))
    pairs.append((f'amp{i}_adapter', 'TGACTG' + frag))
for k, s in enumerate((70000, 80000)):
    pairs.append((f'offpanel{k}', g[s:s + 220]))

with open(f'{work}/r1.fq', 'w') as f1, open(f'{work}/r2.fq', 'w') as f2:
    for name, frag in pairs:
        frag = mutate(frag, 0.004)
        length = min(150, len(frag))
        for f, seq in ((f1, frag[:length]), (f2, rc(frag)[:length])):
            f.write(f'@{name}\n{seq}\n+\n{"I" * len(seq)}\n')
EOF

cp "$ref" "$work/ref.fa"
bwa index "$work/ref.fa" 2>/dev/null
bwa mem -v 1 "$work/ref.fa" "$work/r1.fq" "$work/r2.fq" 2>/dev/null |
    samtools sort -o "$here/reads.bam" --no-PG -
