#!/usr/bin/env bash
# The callers' base through the test-only caller, against `bcftools call` on the same
# `bcftools mpileup` pileup of the default simulated data (make-simdata.sh, 30x, 500 kb).
#
#  accuracy: variant mode vs `bcftools call -mv` (QUAL >= 30), each against the truth inside
#            confident.bed: SNP and indel F1 (bcftools isec after norm), GT concordance of the
#            true positives, and REF mismatches reported by `bcftools norm -c e`.
#  speed:    GVCF mode at -t 1 and -t 8 vs `bcftools call -m -g 5` on the pileup BCF (best
#            of three wall times each, and the CPU time of that run). The default 1 Mb shards
#            give this 500 kb genome only two shards, so the -t 8 run also cuts it into
#            $SHARD-base shards (default 50000: ten, enough for eight threads, as a genome has).
#
# usage: caller_vs_bcftools.sh <build dir> [simdata dir]
# The full run is on 30x data of 10 Mb, where start-up and the last round of shards no longer
# dominate: make it with REGIONS="chr20_10M=20:10000001-20000000" (and DO_SOMATIC=0 DO_PEERS=0)
# and pass its directory. bcftools' time on one machine can swing between two levels from run
# to run: the best of three is the figure to compare.
# Without a simdata dir the data are made under $WORK (default /tmp/vcalgo-bench) with
#   OUT=$WORK/simdata DO_SOMATIC=0 DO_PEERS=0 DO_INSTALL=0 bash /work/shared/tools/make-simdata.sh
set -euo pipefail

BUILD=$(cd "${1:?usage: caller_vs_bcftools.sh <build dir> [simdata dir]}" && pwd)
WORK=${WORK:-/tmp/vcalgo-bench}
mkdir -p "$WORK"
SIM=${2:-$WORK/simdata}
if [ ! -d "$SIM/bam" ]; then
    OUT=$SIM DO_SOMATIC=0 DO_PEERS=0 DO_INSTALL=0 THREADS=${THREADS:-8} \
        bash /work/shared/tools/make-simdata.sh >"$WORK/make-simdata.log" 2>&1
fi
REF=$SIM/ref/ref.fa
BAM=$SIM/bam/SIM001.bam
TRUTH=$SIM/truth/germline.truth.vcf.gz
BED=$SIM/truth/confident.bed
PROBE=$BUILD/variant/bench/algo/vcalgo/vcalgo_probe_driver
[ -x "$PROBE" ] || { echo "build the vcalgo_probe_driver target first" >&2; exit 1; }

best_of_three() {  # prints the least wall time in seconds of the command, then its user+sys
    local best="" cpu=""
    for _ in 1 2 3; do
        local t c
        /usr/bin/time -f '%e %U %S' -o "$WORK/time.txt" "$@" >/dev/null 2>&1
        t=$(awk '{print $1}' "$WORK/time.txt")
        c=$(awk '{print $2 + $3}' "$WORK/time.txt")
        if [ -z "$best" ] || [ "$(echo "$t < $best" | bc -l)" = 1 ]; then best=$t; cpu=$c; fi
    done
    printf '%.3f %.3f' "$best" "$cpu"
}

cd "$WORK"
bcftools mpileup --threads 4 -f "$REF" -a AD,DP -Ob -o pile.bcf "$BAM" 2>/dev/null
bcftools index -f pile.bcf
bcftools view -Oz -o pile.vcf.gz pile.bcf
tabix -f -p vcf pile.vcf.gz

# --- accuracy ---
"$PROBE" -r "$REF" -i "$BAM" -t 8 --algo VariantCallProbe --pileup pile.vcf.gz ours.vcf.gz 2>/dev/null
bcftools call -mv pile.bcf 2>/dev/null | bcftools view -i 'QUAL>=30' -Oz -o peer.vcf.gz
tabix -f -p vcf peer.vcf.gz
bcftools norm -f "$REF" -m -any "$TRUTH" -Oz -o truth.norm.vcf.gz 2>/dev/null
tabix -f -p vcf truth.norm.vcf.gz

for type in snps indels; do
    bcftools view -v "$type" -Oz -o "truth.$type.vcf.gz" truth.norm.vcf.gz
    tabix -f -p vcf "truth.$type.vcf.gz"
done

score() {  # <calls> <name>: prints "name snpP snpR snpF1 indelP indelR indelF1 GTconc"
    local calls=$1 name=$2 out=$WORK/isec-$2
    bcftools norm -f "$REF" -m -any "$calls" -Oz -o "$name.norm.vcf.gz" 2>/dev/null
    tabix -f -p vcf "$name.norm.vcf.gz"
    local line="$name"
    for type in snps indels; do
        rm -rf "$out"
        bcftools view -v "$type" -Oz -o "$name.$type.vcf.gz" "$name.norm.vcf.gz"
        tabix -f -p vcf "$name.$type.vcf.gz"
        bcftools isec -c none -T "$BED" -p "$out" "$name.$type.vcf.gz" "truth.$type.vcf.gz"
        local fp fn tp
        fp=$(grep -vc '^#' "$out/0000.vcf" || true)
        fn=$(grep -vc '^#' "$out/0001.vcf" || true)
        tp=$(grep -vc '^#' "$out/0002.vcf" || true)
        line="$line $(echo "$tp $fp $fn" | awk '{p=$1/($1+$2); r=$1/($1+$3); printf "%.4f %.4f %.4f", p, r, 2*p*r/(p+r)}')"
        if [ "$type" = snps ]; then
            # GT of the true SNPs, unphased, against the truth's.
            paste <(bcftools query -f '[%GT]\n' "$out/0002.vcf" | tr '|' '/') \
                  <(bcftools query -f '[%GT]\n' "$out/0003.vcf" | tr '|' '/' | sed 's#1/0#0/1#') \
                > "$out.gt"
        fi
    done
    line="$line $(awk '$1==$2{s++} END{printf "%.4f", s/NR}' "$out.gt")"
    echo "$line"
}

echo "# accuracy vs truth in confident.bed"
echo "caller snpP snpR snpF1 indelP indelR indelF1 snpGTconc"
score ours.vcf.gz ours
"$PROBE" -r "$REF" -i "$BAM" -t 8 --algo VariantCallProbe --pileup pile.vcf.gz --likelihoods clip \
    ours-clip.vcf.gz 2>/dev/null
score ours-clip.vcf.gz ours-clip
score peer.vcf.gz peer
echo "REF mismatches (ours): $(bcftools norm -c e -f "$REF" -o /dev/null ours.vcf.gz 2>&1 | grep -c 'REF_MISMATCH\|not match' || true)"

# --- speed ---
SHARD=${SHARD:-50000}
GVCF=(--algo VariantCallProbe --pileup pile.vcf.gz --emit_mode gvcf ours.g.vcf.gz)
echo "# GVCF mode (best of three wall times, seconds; CPU = user+sys of that run)"
read -r t1 c1 <<<"$(best_of_three "$PROBE" -r "$REF" -i "$BAM" -t 1 "${GVCF[@]}")"
read -r t8d c8d <<<"$(best_of_three "$PROBE" -r "$REF" -i "$BAM" -t 8 "${GVCF[@]}")"
read -r t8 c8 <<<"$(best_of_three "$PROBE" -r "$REF" -i "$BAM" -t 8 --traverse_param "$SHARD/1000" "${GVCF[@]}")"
read -r tp cp <<<"$(best_of_three bcftools call -m -g 5 -Oz -o peer.g.vcf.gz pile.bcf)"
echo "ours -t 1: wall $t1 cpu $c1"
echo "ours -t 8 (1 Mb shards): wall $t8d cpu $c8d"
echo "ours -t 8 ($SHARD-base shards): wall $t8 cpu $c8"
echo "bcftools call -m -g 5: wall $tp cpu $cp"
echo "ratio peer/ours: -t 1 $(echo "$tp / $t1" | bc -l | cut -c1-5)  -t 8 $(echo "$tp / $t8" | bc -l | cut -c1-5)"

# Where the -t 8 wall time goes: per shard, when a walker took it and how long it ran
# (timestamps of --progress 2). Ten shards on eight walkers run in two rounds.
echo "# -t 8 ($SHARD-base shards): per shard, seconds after the walk began when a walker took it, and its run time"
"$PROBE" -r "$REF" -i "$BAM" -t 8 --progress 2 --traverse_param "$SHARD/1000" "${GVCF[@]}" 2>&1 \
    >/dev/null | awk '/rcv.d at/ {
        for (i = 1; i <= NF; ++i) { if ($i == "at") r = $(i + 1); if ($i == "in") f = $(i + 1) }
        printf "%s %s %s\n", r, f, $2 }' | sort -n | awk '{ printf "  %-28s %s s  %s s\n", $3, $1, $2 }'
