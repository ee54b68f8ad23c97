// A reference computation of the feature catalogue, written from its definitions in Python:
// it writes a VCF of varied records and, parsing that text, every row's expected values.
#pragma once

// Run with a VCF path and an expectation path, the script seeds its random generator with a fixed
// value, so every run writes the same 320 chr20 records. Their spacings cluster around the 20,
// 100, 200 and 1000 windows and include gaps of 999 to 1002. The script then rereads that text and
// recomputes each row from the first sample only. Division uses float64 with errors ignored, so
// x/0 gives inf or nan. `wrap32` wraps to 32-bit two's complement. `trunc32` and `micro` map
// out-of-range values to INT_MIN. Kind 2 records get an extra mirrored row flagged 1.
const char kFeatureOracleScript[] = R"PY(
# Writes a VCF of varied records, then computes every feature from its text by the catalogue's
# definitions: one line per row, "<record index> <mirrored> <values...>" with repr floats.
import random, sys
import numpy as np

np.seterr(all='ignore')
vcf_path, expect_path = sys.argv[1], sys.argv[2]
rng = random.Random(43)
BASES = 'ACGT'
INT_MIN = -2147483648

def div(a, b):
    return float(np.float64(a) / np.float64(b))

def wrap32(x):
    x &= 0xffffffff
    return x - (1 << 32) if x >= (1 << 31) else x

def trunc32(v):
    return int(v) if -2147483649.0 < v < 2147483648.0 else INT_MIN

def micro(v):
    s = v * 1000.0 * 1000.0
    return int(s) if -9.223372036854775808e18 < s < 9.223372036854775808e18 else INT_MIN

# ---- the fixture ----
def positions():
    pos = [10, 50, 52, 53, 53, 55, 70, 71, 90, 130, 150, 151, 1151, 2152, 2153, 2180]
    pos += [9990, 9999, 10005, 11005, 12006]
    p = 20000
    while len(pos) < 320:
        r = rng.random()
        p += rng.randint(0, 25) if r < 0.6 else (rng.randint(26, 400) if r < 0.9 else rng.choice([999, 1000, 1001, 1002, 1500]))
        pos.append(p)
    return sorted(pos)

def real_text(v):
    return rng.choice(['%.3f' % v, '%.2f' % v, repr(v), '%.3e' % v])

def maybe(prob=0.85):
    return rng.random() < prob

def record(i, p):
    info, fmt = [], {}
    kind = rng.choices(['snp', 'indel', 'two'], [0.45, 0.3, 0.25])[0]
    if kind == 'snp':
        ref = rng.choice(BASES)
        others = [b for b in BASES if b != ref]
        alts = rng.sample(others, 1 if maybe(0.8) else 2)
    else:
        ref = ''.join(rng.choice(BASES) for _ in range(rng.choice([1, 1, 2, 3, 4, 7])))
        def allele():
            n = rng.choice([1, 2, 3, 4, 6, 16]) if len(ref) == 1 else rng.choice([1, 1, 2])
            return ref[0] + ''.join(rng.choice(BASES) for _ in range(n - 1))
        alts = [allele()]
        if kind == 'two':
            alts.append(allele())
        if i % 53 == 7:
            alts = ['<DEL>']
    n_alleles = len(alts) + 1
    qual = '.' if not maybe(0.9) else real_text(0.0 if rng.random() < 0.08 else rng.uniform(0, 3000))
    if 200 <= i < 215:
        qual = '%.2f' % rng.uniform(2200, 90000)
    for key, lo, hi in [('MQRankSum', -5, 5), ('FS', 0, 60), ('MQ', 0, 70), ('SOR', 0, 5),
                        ('QD', 0, 40), ('NBQ', 0, 40), ('GC', 0, 1), ('ReadPosEndDist', 0, 80),
                        ('Entropy', 0, 3)]:
        if maybe(0.8):
            v = 0.0 if key == 'MQ' and rng.random() < 0.08 else rng.uniform(lo, hi)
            info.append('%s=%s' % (key, '.' if not maybe(0.95) else real_text(v)))
    dp = 0 if rng.random() < 0.08 else rng.randint(1, 200)
    for key, v in [('DP', dp), ('UDP', 0 if rng.random() < 0.08 else rng.randint(1, 250))]:
        if maybe(0.85):
            info.append('%s=%s' % (key, v if maybe(0.95) else '.'))
    if maybe(0.85):
        info.append('AC=' + ','.join(str(rng.choice([1, 1, 2])) for _ in alts))
    if maybe(0.8):
        info.append('MLEAF=' + ','.join(rng.choice(['0.5', '0.500', '1.00', '0', '0.25']) for _ in alts))
    if kind != 'snp' and maybe(0.8):
        info.append('RU=' + ''.join(rng.choice(BASES) for _ in range(rng.choice([1, 2, 3, 4, 12, 14, 15, 20]))))
        info.append('RPA=' + ','.join(str(rng.randint(1, 30)) for _ in range(rng.choice([1, n_alleles]))))
    if maybe(0.3):
        info.append('DB')
    rng.shuffle(info)

    gt = {'snp': ['0/1', '1/1', '0|1', '1', '.'], 'indel': ['0/1', '1/1', '1'],
          'two': ['1/2', '1/2', '1|2', '0/1', '2']}[kind]
    keys, s1 = [], []
    if maybe(0.95):
        keys.append('GT'); s1.append(rng.choice(gt))
    if maybe(0.9):
        ad = [str(rng.randint(0, 60)) for _ in range(n_alleles)]
        if maybe(0.1): ad = ad[:1]
        if maybe(0.05): ad[-1] = '.'
        keys.append('AD'); s1.append(','.join(ad))
    if maybe(0.9):
        keys.append('DP'); s1.append(str(rng.randint(0, 220)) if maybe(0.95) else '.')
    if maybe(0.9):
        keys.append('GQ'); s1.append(str(rng.randint(0, 99)) if maybe(0.95) else '.')
    if maybe(0.9):
        g = n_alleles * (n_alleles + 1) // 2
        pl = [0 if rng.random() < 0.3 else rng.randint(1, 3000) for _ in range(g)]
        keys.append('PL'); s1.append('.' if not maybe(0.95) else ','.join(map(str, pl)))
    s2 = [{'GT': '0/0', 'AD': '9,0', 'DP': '9', 'GQ': '27', 'PL': '0,27,300'}[k] if k in ('GT', 'AD', 'DP', 'GQ') else ','.join(['5'] * (n_alleles * (n_alleles + 1) // 2)) for k in keys]
    cols = ['chr20', str(p + 1), '.', ref, ','.join(alts), qual, 'PASS', ';'.join(info) or '.']
    if keys:
        cols += [':'.join(keys), ':'.join(s1), ':'.join(s2)]
    else:
        cols += ['GT', '.', '.']
    return '\t'.join(cols)

HEADER = '''##fileformat=VCFv4.2
##contig=<ID=chr20,length=200000000>
##INFO=<ID=DB,Number=0,Type=Flag,Description="dbSNP">
##INFO=<ID=DP,Number=1,Type=Integer,Description="depth">
##FORMAT=<ID=GT,Number=1,Type=String,Description="genotype">
#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tS1\tS2
'''
with open(vcf_path, 'w') as out:
    out.write(HEADER)
    for i, p in enumerate(positions()):
        out.write(record(i, p) + '\n')

# ---- the reference computation, from the text ----
def lists(text):
    return text.split(',')

def get(values, i):
    if values is None or len(values) <= i or values[i] == '.':
        return None
    return values[i]

def real(values, i, absent):
    t = get(values, i)
    return absent if t is None else float(t)

def integer(values, i, absent):
    t = get(values, i)
    return absent if t is None else int(t)

def extract(line):
    c = line.rstrip('\n').split('\t')
    info = {}
    if c[7] != '.':
        for piece in c[7].split(';'):
            k, _, v = piece.partition('=')
            info[k] = lists(v) if v else []
    s = dict(zip(c[8].split(':'), [lists(v) for v in c[9].split(':')]))
    f = {'pos': int(c[1]) - 1, 'QUAL': float('nan') if c[5] == '.' else float(c[5])}
    f['ref'], alts = c[3], c[4].split(',')
    f['alt'] = ','.join(alts)
    f['kind'] = 0 if len(f['ref']) == 1 and all(len(a) == 1 for a in alts) else 1
    gt = ','.join(s['GT']) if 'GT' in s else ''
    ploidy = 0 if gt == '' else gt.count('/') + gt.count('|') + 1
    for k in ['MQRankSum', 'FS', 'MQ', 'SOR', 'QD', 'NBQ', 'GC', 'ReadPosEndDist', 'Entropy']:
        f[k] = real(info.get(k), 0, -999.0)
    f['DP'] = integer(info.get('DP'), 0, -999)
    f['UDP'] = integer(info.get('UDP'), 0, -999)
    f['GQ'] = integer(s.get('GQ'), 0, -999)
    f['FDP'] = integer(s.get('DP'), 0, -999)
    f['DB'] = 'DB' in info
    f['ac'] = ','.join(info['AC']) if 'AC' in info else ''
    d = real(info.get('MLEAF'), 0, 0.0) - real(info.get('MLEAF'), 1, 0.0)
    f['af'] = '[0.5, 0.5]' if d == 0 else ('[0.5]' if d == 0.5 else '[1.0]')
    f['ru'] = ','.join(info['RU']) if 'RU' in info else ''
    if f['kind'] == 1 and len(alts) == 2 and ploidy == 2 and f['ru'] != '':
        f['kind'] = 2
    f['RPA'] = [integer(info.get('RPA'), i, 0) for i in range(3)]
    f['AD'] = [integer(s.get('AD'), i, 0) for i in range(3)]
    f['PL'] = [integer(s.get('PL'), i, -999) for i in range(6)]
    f['r'] = [None] + [div(f['PL'][i], f['PL'][0]) for i in range(1, 6)]
    return f

def pl_values(f):
    PL, AD, DP, r = f['PL'], f['AD'], f['DP'], f['r']
    med = wrap32(sum(PL[:3]) - max(PL[:3]) - min(PL[:3]))
    return {'PLdiffOverDP': div(med, DP + 1), 'PL_12_diff_r': r[1] - r[2],
            'PL_34_diff_r': r[3] - r[4], 'PL_35_diff_r': r[3] - r[5],
            'AD_12_diff': wrap32(AD[1] - AD[2]), 'PL_12_diff_DP': div(PL[1] - PL[2], DP),
            'PL_23_diff_DP': div(PL[2] - PL[3], DP), 'PL_13_diff_DP': div(PL[1] - PL[3], DP),
            'PL_01_diff': wrap32(PL[1] - PL[0]), 'PL_02_diff': wrap32(PL[2] - PL[0])}

def derived(f):
    AD, DP = f['AD'], f['DP']
    f['AD_1_r'] = div(AD[1] + 1, AD[0] + 1)
    f['AD_2_r'] = div(AD[2] + 1, AD[0] + 1)
    f['AD_diff_DP'] = div(max(AD[1], AD[2]) - AD[0], DP)
    f['DPdiffratio'] = div(wrap32(DP - f['FDP']) * 100, DP + 1)
    f['MQ_by_NBQ'] = div(f['MQ'] + 1, f['NBQ'] + 1)
    f['MQRS_by_DP'] = div(f['MQRankSum'] + 1, DP + 1)
    f['UDP_r'] = div(DP, f['UDP'])
    f['GQ_by_DP'] = div(f['GQ'] + 1, DP + 1)
    f['UDP_diff'] = wrap32(f['UDP'] - DP)
    f['RPA_1_d'] = wrap32(f['RPA'][1] - f['RPA'][0])
    f['RPA_2_d'] = wrap32(f['RPA'][2] - f['RPA'][0])
    f.update(pl_values(f))

def neighbours(rs):
    n = len(rs)
    for k, f in enumerate(rs):
        p, q, m = f['pos'], f['QUAL'], f['MQ']
        dprev = p - rs[k - 1]['pos'] if k > 0 else -999
        dnext = rs[k + 1]['pos'] - p if k < n - 1 else -999
        qp = mp = qn = mn = -999
        if k > 0 and dprev <= 1000:
            qp, mp = trunc32(rs[k - 1]['QUAL']), trunc32(rs[k - 1]['MQ'])
        if k < n - 1 and dnext <= 1000:
            qn, mn = trunc32(rs[k + 1]['QUAL']), trunc32(rs[k + 1]['MQ'])
        a = -999 if dprev > 1000 else dprev
        b = -999 if dnext > 1000 else dnext
        f['pos_dist_mean'] = (a + b) * 0.5
        mqp = -999.0 if mp == -999 else m - mp
        mqn = -999.0 if mn == -999 else m - mn
        f['mq_diff_mean'] = (mqp + mqn) * 0.5
        f['mq_prev_diff_r'], f['mq_after_diff_r'] = div(mqp, m), div(mqn, m)
        qlp = -999.0 if qp == -999 else q - qp
        qln = -999.0 if qn == -999 else q - qn
        f['qual_prev_diff_r'], f['qual_after_diff_r'] = div(qlp, q), div(qln, q)
        for w in (20, 100, 200, 1000):
            inside = [g for g in rs if p - w <= g['pos'] <= p + w]
            f['NB_%d' % w] = len(inside) - 1
            if w == 20:
                continue
            for name, key in [('QUAL', 'QUAL'), ('MQ', 'MQ'), ('NBQ', 'NBQ'), ('GQ', None),
                              ('ReadPosEndDist', 'ReadPosEndDist'), ('AD_diff_DP', 'AD_diff_DP')]:
                if key is None:
                    mean = float(sum(g['GQ'] for g in inside)) / len(inside)
                else:
                    mean = float(sum(micro(g[key]) for g in inside)) / len(inside) / 1000 / 1000
                f['NB_%s_MEAN_%d' % (name, w)] = mean

def build_list(*parts):
    out = []
    for p in parts:
        out += sorted(p)
    return out

def cat_lists():
    b1 = list(BASES)
    b2 = [a + b for a in BASES for b in BASES if a != b]
    b3 = [a + b + c for a in BASES for b in BASES for c in BASES]
    alleles = sorted(b1 + b2 + [t for t in b3 if t[0] != t[2]]) + ['multi']
    units = sorted([''] + [str(n) for n in range(4, 15)] + b1 + b2 +
                   [t for t in b3 if len(set(t)) > 1]) + ['multi']
    snp_alt = sorted(b1 + [a + ',' + b for a in BASES for b in BASES if a != b])
    ref_alt = sorted([r + '_' + a for r in BASES for a in BASES if a != r] +
                     [r + '_' + a + ',' + b for r in BASES for a in BASES for b in BASES
                      if len({r, a, b}) == 3])
    return alleles, units, snp_alt, ref_alt

ALLELES, UNITS, SNP_ALT, REF_ALT = cat_lists()
AC = ['1,1', '1', '2']
AC_MLEAF = ['1,1_[0.5, 0.5]', '1_[0.5]', '2_[0.5]', '2_[1.0]']

def enc(categories, text):
    return categories.index(text) if text in categories else len(categories)

BASE_NAMES = ('QUAL MQRankSum FS MQ SOR DP QD NBQ GQ Entropy ReadPosEndDist AC DB REF ALT AD_0 '
    'AD_2 PL_1 PL_2 PL_3 PL_1_r PL_5_r PLdiffOverDP DPdiffratio AD_1_r AD_2_r AD_diff_DP '
    'PL_12_diff_r AD_12_diff PL_12_diff_DP MQ_by_NBQ MQRS_by_DP UDP_r GQ_by_DP PL_34_diff_r '
    'PL_35_diff_r PL_01_diff PL_02_diff PL_23_diff_DP PL_13_diff_DP mq_prev_diff_r '
    'mq_after_diff_r pos_dist_mean mq_diff_mean qual_prev_diff_r qual_after_diff_r UDP_diff '
    'NB_20 NB_100 NB_200 NB_1000').split()
for name in ['QUAL', 'MQ', 'NBQ', 'GQ', 'ReadPosEndDist', 'AD_diff_DP']:
    BASE_NAMES += ['NB_%s_MEAN_%d' % (name, w) for w in (100, 200, 1000)]
assert len(BASE_NAMES) == 69

def encode(f):
    v = dict(f)
    if f['kind'] == 0:
        v['AC'] = enc(AC, f['ac'])
        v['REF'] = enc(list(BASES), f['ref'])
        v['ALT'] = enc(SNP_ALT, f['alt'])
        v['REF_ALT_inter'] = enc(REF_ALT, f['ref'] + '_' + f['alt'])
        v['AC_MLEAF_inter'] = enc(AC_MLEAF, f['ac'] + '_' + f['af'])
        tail = ['REF_ALT_inter', 'AC_MLEAF_inter']
    else:
        t = f['ru']
        for b in BASES:
            v['RU_%s_r' % b] = (t.count(b) + 0.25) / (len(t) + 1)
        v['RU'] = enc(UNITS, t if len(t) <= 3 else (str(len(t)) if len(t) <= 14 else 'multi'))
        v['AC'] = enc(AC, f['ac'])
        v['REF'] = enc(ALLELES, f['ref'] if len(f['ref']) <= 3 else 'multi')
        v['ALT'] = enc(ALLELES, f['alt'] if len(f['alt']) <= 3 else 'multi')
        v['RPA_0'] = f['RPA'][0]
        tail = ['RU_A_r', 'RU_C_r', 'RU_G_r', 'RU_T_r', 'RU', 'RPA_0', 'RPA_1_d', 'RPA_2_d']
    v['DB'] = 1 if f['DB'] else 0
    v['DB_present'] = 1
    v['AD_0'], v['AD_2'] = f['AD'][0], f['AD'][2]
    v['PL_1'], v['PL_2'], v['PL_3'] = f['PL'][1], f['PL'][2], f['PL'][3]
    v['PL_1_r'], v['PL_5_r'] = f['r'][1], f['r'][5]
    return [float(v[name]) for name in BASE_NAMES + ['GC', 'DB_present'] + tail]

def mirror(f):
    g = dict(f)
    a1, _, a2 = f['alt'].partition(',')
    g['alt'] = a2 + ',' + a1
    R, AD, PL, r = list(f['RPA']), list(f['AD']), list(f['PL']), list(f['r'])
    R[1], R[2] = R[2], R[1]
    g['RPA_1_d'], g['RPA_2_d'] = f['RPA_2_d'], f['RPA_1_d']
    AD[1], AD[2] = AD[2], AD[1]
    g['AD_1_r'], g['AD_2_r'] = f['AD_2_r'], f['AD_1_r']
    PL = [PL[0], PL[3], PL[5], PL[1], PL[4], PL[2]]
    r = [None, r[3], r[5], r[1], r[4], r[2]]
    g['RPA'], g['AD'], g['PL'], g['r'] = R, AD, PL, r
    g.update(pl_values(g))
    return g

with open(vcf_path) as inp:
    rs = [extract(l) for l in inp if not l.startswith('#')]
for f in rs:
    derived(f)
neighbours(rs)
with open(expect_path, 'w') as out:
    for k, f in enumerate(rs):
        out.write('%d 0 %s\n' % (k, ' '.join(repr(x) for x in encode(f))))
        if f['kind'] == 2:
            out.write('%d 1 %s\n' % (k, ' '.join(repr(x) for x in encode(mirror(f)))))
)PY";
