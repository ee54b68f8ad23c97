#!/usr/bin/python3
"""Variant-call metrics of a small plain-text call VCF against a plain-text dbSNP VCF, written
from the textbook rules for the tests: prints the summary table, a line "--", then the detail
table (each without the command-line line).

usage: vc_reference.py calls.vcf dbsnp.vcf"""
import re
import sys

import numpy as np


def records(path):
    for line in open(path):
        if line.startswith('#'):
            continue
        f = line.rstrip('\n').split('\t')
        pos = int(f[1]) - 1
        end = pos + len(f[3])
        m = re.search(r'(?:^|;)END=(\d+)', f[7]) if len(f) > 7 else None
        if m:
            end = int(m.group(1))
        yield f, pos, end


def samples_of(path):
    for line in open(path):
        if line.startswith('#CHROM'):
            return line.rstrip('\n').split('\t')[9:]
    return []


def kind(ref, alts, used=None):
    k = 0
    for i, a in enumerate(alts.split(',')):
        if used is not None and i not in used:
            continue
        if a in ('.', '*') or a == ref:
            continue
        if len(a) >= 3 and ((a[0] == '<' and a[-1] == '>') or (a[0] == '.' and a[-1] == '.')):
            k |= 8
        elif '[' in a and ']' in a:
            k |= 8
        elif len(a) != len(ref):
            k |= 2
        else:
            k |= 1 if len(ref) == 1 else 4
    return k


def atoi(s):
    m = re.match(r'\s*([+-]?\d+)', s)
    return int(m.group(1)) if m else 0


def gt_class(v):
    if v in ('./.', '.|.'):
        return 0
    m = re.match(r'\s*([+-]?\d+)(.)\s*([+-]?\d+)', v)
    if not m or m.group(2) not in '/|':
        return 0
    a, b = int(m.group(1)), int(m.group(3))
    return 3 if a != b else (1 if a == 0 else 2)


FIELDS = ['snps', 'known', 'fsnps', 'indels', 'findels', 'kindels', 'multi', 'kmulti',
          'complex', 'kcomplex', 'single', 'refad', 'altad', 'ndel', 'nins', 'nti', 'ntv',
          'ddel', 'dins', 'dti', 'dtv', 'het', 'homvar']


def new():
    return dict.fromkeys(FIELDS, 0)


def ratio(a, b):
    return a / b if b > 0 else 0.0


def values(s):
    pct = float(np.float32(s['known']) / np.float32(s['snps'])) if s['snps'] > 0 else 0.0
    pcti = float(np.float32(s['kindels'] / s['indels'])) if s['indels'] > 0 else 0.0
    v = [s['snps'], s['known'], s['snps'] - s['known'], s['fsnps'], '%g' % pct,
         '%g' % ratio(s['dti'], s['dtv']), '%g' % ratio(s['nti'], s['ntv']), s['indels'],
         s['indels'] - s['kindels'], s['findels'], '%g' % pcti, s['kindels'],
         '%g' % ratio(s['dins'], s['ddel']), '%g' % ratio(s['nins'], s['ndel']),
         '%g' % s['multi'], '%g' % s['kmulti'], '%g' % s['complex'], '%g' % s['kcomplex'],
         '%g' % ratio(s['refad'], s['refad'] + s['altad']), s['single']]
    return '\t'.join(str(x) for x in v)


def main():
    calls, dbsnp = sys.argv[1], sys.argv[2]
    names = samples_of(calls)
    db = [(f[0], p, e, kind(f[3], f[4])) for f, p, e in records(dbsnp)]
    total = new()
    per = [new() for _ in names]
    for f, p, _ in records(calls):
        snp_known = any(c == f[0] and q == p and k == 1 for c, q, _, k in db)
        indel_known = any(c == f[0] and k == 2 and (q == p or (q < p < e)) for c, q, e, k in db)
        ref, alt = f[3], f[4]
        alts = alt.split(',')
        n_alt = len(alts)
        keys = f[8].split(':') if len(f) > 8 else []
        if not names or 'GT' not in keys:
            continue
        used = set()
        classes, depths = [], []
        for j in range(len(names)):
            col = f[9 + j].split(':') if 9 + j < len(f) else []
            d = [0]
            for i, key in enumerate(keys):
                val = col[i] if i < len(col) else ''
                if key == 'GT':
                    for piece in re.split(r'[/|]', val):
                        m = atoi(piece)
                        if 1 <= m <= n_alt:
                            used.add(m - 1)
                    classes.append(gt_class(val))
                elif key == 'AD':
                    d = [atoi(x) for x in val.split(',')]
            depths.append(d)
        k = kind(ref, alt, used)
        if k == 0 or not classes or all(c == 1 for c in classes):
            continue
        carriers = [j for j, c in enumerate(classes) if c in (2, 3)]

        def add(field, amount=1):
            total[field] += amount
            for j in carriers:
                per[j][field] += amount

        if f[6] not in ('PASS', '.'):
            if k == 1:
                add('fsnps')
            elif k == 2:
                add('findels')
            continue
        for j, c in enumerate(classes):
            if c == 3:
                per[j]['het'] += 1
            elif c == 2:
                per[j]['homvar'] += 1
        hets = [j for j, c in enumerate(classes) if c == 3]
        if len(hets) + 2 * classes.count(2) == 1:
            total['single'] += 1
            per[hets[0]]['single'] += 1
        a0 = alts[0]
        simple = (k == 2 and n_alt == 1 and ref and a0 and ref[0] == a0[0]
                  and (len(ref) == 1 or len(a0) == 1))
        if k == 1 and n_alt == 1:
            add('snps')
            ti = (ref.upper(), a0.upper()) in (('A', 'G'), ('G', 'A'), ('C', 'T'), ('T', 'C'))
            if snp_known:
                add('known')
                add('dti' if ti else 'dtv')
            else:
                add('nti' if ti else 'ntv')
            for j in hets:
                if len(depths[j]) >= 2:
                    for s in (total, per[j]):
                        s['refad'] += depths[j][0]
                        s['altad'] += depths[j][1]
        elif simple:
            add('indels')
            ins = len(ref) == 1
            if indel_known:
                add('kindels')
                add('dins' if ins else 'ddel')
            else:
                add('nins' if ins else 'ndel')
        elif k == 1:
            add('multi', 1.0)
            if snp_known:
                add('kmulti', 1.0)
        elif k == 2:
            add('complex', 1.0)
            if indel_known:
                add('kcomplex', 1.0)
    cols = ('TOTAL_SNPS\tNUM_IN_DB_SNP\tNOVEL_SNPS\tFILTERED_SNPS\tPCT_DBSNP\tDBSNP_TITV\t'
            'NOVEL_TITV\tTOTAL_INDELS\tNOVEL_INDELS\tFILTERED_INDELS\tPCT_DBSNP_INDELS\t'
            'NUM_IN_DB_SNP_INDELS\tDBSNP_INS_DEL_RATIO\tNOVEL_INS_DEL_RATIO\t'
            'TOTAL_MULTIALLELIC_SNPS\tNUM_IN_DB_SNP_MULTIALLELIC\tTOTAL_COMPLEX_INDELS\t'
            'NUM_IN_DB_SNP_COMPLEX_INDELS\tSNP_REFERENCE_BIAS\tNUM_SINGLETONS')
    print(cols)
    print(values(total))
    print()
    print('--')
    print('SAMPLE_ALIAS\tHET_HOMVAR_RATIO\t' + cols)
    for name, s in zip(names, per):
        print('%s\t%g\t%s' % (name, ratio(s['het'], s['homvar']), values(s)))
    print()


main()
