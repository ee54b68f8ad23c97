// The k-mer graph pipeline (thread, prune by factor, recover dangling ends) on the simulated
// 30x slice: the true haplotypes (bcftools consensus) must be source-to-sink paths, and the
// graphs must not depend on how many threads build them.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "KmerGraphTestSupport.h"
#include "RegionHarness.h"
#include "algo/assembler/ReadSequenceKmerGraphBuilder.h"
#include "algo/assembler/SeqBaseGraphUtil.h"
#include "algo/assembler/SeqKmerGraphUtil.h"
#include "support/TestSupport.h"

using namespace GRAPH;

namespace {

// One factor drives pruning, both recovery passes and printGraph.
constexpr int32_t kPruneFactor = 2;
constexpr int32_t kMinDanglingBranchLength = 4;
// Index ki in 0..1 selects the k-mer size and the matching slot in every two-element array.
const int32_t kKmerSizes[] = {10, 25};

struct RegionGraphs {
    // Per k-mer size: accepted, and which true haplotypes the graph spells without and with
    // recovery.
    bool accepted[2] = {false, false};
    std::vector<bool> spelledBefore[2], spelledAfter[2];
    // Non-reference edges whose pruning multiplicity is not their whole multiplicity: reads
    // of one sample from several lanes flush as one group, so there must be none.
    int splitEdges = 0;
    // The printed form of each accepted graph, compared between the serial and parallel runs.
    std::string dot;
};

// For each k, builds the graph, counts split edges before pruning, and prunes. It accepts the
// graph only if the reference still runs from source to sink. It then records which truths the
// graph spells, recovers tails before heads, and records again. A rejected k leaves its vectors
// empty, so readers must check accepted first.
RegionGraphs assembleRegion(const harness::Region& region, const std::vector<std::string>& truths) {
    RegionGraphs out;
    std::ostringstream dot;
    for (int ki = 0; ki < 2; ++ki) {
        KmerTable table;
        int32_t counter = 0;
        ReadSequenceKmerGraphBuilder builder(table, region.input, kKmerSizes[ki], false, 1, false);
        std::unique_ptr<SeqKmerGraph> graph = builder.buildGraph(&counter, 0);
        // No graph means this k stays unaccepted.
        if (!graph) continue;
        for (const auto& e : graph->edges())
            out.splitEdges += !e.data.isRef && e.data.pruningMultiplicity() != e.data.multiplicity;
        pruneLowWeightChains(*graph, kPruneFactor);
        // A rejected graph adds nothing to dot.
        if (!hxtest::spellsSourceToSink(*graph, region.refBases)) continue;
        out.accepted[ki] = true;
        for (const std::string& t : truths) out.spelledBefore[ki].push_back(hxtest::spellsSourceToSink(*graph, t));
        DanglingRecoveryContext context{-1, &table, graph.get()};
        recoverDanglingTails(context, kPruneFactor, kMinDanglingBranchLength);
        recoverDanglingHeads(context, kPruneFactor, kMinDanglingBranchLength);
        for (const std::string& t : truths) out.spelledAfter[ki].push_back(hxtest::spellsSourceToSink(*graph, t));
        graph->printGraph(dot, kPruneFactor, true);
    }
    out.dot = dot.str();
    return out;
}

// Concatenates sequence lines under the most recent header name, without the '>'. Lines before any
// header collect under the empty name, and an unreadable path yields an empty map.
std::map<std::string, std::string> readFasta(const std::string& path) {
    std::map<std::string, std::string> records;
    std::ifstream in(path);
    std::string line, name;
    while (std::getline(in, line)) {
        if (!line.empty() && line[0] == '>')
            name = line.substr(1);
        else
            records[name] += line;
    }
    return records;
}

}  // namespace

TEST(KmerGraphRegionTest, TrueHaplotypesArePathsOfTheRepairedGraph) {
    hxtest::TempDir dir;
    const std::string ref = hxtest::dataPath("sim30/ref.fa");
    const std::string windows = dir.file("windows.tsv"), truthFa = dir.file("truth.fa");
    // The script writes the window list and a FASTA of truth haplotypes.
    const auto made = hxtest::run(std::string("/usr/bin/python3 ") + HX_REGION_HARNESS_SCRIPTS +
                                  "/make_windows.py " + hxtest::shellQuote(hxtest::dataPath("sim30/germline.truth.vcf.gz")) +
                                  " " + hxtest::shellQuote(hxtest::dataPath("sim30/confident.bed")) + " " +
                                  hxtest::shellQuote(ref) + " " + hxtest::shellQuote(windows) + " " +
                                  hxtest::shellQuote(truthFa));
    ASSERT_EQ(made.status, 0) << made.err;
    // The slice holds one sample sequenced on two lanes.
    const auto header = hxtest::run("samtools view -H " + hxtest::shellQuote(hxtest::dataPath("sim30/SIM001.bam")));
    ASSERT_EQ(header.status, 0) << header.err;
    ASSERT_NE(header.out.find("ID:SIM001.L2\tSM:SIM001"), std::string::npos);
    harness::Options options;
    options.reference = ref;
    options.bam = hxtest::dataPath("sim30/SIM001.bam");
    options.windows = windows;
    harness::Harness h(options);
    const auto truth = readFasta(truthFa);

    const auto& regions = h.regions();
    std::vector<std::vector<std::string>> truths(regions.size());
    // Control windows get no truths. A window's truths are the records named window name plus "/1"
    // and "/2"; absent ones are skipped, so a region has zero to two.
    for (size_t r = 0; r < regions.size(); ++r) {
        if (regions[r]->window->control) continue;
        for (const char* hap : {"/1", "/2"}) {
            auto it = truth.find(regions[r]->window->name + hap);
            if (it != truth.end()) truths[r].push_back(it->second);
        }
    }
    // One thread, then eight threads taking regions in turn: identical graphs.
    std::vector<RegionGraphs> serial, parallel(regions.size());
    for (size_t r = 0; r < regions.size(); ++r) serial.push_back(assembleRegion(*regions[r], truths[r]));
    std::vector<std::thread> threads;
    for (size_t t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            // Thread t takes regions t, t+8, t+16 and so on; with 20 regions, thread 3 builds 3,
            // 11 and 19. Each slot has exactly one writer.
            for (size_t r = t; r < regions.size(); r += 8) parallel[r] = assembleRegion(*regions[r], truths[r]);
        });
    for (auto& t : threads) t.join();

    int pairs = 0, before = 0, after = 0, accepted[2] = {0, 0};
    for (size_t r = 0; r < regions.size(); ++r) {
        EXPECT_EQ(serial[r].dot, parallel[r].dot) << regions[r]->window->name;
        EXPECT_EQ(serial[r].splitEdges, 0) << regions[r]->window->name;
        for (int ki = 0; ki < 2; ++ki) accepted[ki] += serial[r].accepted[ki];
        // Regions where neither k was accepted add no pairs.
        if (!serial[r].accepted[0] && !serial[r].accepted[1]) continue;
        for (size_t t = 0; t < truths[r].size(); ++t) {
            bool b = false, a = false;
            // A truth counts as spelled if any accepted k-mer size spells it.
            for (int ki = 0; ki < 2; ++ki)
                if (serial[r].accepted[ki]) {
                    b = b || serial[r].spelledBefore[ki][t];
                    a = a || serial[r].spelledAfter[ki][t];
                }
            ++pairs;
            before += b;
            after += a;
            if (!a) std::printf("missed %s/%zu\n", regions[r]->window->name.c_str(), t + 1);
        }
    }
    std::printf("haplotype paths: %d/%d with recovery, %d/%d without; graphs accepted of %zu "
                "windows: k10 %d, k25 %d\n",
                after, pairs, before, pairs, regions.size(), accepted[0], accepted[1]);
    // There must be at least one pair, recovery must not lower the total, and at least 97% of
    // pairs must be spelled after recovery.
    ASSERT_GT(pairs, 0);
    EXPECT_GE(after, before);
    EXPECT_GE(double(after) / pairs, 0.97);
}
