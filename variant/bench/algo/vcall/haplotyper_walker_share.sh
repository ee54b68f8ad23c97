#!/usr/bin/env bash
# How much of the haplotype caller's CPU stays on the walker threads, which is what limits the
# speed-up once few shards are left: perf samples the run with call stacks, and each sample
# whose stack holds Walker::walk with no thread_coop::help between it and the leaf is the
# walker's own work (scan, read decoding, calls); the others ran as pool tasks. CPU sampling
# does not depend on the machine's load, unlike wall time.
#
# usage: haplotyper_walker_share.sh <driver> <simdata dir> [driver words...]
#   e.g. haplotyper_walker_share.sh build/variant/src/driver/driver /tmp/sim10m -t 8
set -euo pipefail
DRIVER=$1
SIM=$2
shift 2
WORDS=("$@")
[ ${#WORDS[@]} -gt 0 ] || WORDS=(-t 8)
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

perf record -q -F 200 --call-graph dwarf,16384 -o "$WORK/perf.data" \
  "$DRIVER" "${WORDS[@]}" -r "$SIM/ref/ref.fa" -i "$SIM/bam/SIM001.bam" --algo Haplotyper \
  "$WORK/out.vcf.gz" >/dev/null 2>&1
perf script -i "$WORK/perf.data" -F comm,tid,ip,sym 2>/dev/null | /usr/bin/python3 -c '
import collections, sys

counts = collections.Counter()
serial = collections.Counter()
parts = ("scanRange", "fetchRegion", "callSite", "genotypeRegion", "advance", "makeTask",
         "processRegions", "writeRecord", "gvcf")

def classify(frames):  # leaf first
    if not frames:
        return
    walk = next((i for i, f in enumerate(frames) if "Walker::walk" in f), None)
    inner = frames if walk is None else frames[:walk]
    helped = any("thread_coop::help" in f for f in inner)
    if walk is not None and not helped:
        counts["walker"] += 1
        part = next((p for f in inner for p in parts if p in f), "other")
        serial[part] += 1
    elif helped or walk is not None:
        counts["task"] += 1
    else:
        counts["other"] += 1

frames = []
for line in sys.stdin:
    if not line.strip() or line[0] not in " \t":
        classify(frames)
        frames = []
        continue
    words = line.split(None, 1)
    frames.append(words[1] if len(words) > 1 else words[0])
classify(frames)
busy = counts["walker"] + counts["task"]
print("samples: %d walker, %d pool tasks, %d other" % (counts["walker"], counts["task"], counts["other"]))
print("walker share of busy CPU: %.1f%%" % (100.0 * counts["walker"] / max(busy, 1)))
for part, n in serial.most_common():
    print("  walker %-15s %.1f%%" % (part, 100.0 * n / max(busy, 1)))
'
