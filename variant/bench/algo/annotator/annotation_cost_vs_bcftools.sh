#!/bin/sh
# Per-site cost of our default annotators (bench_annotator, a 30x pileup SNP site) against
# what `-a FORMAT/AD,FORMAT/SP,INFO/AD` adds per site to bcftools mpileup on the committed
# 30x slice. Prints both figures in microseconds per site and their ratio (ours / bcftools).
#
#   variant/bench/algo/annotator/annotation_cost_vs_bcftools.sh [build-dir]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../../.." && pwd)
build=${1:-$root/build}
data=$root/variant/tests/data/sim30
bench=$build/variant/bench/algo/annotator/bench_annotator
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# Best of three runs, in seconds.
best() {
    b=
    for _ in 1 2 3; do
        s=$(date +%s.%N)
        "$@" > "$tmp/out.vcf"
        e=$(date +%s.%N)
        t=$(echo "$e - $s" | bc -l)
        if [ -z "$b" ] || [ "$(echo "$t < $b" | bc -l)" = 1 ]; then b=$t; fi
    done
    echo "$b"
}

plain=$(best bcftools mpileup -f "$data/ref.fa" -Ov "$data/SIM001.bam")
sites=$(grep -vc '^#' "$tmp/out.vcf")
annotated=$(best bcftools mpileup -f "$data/ref.fa" -Ov -a FORMAT/AD,FORMAT/SP,INFO/AD "$data/SIM001.bam")
peer=$(echo "($annotated - $plain) * 1000000 / $sites" | bc -l)

ours=$("$bench" --benchmark_filter='BM_DefaultAnnotatorsPileupSite/-1' --benchmark_format=json \
       --benchmark_min_time=0.5 2>/dev/null |
       /usr/bin/python3 -c 'import json,sys; b=json.load(sys.stdin)["benchmarks"][0]; print(b["cpu_time"] / 1000 if b["time_unit"] == "ns" else b["cpu_time"])')

printf 'sites %s\nbcftools -a adds %.3f us/site\nours %.3f us/site\nratio %.3f\n' \
    "$sites" "$peer" "$ours" "$(echo "$ours / $peer" | bc -l)"
