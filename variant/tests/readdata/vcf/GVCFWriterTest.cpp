// The GVCF writer repairs reference blocks cut by shard and file borders: a simulated caller
// writes one genome unsharded, then cut into shards at random places (inside blocks, at and
// inside variants), then as partial outputs joined afterwards; all three give the same file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "readdata/vcf/VcfIndexTestUtil.h"
#include "base/Exception.h"
#include "base/ThreadCoop.h"
#include "readdata/vcf/GVCFWriter.h"
#include "readdata/io/IOHandle.h"
#include "readdata/index/LinearIndex.h"
#include "readdata/io/MemoryIOHandle.h"
#include "readdata/vcf/VCFHeader.h"
#include "readdata/vcf/VCFRecord.h"
#include "support/TestSupport.h"

namespace {

// GQ bands by index 0..4: kBandLow gives a block's minGQ and kBandHigh its maxGQ.
constexpr int kBandLow[] = {1, 20, 40, 60, 99};
constexpr int kBandHigh[] = {20, 40, 60, 99, 100};
const char kSample[] = "S1";

// What the caller sees at each position of a contig: the GQ band, depth and reference base
// (constant along runs, as the likelihoods that blocks keep are per band), and the variants.
struct ContigTruth {
    std::string name;
    uint32_t length;
    // Per position, an index into kBandLow and kBandHigh.
    std::vector<uint8_t> band;
    std::vector<int32_t> depth;
    std::string bases;
    // start -> end of non-overlapping variants (SNVs and deletions).
    std::map<uint32_t, uint32_t> variants;
};

// Builds a contig from a seed, so every run sees the same truth. Band and depth are redrawn with
// chance 1/60 at each position, possibly to the same band. Variants start with chance 1/120 at
// positions not already inside one, and the loop jumps to the variant's end, so variants never
// overlap.
ContigTruth makeTruth(const std::string& name, uint32_t length, uint32_t seed) {
    std::mt19937 rng(seed);
    ContigTruth t{name, length, {}, {}, {}, {}};
    uint8_t band = 0;
    int32_t depth = 30;
    for (uint32_t p = 0; p < length; ++p) {
        if (rng() % 60 == 0) {
            band = uint8_t(rng() % 5);
            depth = int32_t(5 + rng() % 50);
        }
        t.band.push_back(band);
        t.depth.push_back(depth);
        t.bases += "ACGT"[rng() % 4];
    }
    for (uint32_t p = 0; p < length;) {
        if (rng() % 120 == 0) {
            // Two draws in three give an SNV of length 1; the rest give a deletion of 2 to 41
            // bases, clipped at the contig's end.
            uint32_t end = std::min(length, p + (rng() % 3 ? 1 : 2 + uint32_t(rng() % 40)));
            t.variants[p] = end;
            p = end;
        } else {
            ++p;
        }
    }
    return t;
}

// A caller's engine for one shard [s, e) of a contig, writing through a writer clone: every
// completed block but the first goes into the temporary file as a GVCF record, the first is the
// result's head; the block open at the end is its tail, unless the shard ends the contig.
void callShard(VCFWriter& clone, const ContigTruth& t, uint32_t s, uint32_t e,
               const std::string& temp, GVCFWriter::Result& result, thread_coop* pool) {
    clone.open(temp);
    if (pool) clone.setAsync(pool);
    clone.beginContig(t.name);
    const std::vector<std::string> samples = {kSample};
    bool haveHead = false;
    GQBlock open;
    open.resetAt(int32_t(s));
    VCFRecord record;
    // The first completed block is kept as the result's head and not written; later ones go out as
    // records and into the index. The block is emptied either way.
    auto complete = [&](GQBlock& block) {
        if (!haveHead) {
            result.head = block;
            haveHead = true;
        } else {
            VCFRecord::fromGQBlock(record, block, t.name.c_str(), kSample);
            record.write(*clone.output(), samples);
            clone.indexRecord(record.POS, record.end);
        }
        block.reset();
    };
    for (uint32_t p = s; p < e;) {
        auto v = t.variants.find(p);
        if (v != t.variants.end()) {
            if (open.isNormal()) complete(open);
            // A shard that starts with a variant gets an empty head at the variant's start.
            if (!haveHead) {
                result.head.resetAt(int32_t(p));
                haveHead = true;
            }
            uint32_t end = v->second;
            // REF covers the whole variant, so a deletion's span equals its REF length, and POS is
            // p + 1.
            std::string line = t.name + "\t" + std::to_string(p + 1) + "\t.\t" +
                               t.bases.substr(p, end - p) +
                               "\tT,<NON_REF>\t50.00\t.\t.\tGT:DP\t0/1:9\n";
            clone.output()->write(line.data(), line.size());
            clone.indexRecord(int32_t(p), int32_t(end));
            // After the variant, the open block becomes a placeholder with start at the variant's
            // end and end at its start. It carries the next base, or N at the contig's end.
            open.resetAt(int32_t(p));
            open.start = int32_t(end);
            open.bases = end < t.length ? t.bases.substr(end, 1) : "N";
            p = end;
            continue;
        }
        int lo = kBandLow[t.band[p]];
        // The open block grows only while it is normal, in the same band, and ends exactly at p.
        // Otherwise a normal block is completed and a new one starts at p, while a placeholder is
        // simply replaced.
        if (!(open.isNormal() && open.minGQ == lo && uint32_t(open.end) == p)) {
            if (open.isNormal()) complete(open);
            open.resetAt(int32_t(p));
            open.minGQ = lo;
            open.maxGQ = kBandHigh[t.band[p]];
            // The PLs depend only on the band; band low 20, for example, gives {0,20,201}. Blocks
            // of one band joined across shards therefore keep the same PLs.
            open.minPL = {0, lo, 10 * lo + 1};
        }
        open.bases += t.bases[p];
        open.DPs.push_back(t.depth[p]);
        open.GQs.push_back(lo);
        open.end = int32_t(p + 1);
        ++p;
    }
    // At the contig's end the open block is completed, the tail is empty at e, and a shard with no
    // completed block gets an empty head at e. Otherwise the open block, normal or placeholder,
    // becomes the tail. A shard with no head then gets an empty one where that block starts, or at
    // e.
    if (e == t.length) {
        if (open.isNormal()) complete(open);
        if (!haveHead) result.head.resetAt(int32_t(e));
        result.tail.resetAt(int32_t(e));
    } else {
        if (!haveHead) result.head.resetAt(open.isNormal() ? open.start : int32_t(e));
        result.tail = open;
    }
    // Head and tail are handed to the clone before the temporary file is closed.
    clone.endContig(result);
    clone.close();
}

struct Range {
    size_t contig;
    uint32_t start, end;
};

// Header text for the genome's contigs; commandLine fills the command-line header line, so partial
// outputs can differ there.
std::string headerText(const std::vector<ContigTruth>& genome, const std::string& commandLine) {
    std::string text = "##fileformat=VCFv4.2\n";
    for (const ContigTruth& t : genome)
        text += "##contig=<ID=" + t.name + ",length=" + std::to_string(t.length) + ">\n";
    text += "##HalvorixCommandLine.call=<" + commandLine + ">\n";
    text += "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n";
    return text + "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\t" + kSample + "\n";
}

class GVCFWriterTest : public testing::TestWithParam<const char*> {
protected:
    // Three contigs with fixed seeds. c3 is only 700 long, so random cuts often span all of it.
    void SetUp() override {
        ASSERT_TRUE(hxtest::haveTool("bgzip")) << "bgzip not installed";
        genome_ = {makeTruth("c1", 30000, 1), makeTruth("c2", 12000, 2), makeTruth("c3", 700, 3)};
    }

    std::string out(const std::string& stem) { return dir_.file(stem + GetParam()); }

    // Calls the ranges (each inside one contig, in genome order) as shards through clones.
    void call(GVCFWriter& main, const std::vector<Range>& shards, thread_coop* pool = nullptr) {
        // One clone serves every shard in turn. Each shard's temporary file is appended with its
        // result right away, in the order given, and then deleted.
        std::unique_ptr<VCFWriter> clone = main.clone();
        for (size_t i = 0; i < shards.size(); ++i) {
            const Range& r = shards[i];
            std::string temp = main.path() + ".shard" + std::to_string(i) + GetParam();
            GVCFWriter::Result result;
            callShard(*clone, genome_[r.contig], r.start, r.end, temp, result, pool);
            main.appendTempFile(&result, temp);
            unlink(temp.c_str());
        }
    }

    // The header is parsed from text and then written through the writer.
    void open(GVCFWriter& w, const std::string& path, const std::string& commandLine) {
        w.open(path);
        std::string text = headerText(genome_, commandLine);
        MemoryIOHandle in(text.data(), text.size());
        VCFHeader header;
        ASSERT_TRUE(header.read(in));
        w.writeHeader(header);
    }

    // Shards covering [from, to) of the genome's positions (contig, position), cut at random.
    std::vector<Range> cut(size_t fromContig, uint32_t from, size_t toContig, uint32_t to,
                           std::mt19937& rng) {
        // One shard in four is 1 to 8 positions long, so shards often fall inside a block or a
        // variant; the others are up to 3000. Every contig between the two ends is covered whole.
        std::vector<Range> shards;
        for (size_t c = fromContig; c <= toContig && c < genome_.size(); ++c) {
            uint32_t s = c == fromContig ? from : 0;
            uint32_t e = c == toContig ? to : genome_[c].length;
            while (s < e) {
                uint32_t n = rng() % 4 == 0 ? 1 + rng() % 8 : 1 + rng() % 3000;
                uint32_t end = std::min(e, s + n);
                shards.push_back({c, s, end});
                s = end;
            }
        }
        return shards;
    }

    std::string unsharded() {
        std::string path = out("unsharded");
        GVCFWriter w("call", {"vcf"});
        open(w, path, "run");
        std::vector<Range> whole;
        // One shard per whole contig gives the reference output.
        for (size_t c = 0; c < genome_.size(); ++c) whole.push_back({c, 0, genome_[c].length});
        call(w, whole);
        w.close();
        return path;
    }

    hxtest::TempDir dir_;
    std::vector<ContigTruth> genome_;
};

std::string textOf(const std::string& path) {
    // Compressed outputs are read through bgzip -dc, and plain ones as they are.
    if (path.rfind(".gz") != path.size() - 3) return hxtest::readFile(path);
    return hxtest::run("bgzip -dc " + hxtest::shellQuote(path)).out;
}

// Checks the reference output. Records must tile each contig without gaps from 0 to its length.
// Each block lies in one band and differs in band from the block before it. Every other record is
// exactly a variant of the truth.
TEST_P(GVCFWriterTest, UnshardedOutputTilesEveryContigWithMaximalBlocks) {
    std::string text = textOf(unsharded());
    std::vector<std::string> lines = vcftest::dataLines(text);
    size_t c = 0;
    uint32_t next = 0;
    std::string lastBand;
    for (const std::string& line : lines) {
        std::string contig;
        uint32_t beg, end;
        vcftest::lineSpan(line, contig, beg, end);
        // A new contig is allowed only once the previous one is covered to its full length.
        if (contig != genome_[c].name) {
            ASSERT_EQ(next, genome_[c].length) << genome_[c].name;
            ++c;
            next = 0;
            lastBand.clear();
        }
        ASSERT_EQ(contig, genome_[c].name);
        ASSERT_EQ(beg, next) << line;
        const ContigTruth& t = genome_[c];
        std::vector<std::string> f;
        std::istringstream fields(line);
        for (std::string piece; std::getline(fields, piece, '\t');) f.push_back(piece);
        bool block = f.at(4) == "<NON_REF>";
        if (block) {
            // One band along the block, a different one (or a variant) on each side.
            for (uint32_t p = beg; p < end; ++p) ASSERT_EQ(t.band[p], t.band[beg]) << line;
            std::string band = std::to_string(t.band[beg]);
            EXPECT_NE(band, lastBand) << line;
            lastBand = band;
            EXPECT_EQ(f[3], t.bases.substr(beg, 1)) << line;
        } else {
            ASSERT_EQ(t.variants.count(beg), 1u) << line;
            EXPECT_EQ(t.variants.at(beg), end);
            // After a variant, the next block may repeat the band that came before it.
            lastBand.clear();
        }
        next = end;
    }
    EXPECT_EQ(c, genome_.size() - 1);
    EXPECT_EQ(next, genome_.back().length);
}

// Four seeded cuttings must reproduce the unsharded file byte for byte, both when written at once
// and when written as partial outputs merged in order.
TEST_P(GVCFWriterTest, ShardsAndPartialOutputsGiveTheUnshardedFile) {
    std::string reference = textOf(unsharded());
    ASSERT_FALSE(reference.empty());
    for (uint32_t seed = 1; seed <= 4; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 rng(seed);
        std::string sharded = out("sharded" + std::to_string(seed));
        {
            GVCFWriter w("call", {"vcf"});
            open(w, sharded, "run");
            call(w, cut(0, 0, genome_.size() - 1, genome_.back().length, rng));
            w.close();
        }
        EXPECT_TRUE(textOf(sharded) == reference) << "sharded run differs";

        // Partial outputs cut at random positions, one of them at a contig's start.
        std::vector<std::pair<size_t, uint32_t>> cuts = {{0, 0}};
        cuts.push_back({0, 1 + rng() % 29999});
        cuts.push_back({1, 0});
        cuts.push_back({1, 1 + rng() % 11999});
        // This cut may also fall at c3's start (0).
        cuts.push_back({2, rng() % 700});
        cuts.push_back({genome_.size() - 1, genome_.back().length});
        std::string joined = out("joined" + std::to_string(seed));
        GVCFWriter join("call", {"vcf"});
        join.open(joined);
        for (size_t p = 0; p + 1 < cuts.size(); ++p) {
            std::string part = out("part" + std::to_string(seed) + "_" + std::to_string(p));
            // Only part 0 carries command line "run", as the reference does. The joined file still
            // equals the reference, so its header matches the first part's.
            GVCFWriter w("call", {"vcf", 1});
            open(w, part, p == 0 ? "run" : "part " + std::to_string(p));
            call(w, cut(cuts[p].first, cuts[p].second, cuts[p + 1].first, cuts[p + 1].second, rng));
            w.close();
            join.merge(part);
        }
        join.close();
        EXPECT_TRUE(textOf(joined) == reference) << "joined partial outputs differ";

        // The joined output's index answers regions like a scan of its records.
        std::vector<vcftest::Rec> records;
        for (const std::string& line : vcftest::dataLines(reference)) {
            vcftest::Rec r;
            vcftest::lineSpan(line, r.contig, r.beg, r.end);
            r.line = line;
            records.push_back(r);
        }
        // Fifty random regions, up to 500 long and possibly past the contig's end, are queried
        // through the joined file's index. Each must return the same lines as a scan of the
        // reference's records.
        std::unique_ptr<GenomeIndex> index = openIndexFor(joined, {});
        ASSERT_TRUE(index->loadIndices(joined));
        std::unique_ptr<IOHandle> data = IOHandle::openDecompressed(joined, "r");
        for (int i = 0; i < 50; ++i) {
            const ContigTruth& t = genome_[rng() % genome_.size()];
            uint32_t beg = rng() % t.length, end = beg + 1 + rng() % 500;
            ASSERT_EQ(vcftest::queryThroughIndex(*index, *data, t.name, beg, end),
                      vcftest::overlapping(records, t.name, beg, end));
        }
    }
}

TEST_P(GVCFWriterTest, PooledCompressionGivesTheSameFilesAndIndexes) {
    // The main writer indexes the blocks it writes itself while their BGZF blocks compress.
    std::string sync = out("sync"), pooled = out("pooled");
    // Run 0 writes synchronously and run 1 through a pool of three workers; the same seed gives
    // both runs the same shards.
    for (int run = 0; run < 2; ++run) {
        thread_coop pool;
        for (int i = 0; i < 3; ++i) pool.addWorker(nullptr);
        std::mt19937 rng(3);
        GVCFWriter w("call", {"vcf"});
        open(w, run ? pooled : sync, "run");
        if (run) w.setAsync(&pool);
        call(w, cut(0, 0, genome_.size() - 1, genome_.back().length, rng), run ? &pool : nullptr);
        w.close();
        // The pool is joined only after the writer has closed.
        pool.join();
    }
    EXPECT_TRUE(hxtest::readFile(pooled) == hxtest::readFile(sync));
    // Only compressed outputs have a .tbi index to compare.
    if (sync.rfind(".gz") == sync.size() - 3) {
        EXPECT_TRUE(hxtest::readFile(pooled + ".tbi") == hxtest::readFile(sync + ".tbi"));
    }
}

// Writes a partial output from c1:100 to c2:5000. The check then lists, per contig, the runs of
// #FGQB lines and records: c1 opens and c2 both opens and closes with a block line, while c1,
// which reaches its end, closes with records.
TEST_P(GVCFWriterTest, PartialOutputKeepsBoundaryBlocksAsLines) {
    std::mt19937 rng(5);
    std::string part = out("part");
    {
        GVCFWriter w("call", {"vcf", 1});
        open(w, part, "run");
        call(w, cut(0, 100, 1, 5000, rng));
        w.close();
    }
    std::vector<std::string> kinds;
    std::istringstream in(textOf(part));
    for (std::string line; std::getline(in, line);) {
        std::string kind;
        if (line.rfind("#FGQB\t", 0) == 0) {
            std::istringstream fields(line);
            std::string tag, length, lo, hi, contig;
            fields >> tag >> length >> lo >> hi >> contig;
            kind = "line " + contig;
        } else if (line[0] != '#') {
            kind = "records " + line.substr(0, line.find('\t'));
        }
        // Consecutive lines of the same kind count once.
        if (!kind.empty() && (kinds.empty() || kinds.back() != kind)) kinds.push_back(kind);
    }
    EXPECT_EQ(kinds, (std::vector<std::string>{"line c1", "records c1", "line c2", "records c2",
                                               "line c2"}));

    GVCFWriter join("call", {"vcf"});
    join.open(out("joined"));
    if (part.rfind(".gz") != part.size() - 3) {
        // A damaged first block line (same length, so the .idx still fits) is refused.
        std::string text = hxtest::readFile(part);
        size_t at = text.find("#FGQB\t");
        std::string damaged = dir_.file("damaged.g.vcf");
        // Skips the tag and the first character of the length field, putting 'x' in its place.
        hxtest::writeFile(damaged, text.substr(0, at) + "#FGQB\tx" + text.substr(at + 7));
        // The copied index lets merge open the damaged file.
        ASSERT_EQ(hxtest::run("cp " + part + ".idx " + damaged + ".idx").status, 0);
        try {
            join.merge(damaged);
            ADD_FAILURE() << "no error";
        } catch (const RuntimeError& e) {
            EXPECT_EQ(std::string(e.what()),
                      "Error: call: Invalid FGQB line format in file " + damaged + "\n");
        }
    }
    // A contig that comes back after it was finished is refused.
    GVCFWriter again("call", {"vcf"});
    again.open(out("again"));
    // The first merge finishes c1, so merging the same part again brings c1 back.
    again.merge(part);
    try {
        again.merge(part);
        ADD_FAILURE() << "no error";
    } catch (const RuntimeError& e) {
        EXPECT_EQ(std::string(e.what()), "Error: call: Input file " + part + " out of order\n");
    }
}

TEST_P(GVCFWriterTest, WithoutBlocksItWritesLikeAVCFWriter) {
    // Records ending by INFO END (structural variants) at shard starts are records, not blocks.
    const vcftest::ContigSizes contigs = {{"c1", 400000}, {"c2", 300000}};
    std::vector<vcftest::Rec> records = vcftest::randomRecords(12, contigs, 1500);
    std::string path = out("plain");
    GVCFWriter w("call", {"vcf"});
    w.open(path);
    std::string header = vcftest::headerText(contigs);
    w.printf("%s", header.c_str());
    std::unique_ptr<VCFWriter> clone = w.clone();
    std::mt19937 rng(2);
    std::string expected = header;
    for (size_t i = 0, shard = 0; i < records.size(); ++shard) {
        // The same temporary name serves every shard, since each is appended before the next one
        // opens it.
        std::string temp = path + ".shard" + GetParam();
        clone->open(temp);
        const std::string contig = records[i].contig;
        clone->beginContig(contig);
        // Shards often start on a long record given by END.
        size_t wrote = 0;
        // Each shard holds 1 to 200 records of one contig, and at least one. Before a record with
        // END it stops half the time once it has written something, so many shards begin on such a
        // record.
        for (size_t n = 1 + rng() % 200; n > 0 && i < records.size() && records[i].contig == contig;
             --n, ++i) {
            bool longRecord = records[i].line.find("END=") != std::string::npos;
            if (longRecord && wrote > 0 && rng() % 2) break;
            clone->output()->write(records[i].line.data(), records[i].line.size());
            clone->indexRecord(int32_t(records[i].beg), int32_t(records[i].end));
            expected += records[i].line;
            ++wrote;
        }
        // A default result, with no head or tail set by the shard.
        GVCFWriter::Result result;
        clone->endContig(result);
        clone->close();
        w.appendTempFile(&result, temp);
    }
    w.close();
    // Header and records must come out unchanged and in order.
    EXPECT_TRUE(textOf(path) == expected);
}

// Names the instances by the seventh character: '.' in ".g.vcf.gz", and the terminating zero in
// ".g.vcf".
INSTANTIATE_TEST_SUITE_P(Formats, GVCFWriterTest, testing::Values(".g.vcf.gz", ".g.vcf"),
                         [](const testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param[6] == '.' ? "bgzf" : "plain");
                         });

}  // namespace
