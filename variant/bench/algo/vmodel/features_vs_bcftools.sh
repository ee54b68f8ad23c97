#!/usr/bin/env bash
# Records per second of feature rows (decode, extract, neighbours, encode: bench_vmodel)
# against `bcftools query` printing the same INFO and FORMAT fields of the same VCF.
#
#   variant/bench/algo/vmodel/features_vs_bcftools.sh [build_dir]
#
# Environment: RECORDS (default 100000), RUNS (default 5; the best bcftools run counts).
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../../../.." && pwd)
BUILD_DIR=${1:-$ROOT/build}
RECORDS=${RECORDS:-100000}
RUNS=${RUNS:-5}
BENCH="$BUILD_DIR/variant/bench/algo/vmodel/bench_vmodel"

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
VCF="$WORK/calls.vcf"

/usr/bin/python3 - "$VCF" "$RECORDS" <<'PY'
import random, sys
path, n = sys.argv[1], int(sys.argv[2])
rng = random.Random(7)
B = 'ACGT'
with open(path, 'w') as out:
    out.write('##fileformat=VCFv4.2\n##contig=<ID=chr1,length=250000000>\n')
    for key, num, typ in [('MQRankSum', 1, 'Float'), ('FS', 1, 'Float'), ('MQ', 1, 'Float'),
                          ('SOR', 1, 'Float'), ('DP', 1, 'Integer'), ('QD', 1, 'Float'),
                          ('NBQ', 1, 'Float'), ('GC', 1, 'Float'), ('ReadPosEndDist', 1, 'Float'),
                          ('Entropy', 1, 'Float'), ('UDP', 1, 'Integer'), ('AC', 'A', 'Integer'),
                          ('MLEAF', 'A', 'Float'), ('RU', 1, 'String'), ('RPA', '.', 'Integer'),
                          ('DB', 0, 'Flag')]:
        out.write('##INFO=<ID=%s,Number=%s,Type=%s,Description="x">\n' % (key, num, typ))
    for key, num, typ in [('GT', 1, 'String'), ('AD', 'R', 'Integer'), ('DP', 1, 'Integer'),
                          ('GQ', 1, 'Integer'), ('PL', 'G', 'Integer')]:
        out.write('##FORMAT=<ID=%s,Number=%s,Type=%s,Description="x">\n' % (key, num, typ))
    out.write('#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tS1\tS2\n')
    pos = 1000
    for i in range(n):
        pos += rng.randint(1, 2000)
        ref = rng.choice(B)
        indel = rng.random() < 0.3
        alts = [ref + 'AT'[: rng.randint(1, 2)]] if indel else [rng.choice([b for b in B if b != ref])]
        info = ['MQRankSum=%.3f' % rng.uniform(-3, 3), 'FS=%.3f' % rng.uniform(0, 30),
                'MQ=%.2f' % rng.uniform(20, 60), 'SOR=%.3f' % rng.uniform(0, 3),
                'DP=%d' % rng.randint(5, 80), 'QD=%.2f' % rng.uniform(1, 35),
                'NBQ=%.2f' % rng.uniform(10, 40), 'GC=%.3f' % rng.random(),
                'ReadPosEndDist=%.2f' % rng.uniform(0, 70), 'Entropy=%.3f' % rng.uniform(0, 2),
                'UDP=%d' % rng.randint(5, 90), 'AC=%d' % rng.randint(1, 2), 'MLEAF=0.5']
        if indel:
            info += ['RU=T', 'RPA=%d,%d' % (rng.randint(1, 9), rng.randint(1, 9))]
        if rng.random() < 0.3:
            info.append('DB')
        s = '%s:%d,%d:%d:%d:%d,%d,%d' % (rng.choice(['0/1', '1/1']), rng.randint(0, 40),
                                         rng.randint(0, 40), rng.randint(5, 80), rng.randint(0, 99),
                                         rng.randint(0, 900), rng.randint(0, 90), rng.randint(0, 900))
        out.write('chr1\t%d\t.\t%s\t%s\t%.2f\tPASS\t%s\tGT:AD:DP:GQ:PL\t%s\t%s\n'
                  % (pos, ref, ','.join(alts), rng.uniform(30, 3000), ';'.join(info), s, s))
PY

FORMAT='%QUAL\t%INFO/MQRankSum\t%INFO/FS\t%INFO/MQ\t%INFO/SOR\t%INFO/DP\t%INFO/QD\t%INFO/NBQ'
FORMAT+='\t%INFO/GC\t%INFO/ReadPosEndDist\t%INFO/Entropy\t%INFO/UDP\t%INFO/AC\t%INFO/MLEAF'
FORMAT+='\t%INFO/RU\t%INFO/RPA\t%INFO/DB[\t%GT\t%AD\t%DP\t%GQ\t%PL]\n'

now() { date +%s.%N; }
theirs=()
for _ in $(seq 1 "$RUNS"); do
    t0=$(now)
    bcftools query -f "$FORMAT" "$VCF" > /dev/null
    t1=$(now)
    theirs+=("$(echo "$t1 - $t0" | bc -l)")
done
best_theirs=$(printf '%s\n' "${theirs[@]}" | sort -g | head -1)

rate=$(HX_VMODEL_BENCH_VCF="$VCF" "$BENCH" --benchmark_format=json --benchmark_min_time=1 2>/dev/null \
       | /usr/bin/python3 -c 'import json,sys; print(json.load(sys.stdin)["benchmarks"][0]["records_per_s"])')
ours=$(echo "$RECORDS / $rate" | bc -l)
printf 'records %d\nbcftools query: %.3f s (%.0f records/s)\nfeature rows:   %.3f s (%.0f records/s)\nratio ours/bcftools: %.2f\n' \
    "$RECORDS" "$best_theirs" "$(echo "$RECORDS / $best_theirs" | bc -l)" "$ours" "$rate" \
    "$(echo "$ours / $best_theirs" | bc -l)"
