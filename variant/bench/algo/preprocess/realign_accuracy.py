#!/usr/bin/python3
"""Accuracy of an indel realignment run against a simulated truth set.

usage: realign_accuracy.py ref.fa truth.vcf.gz tandem_repeats.bed input.bam realigned.bam

Prints, for the input and the realigned BAM: among MAPQ >= 20 reads whose aligned part
covers a truth indel with a base to spare on each side, the share whose CIGAR carries that
indel (both left-normalised, same kind and length), overall and inside tandem repeats; and
the number of reads carrying an indel that is not in the truth. Then checks every read with
an OC tag: its indels sit at their leftmost equivalent position, its NM equals samtools
calmd's, and OP is the old position + 1 when it moved. Exit status 1 when a check fails.
"""
import bisect
import subprocess
import sys

import pysam


def leftmost(ref, kind, p, seq):
    """Shifts a deletion of ref[p:p+len(seq)] or an insertion of seq before p to the left."""
    if kind == "D":
        n = len(seq)
        while p > 0 and ref[p - 1] == ref[p + n - 1]:
            p -= 1
        return p, ref[p:p + n]
    while p > 0 and ref[p - 1] == seq[-1]:
        seq = seq[-1] + seq[:-1]
        p -= 1
    return p, seq


def rightmost(ref, kind, p, seq):
    if kind == "D":
        n = len(seq)
        while p + n < len(ref) and ref[p] == ref[p + n]:
            p += 1
        return p
    while p < len(ref) and ref[p] == seq[0]:
        seq = seq[1:] + seq[0]
        p += 1
    return p


def read_indels(ref, read):
    """(leftmost position, kind, length, own position) of each indel of a read."""
    out = []
    rpos, qpos = read.reference_start, 0
    q = read.query_sequence or ""
    for op, n in read.cigartuples:
        if op in (0, 7, 8):
            rpos += n
            qpos += n
        elif op == 1:
            p, _ = leftmost(ref, "I", rpos, q[qpos:qpos + n])
            out.append((p, "I", n, rpos))
            qpos += n
        elif op == 2:
            p, _ = leftmost(ref, "D", rpos, ref[rpos:rpos + n])
            out.append((p, "D", n, rpos))
            rpos += n
        elif op == 3:
            rpos += n
        elif op == 4:
            qpos += n
    return out


def load_truth(path, refs):
    truth = {}
    for rec in pysam.VariantFile(path):
        ref = refs[rec.chrom]
        for alt in rec.alts or ():
            r, a = rec.ref, alt
            if len(r) == len(a) or r[0] != a[0] or alt.startswith("<"):
                continue
            p = rec.pos  # 0-based position after the anchor base
            if len(r) > len(a):
                kind, seq = "D", r[len(a):]
            else:
                kind, seq = "I", a[len(r):]
            left, lseq = leftmost(ref, kind, p, seq)
            right = rightmost(ref, kind, left, lseq)
            truth.setdefault(rec.chrom, []).append((left, kind, len(seq), right))
    for v in truth.values():
        v.sort()
    return truth


def load_bed(path):
    bed = {}
    with open(path) as f:
        for line in f:
            c, s, e = line.split()[:3]
            bed.setdefault(c, []).append((int(s), int(e)))
    for v in bed.values():
        v.sort()
    return bed


def in_bed(bed, chrom, s, e):
    for bs, be in bed.get(chrom, ()):
        if bs < e and s < be:
            return True
    return False


def rates(path, refs, truth, bed):
    keys = {c: {(t[0], t[1], t[2]) for t in v} for c, v in truth.items()}
    covered = carried = covered_tr = carried_tr = false_reads = 0
    with pysam.AlignmentFile(path) as bam:
        for read in bam:
            if read.is_unmapped or read.is_secondary or read.is_supplementary or read.mapping_quality < 20:
                continue
            chrom = read.reference_name
            ref = refs[chrom]
            indels = read_indels(ref, read)
            own = {(p, k, n) for p, k, n, _ in indels}
            if any(i not in keys.get(chrom, ()) for i in own):
                false_reads += 1
            s, e = read.reference_start, read.reference_end
            events = truth.get(chrom, [])
            i = bisect.bisect_left(events, (s - 1000,))
            for left, kind, n, right in events[i:]:
                if left > e:
                    break
                span_end = right + (n if kind == "D" else 0)
                if not (s <= left - 1 and span_end + 1 <= e):
                    continue
                hit = (left, kind, n) in own
                covered += 1
                carried += hit
                if in_bed(bed, chrom, left, span_end):
                    covered_tr += 1
                    carried_tr += hit
    return covered, carried, covered_tr, carried_tr, false_reads


def check_oc(path, refs, before, ref_path):
    nm_calmd = {}
    text = subprocess.run(f"samtools calmd {path} {ref_path} 2>/dev/null | grep -P '\\tOC:Z:'",
                          shell=True, capture_output=True, text=True).stdout
    for line in text.splitlines():
        f = line.split("\t")
        tags = {t[:2]: t[5:] for t in f[11:]}
        nm_calmd[(f[0], int(f[1]))] = int(tags["NM"]) if "NM" in tags else None
    n = bad_left = bad_nm = bad_op = 0
    with pysam.AlignmentFile(path) as bam:
        for read in bam:
            if not read.has_tag("OC"):
                continue
            n += 1
            ref = refs[read.reference_name]
            # An insertion at a read end has no anchor on one side: only inner indels count.
            ops = read.cigartuples
            inner = read_indels(ref, read)
            if ops[0][0] == 1 or ops[-1][0] == 1:
                inner = inner[1:] if ops[0][0] == 1 else inner
                inner = inner[:-1] if ops[-1][0] == 1 else inner
            if any(p != own for p, _, _, own in inner):
                bad_left += 1
            key = (read.query_name, read.flag)
            if read.has_tag("NM") and nm_calmd.get(key) != read.get_tag("NM"):
                bad_nm += 1
            old = before.get((read.query_name, read.flag & 0xC0))
            moved = old is not None and old != read.reference_start
            if moved != read.has_tag("OP") or (moved and read.get_tag("OP") != old + 1):
                bad_op += 1
    return n, bad_left, bad_nm, bad_op


def main():
    ref_path, truth_path, bed_path, before_path, after_path = sys.argv[1:6]
    refs = {}
    with pysam.FastaFile(ref_path) as fa:
        for name in fa.references:
            refs[name] = fa.fetch(name).upper()
    truth = load_truth(truth_path, refs)
    bed = load_bed(bed_path)
    print("file\tcovered\tcarried\trate\tcovered_TR\tcarried_TR\trate_TR\treads_with_false_indel")
    for path in (before_path, after_path):
        c, h, ct, ht, f = rates(path, refs, truth, bed)
        print(f"{path}\t{c}\t{h}\t{100.0 * h / max(c, 1):.2f}\t{ct}\t{ht}\t{100.0 * ht / max(ct, 1):.2f}\t{f}")
    before = {}
    with pysam.AlignmentFile(before_path) as bam:
        for read in bam:
            if not (read.is_secondary or read.is_supplementary):
                before[(read.query_name, read.flag & 0xC0)] = read.reference_start
    n, bad_left, bad_nm, bad_op = check_oc(after_path, refs, before, ref_path)
    print(f"OC reads {n}: not leftmost {bad_left}, NM differs from calmd {bad_nm}, OP wrong {bad_op}")
    sys.exit(1 if bad_left or bad_nm or bad_op else 0)


if __name__ == "__main__":
    main()
