// The block-cached reader against tabix: over a thousand forward windows (adjacent, overlapping,
// after short and long gaps, contig after contig) it returns exactly the records tabix finds,
// records that start before a window and reach into it included, from a BGZF file with its
// ".tbi" and from the same text as a plain file with either kind of ".idx".
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <sstream>

#include "readdata/vcf/VCFCacheTestUtil.h"
#include "readdata/index/LinearIndex.h"
#include "support/TestSupport.h"

namespace {

using vcfcachetest::Window;

// A GVCF-like contig cover: reference blocks (a few tens of kilobases long), SNVs, two records
// at one position, and deletions that reach over the records after them.
std::string gvcfText(uint32_t seed, const vcftest::ContigSizes& contigs) {
    std::mt19937 rng(seed);
    std::string text =
        "##fileformat=VCFv4.2\n"
        "##ALT=<ID=NON_REF,Description=\"Any other allele\">\n"
        "##INFO=<ID=END,Number=1,Type=Integer,Description=\"Block end\">\n"
        "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
        "##FORMAT=<ID=DP,Number=1,Type=Integer,Description=\"Depth\">\n";
    for (const auto& [name, length] : contigs)
        text += "##contig=<ID=" + name + ",length=" + std::to_string(length) + ">\n";
    text += "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tS1\n";
    char line[512];
    for (const auto& [name, length] : contigs) {
        for (uint32_t p = rng() % 50; p + 100 < length;) {
            int kind = int(rng() % 10);
            if (kind < 6) {
                uint32_t span = rng() % 50 == 0 ? 1 + rng() % 30000 : 1 + rng() % 300;
                uint32_t end = std::min(length, p + span);
                snprintf(line, sizeof line,
                         "%s\t%u\t.\tA\t<NON_REF>\t.\t.\tEND=%u\tGT:DP\t0/0:%u\n", name.c_str(),
                         p + 1, end, uint32_t(rng() % 40));
                p = end;
            } else if (kind < 8) {
                snprintf(line, sizeof line,
                         "%s\t%u\t.\tC\tT,<NON_REF>\t%u.5\t.\tDP=%u\tGT:DP\t0/1:%u\n", name.c_str(),
                         p + 1, uint32_t(rng() % 900), uint32_t(rng() % 60), uint32_t(rng() % 60));
                if (rng() % 4) ++p;
            } else {
                uint32_t span = 2 + rng() % 60;
                snprintf(line, sizeof line,
                         "%s\t%u\t.\t%s\tG,<NON_REF>\t33.1\t.\t.\tGT:DP\t1/1:9\n", name.c_str(),
                         p + 1, std::string(span, 'G').c_str());
                p += 1 + rng() % span;
            }
            text += line;
        }
    }
    return text;
}

void splitText(const std::string& text, std::string& header, std::vector<vcftest::Rec>& records) {
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        line += "\n";
        if (line[0] == '#') {
            header += line;
            continue;
        }
        vcftest::Rec r;
        vcftest::lineSpan(line, r.contig, r.beg, r.end);
        r.line = line;
        records.push_back(std::move(r));
    }
}

// Walks the windows, switching contig where they do, and compares every window with tabix.
// Returns how many windows got a record that starts before them.
int expectWindows(VCFCache& cache, const std::vector<Window>& windows,
                  const std::vector<std::vector<std::string>>& expected) {
    int spanning = 0;
    std::string contig;
    for (size_t i = 0; i < windows.size(); ++i) {
        const Window& w = windows[i];
        if (w.contig != contig) {
            contig = w.contig;
            cache.setContig(contig.c_str());
        }
        std::vector<std::string> got = vcfcachetest::windowLines(cache, w.beg, w.end);
        EXPECT_EQ(got, expected[i])
            << "window " << i << " " << w.contig << ":" << w.beg << "-" << w.end;
        if (got != expected[i]) break;
        for (const std::string& line : got) {
            std::string c;
            uint32_t beg, end;
            vcftest::lineSpan(line, c, beg, end);
            if (beg < w.beg) {
                ++spanning;
                break;
            }
        }
    }
    return spanning;
}

// The gz file as it is (bgzip's blocks, tabix's index), its text written by our writer (our
// BGZF blocks and ".tbi"; plain with ".idx") and as plain files with a linear and a tree
// ".idx"; each read by a cache and by a clone of it.
// Returns the fewest windows that any of them saw a record starting before the window.
int checkAgainstTabix(const std::string& gzPath, const std::string& text,
                      const vcftest::ContigSizes& contigs, uint32_t maxWindow) {
    std::vector<Window> windows = vcfcachetest::forwardWindows(5, contigs, 1000, maxWindow);
    std::vector<std::vector<std::string>> expected = vcfcachetest::tabixLines(text, windows);
    int fewestSpanning = int(windows.size());

    hxtest::TempDir dir;
    std::string header;
    std::vector<vcftest::Rec> records;
    splitText(text, header, records);
    std::vector<std::string> paths = {gzPath, dir.file("ours.vcf.gz"), dir.file("ours.vcf")};
    vcfcachetest::writeWithVcfWriter(paths[1], header, records);
    vcfcachetest::writeWithVcfWriter(paths[2], header, records);
    for (int32_t type : {LinearIndex::kLinearType, LinearIndex::kIntervalTreeType}) {
        paths.push_back(dir.file("plain" + std::to_string(type) + ".vcf"));
        vcfcachetest::writePlainIndexed(paths.back(), header, records, type);
    }
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        // A .tbi loaded per contig while it is held: every contig taken must be given back.
        GenomeIndex::Param onDemand;
        onDemand.onDemand = 1;
        VCFCache cache(path, onDemand);
        fewestSpanning = std::min(fewestSpanning, expectWindows(cache, windows, expected));
        VCFCache::Stats own = cache.stats();
        uint64_t seeks;
        {
            std::unique_ptr<VCFCache> clone = cache.clone();
            expectWindows(*clone, windows, expected);
            seeks = clone->stats().seeks;
            EXPECT_EQ(clone->stats().fetched, own.fetched);
        }
        // The clone's counts went to its parent when it died.
        EXPECT_EQ(cache.stats().fetched, 2 * own.fetched);
        EXPECT_EQ(cache.stats().seeks, own.seeks + seeks);
        // Reading on across adjacent windows and short gaps: far fewer seeks than windows.
        EXPECT_LT(own.seeks, own.fills / 2);
    }
    return fewestSpanning;
}

TEST(VCFCacheOracle, GermlineTruthSetWindowsMatchTabix) {
    ASSERT_TRUE(hxtest::haveTool("tabix") && hxtest::haveTool("bgzip")) << "no tabix";
    std::string gz = hxtest::dataPath("sim/germline.truth.vcf.gz");
    hxtest::CommandResult text = hxtest::run("bgzip -dc " + hxtest::shellQuote(gz));
    ASSERT_EQ(text.status, 0);
    checkAgainstTabix(gz, text.out, {{"chr20_30M", 300000}, {"chr20_55M", 200000}}, 1200);
}

TEST(VCFCacheOracle, GvcfBlocksAndDeletionsOverWindowStartsMatchTabix) {
    hxtest::TempDir dir;
    const vcftest::ContigSizes contigs = {{"chrA", 1500000}, {"chrB", 700000}, {"chrC", 300000}};
    std::string text = gvcfText(11, contigs);
    hxtest::writeFile(dir.file("g.vcf"), text);
    ASSERT_TRUE(vcfcachetest::compressAndTabix(dir.file("g.vcf"), dir.file("g.vcf.gz")));
    EXPECT_GT(checkAgainstTabix(dir.file("g.vcf.gz"), text, contigs, 4000), 100);
}

}  // namespace
