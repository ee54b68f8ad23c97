// CRAM writers against samtools: whole files and spliced parts, on no pool, a pool without
// workers and a pool with workers, under container cuts that matter (tiny containers,
// several slices, slices of several references, version 2.1): samtools reads the records
// of SIM001.bam back (tags as sets), and samtools index writes our CRAI's text. Failures
// leave no output that looks complete and never touch an existing one.
#include <gtest/gtest.h>

#include <dirent.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/Exception.h"
#include "base/ThreadCoop.h"
#include "readdata/bam/BamCigar.h"
#include "readdata/bam/BamImpl.h"
#include "readdata/bam/ParallelReadWriter.h"
#include "readdata/bam/ReadWriter.h"
#include "readdata/bam/BamFileRecords.h"
#include "readdata/cram/CramImpl.h"
#include "readdata/cram/CramIndex.h"
#include "readdata/cram/CramRef.h"
#include "readdata/cram/CramWriter.h"
#include "readdata/fasta/FAHandle.h"
#include "support/TestSupport.h"

namespace {

// Runs a shell command and returns its standard output. A nonzero exit status fails the test
// without stopping it, printing the command and its stderr, so callers still get whatever text
// came back to compare.
std::string sh(const std::string& command) {
    hxtest::CommandResult r = hxtest::run(command);
    EXPECT_EQ(r.status, 0) << command << "\n" << r.err;
    return r.out;
}

// Every path joined into a command line in this file passes through here, so each reaches the
// shell as a single quoted word.
std::string q(const std::string& word) { return hxtest::shellQuote(word); }

// Records as samtools prints them, tags sorted.
std::string records(const std::string& file, const std::string& ref) {
    // The perl step keeps the eleven mandatory SAM columns in order and sorts only the optional
    // tag fields. Two files whose records carry the same tags in a different order then print
    // identical text.
    return sh("samtools view -T " + q(ref) + " " + q(file) +
              " | perl -lane 'print join(\"\\t\", @F[0..10], sort @F[11..$#F])'");
}

// Indexes a copy rather than the CRAM itself, so samtools does not overwrite the .crai our writer
// left beside it. Returns the decompressed index text. The copy always has the same name in the
// directory, so each call replaces the previous one.
std::string samtoolsCrai(const hxtest::TempDir& dir, const std::string& cram) {
    const std::string copy = dir.file("copy.cram");
    sh("cp " + q(cram) + " " + q(copy) + " && samtools index " + q(copy));
    return sh("zcat " + q(copy + ".crai"));
}

// Concatenates the names of entries that start with ".tmp.". Gives "" when there are none or the
// directory cannot be opened, which is what the tests expect after writers finish or are
// abandoned.
std::string temporaries(const std::string& dir) {
    std::string found;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (std::string(e->d_name).rfind(".tmp.", 0) == 0) found += e->d_name;
        closedir(d);
    }
    return found;
}

class CramWriterTest : public ::testing::Test {
protected:
    // The input records and samtools' printed form of the BAM are loaded once for the whole suite.
    // They are held through static pointers that TearDownTestSuite deletes.
    static void SetUpTestSuite() {
        bam_ = hxtest::dataPath("sim/SIM001.bam");
        ref_ = hxtest::dataPath("sim/ref.fa");
        file_ = new readtest::BamFileRecords;
        readtest::readBamFile(bam_, *file_);
        expected_ = new std::string(records(bam_, ref_));
    }
    static void TearDownTestSuite() {
        delete file_;
        delete expected_;
    }
    // Each test gets a fresh reference handle and an input BAM whose header has already been read.
    // That header is what every writer is opened with.
    void SetUp() override {
        fa_ = std::make_unique<FAHandle>(ref_);
        input_ = std::make_unique<BAMImpl>(bam_);
        input_->open("r");
        ASSERT_EQ(input_->readHeader(), 0);
    }
    // Drops the shared reference cache kept for fa_ before the fixture destroys fa_ itself.
    void TearDown() override { CramRef::releaseForReference(fa_.get()); }
    BamHeader* header() { return input_->getHeader(); }

    // Records [from, to) through one writer; done()'s result.
    int writeRange(ReadWriter& w, size_t from, size_t to) {
        for (size_t i = from; i < to; ++i)
            if (w.write(file_->records[i].get()) < 0) return -1;
        return w.done();
    }

    static std::string bam_, ref_;
    static readtest::BamFileRecords* file_;
    static std::string* expected_;
    std::unique_ptr<FAHandle> fa_;
    std::unique_ptr<BAMImpl> input_;
    hxtest::TempDir dir_;
};

std::string CramWriterTest::bam_, CramWriterTest::ref_;
readtest::BamFileRecords* CramWriterTest::file_ = nullptr;
std::string* CramWriterTest::expected_ = nullptr;

// Workers of the pool the writers encode on: -1 none attached, 0 a pool without workers.
struct Case {
    const char* name;
    WriterOptions options;
    int workers;
};

// Containers of about 30000 bases with 60 reads per slice cut SIM001.bam into many containers and
// slices.
const WriterOptions kSmall = {{"bases_per_container", "30000"}, {"reads_per_slice", "60"}};
const Case kCases[] = {
    {"small_containers", kSmall, -1},
    {"small_containers", kSmall, 0},
    {"small_containers", kSmall, 3},
    {"three_slices", {{"slices_per_container", "3"}, {"reads_per_slice", "500"}}, 3},
    {"multi_ref", {{"multi_ref_per_slice", "1"}, {"reads_per_slice", "300"}}, 0},
    {"v21_bzip2", {{"version", "2.1"}, {"compressor", "bzip2"}}, -1},
};

// For every case, both a whole file and a file spliced from three parts must print the same
// records as the input, and our CRAI text must match what samtools index writes.
TEST_F(CramWriterTest, WholeFilesAndSplicedPartsReadBackAsTheInput) {
    const size_t n = file_->records.size();
    for (const Case& c : kCases) {
        {
            const int workers = c.workers;
            SCOPED_TRACE(std::string(c.name) + " workers " + std::to_string(workers));
            thread_coop pool;
            // Workers run an empty function. workers 0 attaches a pool with no workers, while -1
            // attaches none, so writes stay on the calling thread.
            for (int i = 0; i < workers; ++i) pool.addWorker([](int) {});
            thread_coop* attach = workers < 0 ? nullptr : &pool;

            const std::string whole = dir_.file("whole.cram");
            {
                std::unique_ptr<ReadWriter> w = ReadWriter::create(whole, fa_.get(), c.options, "CRAM");
                w->open(nullptr, header(), true, true);
                if (attach) w->startAsync(attach);
                ASSERT_EQ(writeRange(*w, 0, n), 0) << w->errorText();
            }
            EXPECT_EQ(*expected_, records(whole, ref_));
            EXPECT_EQ(samtoolsCrai(dir_, whole), sh("zcat " + q(whole + ".crai")));

            // Three shards cut inside contigs and at the unplaced reads, spliced in order.
            const std::string joined = dir_.file("joined.cram");
            std::unique_ptr<ParallelReadWriter> pw =
                ParallelReadWriter::create(joined, fa_.get(), c.options, "cram");
            pw->open(header());
            // For example, with n = 3000 the parts hold records [0,1000), [1000,2960) and
            // [2960,3000).
            const size_t cuts[] = {0, n / 3, n - 40, n};
            for (int s = 0; s < 3; ++s) {
                auto part = std::make_unique<ReadWriterPart>();
                part->path = pw->partPath(s);
                // Each part writer is created with the joined path but opened on its part path.
                // takeWriterData hands its state to mergePart, and parts are merged in order of s.
                std::unique_ptr<ReadWriter> w = ReadWriter::create(joined, fa_.get(), c.options, "cram");
                w->open(part->path.c_str(), header(), false, true);
                if (attach) w->startAsync(attach);
                ASSERT_EQ(writeRange(*w, cuts[s], cuts[s + 1]), 0) << w->errorText();
                part->data = w->takeWriterData();
                pw->mergePart(std::move(part));
            }
            pw->close();
            EXPECT_EQ(*expected_, records(joined, ref_));
            EXPECT_EQ(samtoolsCrai(dir_, joined), sh("zcat " + q(joined + ".crai")));
            sh("samtools quickcheck " + q(joined));
            // Joins the pool only after every writer is done. The directory must then hold no
            // temporaries.
            pool.join();
            EXPECT_EQ("", temporaries(dir_.path()));
        }
    }
}

// Names of the records overlapping [beg, end) of tid, read through the index's chunks.
std::string namesVia(const std::string& cram, FAHandle* fa, int tid, int beg, int end, bool bai) {
    // Reads every chunk the index returns from its start offset until tell() reaches the chunk's
    // end, keeping names that overlap [beg, end). The set removes names met in more than one chunk
    // and sorts them, matching samtools' "sort -u".
    CRAMImpl h(cram);
    h.open("r");
    h.setReference(fa);
    EXPECT_EQ(h.readHeader(), 0);
    CramIndex index(cram, h.getHeader()->n_targets);
    EXPECT_EQ(bai, index.usesBai());
    BamChunkList chunks;
    index.queryChunks(tid, beg, end, chunks);
    std::set<std::string> names;
    BamRecord* b = nullptr;
    for (const BamChunk& c : chunks) {
        EXPECT_EQ(h.seek(int64_t(c.beg)), 0);
        while (uint64_t(h.tell()) < c.end && h.readRecord(&b) > 0)
            if (b->tid == tid && b->pos < end && bam_end_pos(b) > beg) names.insert(bam_qname(b));
    }
    bam_free(b);
    std::string text;
    for (const std::string& n : names) text += n + "\n";
    return text;
}

// The BAI made beside the CRAM answers region queries as the CRAI does; a named index is
// the only one written.
TEST_F(CramWriterTest, BaiAndCraiGiveTheSameRegions) {
    const std::string out = dir_.file("out.cram");
    {
        std::unique_ptr<ReadWriter> w = ReadWriter::create(
            out, fa_.get(), {{"bases_per_container", "20000"}, {"reads_per_slice", "50"},
                             {"slices_per_container", "2"}}, "cram");
        w->open(nullptr, header(), true, true);
        ASSERT_EQ(writeRange(*w, 0, file_->records.size()), 0) << w->errorText();
    }
    // One directory gets the CRAM with only its .bai and the other only its .crai. Each query can
    // therefore find just one kind of index, which usesBai() confirms.
    sh("mkdir " + q(dir_.file("bai")) + " " + q(dir_.file("crai")) + " && cp " + q(out) + " " +
       q(out + ".bai") + " " + q(dir_.file("bai")) + " && cp " + q(out) + " " + q(out + ".crai") +
       " " + q(dir_.file("crai")));
    // Zero-based half-open ranges paired with samtools' one-based inclusive regions: beg 1000, end
    // 2000 is "1001-2000".
    const struct { int tid, beg, end; const char* region; } regions[] = {
        {0, 1000, 2000, "chr20_30M:1001-2000"},
        {0, 150000, 150001, "chr20_30M:150001-150001"},
        {1, 0, 200000, "chr20_55M"},
        {1, 199000, 200000, "chr20_55M:199001-200000"},
    };
    for (const auto& r : regions) {
        SCOPED_TRACE(r.region);
        const std::string viaBam =
            sh("samtools view " + q(bam_) + " " + r.region + " | cut -f1 | sort -u");
        EXPECT_EQ(viaBam, namesVia(dir_.file("crai/out.cram"), fa_.get(), r.tid, r.beg, r.end, false));
        EXPECT_EQ(viaBam, namesVia(dir_.file("bai/out.cram"), fa_.get(), r.tid, r.beg, r.end, true));
    }

    const std::string named = dir_.file("named.cram");
    {
        std::unique_ptr<ReadWriter> w = ReadWriter::create(
            named, fa_.get(), {{"output_index_file", dir_.file("only.crai")}}, "cram");
        w->open(nullptr, header(), true, true);
        ASSERT_EQ(writeRange(*w, 0, 3000), 0) << w->errorText();
    }
    EXPECT_EQ(samtoolsCrai(dir_, named), sh("zcat " + q(dir_.file("only.crai"))));
    // With output_index_file set, neither a default .crai nor a .bai appears beside the CRAM, so
    // ls fails.
    EXPECT_NE(0, hxtest::run("ls " + q(named + ".crai") + " " + q(named + ".bai")).status);
    // Index names ending in .txt or .cram are refused at open with an InvalidArgument that names
    // the file.
    for (const char* name : {"x.txt", "x.cram"}) {
        try {
            CramWriter(named, fa_.get(), {{"output_index_file", dir_.file(name)}})
                .open(nullptr, header(), true, true);
            ADD_FAILURE() << "accepted index name " << name;
        } catch (const InvalidArgument& e) {
            EXPECT_NE(std::string::npos, std::string(e.what()).find(name)) << e.what();
        }
    }
}

TEST_F(CramWriterTest, FailuresLeaveNoCompleteLookingOutput) {
    const std::string out = dir_.file("out.cram");
    hxtest::writeFile(out, "old");
    {
        // Destroyed before done(): abandoned, the old file untouched.
        CramWriter w(out, fa_.get(), {});
        w.open(nullptr, header(), true, true);
        for (size_t i = 0; i < 2000; ++i) ASSERT_EQ(w.write(file_->records[i].get()), 0);
    }
    EXPECT_EQ("old", hxtest::readFile(out));
    EXPECT_EQ("", temporaries(dir_.path()));

    // A part that is not a CRAM part would lose its reads.
    std::unique_ptr<ParallelReadWriter> pw = ParallelReadWriter::create(out, fa_.get(), {}, "cram");
    pw->open(header());
    // The part was never written, so mergePart throws an error naming ".part0". Even after close
    // and reset, the old file keeps its content.
    auto part = std::make_unique<ReadWriterPart>();
    part->path = pw->partPath(0);
    try {
        pw->mergePart(std::move(part));
        ADD_FAILURE() << "merged a part without CRAM data";
    } catch (const RuntimeError& e) {
        EXPECT_NE(std::string::npos, std::string(e.what()).find(".part0")) << e.what();
    }
    pw->close();
    pw.reset();
    EXPECT_EQ("old", hxtest::readFile(out));

    // A missing reference fails at open, a "sam" format fails in create, and a non-numeric
    // bases_per_container fails in the constructor.
    EXPECT_THROW(CramWriter(out, nullptr, {}).open(nullptr, header(), true, true), InvalidArgument);
    try {
        ReadWriter::create(out, fa_.get(), {}, "sam");
        ADD_FAILURE() << "made a SAM writer";
    } catch (const InvalidArgument& e) {
        EXPECT_NE(std::string::npos, std::string(e.what()).find("sam"));
    }
    EXPECT_THROW(CramWriter(out, fa_.get(), {{"bases_per_container", "many"}}), InvalidArgument);
}

}  // namespace
