// The BAM writers: a whole file with its index, parts joined by the parallel writer, and
// outputs that fail or are given up, which must never look complete.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "base/Exception.h"
#include "base/ThreadCoop.h"
#include "readdata/bam/BamFileTestSupport.h"
#include "readdata/bam/ParallelBamWriter.h"

using namespace bamfile;

namespace {

// samtools-made BAM input, read in full by most tests here.
const std::string kBam = hxtest::dataPath("sim/SIM001.bam");

// Keeps the handle alive, since `header` is owned by it.
struct Records {
    std::unique_ptr<BAMHandle> in;
    BamHeader* header = nullptr;
    std::vector<RecordPtr> reads;
};

// Reads records until readRecord returns 0 at the end; a negative result is a read error and fails
// the test.
Records loadAll(const std::string& path) {
    Records r;
    r.in = BAMHandle::open(path, nullptr, false);
    r.header = r.in->getHeader();
    for (;;) {
        RecordPtr b(bam_alloc());
        // readRecord takes a pointer to the record pointer; the record stays owned by `b`.
        BamRecord* raw = b.get();
        int64_t n = r.in->readRecord(&raw);
        if (n <= 0) {
            EXPECT_EQ(0, n) << r.in->errorText();
            break;
        }
        r.reads.push_back(std::move(b));
    }
    return r;
}

bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

bool endsWithEofBlock(const std::string& path) {
    // A missing file counts as not complete.
    if (!exists(path)) return false;
    std::string bytes = hxtest::readFile(path);
    static const std::string eof(
        "\x1f\x8b\x08\x04\0\0\0\0\0\xff\x06\0\x42\x43\x02\0\x1b\0\x03\0\0\0\0\0\0\0\0\0", 28);
    // Compares the last 28 bytes with the fixed end-of-file block; shorter files never match.
    return bytes.size() >= 28 && bytes.compare(bytes.size() - 28, 28, eof) == 0;
}

// The names of the temporary files in a directory, one per line.
std::string temporaries(const std::string& dir) {
    std::string names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        // rfind from position 0 only matches at the start, so this is a prefix test for ".tmp.".
        if (name.rfind(".tmp.", 0) == 0) names += name + "\n";
    }
    return names;
}

// Shards as the driver cuts them: windows of a contig, then the reads without coordinates.
struct Shard {
    // A negative tid selects reads without coordinates; otherwise [from, to) is a half-open window
    // on pos.
    int tid;
    int32_t from, to;
};
// Shards are consecutive windows per contig, coordinate-less reads last. {1, 199990, 199990} has
// from == to, so it holds no read and becomes an empty part between non-empty ones.
const Shard kShards[] = {{0, 0, 100000}, {0, 100000, 100500}, {0, 100500, 300000},
                         {1, 0, 150000}, {1, 150000, 200000}, {1, 199990, 199990},
                         {-1, 0, 0}};

// Uses the same half-open test the windows are cut for, so a read at pos == to falls into the next
// shard.
bool inShard(const BamRecord* b, const Shard& s) {
    if (s.tid < 0) return b->tid < 0;
    return b->tid == s.tid && b->pos >= s.from && b->pos < s.to;
}

// Writes the shards as parts and joins them; returns the output path.
std::string writeJoined(const hxtest::TempDir& dir, const Records& r, const std::string& name,
                        thread_coop* pool) {
    // Parts are written one per shard and merged in shard order. Merging is what appends each
    // part's bytes and index entries to the joined output.
    std::string out = dir.file(name);
    std::unique_ptr<ParallelReadWriter> joined =
        ParallelReadWriter::create(out, nullptr, {}, "BAM");
    joined->setTempDirectory(dir.path());
    joined->open(r.header);
    int shardIndex = 0;
    for (const Shard& s : kShards) {
        auto part = std::make_unique<ReadWriterPart>();
        // The part path comes from the joined writer so that it lives in its temporary directory.
        part->path = joined->partPath(shardIndex++);
        std::unique_ptr<ReadWriter> w = ReadWriter::create(part->path, nullptr, {}, "bam");
        w->open(nullptr, nullptr, false, true);
        // With a pool the part is written asynchronously; the result must match the direct write
        // byte for byte.
        if (pool) w->startAsync(pool);
        for (const RecordPtr& b : r.reads) {
            if (inShard(b.get(), s)) {
                EXPECT_EQ(0, w->write(b.get())) << w->errorText();
            }
        }
        EXPECT_EQ(0, w->done()) << w->errorText();
        // Hands the part's writer data to the joined writer along with its path.
        part->data = w->takeWriterData();
        joined->mergePart(std::move(part));
    }
    joined->close();
    return out;
}

TEST(BamWriter, JoinedPartsReadBackAsTheInput) {
    REQUIRE_SAMTOOLS();
    hxtest::TempDir dir;
    Records r = loadAll(kBam);
    // The number of records in the input.
    ASSERT_EQ(17678u, r.reads.size());
    thread_coop pool;
    for (int i = 0; i < 3; ++i) pool.addWorker([](int) {});

    std::string direct = writeJoined(dir, r, "direct.bam", nullptr);
    std::string pooled = writeJoined(dir, r, "pooled.bam", &pool);
    // All parts are merged before the pool is joined.
    pool.join();
    // Only the two outputs and their indexes are left: parts and the header file are gone.
    EXPECT_EQ("direct.bam\ndirect.bam.bai\npooled.bam\npooled.bam.bai\n",
              sh("ls " + q(dir.path())));
    // Both outputs and both indexes are identical.
    EXPECT_EQ(hxtest::readFile(direct), hxtest::readFile(pooled));
    EXPECT_EQ(hxtest::readFile(direct + ".bai"), hxtest::readFile(pooled + ".bai"));

    EXPECT_EQ(0, hxtest::run("samtools quickcheck " + q(direct)).status);
    // --no-PG leaves out the @PG line samtools would add, so the header text is compared alone.
    EXPECT_EQ(sh("samtools view --no-PG -H " + q(kBam)),
              sh("samtools view --no-PG -H " + q(direct)));
    EXPECT_EQ(sh("samtools view " + q(kBam)), sh("samtools view " + q(direct)));
    EXPECT_EQ(sh("samtools idxstats " + q(kBam)), sh("samtools idxstats " + q(direct)));

    // Our index of the joined file answers regions as samtools does on the input.
    std::unique_ptr<BAMHandle> h = BAMHandle::open(direct, nullptr, true);
    ASSERT_NE(nullptr, h->getHeader());
    EXPECT_EQ(17678, h->indexedReadCount());
    std::vector<Region> regions = randomRegions(h->getHeader(), 200, 5);
    // Expected region output is what samtools returns for the same regions on the original input.
    std::string expected = samtoolsRegionsJoined(kBam, h->getHeader(), regions);
    std::string got;
    for (const std::string& block : ourRegions(*h, regions)) got += block;
    EXPECT_EQ(expected, got);
    // And samtools reads it the same way.
    EXPECT_EQ(expected, samtoolsRegionsJoined(direct, h->getHeader(), regions));
}

TEST(BamWriter, WholeFileOptions) {
    REQUIRE_SAMTOOLS();
    hxtest::TempDir dir;
    std::string tiny = samToBam(dir, "tiny",
                                "@SQ\tSN:a\tLN:1000\nr1\t0\ta\t10\t60\t4M\t*\t0\t0\tACGT\tIIII\n"
                                "r2\t0\ta\t20\t60\t4M\t*\t0\t0\tACGT\tIIII\n");
    std::string expected = sh("samtools view " + q(tiny));

    // Stored blocks at level 0; the index where the option puts it.
    std::string stored = dir.file("stored.bam");
    // Compression level 0 and an explicit index path.
    rewrite(tiny, stored, nullptr,
            {{"bam_compression", "0"}, {"output_index_file", dir.file("idx.bai")}});
    EXPECT_EQ(expected, sh("samtools view " + q(stored)));
    EXPECT_TRUE(exists(dir.file("idx.bai")));
    EXPECT_FALSE(exists(stored + ".bai"));
    // At level 0 blocks are stored, so the header text appears as plain bytes in the file.
    EXPECT_NE(std::string::npos, hxtest::readFile(stored).find("SN:a\tLN:1000"));  // stored

    // "-" writes to standard output; its index is named "-.bai".
    std::string piped = dir.file("piped.bam");
    // Forking keeps the freopen of stdout and the chdir to the child. The child's cwd is what
    // makes "-.bai" land in the test directory.
    pid_t child = fork();
    if (child == 0) {
        FILE* out = freopen(piped.c_str(), "w", stdout);
        if (!out || chdir(dir.path().c_str()) != 0) _exit(2);
        rewrite(tiny, "-");
        // The child's exit status carries any gtest failure back to the parent.
        _exit(testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(expected, sh("samtools view " + q(piped)));
    EXPECT_TRUE(exists(dir.file("-.bai")));
}

TEST(BamWriter, AbandonedOrFailedOutputsNeverLookComplete) {
    hxtest::TempDir dir;
    Records r = loadAll(kBam);
    // A writer destroyed before done(): an existing file and its index stay as they were, and
    // no temporary file is left.
    std::string cut = dir.file("cut.bam");
    // Prior contents that an abandoned write must not replace.
    hxtest::writeFile(cut, "old output");
    hxtest::writeFile(cut + ".bai", "old index");
    {
        // The writer leaves scope after 5000 records without done().
        BamWriter w(cut, {});
        w.open(nullptr, r.header, true, true);
        for (size_t i = 0; i < 5000; ++i) ASSERT_EQ(0, w.write(r.reads[i].get()));
    }
    EXPECT_EQ("old output", hxtest::readFile(cut));
    EXPECT_EQ("old index", hxtest::readFile(cut + ".bai"));
    EXPECT_EQ("", temporaries(dir.path()));

    // Records out of order: the writer fails, naming the first read out of order and the file.
    std::string unsorted = dir.file("unsorted.bam");
    std::string firstOutOfOrder;
    // Visits reads in the order the writer will get them, index 2999 down to 0. `last` is the one
    // written just before, i + 1 after the first step. The first read that sorts below its
    // predecessor, by tid then pos, is the one the error must name.
    for (size_t i = 3000, last = 3000; i-- > 0 && firstOutOfOrder.empty(); last = i) {
        const BamRecord* b = r.reads[i].get();
        if (last < 3000 && (b->tid < r.reads[last]->tid ||
                            (b->tid == r.reads[last]->tid && b->pos < r.reads[last]->pos)))
            firstOutOfOrder = bam_qname(b);
    }
    ASSERT_FALSE(firstOutOfOrder.empty());
    {
        BamWriter w(unsorted, {});
        w.open(nullptr, r.header, true, true);
        std::string error;
        try {
            // Writing in reverse order; the write that finds the disorder throws.
            for (size_t i = 3000; i-- > 0;) w.write(r.reads[i].get());
            w.done();
        } catch (const RuntimeError& e) {
            error = e.what();
        }
        EXPECT_NE(std::string::npos, error.find("Read " + firstOutOfOrder + " is not sorted: "))
            << error;
        EXPECT_NE(std::string::npos, error.find(", in " + unsorted + "\n")) << error;
        // After a failure, done() keeps reporting -1.
        EXPECT_EQ(-1, w.done());
    }
    EXPECT_FALSE(endsWithEofBlock(unsorted));
    EXPECT_FALSE(exists(unsorted));
    EXPECT_FALSE(exists(unsorted + ".bai"));
    EXPECT_EQ("", temporaries(dir.path()));

    // A parallel writer given a damaged part, or destroyed before close().
    struct Case {
        const char* name;
        std::string part;  // bytes of the part file; empty: no part, no close
        std::string error;
    };
    // 27 bytes is one short of an end-of-file block. The 100000-byte prefix of a real BAM lacks
    // its end block.
    const Case cases[] = {
        {"short part", std::string(27, 'x'), "Corrupted file"},
        {"part without end block", hxtest::readFile(kBam).substr(0, 100000), "Corrupted file"},
        {"not closed", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string out = dir.file("joined.bam");
        {
            ParallelBamWriter joined(out, {});
            joined.setTempDirectory(dir.path());
            joined.open(r.header);
            // continue leaves the block, so `joined` is destroyed without close().
            if (c.part.empty()) continue;
            auto part = std::make_unique<ReadWriterPart>();
            part->path = joined.partPath(0);
            // The part's bytes are written straight to the path, with no writer data attached.
            hxtest::writeFile(part->path, c.part);
            try {
                joined.mergePart(std::move(part));
                ADD_FAILURE() << "merged";
            } catch (const RuntimeError& e) {
                EXPECT_NE(std::string::npos, std::string(e.what()).find(c.error)) << e.what();
            }
            // close() after a failed merge must still leave no output.
            joined.close();
        }
        EXPECT_FALSE(endsWithEofBlock(out));
        EXPECT_FALSE(exists(out));
        EXPECT_FALSE(exists(out + ".bai"));
        EXPECT_EQ("", temporaries(dir.path()));
    }
}

TEST(BamWriter, PartsOutOfOrderAndEmptyParts) {
    hxtest::TempDir dir;
    Records r = loadAll(kBam);
    // Writes reads [from, to) as one part and returns it with its writer data, as the joined
    // writer takes it.
    auto writePart = [&](const std::string& path, size_t from, size_t to) {
        BamWriter w(path, {});
        w.open(nullptr, nullptr, false, true);
        for (size_t i = from; i < to; ++i) EXPECT_EQ(0, w.write(r.reads[i].get()));
        EXPECT_EQ(0, w.done());
        auto part = std::make_unique<ReadWriterPart>();
        part->path = path;
        part->data = w.takeWriterData();
        return part;
    };
    {
        auto empty = writePart(dir.file("empty"), 0, 0);
        // A part with no reads still carries index data, but with no part pointer and no entries.
        auto* data = dynamic_cast<BamIndexData*>(empty->data.get());
        ASSERT_NE(nullptr, data);
        EXPECT_EQ(nullptr, data->part);
        EXPECT_TRUE(data->entries.empty());
    }
    ParallelBamWriter joined(dir.file("out.bam"), {});
    joined.open(r.header);
    joined.mergePart(writePart(dir.file("p1"), 2000, 3000));
    // An empty part adds no bytes to the output.
    int64_t length = joined.outputLength();
    joined.mergePart(writePart(dir.file("p2"), 0, 0));
    EXPECT_EQ(length, joined.outputLength());
    try {
        // Reads 1000 to 1999 sort before p1's reads 2000 to 2999, so this part starts before the
        // previous one ends.
        joined.mergePart(writePart(dir.file("p3"), 1000, 2000));
        ADD_FAILURE() << "merged a part that starts before the previous one ends";
    } catch (const RuntimeError& e) {
        EXPECT_NE(std::string::npos, std::string(e.what()).find("Reads are not sorted"));
    }
    joined.close();
    // A failed merge leaves no output file even after close().
    EXPECT_FALSE(endsWithEofBlock(dir.file("out.bam")));
    EXPECT_FALSE(exists(dir.file("out.bam")));
    EXPECT_EQ("", temporaries(dir.path()));
}

TEST(BamWriter, OnlyBamAndCramCanBeWritten) {
    // Lowercase "sam", an unknown name and an empty string are all rejected by both factories.
    for (const char* format : {"sam", "bam2", ""}) {
        EXPECT_THROW(ReadWriter::create("x", nullptr, {}, format), InvalidArgument);
        EXPECT_THROW(ParallelReadWriter::create("x", nullptr, {}, format), InvalidArgument);
    }
    // The format name is accepted in mixed case too.
    EXPECT_NE(nullptr, ReadWriter::create("x", nullptr, {}, "Bam"));
}

}  // namespace
