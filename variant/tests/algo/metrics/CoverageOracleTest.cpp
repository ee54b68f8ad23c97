// Depth of coverage on the simulated sample against samtools depth, mosdepth, bedtools and
// a reference written from the report definitions (data/metrics/coverage).
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "algo/metrics/MetricsTestSupport.h"

namespace {

using bamfile::q;

std::string sim(const std::string& name) { return hxtest::dataPath("sim/" + name); }
std::string coverageData(const std::string& name) {
    return hxtest::dataPath("metrics/coverage/" + name);
}

void requireTools() {
    for (const char* tool : {"samtools", "mosdepth", "bedtools", "/usr/bin/python3"})
        ASSERT_TRUE(hxtest::haveTool(tool)) << tool << " is not installed (scripts/install-deps)";
}

// "contig:pos" -> column values of a per-locus file.
std::map<std::string, std::vector<std::string>> locusTable(const std::string& path,
                                                          std::vector<std::string>* header) {
    std::map<std::string, std::vector<std::string>> rows;
    std::stringstream in(hxtest::readFile(path));
    std::string line;
    std::getline(in, line);
    if (header) *header = metricstest::splitTabs(line);
    while (std::getline(in, line)) {
        std::vector<std::string> f = metricstest::splitTabs(line);
        rows[f[0]] = f;
    }
    return rows;
}

// samtools-style "contig pos depth" lines -> "contig:pos" -> depth.
std::map<std::string, std::string> depthLines(const std::string& text) {
    std::map<std::string, std::string> depth;
    std::stringstream in(text);
    for (std::string c, p, d; in >> c >> p >> d;) depth[c + ":" + p] = d;
    return depth;
}

// Every counted locus of ours has the oracle's depth in column, and the oracle has depth 0
// at every locus we left out only when the reference there is not A, C, G or T.
void expectColumnEquals(const std::map<std::string, std::vector<std::string>>& ours,
                        size_t column, const std::map<std::string, std::string>& oracle,
                        const std::string& what) {
    size_t mismatches = 0;
    for (const auto& [locus, fields] : ours) {
        auto it = oracle.find(locus);
        const std::string expected = it == oracle.end() ? "0" : it->second;
        if (fields[column] != expected && mismatches++ < 5)
            ADD_FAILURE() << what << " at " << locus << ": " << fields[column] << " vs "
                          << expected;
    }
    EXPECT_EQ(mismatches, 0u) << what;
    EXPECT_GT(ours.size(), 109000u) << what;
}

TEST(CoverageOracle, PerLocusDepthMatchesSamtoolsAndMosdepth) {
    requireTools();
    hxtest::TempDir dir;
    const std::string bam = sim("SIM001.bam");
    const std::string regions = dir.file("regions.bed");
    hxtest::writeFile(regions, "chr20_30M\t40000\t100000\nchr20_55M\t150000\t200000\n");
    // Mates pair by name, so a supplementary alignment would pair with its primary; mosdepth
    // only pairs true mates. The mate-overlap comparison runs without supplementary records.
    const std::string primary = dir.file("primary.bam");
    bamfile::sh("samtools view -b -F 0x800 -o " + q(primary) + " " + q(bam) +
                " && samtools index " + q(primary));
    struct Case {
        std::string input;
        std::string algo;
        std::string oracle;
    } cases[] = {
        {bam, "", "samtools depth -a -b " + q(regions) + " " + q(bam)},
        {bam, "--include_del", "samtools depth -a -J -b " + q(regions) + " " + q(bam)},
        {bam, "--min_map_qual 20 --min_base_qual 20",
         "samtools depth -a -Q 20 -q 20 -b " + q(regions) + " " + q(bam)},
        // mosdepth counts the overlap of two mates once.
        {primary, "--count_type 1",
         "cd " + q(dir.path()) + " && mosdepth -t 2 m " + q(primary) +
             " && zcat m.per-base.bed.gz | awk '{for(i=$2+1;i<=$3;i++) print $1, i, $4}'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.algo);
        hxtest::CommandResult r = metricstest::runDriver(
            "-t 4 -r " + q(sim("ref.fa")) + " -i " + q(c.input) + " --interval " + q(regions) +
            " --algo CoverageMetrics " +
            c.algo + " " + q(dir.file("cov")));
        ASSERT_EQ(r.status, 0) << r.err;
        expectColumnEquals(locusTable(dir.file("cov"), nullptr), 1,
                           depthLines(bamfile::sh(c.oracle)), c.algo);
    }
}

// Interval totals, means and threshold shares against mosdepth --by and -T. mosdepth counts a
// mate overlap once (count_type 1) and every locus of a region (include_ref_N); supplementary
// records are left out as above.
TEST(CoverageOracle, IntervalSummaryMatchesMosdepthRegions) {
    requireTools();
    hxtest::TempDir dir;
    const std::string primary = dir.file("primary.bam");
    bamfile::sh("samtools view -b -F 0x800 -o " + q(primary) + " " + q(sim("SIM001.bam")) +
                " && samtools index " + q(primary));
    // 1-kb intervals every 2 kb over both contigs (touching ones would merge).
    bamfile::sh("awk 'BEGIN{OFS=\"\\t\"} {for(s=0;s+1000<=$2;s+=2000) print $1,s,s+1000}' " +
                q(sim("ref.fa.fai")) + " > " + q(dir.file("iv.bed")));
    hxtest::CommandResult r = metricstest::runDriver(
        "-t 4 -r " + q(sim("ref.fa")) + " -i " + q(primary) + " --interval " +
        q(dir.file("iv.bed")) +
        " --algo CoverageMetrics --omit_base_output --count_type 1 --include_ref_N"
        " --cov_thresh 5 --cov_thresh 15 " +
        q(dir.file("cov")));
    ASSERT_EQ(r.status, 0) << r.err;
    bamfile::sh("cd " + q(dir.path()) + " && mosdepth -n -t 2 --by iv.bed -T 5,15 m " + q(primary));

    // "contig:start-end" (1-based) -> mosdepth mean, and -> bases at or above 5 and 15.
    std::map<std::string, double> mean;
    std::map<std::string, std::pair<long, long>> above;
    {
        std::stringstream in(bamfile::sh("zcat " + q(dir.file("m.regions.bed.gz"))));
        std::string contig;
        long start, end;
        double m;
        while (in >> contig >> start >> end >> m)
            mean[contig + ":" + std::to_string(start + 1) + "-" + std::to_string(end)] = m;
    }
    {
        std::stringstream in(bamfile::sh("zcat " + q(dir.file("m.thresholds.bed.gz")) +
                                         " | grep -v '^#'"));
        std::string contig, name;
        long start, end, at5, at15;
        while (in >> contig >> start >> end >> name >> at5 >> at15)
            above[contig + ":" + std::to_string(start + 1) + "-" + std::to_string(end)] = {at5, at15};
    }

    std::stringstream in(hxtest::readFile(dir.file("cov.sample_interval_summary")));
    std::string line;
    std::getline(in, line);
    const std::vector<std::string> header = metricstest::splitTabs(line);
    ASSERT_EQ(header.back(), "SIM001_%_above_15");
    size_t rows = 0, covered = 0;
    while (std::getline(in, line)) {
        const std::vector<std::string> f = metricstest::splitTabs(line);
        ASSERT_EQ(f.size(), header.size()) << line;
        SCOPED_TRACE(line);
        ASSERT_TRUE(mean.count(f[0]) && above.count(f[0]));
        const double total = std::stod(f[1]);
        // mosdepth prints the mean with two decimals; every locus of the 1 kb is counted.
        EXPECT_NEAR(total / 1000.0, mean[f[0]], 0.005 + 1e-9);
        EXPECT_EQ(f[2], f[4]);
        // Shares of the 1000 loci, printed with one decimal.
        EXPECT_NEAR(std::stod(f[f.size() - 2]), above[f[0]].first / 10.0, 0.05 + 1e-9);
        EXPECT_NEAR(std::stod(f.back()), above[f[0]].second / 10.0, 0.05 + 1e-9);
        ++rows;
        if (above[f[0]].first > 0) ++covered;
    }
    EXPECT_EQ(rows, mean.size());
    EXPECT_GT(covered, rows / 2);  // the shares were not all zero
}

// A copy of the sample whose second read group has its own library, so that the partitions
// sample, readgroup and sample,library differ.
std::string twoLibraryBam(const hxtest::TempDir& dir) {
    const std::string out = dir.file("twolib.bam");
    bamfile::sh("samtools view -H " + q(sim("SIM001.bam")) +
                " | sed '/^@RG\tID:SIM001.L2/s/LB:SIM001-lib1/LB:SIM001-lib2/' > " +
                q(dir.file("h.sam")) + " && samtools reheader " + q(dir.file("h.sam")) + " " +
                q(sim("SIM001.bam")) + " > " + q(out) + " && samtools index " + q(out));
    return out;
}

TEST(CoverageOracle, PartitionsAndReportsMatchReference) {
    requireTools();
    hxtest::TempDir dir;
    const std::string bam = twoLibraryBam(dir);
    // 1-kb intervals every 2 kb (touching ones would merge).
    bamfile::sh("awk 'BEGIN{OFS=\"\\t\"} {for(s=0;s+1000<=$2 && s<40000;s+=2000) print $1,s,s+1000}' " +
                q(sim("ref.fa.fai")) + " > " + q(dir.file("iv.bed")));
    std::map<std::string, std::string> groupDepth;
    groupDepth["all"] = dir.file("all.depth");
    bamfile::sh("samtools depth -a -b " + q(dir.file("iv.bed")) + " " + q(bam) + " > " +
                q(groupDepth["all"]));
    for (const char* rg : {"SIM001.L1", "SIM001.L2"}) {
        groupDepth[rg] = dir.file(std::string(rg) + ".depth");
        bamfile::sh("samtools view -u -r " + std::string(rg) + " " + q(bam) +
                    " | samtools depth -a -b " + q(dir.file("iv.bed")) + " - > " + q(groupDepth[rg]));
    }
    struct Case {
        const char* bins;       // algo options
        const char* reference;  // low high count scale
    } layouts[] = {
        {"", "1 500 499 log"},
        {"--histogram_high 200 --histogram_bin_count 20", "1 200 20 log"},
        {"--histogram_scale linear --histogram_low 3 --histogram_high 43 --histogram_bin_count 8",
         "3 43 8 linear"},
    };
    struct Partition {
        const char* name;
        std::vector<std::pair<std::string, std::string>> groups;  // name, depth file key
    } partitions[] = {
        {"sample", {{"SIM001", "all"}}},
        {"readgroup", {{"SIM001_rg_SIM001.L1", "SIM001.L1"}, {"SIM001_rg_SIM001.L2", "SIM001.L2"}}},
        {"sample_library",
         {{"SIM001_lb_SIM001-lib1", "SIM001.L1"}, {"SIM001_lb_SIM001-lib2", "SIM001.L2"}}},
    };
    const char* suffixes[] = {"summary", "statistics", "cumulative_coverage_counts",
                              "cumulative_coverage_proportions", "interval_summary",
                              "interval_statistics"};
    for (const Case& layout : layouts) {
        SCOPED_TRACE(layout.bins);
        hxtest::TempDir out;
        hxtest::CommandResult r = metricstest::runDriver(
            "-t 4 -r " + q(sim("ref.fa")) + " -i " + q(bam) + " --interval " +
            q(dir.file("iv.bed")) + " --algo CoverageMetrics --omit_base_output " + layout.bins +
            " --partition sample --partition readgroup --partition sample,library"
            " --cov_thresh 3 --cov_thresh 15 --cov_thresh 700 " +
            q(out.file("cov")));
        ASSERT_EQ(r.status, 0) << r.err;
        for (const Partition& p : partitions) {
            std::string words = "/usr/bin/python3 " + q(coverageData("coverage_reference.py")) +
                                " " + q(sim("ref.fa")) + " " + q(out.file("ref")) + " " + p.name +
                                " " + layout.reference + " 3,15,700 " + q(dir.file("iv.bed"));
            for (const auto& [name, key] : p.groups) words += " " + q(name + "=" + groupDepth[key]);
            bamfile::sh(words);
            for (const char* suffix : suffixes) {
                const std::string file = std::string(".") + p.name + "_" + suffix;
                EXPECT_EQ(hxtest::readFile(out.file("cov" + file)),
                          hxtest::readFile(out.file("ref" + file)))
                    << file;
            }
        }
    }
}

// Sums a column of the interval summary over the intervals bedtools puts on exons.
TEST(CoverageOracle, GeneRowsSumTheirIntervals) {
    requireTools();
    hxtest::TempDir dir;
    bamfile::sh("awk 'BEGIN{OFS=\"\\t\"} {for(s=0;s+1000<=$2;s+=2000) print $1,s,s+1000}' " +
                q(sim("ref.fa.fai")) + " > " + q(dir.file("iv.bed")));
    const std::string table = coverageData("refGene.txt");
    for (bool multiple : {false, true}) {
        SCOPED_TRACE(multiple);
        hxtest::CommandResult r = metricstest::runDriver(
            "-t 4 -r " + q(sim("ref.fa")) + " -i " + q(sim("SIM001.bam")) + " --interval " +
            q(dir.file("iv.bed")) + " --algo CoverageMetrics --omit_base_output --gene_list " +
            q(table) + (multiple ? " --overlapping_transcript_count_multiple " : " ") +
            q(dir.file("cov")));
        ASSERT_EQ(r.status, 0) << r.err;
        std::map<std::string, std::string> intervalTotal;
        for (const auto& row :
             metricstest::readTable(hxtest::readFile(dir.file("cov.sample_interval_summary")),
                                    "Target")
                 .rows)
            intervalTotal[row[0]] = row[1];
        // Kept transcripts as exon BEDs, one line per exon, named gene/transcript.
        bamfile::sh("grep -v '^#' " + q(table) +
                    " | awk -F'\\t' '$14!~/none|unk/ && $15!~/none|unk/ && $7!=$8 {n=split($10,s,\",\");"
                    " split($11,e,\",\"); for(i=1;i<=$9;i++) print $3\"\\t\"s[i]\"\\t\"e[i]\"\\t\"$13\"\\t\"$2}' > " +
                    q(dir.file("exons.bed")));
        // Interval name per gene: once per gene, or once per transcript.
        const std::string hits = bamfile::sh(
            "bedtools intersect -wa -wb -a " + q(dir.file("iv.bed")) + " -b " +
            q(dir.file("exons.bed")) + " | awk '{print $1\":\"$2+1\"-\"$3, $7, $8}' | sort -u");
        std::map<std::string, std::map<std::string, int>> geneIntervals;
        std::stringstream in(hits);
        for (std::string iv, gene, tx; in >> iv >> gene >> tx;) {
            int& n = geneIntervals[gene][iv];
            n = multiple ? n + 1 : 1;
        }
        const std::string unknown = bamfile::sh(
            "bedtools intersect -v -a " + q(dir.file("iv.bed")) + " -b " +
            q(dir.file("exons.bed")) + " | awk '{print $1\":\"$2+1\"-\"$3}'");
        std::stringstream unk(unknown);
        for (std::string iv; unk >> iv;) geneIntervals["UNKNOWN"][iv] = 1;

        metricstest::Table genes =
            metricstest::readTable(hxtest::readFile(dir.file("cov.sample_gene_summary")), "Gene");
        ASSERT_EQ(genes.rows.size(), 13u);  // UNKNOWN and twelve kept genes
        EXPECT_EQ(genes.rows[0][0], "UNKNOWN");
        for (const auto& row : genes.rows) {
            int64_t expected = 0;
            for (const auto& [iv, times] : geneIntervals[row[0]])
                if (intervalTotal.count(iv)) expected += times * std::stoll(intervalTotal[iv]);
            EXPECT_EQ(row[1], std::to_string(expected)) << row[0];
            EXPECT_EQ(row[3], row[1]) << row[0];  // one group: its total is the gene's
        }
    }
}

}  // namespace
