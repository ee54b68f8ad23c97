// The VCF writer: the same records written directly, as shards appended through temporary
// files and as partial outputs joined in genome order give the same file and the same region
// queries, through our index and through tabix; broken shard files and parts fail loudly.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "readdata/vcf/VcfIndexTestUtil.h"
#include "base/Exception.h"
#include "base/ThreadCoop.h"
#include "readdata/io/IOHandle.h"
#include "readdata/index/LinearIndex.h"
#include "readdata/io/MemoryIOHandle.h"
#include "readdata/index/Tabix.h"
#include "readdata/vcf/VCFHeader.h"
#include "readdata/vcf/VCFWriter.h"
#include "support/TestSupport.h"

namespace {

using vcftest::Rec;

// Contig names and lengths feed three places: the header text, the random records that SetUp
// draws, and the bounds of the random query regions in expectQueries.
const vcftest::ContigSizes kContigs = {
    {"chr1", 2000000}, {"chr2", 800000}, {"chr3", 5000}, {"chrM", 16569}};

// A header read from text, with a command-line line that partial outputs may vary.
VCFHeader makeHeader(const std::string& commandLine) {
    std::string text = vcftest::headerText(kContigs);
    // The line goes just before the #CHROM column line, so it is a meta line. Only this line
    // differs between headers made with different command lines, and the partial-output tests rely
    // on that difference being tolerated.
    text.insert(text.find("#CHROM"), "##HalvorixCommandLine.test=<" + commandLine + ">\n");
    MemoryIOHandle in(text.data(), text.size());
    VCFHeader header;
    // EXPECT rather than ASSERT because gtest's ASSERT macros only compile in functions returning
    // void.
    EXPECT_TRUE(header.read(in));
    return header;
}

// The expected header is taken from a read-then-write round trip through VCFHeader, so comparisons
// match what the writer emits rather than the raw text from headerText.
std::string headerTextOf(const std::string& commandLine) {
    VCFHeader header = makeHeader(commandLine);
    MallocIOHandle out;
    header.write(out);
    return std::string(reinterpret_cast<const char*>(out.data()), out.bytes().size());
}

bool isGz(const std::string& path) {
    // The size check keeps a bare ".gz" from counting. For example, "out.vcf.gz" has size 10 and
    // rfind gives 7 == 10-3, while "a.gz.vcf" gives 1, not 5.
    return path.size() > 3 && path.rfind(".gz") == path.size() - 3;
}

// The whole text of an output, decompressed by bgzip when it is compressed.
std::string textOf(const std::string& path) {
    if (!isGz(path)) return hxtest::readFile(path);
    hxtest::CommandResult r = hxtest::run("bgzip -dc " + hxtest::shellQuote(path));
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
}

void writeRecord(VCFWriter& w, const Rec& r) {
    // Record text goes to the output first, then its span is indexed as 0-based and half-open. In
    // writeOneRecord, POS 100 with REF A is indexed as 99..100.
    w.output()->write(r.line.data(), r.line.size());
    w.indexRecord(int32_t(r.beg), int32_t(r.end));
}

// Groups of consecutive records of one contig, cut at random sizes (some empty).
std::vector<std::vector<Rec>> cutShards(const std::vector<Rec>& records, uint32_t seed,
                                        size_t maxSize) {
    // Shards never mix contigs: the inner loop stops at a contig change, and the next shard starts
    // with the new contig.
    std::vector<std::vector<Rec>> shards;
    std::mt19937 rng(seed);
    for (size_t i = 0; i < records.size();) {
        // n is uniform in [0, maxSize]. With maxSize 400 a draw may be 0.
        size_t n = rng() % (maxSize + 1);
        shards.emplace_back();
        for (; n > 0 && i < records.size(); --n, ++i) {
            if (!shards.back().empty() && records[i].contig != shards.back().back().contig) break;
            shards.back().push_back(records[i]);
        }
        // A draw of 0 would leave the shard empty and make no progress, so one record is taken
        // instead. writeSharded relies on every shard having a front(). For example, with n=0 the
        // shard holds one record, and with n=3 but a contig change after 2 records, it holds 2.
        if (shards.back().empty() && i < records.size()) shards.back().push_back(records[i++]);
    }
    return shards;
}

class VCFWriterTest : public testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        ASSERT_TRUE(hxtest::haveTool("bgzip") && hxtest::haveTool("tabix"))
            << "bgzip or tabix not installed";
        records_ = vcftest::randomRecords(31, kContigs, 2500);
    }

    // For example, out("direct") gives "direct.vcf.gz" inside the test's temporary directory.
    std::string out(const std::string& stem) { return dir_.file(stem + GetParam()); }

    // Writes the records contig by contig through one writer.
    void writeDirect(const std::string& path, const std::vector<Rec>& records,
                     const std::string& commandLine = "run", GenomeIndex::Param param = {"vcf"},
                     thread_coop* pool = nullptr) {
        // The async pool is attached after open and before the header, so the header and every
        // record go through it.
        VCFWriter w("direct", param);
        w.open(path);
        if (pool) w.setAsync(pool);
        VCFHeader header = makeHeader(commandLine);
        w.writeHeader(header);
        // Consecutive records of one contig form one beginContig/endContig pair. The caller must
        // hand result.ci to the writer's index itself. With no records, only the header is
        // written, and the "empty" partial output depends on that.
        for (size_t i = 0; i < records.size();) {
            const std::string& contig = records[i].contig;
            w.beginContig(contig);
            for (; i < records.size() && records[i].contig == contig; ++i)
                writeRecord(w, records[i]);
            VCFWriter::Result result;
            w.endContig(result);
            w.index()->addContigIndex(std::move(result.ci));
        }
        w.close();
    }

    // Writes the records as shards through clones and temporary files, appended in order.
    void writeSharded(const std::string& path, const std::vector<Rec>& records, uint32_t seed,
                      GenomeIndex::Param param = {"vcf"}, const std::string& commandLine = "run",
                      thread_coop* pool = nullptr) {
        // Clones are made after the header is written. The header lives only in the main output,
        // and clones write bare records to their temp files.
        VCFWriter main("sharded", param);
        main.open(path);
        if (pool) main.setAsync(pool);
        VCFHeader header = makeHeader(commandLine);
        main.writeHeader(header);
        std::vector<std::unique_ptr<VCFWriter>> workers;
        for (int i = 0; i < 3; ++i) workers.push_back(main.clone());
        std::vector<std::vector<Rec>> shards = cutShards(records, seed, 400);
        for (size_t s = 0; s < shards.size(); ++s) {
            // Three clones are reused round-robin (shard s goes to clone s % 3), so each clone is
            // reopened on many temp files in turn.
            VCFWriter& clone = *workers[s % workers.size()];
            // Each shard gets its own temp name, compressed exactly when the output is. For
            // example, "x.vcf.gz.shard4.gz".
            std::string temp = path + ".shard" + std::to_string(s) + (isGz(path) ? ".gz" : "");
            clone.open(temp);
            if (pool) clone.setAsync(pool);
            clone.beginContig(shards[s].front().contig);
            for (const Rec& r : shards[s]) writeRecord(clone, r);
            VCFWriter::Result result;
            clone.endContig(result);
            clone.close();
            // Appending happens only after the clone closed its temp file, and in shard order, so
            // output order equals record order. The temp file is deleted only once it has been
            // appended.
            main.appendTempFile(&result, temp);
            unlink(temp.c_str());
        }
        main.close();
    }

    // Writes the records as partial outputs cut at random places (inside contigs too), each
    // written by shards, then joins them.
    void writePartials(const std::string& path, uint32_t seed) {
        std::mt19937 rng(seed);
        // The cut list always holds 0 and the record count, plus 4 random cuts in [0, size). After
        // sorting, equal cuts give empty slices.
        std::vector<size_t> cuts = {0, records_.size()};
        // Cuts can fall inside a contig, so one contig may be split over two parts.
        for (int i = 0; i < 4; ++i) cuts.push_back(rng() % records_.size());
        std::sort(cuts.begin(), cuts.end());
        VCFWriter main("joined");
        main.open(path);
        // An empty slice yields a part with a header and no records. The merge of such a part is
        // exercised in PartialOutputsMustShareTheirHeaderAndOrder.
        for (size_t p = 0; p + 1 < cuts.size(); ++p) {
            std::string part = dir_.file("part" + std::to_string(p) + GetParam());
            std::vector<Rec> slice(records_.begin() + long(cuts[p]),
                                   records_.begin() + long(cuts[p + 1]));
            // The first part's header (with its command line) becomes the output's.
            writeSharded(part, slice, seed + uint32_t(p), {"vcf", 1}, p == 0 ? "run" : "part");
            main.merge(part);
        }
        main.close();
    }

    // Our index, loaded fresh, and tabix on our index, answer random regions like a scan.
    void expectQueries(const std::string& path, uint32_t seed) {
        // The index is loaded from disk, not taken from the writer, so what was written to the
        // index file is what gets checked.
        std::unique_ptr<GenomeIndex> index = openIndexFor(path, {});
        ASSERT_TRUE(index->loadIndices(path));
        std::unique_ptr<IOHandle> data = IOHandle::openDecompressed(path, "r");
        std::mt19937 rng(seed);
        std::string tabixArgs, tabixExpected;
        for (int i = 0; i < 200; ++i) {
            const auto& [contig, length] = kContigs[rng() % kContigs.size()];
            uint32_t beg = rng() % length;
            // The region always covers at least one base. Odd i draws a width below 40, even i
            // below 30000, clipped to the contig end. For example, chr3 with beg 4990 and draw 25
            // gives end min(5000, 5016) = 5000.
            uint32_t end = std::min(length, beg + 1 + uint32_t(rng() % (i % 2 ? 40 : 30000)));
            std::vector<std::string> expected = vcftest::overlapping(records_, contig, beg, end);
            ASSERT_EQ(vcftest::queryThroughIndex(*index, *data, contig, beg, end), expected)
                << path << " " << contig << ":" << beg << "-" << end;
            // Regions are 0-based and half-open, but tabix takes 1-based inclusive ranges. So beg
            // 99, end 100 becomes "chr1:100-100".
            tabixArgs += " " + contig + ":" + std::to_string(beg + 1) + "-" + std::to_string(end);
            for (const std::string& line : expected) tabixExpected += line;
        }
        // Only bgzf outputs are checked with tabix, since plain outputs get an .idx index.
        if (!isGz(path)) return;
        hxtest::CommandResult r = hxtest::run("tabix " + hxtest::shellQuote(path) + tabixArgs);
        ASSERT_EQ(r.status, 0) << r.err;
        // Comparing with == inside EXPECT_TRUE keeps a mismatch from printing both whole texts.
        EXPECT_TRUE(r.out == tabixExpected) << "tabix disagrees on " << path;
    }

    hxtest::TempDir dir_;
    std::vector<Rec> records_;
};

TEST_P(VCFWriterTest, DirectShardedAndPartialOutputsAgree) {
    // Direct, sharded and joined outputs use different seeds (7 for shards, 9 for partial cuts),
    // so they share only the records, not the way they were cut.
    std::string direct = out("direct"), sharded = out("sharded"), joined = out("joined");
    writeDirect(direct, records_);
    writeSharded(sharded, records_, 7);
    writePartials(joined, 9);

    std::string text = textOf(direct);
    // The direct output must be exactly the "run" header followed by every record line in order.
    // The other two outputs are then compared against it.
    EXPECT_EQ(
        text, headerTextOf("run") + [&] {
            std::string lines;
            for (const Rec& r : records_) lines += r.line;
            return lines;
        }());
    EXPECT_TRUE(textOf(sharded) == text);
    EXPECT_TRUE(textOf(joined) == text);
    expectQueries(direct, 1);
    expectQueries(sharded, 2);
    expectQueries(joined, 3);
    if (isGz(direct)) {
        // Compressed outputs are plain BGZF with the end-of-file block that readers check for.
        hxtest::CommandResult r = hxtest::run("tabix -l " + hxtest::shellQuote(sharded));
        EXPECT_EQ(r.out, "chr1\nchr2\nchr3\nchrM\n");
        EXPECT_EQ(r.err, "");
    }
}

// A pool whose threads serve tasks until it is joined.
class Pool {
public:
    explicit Pool(int workers) {
        // Each added worker serves tasks until join.
        for (int i = 0; i < workers; ++i) pool_.addWorker(nullptr);
    }
    // Joining in the destructor means the scope that owns a Pool ends only after every task it ran
    // has finished.
    ~Pool() { pool_.join(); }
    thread_coop* get() { return &pool_; }

private:
    thread_coop pool_;
};

TEST_P(VCFWriterTest, PooledCompressionGivesTheSameFilesAndIndexes) {
    // Index entries made while their blocks compress on the pool must end up with the offsets
    // the blocks really got: byte-identical data and .tbi files show it.
    std::string sync = out("sync"), pooled = out("pooled");
    std::string syncShards = out("syncShards"), pooledShards = out("pooledShards");
    // Sharded outputs use seed 5 on both sides, so the synchronous and pooled runs cut identical
    // shards and can be compared byte for byte.
    writeDirect(sync, records_);
    writeSharded(syncShards, records_, 5);
    {
        Pool pool(3);
        writeDirect(pooled, records_, "run", {"vcf"}, pool.get());
        writeSharded(pooledShards, records_, 5, {"vcf"}, "run", pool.get());
    }
    EXPECT_TRUE(hxtest::readFile(pooled) == hxtest::readFile(sync));
    EXPECT_TRUE(hxtest::readFile(pooledShards) == hxtest::readFile(syncShards));
    if (isGz(sync)) {
        EXPECT_TRUE(hxtest::readFile(pooled + ".tbi") == hxtest::readFile(sync + ".tbi"));
        EXPECT_TRUE(hxtest::readFile(pooledShards + ".tbi") ==
                    hxtest::readFile(syncShards + ".tbi"));
    }
    expectQueries(pooled, 4);
    expectQueries(pooledShards, 5);
}

TEST_P(VCFWriterTest, ExactOutputsKeepContigsWithoutRecords) {
    std::vector<Rec> chr1Only;
    for (const Rec& r : records_) {
        if (r.contig == "chr1") chr1Only.push_back(r);
    }
    for (uint8_t exact : {0, 1}) {
        std::string path = out("exact" + std::to_string(exact));
        // The second Param value is the one varied here. With 0 the loaded index has no entry for
        // chr2; with 1 it keeps one.
        VCFWriter main("exact", {"vcf", exact});
        main.open(path);
        VCFHeader header = makeHeader("run");
        main.writeHeader(header);
        std::unique_ptr<VCFWriter> clone = main.clone();
        // A shard of chr2 that wrote nothing, then the records of chr1.
        for (const char* contig : {"chr2", "chr1"}) {
            // One temp path serves both shards, which works because each shard is appended before
            // the clone reopens the path.
            std::string temp = path + ".shard" + (isGz(path) ? ".gz" : "");
            clone->open(temp);
            // The chr2 shard begins and ends its contig without writing a record.
            clone->beginContig(contig);
            if (std::string(contig) == "chr1") {
                for (const Rec& r : chr1Only) writeRecord(*clone, r);
            }
            VCFWriter::Result result;
            clone->endContig(result);
            clone->close();
            main.appendTempFile(&result, temp);
        }
        main.close();
        std::unique_ptr<GenomeIndex> index = openIndexFor(path, {});
        ASSERT_TRUE(index->loadIndices(path));
        EXPECT_EQ(index->hasContigIndex("chr2"), exact == 1) << path;
        EXPECT_TRUE(index->hasContigIndex("chr1"));
    }
}

TEST_P(VCFWriterTest, BrokenShardFilesFailLoudly) {
    struct Case {
        const char* name;
        // Damages the shard file after it was written.
        std::function<void(const std::string&)> damage;
        const char* message;
    };
    // Each message is a prefix of the thrown text, checked through rfind(message, 0) == 0.
    const Case cases[] = {
        {"missing", [](const std::string& t) { unlink(t.c_str()); },
         "Error: test: Failed to open temp file "},
        {"cut short",
         [](const std::string& t) {
             std::string bytes = hxtest::readFile(t);
             hxtest::writeFile(t, bytes.substr(0, bytes.size() / 2));
         },
         "Error: test: Failed to read from temp file, "},
        {"data after the indexed records",
         [](const std::string& t) {
             // An extra line is appended after the clone closed, so the file holds bytes beyond
             // its indexed records. In the compressed case it is added as a separate bgzip member.
             hxtest::CommandResult r =
                 hxtest::run(std::string(isGz(t) ? "printf 'chr1\\t9\\n' | bgzip -c >> "
                                                 : "printf 'chr1\\t9\\n' >> ") +
                             hxtest::shellQuote(t));
             ASSERT_EQ(r.status, 0);
         },
         "Error: test: Temp file "},
    };
    std::vector<Rec> some(records_.begin(), records_.begin() + 300);
    // The counter gives each case its own output path.
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = out("broken" + std::to_string(n++));
        VCFWriter main("test");
        main.open(path);
        std::unique_ptr<VCFWriter> clone = main.clone();
        std::string temp = path + ".shard" + (isGz(path) ? ".gz" : "");
        clone->open(temp);
        clone->beginContig("chr1");
        for (const Rec& r : some) writeRecord(*clone, r);
        VCFWriter::Result result;
        clone->endContig(result);
        clone->close();
        // The damage happens after close and before appendTempFile, so only the append can notice
        // it.
        c.damage(temp);
        try {
            main.appendTempFile(&result, temp);
            ADD_FAILURE() << "no error";
        } catch (const RuntimeError& e) {
            EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << e.what();
        }
    }
}

TEST_P(VCFWriterTest, PartialOutputsMustShareTheirHeaderAndOrder) {
    std::vector<Rec> chr1, chr2;
    for (const Rec& r : records_) {
        if (r.contig == "chr1") chr1.push_back(r);
        if (r.contig == "chr2") chr2.push_back(r);
    }
    // p1 holds chr1 only and p2 chr2 only. Each partial output has its own command-line line, and
    // the joined result must carry p1's header ("one").
    std::string p1 = out("p1"), p2 = out("p2"), empty = out("empty"), other = out("other");
    writeDirect(p1, chr1, "one", {"vcf", 1});
    writeDirect(p2, chr2, "two", {"vcf", 1});
    writeDirect(empty, {}, "three", {"vcf", 1});
    {
        // One changed character in a line that is not a command line.
        VCFWriter w("other", {"vcf", 1});
        w.open(other);
        VCFHeader header = makeHeader("one");
        // "other" keeps p1's command line but adds a source line, so it differs in a line that is
        // not a command line.
        header.addMeta("source", "x");
        w.writeHeader(header);
        w.beginContig("chr2");
        writeRecord(w, chr2.front());
        VCFWriter::Result result;
        w.endContig(result);
        w.index()->addContigIndex(std::move(result.ci));
        w.close();
    }

    std::string joined = out("joined");
    {
        VCFWriter main("join");
        main.open(joined);
        main.merge(p1);
        main.merge(empty);  // no records: skipped, header not even read
        main.merge(p2);
        main.close();
    }
    std::string text = textOf(joined);
    std::string expected = headerTextOf("one");
    for (const Rec& r : chr1) expected += r.line;
    for (const Rec& r : chr2) expected += r.line;
    EXPECT_TRUE(text == expected);

    struct Case {
        std::vector<std::string> parts;
        std::string message;
    };
    // Each message must match exactly, including the file path and the trailing newline.
    const Case cases[] = {
        {{p1, other}, "Error: join: Inconsistent header in file " + other + "\n"},
        {{p2, p1, p2}, "Error: join: Input file " + p2 + " out of order\n"},
        {{p1, dir_.file("nothing.vcf.gz")},
         "Error: join: Failed to load index for file " + dir_.file("nothing.vcf.gz") + "\n"},
    };
    for (const Case& c : cases) {
        VCFWriter main("join");
        main.open(out("bad"));
        // Stderr is captured during failing merges, and the capture is ended with
        // GetCapturedStderr.
        testing::internal::CaptureStderr();
        try {
            for (const std::string& part : c.parts) main.merge(part);
            ADD_FAILURE() << "no error";
        } catch (const RuntimeError& e) {
            EXPECT_EQ(e.what(), c.message);
        }
        testing::internal::GetCapturedStderr();
    }
}

TEST_P(VCFWriterTest, TabixReachIsCheckedWhenRecordsAreIndexed) {
    std::string path = out("far");
    VCFWriter w("far");
    w.open(path);
    VCFHeader header = makeHeader("run");
    w.writeHeader(header);
    w.beginContig("chr1");
    // This record starts at 2^29-10 (POS 536870903) and its 10-base REF ends exactly at 2^29, so
    // it stays within tabix's reach.
    Rec near{"chr1", (1u << 29) - 10, 1u << 29, "chr1\t536870903\t.\tAAAAAAAAAA\tC\t.\t.\t.\n"};
    writeRecord(w, near);
    // This record starts at 2^29 (POS 536870913), which lies past the reach of tabix binning.
    Rec far{"chr1", 1u << 29, (1u << 29) + 1, "chr1\t536870913\t.\tA\tC\t.\t.\t.\n"};
    if (isGz(path)) {
        // For bgzf output the error comes when the record is indexed, not later at close.
        EXPECT_THROW(writeRecord(w, far), RuntimeError);
    } else {
        // An .idx index holds any 32-bit position.
        writeRecord(w, far);
        VCFWriter::Result result;
        w.endContig(result);
        // Both records, near and far, were indexed into chr1's contig index.
        EXPECT_EQ(result.ci->count, 2);
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, VCFWriterTest, testing::Values(".vcf.gz", ".vcf"),
                         [](const testing::TestParamInfo<const char*>& info) {
                             // The suite name comes from the suffix: ".vcf.gz"[4] is '.', giving
                             // "bgzf", while ".vcf"[4] is the terminating '\0', giving "plain".
                             // gtest requires names made of letters, digits and underscores, so
                             // the raw suffix cannot be used.
                             return std::string(info.param[4] == '.' ? "bgzf" : "plain");
                         });

}  // namespace
