# The same lines as dump_reads.py, from pysam and the SAM definitions.
import json
import sys

import pysam

SUBTYPE = {"b": "c", "B": "C", "h": "s", "H": "S", "i": "i", "I": "I", "f": "f"}
REF_OPS, QUERY_OPS = set("MDN=X"), set("MIS=X")


def blocks(read):
    out, ref, query = [], read.reference_start, 0
    for op, n in read.cigartuples or []:
        letter = "MIDNSHP=XB"[op]
        if letter in "HP":  # no extent on either sequence
            continue
        r_end = ref + n if letter in REF_OPS else ref
        q_end = query + n if letter in QUERY_OPS else query
        out.append([letter, ref, r_end, query, q_end])
        ref, query = r_end, q_end
    return out


def aux(read):
    out = []
    # get_tag, not get_tags: the latter gives 'I' values above 2^31 as negative numbers.
    for tag, _ in read.get_tags():
        value = read.get_tag(tag)
        if hasattr(value, "typecode"):
            value = [SUBTYPE[value.typecode], len(value)] + list(value)
        out.append([tag, value])
    return out


with pysam.AlignmentFile(sys.argv[1]) as bam:
    groups = {g["ID"]: {k: str(v) for k, v in g.items()} for g in bam.header.to_dict().get("RG", [])}
    for r in bam:
        if r.reference_id < 0:
            continue
        seq = r.query_sequence
        quals = None
        if seq:
            quals = list(r.query_qualities) if r.query_qualities is not None else [255] * len(seq)
        rec = {
            "name": r.query_name, "flags": r.flag, "chr": r.reference_name,
            "start": r.reference_start, "end": r.reference_end if r.cigarstring else None,
            "mate_chr": r.next_reference_name, "mate_start": r.next_reference_start & 0xFFFFFFFF,
            "insert_size": r.template_length, "map_qual": r.mapping_quality, "bases": seq,
            "quals": quals, "cigar": r.cigarstring or "", "cigar_blocks": blocks(r),
            "aux": aux(r), "group": groups.get(r.get_tag("RG")) if r.has_tag("RG") else None,
        }
        print(json.dumps(rec, sort_keys=True))
