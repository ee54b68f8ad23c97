// The activity profile, the haplotype BAM, the phaser and the entropy annotator together,
// through the test-only region caller on the committed 30x slice, checked with samtools,
// bcftools and pysam.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "InProcessDriver.h"
#include "support/TestSupport.h"

namespace {

// The suite runs the region caller once in SetUpTestSuite for 1 and for 8 threads and writes hap,
// regions and calls files tagged with the thread count into one shared temp dir; every test below
// only reads those files, so each depends on the setup having finished.
class RegionProbeRun : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir = new hxtest::TempDir();
        ASSERT_TRUE(hxtest::haveTool("samtools")) << "samtools is needed";
        ASSERT_TRUE(hxtest::haveTool("bcftools")) << "bcftools is needed";
        const std::string truth = hxtest::dataPath("sim30/germline.truth.vcf.gz");
        // bcftools view -H writes the truth as headerless text records, which the driver reads
        // through --truth and the python checks split into fields, taking the second field as the
        // 1-based position.
        ASSERT_EQ(hxtest::run("bcftools view -H " + truth + " > " + dir->file("truth.txt")).status, 0);
        // The two thread counts give the pairs of outputs that SameBamForEveryThreadCount
        // compares.
        for (int threads : {1, 8}) {
            const std::string tag = std::to_string(threads);
            // Shards of 20 kb, so that regions meet shard borders.
            const hxtest::CommandResult r = hxtest::runDriverInProcess(
                {"-t", tag, "--traverse_param", "20000/1000", "-r",
                 hxtest::dataPath("sim30/ref.fa"), "-i", hxtest::dataPath("sim30/SIM001.bam"),
                 "--temp_dir", dir->path(), "--algo", "RegionProbe", "--truth",
                 dir->file("truth.txt"), "--hap_bam", dir->file("hap" + tag + ".bam"), "--regions",
                 dir->file("regions" + tag + ".bed"), "--calls", dir->file("calls" + tag + ".vcf")});
            ASSERT_EQ(r.status, 0) << r.err;
        }
    }
    static void TearDownTestSuite() { delete dir; }

    // Runs a python check (Debian's python3 with pysam) that prints "ok" lines or failures.
    static std::string python(const std::string& script) {
        // The script is written into the temp dir and run from there, so it opens hap8.bam,
        // regions8.bed, query.txt and calls8.vcf by relative name.
        hxtest::writeFile(dir->file("check.py"), script);
        const hxtest::CommandResult r =
            hxtest::run("cd " + dir->path() + " && /usr/bin/python3 check.py");
        // This is EXPECT, not ASSERT, so a failing script still returns its output and the
        // caller's parse failure prints it.
        EXPECT_EQ(r.status, 0) << r.err;
        return r.out;
    }

    // The temp dir is shared by every test of the suite and is deleted only in TearDownTestSuite.
    static hxtest::TempDir* dir;
};

hxtest::TempDir* RegionProbeRun::dir = nullptr;

TEST_F(RegionProbeRun, SameBamForEveryThreadCount) {
    // cmp checks byte equality, so the thread count may not change even the compression or record
    // order of the haplotype BAM.
    EXPECT_EQ(hxtest::run("cmp " + dir->file("hap1.bam") + " " + dir->file("hap8.bam")).status, 0);
    EXPECT_EQ(hxtest::readFile(dir->file("regions1.bed")), hxtest::readFile(dir->file("regions8.bed")));
}

TEST_F(RegionProbeRun, HaplotypeBamPassesSamtools) {
    const std::string bam = dir->file("hap8.bam");
    EXPECT_EQ(hxtest::run("samtools quickcheck " + bam).status, 0);
    // idxstats on the driver's BAM reads the index it was written with, and indexing a copy afresh
    // must give the same per-contig counts.
    const std::string ours = hxtest::run("samtools idxstats " + bam).out;
    hxtest::run("cp " + bam + " " + dir->file("copy.bam"));
    ASSERT_EQ(hxtest::run("samtools index " + dir->file("copy.bam")).status, 0);
    EXPECT_EQ(hxtest::run("samtools idxstats " + dir->file("copy.bam")).out, ours);
    // The slice's contig must have an entry in the stats.
    EXPECT_NE(ours.find("chr20_30M"), std::string::npos);
    // Every record names its region; no read twice for one region.
    const std::string out = python(R"(
import pysam, collections
seen = collections.Counter()
haps = 0
for r in pysam.AlignmentFile('hap8.bam'):
    zh = r.get_tag('ZH')
    assert zh.startswith('A'), zh
    start, end = (int(x) for x in zh[1:].split('_')[:2])
    seen[(r.query_name, r.flag, start, end, r.query_name == 'HAPLOTYPE' and zh)] += 1
    haps += r.query_name == 'HAPLOTYPE'
print('twice', sum(1 for k, n in seen.items() if n > 1))
print('haplotypes', haps)
)");
    // The key takes the name, flag and region of a read and, for HAPLOTYPE records, the whole ZH
    // tag, so two mates or two haplotypes of one region are not counted as a repeat.
    EXPECT_NE(out.find("twice 0\n"), std::string::npos) << out;
    // The script must report at least one HAPLOTYPE record.
    EXPECT_EQ(out.find("haplotypes 0\n"), std::string::npos) << out;
}

TEST_F(RegionProbeRun, RegionsHoldTruthAndDepthMatchesSamtools) {
    hxtest::run("samtools depth -a " + hxtest::dataPath("sim30/SIM001.bam") + " > " +
                dir->file("depth.txt"));
    // The depth in column 4 of the BED is checked as the minimum over q in [s, e] of the 50-base
    // sums starting at q-25, rounded up per base; for example, a minimum sum of 1501 gives
    // (1501+49)//50 = 31. Positions from samtools depth are shifted to 0-based, and lo and hi are
    // the second and third fields of confident.bed.
    const std::string out = python(R"(
import math
depth = {}
for line in open('depth.txt'):
    c, p, d = line.split()
    depth[int(p) - 1] = int(d)
regions = [l.split() for l in open('regions8.bed')]
regions = [(int(s), int(e), int(m)) for _, s, e, m in regions]
assert all(e - s <= 300 for s, e, _ in regions)
lo, hi = [int(x) for x in open(')" + hxtest::dataPath("sim30/confident.bed") + R"(').read().split()[1:3]]
truth = [int(l.split('\t')[1]) - 1 for l in open('truth.txt')]
inside = [p for p in truth if lo <= p < hi]
covered = [p for p in inside if any(s <= p < e for s, e, _ in regions)]
print('covered %d of %d' % (len(covered), len(inside)))
w, g = 50, 25
bad = 0
checked = 0
for s, e, m in regions:
    # Away from the 20 kb shard borders the held depths cover every window.
    if s % 20000 < 100 or (e + w) % 20000 < w + 100 or s // 20000 != (e + w) // 20000:
        continue
    sums = [sum(depth.get(q - g + i, 0) for i in range(w)) for q in range(s, e + 1)]
    if len(sums) < 2:
        continue
    checked += 1
    if (min(sums) + w - 1) // w != m:
        bad += 1
        print('depth mismatch', s, e, m, (min(sums) + w - 1) // w)
print('depth checked %d bad %d' % (checked, bad))
)");
    // bad starts at -1, so an unparsed value still fails EXPECT_EQ(bad, 0).
    int covered = 0, total = 0, checked = 0, bad = -1;
    // Mismatch lines are printed between the two summary lines, so when any are present sscanf
    // returns 2 and this assert fails and shows the whole output.
    ASSERT_EQ(sscanf(out.c_str(), "covered %d of %d\ndepth checked %d bad %d", &covered, &total,
                     &checked, &bad),
              4)
        << out;
    printf("truth variants in confident.bed inside a region: %d of %d; depths checked %d\n",
           covered, total, checked);
    EXPECT_GT(total, 90);
    // This is the integer form of covered/total >= 99%; with 96 variants, 95 covered gives 9500 <
    // 9504, so below 100 variants every variant must be covered.
    EXPECT_GE(covered * 100, total * 99) << out;
    EXPECT_GT(checked, 20);
    EXPECT_EQ(bad, 0) << out;
}

TEST_F(RegionProbeRun, PhasingFollowsTruthAndEntropyMatchesPysam) {
    // The script splits each line into exactly five fields, so calls8.vcf must hold one sample.
    const std::string query =
        hxtest::run("bcftools query -f '%POS[ %GT %PGT %PID %PS]\\n' " + dir->file("calls8.vcf"))
            .out;
    hxtest::writeFile(dir->file("query.txt"), query);
    // Within each PID group, every het member either has PGT equal to GT or none does, and all
    // members share one PS. Regions whose calls are all het, and number two or more, may have no
    // call without a PID. Entropy is log10(n!/prod c!)/n over the per-haplotype counts of reads
    // from the call's region that span the call; for counts 2 and 2 this is log10(6)/4 ≈ 0.195.
    const std::string out = python(R"(
import math, pysam, collections
regions = [tuple(int(x) for x in l.split()[1:3]) for l in open('regions8.bed')]
calls = []
for line in open('query.txt'):
    pos, gt, pgt, pid, ps = line.split()
    calls.append((int(pos) - 1, gt, pgt, pid, ps))
groups = collections.defaultdict(list)
for c in calls:
    if c[3] != '.':
        groups[c[3]].append(c)
bad = 0
for pid, members in groups.items():
    # PGT equals the truth's GT for all het members or for none.
    same = set(m[2] == m[1] for m in members if m[1] in ('0|1', '1|0'))
    if len(same) > 1 or len(set(m[4] for m in members)) != 1:
        bad += 1
        print('group', pid, members)
missing = 0
for s, e in regions:
    inside = [c for c in calls if s <= c[0] < e]
    het = [c for c in inside if c[1] in ('0|1', '1|0')]
    if len(het) >= 2 and len(het) == len(inside):
        missing += sum(1 for c in het if c[3] == '.')
print('groups %d bad %d missing %d' % (len(groups), bad, missing))
# Entropy from the haplotype BAM: reads of the call's region covering it, per haplotype.
vcf = pysam.VariantFile('calls8.vcf')
bam = pysam.AlignmentFile('hap8.bam')
worst = 0.0
n = 0
for rec in vcf:
    pos = rec.pos - 1
    region = [(s, e) for s, e in regions if s <= pos < e][0]
    counts = collections.Counter()
    for r in bam.fetch(rec.chrom, pos, pos + 1):
        if r.query_name == 'HAPLOTYPE':
            continue
        zh = r.get_tag('ZH')
        s, e, h = zh[1:].split('_')
        if (int(s), int(e)) != region or not (r.reference_start <= pos < r.reference_end):
            continue
        counts[int(h[1:])] += 1
    total = sum(counts.values())
    if total == 0:
        assert 'Entropy' not in rec.info
        continue
    expected = (math.lgamma(total + 1) - sum(math.lgamma(c + 1) for c in counts.values())) / math.log(10) / total
    worst = max(worst, abs(rec.info['Entropy'] - expected))
    n += 1
print('entropy %d worst %.4f' % (n, worst))
)");
    int groups = 0, bad = -1, missing = -1, n = 0;
    // worst starts at 1, so if it is not parsed it fails the 0.0051 bound.
    float worst = 1;
    // Parsing starts at "groups" because "group" failure lines may be printed before it.
    ASSERT_EQ(sscanf(out.c_str() + out.find("groups"), "groups %d bad %d missing %d\nentropy %d worst %f",
                     &groups, &bad, &missing, &n, &worst),
              5)
        << out;
    printf("phasing groups %d, entropy at %d calls, largest difference %.4f\n", groups, n, worst);
    EXPECT_GT(groups, 3);
    EXPECT_EQ(bad, 0) << out;
    EXPECT_EQ(missing, 0) << out;
    EXPECT_GT(n, 90);
    EXPECT_LE(worst, 0.0051) << out;
}

}  // namespace
