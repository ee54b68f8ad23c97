// ".idx" files checked against htsjdk: it answers region queries through the indexes we write
// with the records that overlap, and we answer them through the indexes it writes. Fails
// when java, javac or the htsjdk jar is missing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "readdata/vcf/VcfIndexTestUtil.h"
#include "readdata/io/IOHandle.h"
#include "readdata/index/LinearIndex.h"
#include "support/TestSupport.h"

namespace {

// The same path is checked for reading before anything runs, and it is then put on the class path
// of both javac and java.
const char kHtsjdkJar[] = "/usr/share/java/htsjdk.jar";

// Arguments in triples: "query" <vcf> <regions> writes, per region line "contig start end"
// (1-based, inclusive), the starts of the records found to <vcf>.hits; "write-linear" or
// "write-tree" <vcf> - writes <vcf>.idx of that type.
const char kProbe[] = R"(
import htsjdk.tribble.AbstractFeatureReader;
import htsjdk.tribble.CloseableTribbleIterator;
import htsjdk.tribble.index.Index;
import htsjdk.tribble.index.IndexFactory;
import htsjdk.variant.variantcontext.VariantContext;
import htsjdk.variant.vcf.VCFCodec;
import java.io.File;
import java.io.PrintWriter;
import java.nio.file.Files;
import java.nio.file.Paths;

public class IdxProbe {
    public static void main(String[] args) throws Exception {
        for (int i = 0; i + 2 < args.length; i += 3) {
            String mode = args[i], vcf = args[i + 1];
            if (mode.startsWith("write")) {
                Index index = mode.equals("write-linear")
                        ? IndexFactory.createLinearIndex(new File(vcf), new VCFCodec())
                        : IndexFactory.createIntervalIndex(new File(vcf), new VCFCodec());
                index.write(new File(vcf + ".idx"));
                continue;
            }
            Index index = IndexFactory.loadIndex(vcf + ".idx");
            try (AbstractFeatureReader<VariantContext, ?> reader =
                         AbstractFeatureReader.getFeatureReader(vcf, new VCFCodec(), index);
                 PrintWriter out = new PrintWriter(vcf + ".hits")) {
                for (String line : Files.readAllLines(Paths.get(args[i + 2]))) {
                    String[] f = line.split("\t");
                    StringBuilder hits = new StringBuilder();
                    try (CloseableTribbleIterator<VariantContext> it = reader.query(
                                 f[0], Integer.parseInt(f[1]), Integer.parseInt(f[2]))) {
                        for (VariantContext vc : it) hits.append(vc.getStart()).append(',');
                    }
                    out.println(hits);
                }
            }
        }
    }
}
)";

// A query region as this side handles it; the same region is written 1-based to the region file
// for htsjdk.
struct Region {
    std::string contig;
    uint32_t beg, end;  // 0-based, end exclusive
};

// Renders records the way the probe prints one region's hits: each record's 1-based start followed
// by a comma, the last included. No records give an empty string, which matches an empty println.
// E.g. 0-based starts 99 and 149 give "100,150,".
std::string starts(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) {
        std::string contig;
        uint32_t beg, end;
        vcftest::lineSpan(line, contig, beg, end);
        text += std::to_string(beg + 1) + ",";
    }
    return text;
}

// Splits a file into lines without their newlines. The final newline adds no empty entry, so a
// .hits file of 200 printed lines yields 200 entries, including empty ones for regions without
// hits.
std::vector<std::string> fileLines(const std::string& path) {
    std::vector<std::string> lines;
    std::istringstream in(hxtest::readFile(path));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST(IdxHtsjdk, EachReadsTheIndexesTheOtherWrites) {
    ASSERT_TRUE(hxtest::haveTool("java") && hxtest::haveTool("javac") && access(kHtsjdkJar, R_OK) == 0)
        << "java, javac or htsjdk not installed";
    // The temporary directory holds the probe source and its class, the four VCFs with their .idx
    // and .hits files, and the region file.
    hxtest::TempDir dir;
    hxtest::writeFile(dir.file("IdxProbe.java"), kProbe);
    // Compiles the probe against the jar into the temporary directory, which later goes on the
    // class path so that "IdxProbe" is found.
    hxtest::CommandResult compiled = hxtest::run("javac -nowarn -cp " + std::string(kHtsjdkJar) +
                                                 " -d " + hxtest::shellQuote(dir.path()) + " " +
                                                 hxtest::shellQuote(dir.file("IdxProbe.java")));
    ASSERT_EQ(compiled.status, 0) << compiled.err;

    const vcftest::ContigSizes contigs = {{"chr1", 700000}, {"chr2", 200000}};
    std::vector<vcftest::Rec> records = vcftest::randomRecords(21, contigs, 1500);
    std::string header = vcftest::headerText(contigs);
    std::string text = header;
    for (const vcftest::Rec& r : records) text += r.line;
    const char* names[] = {"ours_linear.vcf", "ours_tree.vcf", "theirs_linear.vcf",
                           "theirs_tree.vcf"};
    // All four files have the same text, so every index, ours or htsjdk's, refers to the same byte
    // offsets. Separate names keep each .idx and .hits file beside its own VCF.
    for (const char* name : names) hxtest::writeFile(dir.file(name), text);

    std::vector<Contig> dictionary;
    // The names point into the strings of contigs, which lives until the test ends, so the
    // dictionary stays valid while the indexes use it.
    for (const auto& c : contigs) dictionary.push_back({c.first.c_str(), 0, c.second});
    for (int32_t type : {LinearIndex::kLinearType, LinearIndex::kIntervalTreeType}) {
        LinearIndex index(GenomeIndex::Param{});
        index.type = type;
        index.setContigNames(dictionary);
        vcftest::indexPlainText(index, header, records);
        // names[type - 1] picks ours_linear.vcf or ours_tree.vcf, which needs the two type values
        // to be 1 and 2. The loaded-type check further down expects the same numbering.
        ASSERT_TRUE(index.save(dir.file(names[type - 1])));
    }

    std::vector<Region> regions;
    std::mt19937 rng(4);
    std::string regionText;
    // Odd regions span at most 30 bases and even ones up to 20000, so both lookups inside one bin
    // and lookups crossing many bins are tried.
    for (int i = 0; i < 200; ++i) {
        const auto& [contig, length] = contigs[rng() % contigs.size()];
        uint32_t beg = rng() % length;
        // end is clipped to the contig length and is always at least beg + 1. E.g. beg 100 with a
        // draw of 49 gives the 0-based region [100, 150).
        uint32_t end = std::min(length, beg + 1 + uint32_t(rng() % (i % 2 ? 30 : 20000)));
        regions.push_back({contig, beg, end});
        // The half-open 0-based [beg, end) becomes the 1-based inclusive beg + 1 to end that
        // htsjdk's query takes, so [100, 150) is written "101\t150".
        regionText += contig + "\t" + std::to_string(beg + 1) + "\t" + std::to_string(end) + "\n";
    }
    std::string regionFile = dir.file("regions.txt");
    hxtest::writeFile(regionFile, regionText);

    auto q = [](const std::string& word) { return hxtest::shellQuote(word); };
    // One JVM runs the four triples in order. It queries through our two .idx files, then writes
    // its linear and tree indexes for the two theirs files. "-" fills the region argument that
    // writes do not read.
    hxtest::CommandResult probe =
        hxtest::run("java -cp " + q(std::string(kHtsjdkJar) + ":" + dir.path()) +
                    " IdxProbe query " + q(dir.file(names[0])) + " " + q(regionFile) + " query " +
                    q(dir.file(names[1])) + " " + q(regionFile) + " write-linear " +
                    q(dir.file(names[2])) + " - write-tree " + q(dir.file(names[3])) + " -");
    ASSERT_EQ(probe.status, 0) << probe.err;

    for (int ours = 0; ours < 2; ++ours) {
        SCOPED_TRACE(names[ours]);
        std::vector<std::string> hits = fileLines(dir.file(names[ours]) + ".hits");
        // There must be exactly one line per region before lines and regions are compared in
        // order.
        ASSERT_EQ(hits.size(), regions.size());
        for (size_t i = 0; i < regions.size(); ++i) {
            const Region& r = regions[i];
            // The expected line comes from the records found by brute force to overlap the region,
            // rendered as the probe prints them.
            EXPECT_EQ(hits[i], starts(vcftest::overlapping(records, r.contig, r.beg, r.end)))
                << r.contig << ":" << r.beg << "-" << r.end;
        }
    }
    for (int theirs = 2; theirs < 4; ++theirs) {
        SCOPED_TRACE(names[theirs]);
        LinearIndex loaded(GenomeIndex::Param{});
        ASSERT_TRUE(loaded.loadIndices(dir.file(names[theirs])));
        // theirs_linear.vcf must load as type 1 and theirs_tree.vcf as type 2.
        EXPECT_EQ(loaded.type, theirs - 1);
        // Opens the VCF itself, the data that the loaded index's offsets point into.
        std::unique_ptr<IOHandle> data = IOHandle::open(dir.file(names[theirs]), "r");
        for (const Region& r : regions) {
            EXPECT_EQ(vcftest::queryThroughIndex(loaded, *data, r.contig, r.beg, r.end),
                      vcftest::overlapping(records, r.contig, r.beg, r.end))
                << r.contig << ":" << r.beg << "-" << r.end;
        }
    }
}

}  // namespace
