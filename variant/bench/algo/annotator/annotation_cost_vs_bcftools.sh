#!/bin/sh
# Per-site cost of our default annotators against what `-a FORMAT/AD,FORMAT/SP,INFO/AD` adds
# per site to bcftools mpileup on the committed 30x slice, in microseconds of CPU time.
#
#  bcftools:  CPU time (user+sys) of `bcftools mpileup` with and without the
#             annotations, least of $REPS runs each (runs of the two alternate), the difference
#             divided by the sites it writes.
#  bench:     bench_annotator BM_DefaultAnnotatorsPileupSite/-1 (every default annotator on a
#             30x SNP site), least CPU time of $REPS repetitions.
#  caller:    the test-only caller on the slice (--emit_mode all, -t 1), CPU time with the
#             default annotations minus with `--annotation none`, least of $REPS runs each
#             (alternating), divided by the records it writes (mostly reference-only sites).
# Ratios are ours / bcftools (target: at most 1). A shared machine inflates both sides; the
# least of several runs is the figure least disturbed by other load. Both differences are a
# few tens of milliseconds: on a loaded machine raise REPS.
#
#   variant/bench/algo/annotator/annotation_cost_vs_bcftools.sh [build-dir]   (REPS=5)
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../../.." && pwd)
build=${1:-$root/build}
reps=${REPS:-5}
data=$root/variant/tests/data/sim30
bench=$build/variant/bench/algo/annotator/bench_annotator
probe=$build/variant/bench/algo/vcalgo/vcalgo_probe_driver
for tool in "$bench" "$probe"; do
    [ -x "$tool" ] || { echo "build $(basename "$tool") first" >&2; exit 1; }
done
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# CPU seconds (user+sys, to the microsecond from getrusage) of one run; its output goes to
# $tmp/$1. /usr/bin/time prints hundredths only, too coarse for the caller's difference.
cpu() {
    name=$1
    shift
    /usr/bin/python3 - "$tmp/$name" "$@" <<'PY' || { cat "$tmp/err" >&2; exit 1; }
import resource, subprocess, sys
with open(sys.argv[1], "w") as out, open(sys.argv[1].rsplit("/", 1)[0] + "/err", "w") as err:
    code = subprocess.run(sys.argv[2:], stdout=out, stderr=err).returncode
if code:
    sys.exit(code)
usage = resource.getrusage(resource.RUSAGE_CHILDREN)
print("%.6f" % (usage.ru_utime + usage.ru_stime))
PY
}
# The lesser of a figure so far (empty at first) and a new one (empty: a run failed).
least() {
    [ -n "$2" ] || { echo "a timed run failed" >&2; exit 1; }
    if [ -z "$1" ] || [ "$(echo "$2 < $1" | bc -l)" = 1 ]; then echo "$2"; else echo "$1"; fi
}

# --- bcftools mpileup with and without the annotations ---
plain= annotated=
for _ in $(seq "$reps"); do
    plain=$(least "$plain" "$(cpu plain.vcf bcftools mpileup -f "$data/ref.fa" -Ov "$data/SIM001.bam")")
    annotated=$(least "$annotated" "$(cpu annotated.vcf bcftools mpileup -f "$data/ref.fa" -Ov \
        -a FORMAT/AD,FORMAT/SP,INFO/AD "$data/SIM001.bam")")
done
sites=$(grep -vc '^#' "$tmp/plain.vcf")
peer=$(echo "($annotated - $plain) * 1000000 / $sites" | bc -l)

# --- bench_annotator ---
ours=$("$bench" --benchmark_filter='BM_DefaultAnnotatorsPileupSite/-1$' --benchmark_format=json \
       --benchmark_min_time=0.5 --benchmark_repetitions="$reps" 2>/dev/null |
       /usr/bin/python3 -c '
import json, sys
runs = [b for b in json.load(sys.stdin)["benchmarks"] if b.get("run_type") == "iteration"]
scale = {"ns": 1e-3, "us": 1.0, "ms": 1e3}
print(min(b["cpu_time"] * scale[b["time_unit"]] for b in runs))')

# --- the test-only caller, with and without the annotations ---
bcftools mpileup -f "$data/ref.fa" -a AD,DP -Oz -o "$tmp/pile.vcf.gz" "$data/SIM001.bam" 2>/dev/null
tabix -f -p vcf "$tmp/pile.vcf.gz"
run_probe() {  # <output name> [options]
    out=$1
    shift
    cpu "$out.log" "$probe" -r "$data/ref.fa" -i "$data/SIM001.bam" -t 1 --algo VariantCallProbe \
        --pileup "$tmp/pile.vcf.gz" --emit_mode all "$@" "$tmp/$out.vcf"
}
with= without=
for _ in $(seq "$reps"); do
    with=$(least "$with" "$(run_probe with)")
    without=$(least "$without" "$(run_probe without --annotation none)")
done
records=$(grep -vc '^#' "$tmp/with.vcf")
caller=$(echo "($with - $without) * 1000000 / $records" | bc -l)

printf 'bcftools mpileup: %s sites, CPU %.3f s plain, %.3f s with -a; the annotations add %.3f us/site\n' \
    "$sites" "$plain" "$annotated" "$peer"
printf 'bench_annotator (30x SNP site, every default): %.3f us/site; ratio %.3f\n' \
    "$ours" "$(echo "$ours / $peer" | bc -l)"
printf 'test caller (--emit_mode all, -t 1): %s records, CPU %.3f s, %.3f s with --annotation none; the annotations add %.3f us/record; ratio %.3f\n' \
    "$records" "$with" "$without" "$caller" "$(echo "$caller / $peer" | bc -l)"
