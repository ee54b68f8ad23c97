// The split writer: site lines in the main output, each sample group's columns in its own
// output, linked by RECID; joined again they equal bcftools' view of the same samples, and every
// output's index finds each record over its REF or END span.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "readdata/vcf/VcfIndexTestUtil.h"
#include "readdata/vcf/VcfTextTestUtil.h"
#include "base/Exception.h"
#include "base/ThreadCoop.h"
#include "readdata/io/IOHandle.h"
#include "readdata/io/MemoryIOHandle.h"
#include "readdata/vcf/VCFHeader.h"
#include "readdata/vcf/VCFSplitWriter.h"
#include "support/TestSupport.h"

namespace {

using hxtest::shellQuote;
using vcftest::Rec;
using vcftexttest::textOf;
using Strings = std::vector<std::string>;

// kSizes gives the contig lengths for the header and the generated records. Groups refer to
// kSamples by index.
const vcftest::ContigSizes kSizes = {{"chr1", 300000}, {"chr2", 120000}};
const Strings kSamples = {"S1", "S2", "S3", "S4", "S5", "S6"};

// Takes the helper header for kSizes, cuts it at #CHROM, and adds the DP and RECID definitions
// before a #CHROM line with FORMAT and the given sample names.
std::string headerText(const Strings& samples) {
    std::string text = vcftest::headerText(kSizes);
    text.erase(text.find("#CHROM"));
    text +=
        "##FORMAT=<ID=DP,Number=1,Type=Integer,Description=\"Depth\">\n"
        "##INFO=<ID=RECID,Number=1,Type=Integer,Description=\"ID to link records split by "
        "sample\">\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT";
    for (const std::string& s : samples) text += "\t" + s;
    return text + "\n";
}

// A failed read is recorded as a test failure, but the header is still returned.
VCFHeader parseHeader(const std::string& text) {
    MemoryIOHandle in(text.data(), text.size());
    VCFHeader header;
    EXPECT_TRUE(header.read(in));
    return header;
}

// Splits on tabs and keeps empty fields, so a line with n tabs gives n+1 fields.
Strings splitTabs(const std::string& line) {
    Strings fields;
    size_t from = 0;
    for (size_t tab; (tab = line.find('\t', from)) != std::string::npos; from = tab + 1)
        fields.push_back(line.substr(from, tab - from));
    fields.push_back(line.substr(from));
    return fields;
}

// The RECIDs of the lines inside the chunks the output's own index gives for a region.
std::set<std::string> idsInChunks(const std::string& path, const std::string& contig, uint32_t beg,
                                  uint32_t end) {
    // Loads the output's index, asks for the chunks covering beg..end on the contig, then reads
    // each chunk line by line from the decompressed data and collects the RECID values. If the
    // contig is not in the index or the data does not open, the set is empty.
    std::set<std::string> ids;
    std::unique_ptr<GenomeIndex> index = openIndexFor(path, {"vcf"});
    EXPECT_TRUE(index->loadIndices(path)) << path;
    std::unique_ptr<IOHandle> data = IOHandle::openDecompressed(path, "r");
    GenomeIndex::ContigIndex* ci = index->getContigIndex(contig);
    if (!ci || !data) return ids;
    GenomeIndex::Chunks chunks;
    ci->query(beg, end, chunks);
    index->releaseContigIndex(ci);
    char line[4096];
    for (const auto& [from, to] : chunks) {
        data->seek(from, SEEK_SET);
        // Each chunk is a byte range. Lines are read while the position stays below its end, each
        // read taking at most 4095 bytes.
        for (int64_t at = from; at < to; at = data->seek(0, SEEK_CUR)) {
            int64_t n = data->read_until(line, sizeof line - 1, '\n');
            if (n <= 0) break;
            std::string text(line, size_t(n));
            size_t id = text.find("RECID=");
            if (id != std::string::npos)
                ids.insert(text.substr(id + 6, text.find_first_of(";\t\n", id + 6) - id - 6));
        }
    }
    return ids;
}

class VCFSplitWriterTest : public testing::Test {
protected:
    // Writes the lines as shards of at most `perShard` lines (one contig each) through clones
    // and appends them; `lines` must be sorted and indexed by `spans`.
    void writeShards(VCFSplitWriter& w, const std::vector<Rec>& records, size_t perShard) {
        // A clone writes each shard to its own temp file between beginContig and endContig. The
        // Result from endContig is handed to appendTempFile with that file, in shard order, and
        // the file is then deleted.
        std::unique_ptr<VCFWriter> clone = w.clone();
        for (size_t i = 0, shard = 0; i < records.size(); ++shard) {
            std::string temp = dir_.file("shard" + std::to_string(shard));
            clone->open(temp);
            const std::string contig = records[i].contig;
            clone->beginContig(contig);
            // A shard ends after perShard lines or at a change of contig, whichever comes first.
            for (size_t n = 0; n < perShard && i < records.size() && records[i].contig == contig;
                 ++n, ++i) {
                clone->output()->write(records[i].line.data(), records[i].line.size());
                // Each line is indexed with its own span, so a query anywhere over REF or END can
                // reach it.
                clone->indexRecord(int32_t(records[i].beg), int32_t(records[i].end));
            }
            GVCFWriter::Result result;
            clone->endContig(result);
            clone->close();
            w.appendTempFile(&result, temp);
            unlink(temp.c_str());
        }
    }
    hxtest::TempDir dir_;
};

// Three samples: output a takes positions 0 and 2, output b takes position 1, and main gets the
// site columns only.
TEST_F(VCFSplitWriterTest, RoutesColumnsAndCountsRecords) {
    const Strings samples = {"S1", "S2", "S3"};
    std::vector<Rec> records = {
        {"chr1", 99, 100, "chr1\t100\trs1\tA\tG\t50\tPASS\tDP=9\tGT\tx\ty\tz\n"},
        {"chr1", 1000, 30000, "chr1\t1001\t.\tA\t<DEL>\t.\t.\tEND=30000\tGT\t0/0\t0/0\t0/1\n"},
        {"chr2", 4, 6, "chr2\t5\t.\tAC\tA\t.\t.\t.\tGT\t1/1\t./.\t0/0\n"},
    };
    std::string a = dir_.file("a.vcf"), b = dir_.file("b.vcf"), main = dir_.file("main.vcf");
    VCFSplitWriter w("split", {"vcf"});
    w.open(main, {{a, {0, 2}}, {b, {1}}});
    VCFHeader header = parseHeader(headerText(samples));
    w.writeHeader(header);
    // With one record per shard, RECIDs must still run 0, 1, 2 across the appended shards.
    writeShards(w, records, 1);  // one record per shard: ids go on across shards
    w.close();

    std::string mainText = textOf(main), aText = textOf(a), bText = textOf(b);
    // Main lines put RECID first in INFO, ahead of existing entries. An INFO of '.' becomes RECID
    // alone.
    EXPECT_EQ(vcftest::dataLines(mainText),
              (Strings{"chr1\t100\trs1\tA\tG\t50\tPASS\tRECID=0;DP=9\n",
                       "chr1\t1001\t.\tA\t<DEL>\t.\t.\tRECID=1;END=30000\n",
                       "chr2\t5\t.\tAC\tA\t.\t.\tRECID=2\n"}));
    // Group lines keep CHROM and POS, turn ID through FILTER into dots, carry only RECID as INFO,
    // and keep FORMAT plus the group's sample columns in the order given.
    EXPECT_EQ(vcftest::dataLines(aText),
              (Strings{"chr1\t100\t.\t.\t.\t.\t.\tRECID=0\tGT\tx\tz\n",
                       "chr1\t1001\t.\t.\t.\t.\t.\tRECID=1\tGT\t0/0\t0/1\n",
                       "chr2\t5\t.\t.\t.\t.\t.\tRECID=2\tGT\t1/1\t0/0\n"}));
    EXPECT_EQ(vcftest::dataLines(bText), (Strings{"chr1\t100\t.\t.\t.\t.\t.\tRECID=0\tGT\ty\n",
                                                  "chr1\t1001\t.\t.\t.\t.\t.\tRECID=1\tGT\t0/0\n",
                                                  "chr2\t5\t.\t.\t.\t.\t.\tRECID=2\tGT\t./.\n"}));
    EXPECT_NE(mainText.find("\tINFO\n"), std::string::npos);  // no FORMAT, no samples
    EXPECT_NE(aText.find("\tFORMAT\tS1\tS3\n"), std::string::npos);
    EXPECT_NE(bText.find("\tFORMAT\tS2\n"), std::string::npos);
    // The END record is reached near its end, far from its start, in every output.
    for (const std::string& path : {main, a, b}) {
        EXPECT_EQ(idsInChunks(path, "chr1", 29000, 29010).count("1"), 1u) << path;
    }
}

TEST_F(VCFSplitWriterTest, JoinedOnRecidGroupsMatchBcftoolsView) {
    // The test fails, rather than skipping, when either tool is absent.
    ASSERT_TRUE(hxtest::haveTool("bcftools") && hxtest::haveTool("tabix"))
        << "bcftools or tabix not installed";
    // Six samples with distinct values; S3 is in no group.
    std::vector<Rec> records = vcftest::randomRecords(31, kSizes, 600);
    // Fixed seeds, 31 for the records and 4 here, keep the data the same between runs. Every
    // record gets GT:DP and random values for all six samples.
    std::mt19937 rng(4);
    for (Rec& r : records) {
        std::string samples = "\tGT:DP";
        for (size_t s = 0; s < kSamples.size(); ++s) {
            samples += std::string("\t") + "01"[rng() % 2] + "/" + "01"[rng() % 2] + ":" +
                       std::to_string(rng() % 90);
        }
        // Everything from the last "\tGT\t" onward is replaced by the new FORMAT column and six
        // sample columns.
        r.line.replace(r.line.rfind("\tGT\t"), std::string::npos, samples + "\n");
    }
    const std::string full = dir_.file("full.vcf");
    {
        std::string text = headerText(kSamples);
        for (const Rec& r : records) text += r.line;
        hxtest::writeFile(full, text);
    }
    // Each output path maps to sample positions. Position 2, S3, is in no group, so its column
    // must appear in no output.
    const std::map<std::string, std::vector<int>> groupSamples = {
        {dir_.file("g1.vcf.gz"), {0, 3, 4}},
        {dir_.file("g2.vcf.gz"), {1}},
        {dir_.file("g3.vcf.gz"), {5}}};
    const std::string main = dir_.file("main.vcf.gz");
    // Two workers serve the async writes. The writer closes inside the block, so all outputs are
    // complete before they are read.
    thread_coop pool;
    for (int i = 0; i < 2; ++i) pool.addWorker(nullptr);
    {
        VCFSplitWriter w("split", {"vcf"});
        w.open(main, groupSamples);
        w.setAsync(&pool);
        VCFHeader header = parseHeader(headerText(kSamples));
        w.writeHeader(header);
        writeShards(w, records, 97);
        w.close();
    }

    // Sites by RECID, then each group's lines joined to them.
    std::map<std::string, Strings> sites;
    for (const std::string& line : vcftest::dataLines(textOf(main))) {
        Strings f = splitTabs(line.substr(0, line.size() - 1));
        ASSERT_EQ(f.size(), 8u) << line;
        size_t semi = f[7].find(';');
        // RECID is stripped from INFO so the rest equals the original site. For example,
        // "RECID=12;DP=3" gives recid 12 and INFO DP=3, and with no ';' the whole remainder is the
        // id and INFO becomes a dot.
        std::string recid = f[7].substr(6, semi == std::string::npos ? semi : semi - 6);
        f[7] = semi == std::string::npos ? "." : f[7].substr(semi + 1);
        sites[recid] = f;
    }
    ASSERT_EQ(sites.size(), records.size());
    for (const auto& [path, positions] : groupSamples) {
        std::string joined, names;
        for (int p : positions) names += (names.empty() ? "" : ",") + kSamples[size_t(p)];
        for (const std::string& line : vcftest::dataLines(textOf(path))) {
            Strings g = splitTabs(line.substr(0, line.size() - 1));
            // A group line's INFO is RECID=n alone, so the id starts at offset 6. at() throws if
            // main has no such id.
            Strings f = sites.at(g[7].substr(6));
            EXPECT_EQ(g[0] + g[1], f[0] + f[1]);
            // Appending the group's FORMAT and sample columns to the site rebuilds the line as it
            // would read with only those samples.
            for (size_t k = 8; k < g.size(); ++k) f.push_back(g[k]);
            std::string rebuilt;
            for (const std::string& field : f) rebuilt += (rebuilt.empty() ? "" : "\t") + field;
            joined += rebuilt + "\n";
        }
        // bcftools view gives the reference text: -s picks the group's samples, -H omits the
        // header, and -I keeps INFO from being recomputed for the subset.
        hxtest::CommandResult view =
            hxtest::run("bcftools view -H -I -s " + names + " " + shellQuote(full));
        ASSERT_EQ(view.status, 0) << view.err;
        EXPECT_TRUE(joined == view.out) << path;
        // The group output's header names exactly its samples.
        hxtest::CommandResult listed = hxtest::run("bcftools query -l " + shellQuote(path));
        // bcftools query -l prints one sample per line, so the expected text is rebuilt with
        // newlines instead of commas.
        EXPECT_EQ(listed.out, names.replace(0, std::string::npos, [&] {
            std::string s;
            for (int p : positions) s += kSamples[size_t(p)] + "\n";
            return s;
        }()));
    }

    // Every output's index leads to each record overlapping a region: the main output through
    // tabix (which reads END from its INFO), the group outputs, whose lines carry no span,
    // through the chunks of their own index.
    for (const char* region : {"chr1:20000-40000", "chr2:1-5000", "chr2:100000-120000"}) {
        SCOPED_TRACE(region);
        std::set<std::string> expected;
        // Every region uses a four-character contig name, so the contig is the first four
        // characters and the start number begins at offset 5. "chr1:20000-40000" gives beg 19999
        // (zero-based) and end 40000.
        std::string contig = std::string(region).substr(0, 4);
        uint32_t beg = uint32_t(atol(region + 5)) - 1;
        uint32_t end = uint32_t(atol(strchr(region, '-') + 1));
        for (size_t i = 0; i < records.size(); ++i) {
            const Rec& r = records[i];
            // A record is expected when its beg..end span overlaps the region.
            if (r.contig == contig && r.beg < end && r.end > beg)
                expected.insert(std::to_string(i));
        }
        // tabix answers from the bgzipped main output and its index.
        hxtest::CommandResult found = hxtest::run("tabix " + shellQuote(main) + " " + region);
        ASSERT_EQ(found.status, 0) << found.err;
        std::set<std::string> ids;
        for (const std::string& line : vcftest::dataLines(found.out)) {
            size_t at = line.find("RECID=") + 6;
            ids.insert(line.substr(at, line.find_first_of(";\t\n", at) - at));
        }
        EXPECT_EQ(ids, expected);
        for (const auto& group : groupSamples) {
            std::set<std::string> reached = idsInChunks(group.first, contig, beg, end);
            // Group outputs must reach every expected id. Extra ids from coarser chunks are
            // allowed.
            for (const std::string& id : expected) EXPECT_EQ(reached.count(id), 1u) << id;
        }
    }
}

// An endContig Result whose head holds a reference block, with GQ, DP, bases and PL filled in,
// must make appendTempFile throw InvalidArgument.
TEST_F(VCFSplitWriterTest, ShardsCarryingReferenceBlocksAreRefused) {
    VCFSplitWriter w("split", {"vcf"});
    w.open(dir_.file("main.vcf"), {{dir_.file("a.vcf"), {0}}});
    VCFHeader header = parseHeader(headerText({"S1"}));
    w.writeHeader(header);
    std::unique_ptr<VCFWriter> clone = w.clone();
    std::string temp = dir_.file("shard");
    clone->open(temp);
    clone->beginContig("chr1");
    GVCFWriter::Result result;
    clone->endContig(result);
    clone->close();
    result.head.minGQ = 10;
    result.head.maxGQ = 20;
    result.head.start = 100;
    result.head.end = 110;
    result.head.GQs.assign(10, 15);
    result.head.DPs.assign(10, 7);
    result.head.bases.assign(10, 'A');
    result.head.minPL = {0, 30, 300};
    EXPECT_THROW(w.appendTempFile(&result, temp), InvalidArgument);
}

}  // namespace
