# Sourced by the duplicate-marking benchmarks: prepare_markdup_inputs INPUT WORK THREADS
# writes WORK/nodup.bam (INPUT with its duplicate flags cleared, indexed) and
# WORK/markdup_in.bam (the same after `samtools fixmate -m` and a sort, as samtools markdup
# wants it).
prepare_markdup_inputs() {
    local input=$1 work=$2 threads=$3
    samtools view -@"$threads" -b --remove-flags 0x400 -o "$work/nodup.bam" "$input"
    samtools index -@"$threads" "$work/nodup.bam"
    samtools sort -@"$threads" -n -o "$work/byname.bam" "$work/nodup.bam"
    samtools fixmate -@"$threads" -m "$work/byname.bam" "$work/fixmate.bam"
    samtools sort -@"$threads" -o "$work/markdup_in.bam" "$work/fixmate.bam"
    rm -f "$work/byname.bam" "$work/fixmate.bam"
}
