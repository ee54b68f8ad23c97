// A reference computation of the training matrices in Python: labels from the truth
// comparison by their definitions, the set of each row from its contig and position, and the
// features from the feature catalogue's own reference (FeatureOracleScript.h, loaded first).
#pragma once

// The script takes the feature reference, calls, comparison, params JSON, holdout contig and
// output prefix, and runs the feature reference with its argv replaced by fixture paths. A call
// gets a row only if a truth record starts at its contig and 0-based position and ends no later.
// Its label is -1, and the row is dropped, for an unreadable genotype, more than two matched
// allele copies, more than two ALTs, or, without a TP record, an unmatched FP allele or none
// matched. A het of two ALTs gets label 3. Holdout-contig rows go to test, and other rows go to
// valid when pos % 100 >= 80.
const char kTrainOracleScript[] = R"PY(
# train_oracle.py FEATURE_ORACLE CALLS CMP PARAMS HOLDOUT OUT_PREFIX
# Writes OUT_PREFIX + each of the twelve suffixes and prints "<suffix> <rows>" for each.
import json, math, re, subprocess, sys

oracle_path, calls_path, cmp_path, params_path, holdout, out = sys.argv[1:7]
ns = {'__name__': 'feature_oracle'}
sys.argv = ['feature_oracle', out + '.fixture.vcf', out + '.fixture.txt']
exec(compile(open(oracle_path).read(), oracle_path, 'exec'), ns)
extract, derived, neighbours, encode = ns['extract'], ns['derived'], ns['neighbours'], ns['encode']

params = json.load(open(params_path))
per_allele = 'RPA_0' in params['INDEL_features']

def run(*args):
    return subprocess.run(['bcftools'] + list(args), check=True, capture_output=True, text=True).stdout

def query(fmt, path):
    return [line.split('\t') for line in run('query', '-f', fmt, path).splitlines()]

db_defined = '##INFO=<ID=DB,' in run('view', '-h', calls_path)
lines = run('view', '-H', calls_path).splitlines()
calls = []
for (chrom, pos, ref, alt, gt), line in zip(query('%CHROM\t%POS\t%REF\t%ALT\t[%GT]\n', calls_path), lines):
    p = int(pos) - 1
    calls.append(dict(chrom=chrom, pos=p, end=p + len(ref), ref=ref, alt=alt, alts=alt.split(','), gt=gt, line=line))
truth = {}
for chrom, pos, ref, alt, gt, _, _, bd in query('%CHROM\t%POS\t%REF\t%ALT[\t%GT][\t%BD]\n', cmp_path):
    p = int(pos) - 1
    truth.setdefault((chrom, p), []).append(dict(end=p + len(ref), ref=ref, alt=alt, alts=alt.split(','), gt=gt, bd=bd))

# Allele counts of a GT text; None when an index is out of range or not a number.
def count(gt, counts):
    i = 0
    while i < len(gt):
        if gt[i] == '.':
            i += 2
            continue
        m = re.match(r'\s*[+-]?\d+', gt[i:])
        if not m or not 0 <= int(m.group()) < len(counts):
            return None
        counts[int(m.group())] += 1
        i += m.end() + 1
    return counts

# Each allele extended by the tail of the longer REF that its own REF lacks.
def same(r, a, s, b):
    return a + s[len(r):] == b + r[len(s):]

def label(c, pending):
    n = len(c['alts'])
    cnt, matched, unmatched, tp = [0] * (n + 1), 0, 0, False
    for t in pending:
        if t['bd'] == 'TP':
            if count(c['gt'], cnt) is None:
                return [-1]
            matched, unmatched, tp = 1, 0, True
            break
        if t['bd'] != 'FP':
            continue
        tc = count(t['gt'], [0] * (len(t['alts']) + 1))
        if tc is None:
            return [-1]
        for k, b in enumerate(t['alts'], 1):
            hits = [j for j, a in enumerate(c['alts'], 1) if same(c['ref'], a, t['ref'], b)]
            for j in hits:
                cnt[j] += tc[k]
            if hits:
                matched += 1
            elif tc[k] >= 1:
                unmatched += 1
    if sum(cnt[1:]) > 2 or (not tp and (unmatched > 0 or matched == 0)) or n not in (1, 2):
        return [-1]
    if n == 1:
        return [cnt[1]]
    if cnt[1] == 1 and cnt[2] == 1:
        return [3]
    return [cnt[1]] if per_allele else [cnt[1] + cnt[2]]

# Calls in the order of a merged, sorted event list; a call is used when a truth event of its
# position sorts before it (a shorter or equal REF).
rows = []
for c in sorted(calls, key=lambda c: (c['chrom'], c['pos'], c['end'], c['alt'].encode())):
    pending = sorted((t for t in truth.get((c['chrom'], c['pos']), []) if t['end'] <= c['end']),
                     key=lambda t: (t['end'], t['alt'].encode()))
    if pending:
        f = extract(c['line'])
        f['label'], f['chrom'], f['line'] = label(c, pending)[0], c['chrom'], c['line']
        rows.append(f)
for f in rows:
    derived(f)
contig_order = []
for c in calls:
    if c['chrom'] not in contig_order:
        contig_order.append(c['chrom'])
by_contig = {k: [f for f in rows if f['chrom'] == k] for k in contig_order}
for rs in by_contig.values():
    neighbours(rs)

SUFFIXES = [k + s + w for k in ('.SNP', '.INDEL') for s in ('.train', '.valid', '.test') for w in ('', '.weight')]
files = {s: [] for s in SUFFIXES}
def number(v):
    return 'nan' if math.isnan(v) else '%g' % v
for k in contig_order:
    for f in by_contig[k]:
        if f['label'] < 0:
            continue
        names = params['SNP_features'] if f['kind'] == 0 else params['INDEL_features']
        values = encode(f)
        values[names.index('DB_present')] = 1.0 if db_defined else 0.0
        kind = '.SNP' if f['kind'] == 0 else '.INDEL'
        s = '.test' if k == holdout else ('.valid' if f['pos'] % 100 >= 80 else '.train')
        files[kind + s].append(','.join([str(f['label'])] + [number(v) for v in values]) + '\n')
        files[kind + s + '.weight'].append('1\n')
for s in SUFFIXES:
    with open(out + s, 'w') as o:
        o.write(''.join(files[s]))
    print(s, len(files[s]))
)PY";

// Builds the truth comparison of a call set against a truth set altered so that every kind of
// decision occurs (records dropped, genotypes switched, SNP alleles changed): calls whose
// normalised alleles all appear in the normalised truth (bcftools isec) with the same genotype
// are TP; other calls are FP against the truth record of their position, or against no
// genotype; truth records without a call are FN. Sample 1 holds the truth GT, sample 2 BD.
const char kComparisonScript[] = R"PY(
# comparison.py REF CALLS_IN TRUTH CALLS_OUT CMP_OUT: CALLS_OUT is CALLS_IN with IDs c<n>.
import re, subprocess, sys

ref, calls_in, truth_path, calls_out, cmp_out = sys.argv[1:6]
def sh(cmd):
    return subprocess.run(cmd, shell=True, check=True, capture_output=True, text=True).stdout

altered = cmp_out + '.truth.vcf'
with open(altered, 'w') as o:
    i = 0
    for line in sh('bcftools view %s' % truth_path).splitlines():
        if not line.startswith('#'):
            c = line.split('\t')
            i += 1
            if i % 5 == 4:
                continue
            if i % 7 == 3:
                gt = c[9].split(':')
                gt[0] = '0/1' if gt[0] in ('1|1', '1/1') else '1/1'
                c[9] = ':'.join(gt)
            if i % 11 == 6 and len(c[3]) == 1 and len(c[4]) == 1:
                c[4] = [b for b in 'ACGT' if b not in (c[3], c[4])][0]
            line = '\t'.join(c)
        o.write(line + '\n')
sh('bgzip -f %s && tabix -f -p vcf %s.gz' % (altered, altered))
truth_path = altered + '.gz'

text = sh('bcftools view %s' % calls_in).splitlines()
with open(calls_out[:-3], 'w') as o:
    n = 0
    for line in text:
        if not line.startswith('#'):
            c = line.split('\t')
            c[2] = 'c%d' % n
            n += 1
            line = '\t'.join(c)
        o.write(line + '\n')
sh('bgzip -f %s && tabix -f -p vcf %s' % (calls_out[:-3], calls_out))
sh('bcftools norm -m -any -f %s %s -Oz -o %s.norm.vcf.gz && tabix -f -p vcf %s.norm.vcf.gz' % (ref, calls_out, calls_out, calls_out))
sh('bcftools norm -m -any -f %s %s -Oz -o %s.tnorm.vcf.gz && tabix -f -p vcf %s.tnorm.vcf.gz' % (ref, truth_path, cmp_out, cmp_out))
pieces, shared = {}, {}
for i in sh("bcftools query -f '%%ID\\n' %s.norm.vcf.gz" % calls_out).split():
    pieces[i] = pieces.get(i, 0) + 1
for i in sh("bcftools isec -c none -n=2 -w1 %s.norm.vcf.gz %s.tnorm.vcf.gz | bcftools query -f '%%ID\\n'" % (calls_out, cmp_out)).split():
    shared[i] = shared.get(i, 0) + 1
tp = {i for i, n in pieces.items() if shared.get(i) == n}
truth = {}
for line in sh("bcftools query -f '%%CHROM\\t%%POS\\t%%REF\\t%%ALT\\t[%%GT]\\n' %s" % truth_path).splitlines():
    chrom, pos, r, a, gt = line.split('\t')
    truth[(chrom, int(pos))] = (r, a, gt)
records, called = set(), set()
for line in sh("bcftools query -f '%%CHROM\\t%%POS\\t%%ID\\t%%REF\\t%%ALT\\t[%%GT]\\n' %s" % calls_out).splitlines():
    chrom, pos, i, r, a, gt = line.split('\t')
    key = (chrom, int(pos))
    called.add(key)
    if i in tp and (key not in truth or sorted(re.split('[/|]', gt)) == sorted(re.split('[/|]', truth[key][2]))):
        records.add((chrom, int(pos), r, a, truth[key][2] if key in truth else gt, 'TP'))
    elif key in truth:
        records.add((chrom, int(pos)) + truth[key] + ('FP',))
    else:
        records.add((chrom, int(pos), r, a, './.', 'FP'))
for key, (r, a, gt) in truth.items():
    if key not in called:
        records.add(key + (r, a, gt, 'FN'))
contigs = [l for l in sh('bcftools view -h %s' % calls_out).splitlines() if l.startswith('##contig')]
with open(cmp_out[:-3], 'w') as o:
    o.write('##fileformat=VCFv4.2\n' + '\n'.join(contigs) + '\n')
    o.write('##FORMAT=<ID=GT,Number=1,Type=String,Description="truth genotype">\n')
    o.write('##FORMAT=<ID=BD,Number=1,Type=String,Description="decision">\n')
    o.write('#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tTRUTH\tQUERY\n')
    for chrom, pos, r, a, gt, bd in sorted(records, key=lambda x: (x[0], x[1], x[2], x[3])):
        o.write('%s\t%d\t.\t%s\t%s\t.\t.\t.\tGT:BD\t%s:.\t.:%s\n' % (chrom, pos, r, a, gt, bd))
sh('bgzip -f %s && tabix -f -p vcf %s' % (cmp_out[:-3], cmp_out))
print('calls %d tp %d comparison %d' % (n, len(tp), len(records)))
)PY";
