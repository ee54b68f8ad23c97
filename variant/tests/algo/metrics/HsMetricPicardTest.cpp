// Hybrid-selection reports of the simulated sample against Picard's CollectHsMetrics tables
// (committed under data/metrics/picard with the script that made them), with the targets as
// baits and with baits padded by 50 bases; the fold-80 and penalty columns against a Python
// computation over Picard's per-base coverage; and reports that do not depend on threads or
// shards.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "MetricsTestSupport.h"

using metricstest::number;
using metricstest::readTable;
using metricstest::Table;

namespace {

std::string data(const std::string& name) { return hxtest::dataPath(name); }

std::string inputs() {
    return "-r " + hxtest::shellQuote(data("sim/ref.fa")) + " -i " +
           hxtest::shellQuote(data("sim/SIM001.bam"));
}

std::string hsAlgo(const std::string& baits, const std::string& out) {
    return " --algo HsMetricAlgo --targets_list " +
           hxtest::shellQuote(data("metrics/hs.targets.interval_list")) + " --baits_list " +
           hxtest::shellQuote(data("metrics/" + baits)) + " " + hxtest::shellQuote(out);
}

// Picard prints six decimals, the report six significant digits.
void expectClose(double ours, double theirs, const std::string& what) {
    EXPECT_LE(std::fabs(ours - theirs), 1e-5 * std::max(std::fabs(ours), std::fabs(theirs)) + 1e-6)
        << what << ": " << ours << " vs " << theirs;
}

const std::vector<std::string> kExactColumns = {
    "GENOME_SIZE", "BAIT_TERRITORY", "TARGET_TERRITORY", "TOTAL_READS", "PF_READS",
    "PF_UNIQUE_READS", "PF_UQ_READS_ALIGNED", "PF_BASES_ALIGNED", "PF_UQ_BASES_ALIGNED",
    "ON_BAIT_BASES", "NEAR_BAIT_BASES", "OFF_BAIT_BASES", "ON_TARGET_BASES", "HS_LIBRARY_SIZE"};

const std::vector<std::string> kRatioColumns = {
    "BAIT_DESIGN_EFFICIENCY", "PCT_PF_READS", "PCT_PF_UQ_READS", "PCT_PF_UQ_READS_ALIGNED",
    "PCT_SELECTED_BASES", "PCT_OFF_BAIT", "ON_BAIT_VS_SELECTED", "MEAN_BAIT_COVERAGE",
    "MEAN_TARGET_COVERAGE", "PCT_USABLE_BASES_ON_BAIT", "PCT_USABLE_BASES_ON_TARGET",
    "FOLD_ENRICHMENT", "ZERO_CVG_TARGETS_PCT", "PCT_EXC_DUPE", "PCT_EXC_OVERLAP",
    "PCT_TARGET_BASES_1X", "PCT_TARGET_BASES_2X", "PCT_TARGET_BASES_10X", "PCT_TARGET_BASES_20X",
    "PCT_TARGET_BASES_30X", "PCT_TARGET_BASES_40X", "PCT_TARGET_BASES_50X",
    "PCT_TARGET_BASES_100X", "AT_DROPOUT", "GC_DROPOUT"};

// From the definitions: the selected pairs and on-target bases of the BAM (pysam), the
// library size by bisection, FOLD_80 over Picard's per-base coverage of the targets with
// some coverage, and the sequencing penalty for each goal. Prints one "name value" a line.
const char* kReference = R"PY(
import gzip, math, sys, bisect
import pysam
bam, targets_path, baits_path, base_path = sys.argv[1:5]

def load(path):
    lists = {}
    for line in open(path):
        if line.startswith('@'):
            continue
        c, s, e = line.split('\t')[:3]
        lists.setdefault(c, []).append([int(s) - 1, int(e)])
    for c, v in lists.items():
        v.sort()
        merged = []
        for s, e in v:
            if merged and s <= merged[-1][1]:
                merged[-1][1] = max(merged[-1][1], e)
            else:
                merged.append([s, e])
        lists[c] = merged
    return lists

targets, baits = load(targets_path), load(baits_path)
starts = {c: [s for s, _ in v] for c, v in targets.items()}
territory = sum(e - s for v in targets.values() for s, e in v)
pairs = unique = on_target = on_target_pair = uq_aligned = 0
for r in pysam.AlignmentFile(bam):
    if r.is_secondary or r.is_qcfail or r.is_unmapped:
        continue
    c, s, e = r.reference_name, r.reference_start, r.reference_end
    near = any(max(s, bs - 250) < min(e, be + 250) for bs, be in baits.get(c, []))
    mate_mapped = r.is_paired and not r.mate_is_unmapped
    if not r.is_supplementary and mate_mapped and r.is_read1 and near:
        pairs += 1
        unique += not r.is_duplicate
    if r.is_duplicate:
        continue
    uq_aligned += sum(b - a for a, b in r.get_blocks())
    if r.mapping_quality < 20:
        continue
    limit = e
    ms = r.next_reference_start
    if mate_mapped and r.next_reference_id == r.reference_id and (
            s < ms or (s == ms and not r.is_read1)):
        overlap, pos = 0, s
        for op, n in r.cigartuples:
            if op in (0, 7, 8):
                if pos + n > ms:
                    overlap += pos + n - max(pos, ms)
                pos += n
            elif op in (2, 3):
                if op == 2 and pos + n > ms:
                    overlap += n
                pos += n
        if overlap > 0 and ms > s:
            limit = e - overlap
    quals = r.query_qualities
    for qpos, rpos in r.get_aligned_pairs(matches_only=True):
        if rpos >= limit or quals[qpos] < 20:
            continue
        i = bisect.bisect_right(starts.get(c, []), rpos) - 1
        if i >= 0 and rpos < targets[c][i][1]:
            on_target += 1
            on_target_pair += mate_mapped

def f(x):
    return unique / x - 1 + math.exp(-pairs / x)
library = 0
if pairs > 0 and unique < pairs:
    lo, hi = 1.0, 100.0
    while f(hi * unique) >= 0:
        hi *= 10
    for _ in range(40):
        m = (lo + hi) / 2
        v = f(m * unique)
        if v == 0:
            break
        if v > 0:
            lo = m
        else:
            hi = m
    library = int(unique * (lo + hi) / 2)

by_target = {}
with gzip.open(base_path, 'rt') as base:
    next(base)
    for line in base:
        _, _, name, depth = line.split('\t')
        by_target.setdefault(name, []).append(int(depth))
total = sum(sum(v) for v in by_target.values())
covered = sorted(d for v in by_target.values() if any(v) for d in v)
k = int(len(covered) * 0.2)
value = covered[k - 1] if k >= 1 else 0
mean = total / territory
fold80 = mean / value if value > 0 else 0

def penalty(goal):
    if library <= 0:
        return 0
    mean_pair = on_target_pair / territory
    share = on_target / uq_aligned
    g = goal / mean_pair * fold80
    x, step, up = g, 1.0, g >= 1
    for _ in range(10000):
        est = (1 - math.exp(-x * pairs / library)) * library / unique
        if abs(est - g) <= 0.001 * g:
            u = g * unique / (x * pairs)
            return (1 / u) * fold80 / share if x * pairs > 0 and u > 0 else -1
        if (est > g and up) or (g > est and not up):
            step /= 2
            up = not up
        x += step if up else -step
    return -1

print('ON_TARGET_BASES', on_target)
print('HS_LIBRARY_SIZE', library)
print('FOLD_80_BASE_PENALTY', fold80)
for goal in (10, 20, 30, 40, 50, 100):
    print('HS_PENALTY_%dX' % goal, penalty(goal))
)PY";

void compareWithPicard(const std::string& ours, const std::string& picardFile,
                       const std::string& baits) {
    SCOPED_TRACE(picardFile);
    const std::string theirs = hxtest::readFile(data("metrics/picard/" + picardFile));
    const Table a = readTable(ours, "BAIT_SET");
    const Table b = readTable(theirs, "BAIT_SET");
    ASSERT_EQ(a.rows.size(), 1u);
    ASSERT_EQ(b.rows.size(), 1u);
    // Every title, like every data line, ends with a tab.
    EXPECT_EQ(a.rows[0].size(), a.columns.size());
    auto mine = [&](const std::string& c) { return a.rows[0].at(size_t(a.column(c))); };
    auto picard = [&](const std::string& c) { return b.rows[0].at(size_t(b.column(c))); };
    auto m = [&](const std::string& c) { return number(mine(c)); };
    auto p = [&](const std::string& c) { return number(picard(c)); };
    for (const std::string& c : kExactColumns) EXPECT_EQ(mine(c), picard(c)) << c;
    // The bait set is named after the baits file without its last extension; Picard cuts
    // at the first dot.
    EXPECT_EQ(mine("BAIT_SET"), baits.substr(0, baits.rfind('.')));
    EXPECT_EQ(picard("BAIT_SET"), "hs");
    for (const std::string& c : kRatioColumns) expectClose(m(c), p(c), c);
    // No adapter exclusion here: such bases count under mapping quality.
    expectClose(m("PCT_EXC_MAPQ"), p("PCT_EXC_MAPQ") + p("PCT_EXC_ADAPTER"), "PCT_EXC_MAPQ");
    // Picard counts a low-quality base outside the targets as low quality, the report as
    // off target; their sum is the same.
    expectClose(m("PCT_EXC_BASEQ") + m("PCT_EXC_OFF_TARGET"),
                p("PCT_EXC_BASEQ") + p("PCT_EXC_OFF_TARGET"), "PCT_EXC_BASEQ + OFF_TARGET");

    const Table h = readTable(ours, "coverage");
    const Table ph = readTable(theirs, "coverage_or_base_quality");
    ASSERT_EQ(h.rows.size(), 201u);
    ASSERT_GE(ph.rows.size(), h.rows.size());
    for (size_t i = 0; i < h.rows.size(); ++i)
        EXPECT_EQ(h.rows[i].at(1), ph.rows[i].at(size_t(ph.column("high_quality_coverage_count"))))
            << "coverage " << i;

    // FOLD_80 leaves zero-coverage targets out, unlike Picard's; it and the penalties built
    // on it are checked against the reference computation.
    hxtest::TempDir dir;
    hxtest::writeFile(dir.file("reference.py"), kReference);
    const hxtest::CommandResult r = hxtest::run(
        "/usr/bin/python3 " + hxtest::shellQuote(dir.file("reference.py")) + " " +
        hxtest::shellQuote(data("sim/SIM001.bam")) + " " +
        hxtest::shellQuote(data("metrics/hs.targets.interval_list")) + " " +
        hxtest::shellQuote(data("metrics/" + baits)) + " " +
        hxtest::shellQuote(data("metrics/picard/SIM001.hs.base.gz")));
    ASSERT_EQ(r.status, 0) << r.err;
    std::istringstream lines(r.out);
    int checked = 0;
    for (std::string name, value; lines >> name >> value; ++checked) {
        if (name == "ON_TARGET_BASES" || name == "HS_LIBRARY_SIZE") {
            // The reference's own counts agree with Picard's before anything is built on them.
            EXPECT_EQ(value, picard(name)) << name;
            EXPECT_EQ(value, mine(name)) << name;
        } else {
            expectClose(m(name), number(value), name);
        }
    }
    EXPECT_EQ(checked, 9);
}

TEST(HsMetricPicardTest, ReportsMatchPicard) {
    hxtest::TempDir dir;
    const std::string same = dir.file("hs.txt"), padded = dir.file("baits50.txt");
    const hxtest::CommandResult r = metricstest::runDriver(
        "-t 8 " + inputs() + hsAlgo("hs.targets.interval_list", same) +
        hsAlgo("hs.baits.interval_list", padded));
    ASSERT_EQ(r.status, 0) << r.err;
    compareWithPicard(hxtest::readFile(same), "SIM001.hs.txt", "hs.targets.interval_list");
    compareWithPicard(hxtest::readFile(padded), "SIM001.hs.baits50.txt",
                      "hs.baits.interval_list");
}

// Threads and the cutting of the genome into shards and windows change nothing.
TEST(HsMetricPicardTest, ThreadsAndShardsGiveIdenticalReports) {
    std::string first;
    for (const char* words :
         {"-t 1", "-t 8 --traverse_param 20000/2000", "-t 3 --traverse_param 7000/500"}) {
        SCOPED_TRACE(words);
        hxtest::TempDir dir;
        const hxtest::CommandResult r = metricstest::runDriver(
            std::string(words) + " " + inputs() +
            hsAlgo("hs.baits.interval_list", dir.file("hs.txt")));
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string report =
            metricstest::withoutCommandLine(hxtest::readFile(dir.file("hs.txt")));
        if (first.empty())
            first = report;
        else
            EXPECT_EQ(report, first);
    }
}

}  // namespace
