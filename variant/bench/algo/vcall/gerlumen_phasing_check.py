# PGT of the calls against a phased truth: for consecutive heterozygous calls sharing a PID,
# whether the two PGT values agree in relative phase as the truth genotypes do.
# usage: gerlumen_phasing_check.py <calls.vcf.gz> <phased truth.vcf.gz>
import subprocess, sys
from collections import defaultdict
calls, truth = sys.argv[1], sys.argv[2]
def q(path, fmt):
    return subprocess.run(['bcftools', 'query', '-f', fmt, path], capture_output=True, text=True, check=True).stdout.splitlines()
tr = {}
for l in q(truth, '%CHROM\t%POS\t%REF\t%ALT\t[%GT]\n'):
    c, p, r, a, gt = l.split('\t')
    if gt in ('0|1', '1|0'): tr[(c, p, r, a)] = gt
groups = defaultdict(list)
for l in q(calls, '%CHROM\t%POS\t%REF\t%ALT\t[%GT]\t[%PID]\t[%PGT]\n'):
    c, p, r, a, gt, pid, pgt = l.split('\t')
    if pid in ('.', '') or pgt not in ('0|1', '1|0'): continue
    groups[(c, pid)].append(((c, p, r, a), pgt))
pairs = agree = 0
for recs in groups.values():
    recs = [x for x in recs if x[0] in tr]
    for (k1, g1), (k2, g2) in zip(recs, recs[1:]):
        pairs += 1
        agree += (g1 == g2) == (tr[k1] == tr[k2])
print(f"het pairs sharing a PID: {pairs}, PGT agrees with the phased truth: {agree} ({agree / max(pairs, 1):.4f})")
