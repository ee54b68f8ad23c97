// ".tbi" files: ours and the ones tabix builds answer region queries alike (through our loader
// and through tabix itself); tabix's files load; broken files fail with their reason.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "readdata/vcf/VcfIndexTestUtil.h"
#include "base/Unaligned.h"
#include "readdata/bgzf/BGZFHandle.h"
#include "readdata/io/IOHandle.h"
#include "readdata/io/MemoryIOHandle.h"
#include "readdata/index/Tabix.h"
#include "readdata/vcf/VCFHeader.h"
#include "readdata/vcf/VCFWriter.h"
#include "support/TestSupport.h"

namespace {

using vcftest::Rec;

class TabixFileTest : public testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running, so each test fails when bgzip or
    // tabix is absent.
    void SetUp() override {
        ASSERT_TRUE(hxtest::haveTool("bgzip") && hxtest::haveTool("tabix"))
            << "bgzip or tabix not installed";
    }

    // Writes the records with our writer (which builds our .tbi).
    void writeVcf(const std::string& path, const vcftest::ContigSizes& contigs,
                  const std::vector<Rec>& records, GenomeIndex::Param param = {"vcf"}) {
        std::string text = vcftest::headerText(contigs);
        MemoryIOHandle in(text.data(), text.size());
        VCFHeader header;
        ASSERT_TRUE(header.read(in));
        VCFWriter w("tbi", param);
        w.open(path);
        w.writeHeader(header);
        // Records must come grouped by contig. Each run of one contig is framed by beginContig and
        // endContig, with its lines written raw and their 0-based spans indexed. The contig index
        // from endContig is handed to the writer's index, and close finishes the file.
        for (size_t i = 0; i < records.size();) {
            w.beginContig(records[i].contig);
            const std::string& contig = records[i].contig;
            for (; i < records.size() && records[i].contig == contig; ++i) {
                w.output()->write(records[i].line.data(), records[i].line.size());
                w.indexRecord(int32_t(records[i].beg), int32_t(records[i].end));
            }
            VCFWriter::Result result;
            w.endContig(result);
            w.index()->addContigIndex(std::move(result.ci));
        }
        w.close();
    }

    std::unique_ptr<Tabix> load(const std::string& path, GenomeIndex::Param param = {}) {
        auto index = std::make_unique<Tabix>(param);
        // EXPECT, not ASSERT, so a failed load is reported yet the index is still returned to the
        // caller.
        EXPECT_TRUE(index->loadIndices(path)) << path;
        return index;
    }

    // Loads with standard error captured.
    bool loadQuietly(const std::string& path, std::string& err) {
        Tabix index(GenomeIndex::Param{});
        testing::internal::CaptureStderr();
        bool ok = index.loadIndices(path);
        err = testing::internal::GetCapturedStderr();
        return ok;
    }

    hxtest::TempDir dir_;
};

TEST_F(TabixFileTest, OursAndTabixsAnswerTheSameRegions) {
    const vcftest::ContigSizes contigs = {{"chr1", 3000000}, {"chr2", 1000000}, {"chrM", 16569}};
    std::vector<Rec> records = vcftest::randomRecords(41, contigs, 6000);
    std::string ours = dir_.file("ours.vcf.gz"), theirs = dir_.file("theirs.vcf.gz");
    writeVcf(ours, contigs, records);
    // theirs is a byte copy of ours indexed by tabix itself, so both indexes point into identical
    // compressed bytes and one decompressed handle serves both.
    ASSERT_EQ(hxtest::run("cp " + ours + " " + theirs + " && tabix -p vcf " + theirs).status, 0);

    std::unique_ptr<Tabix> ourIndex = load(ours), theirIndex = load(theirs);
    EXPECT_EQ(ourIndex->format, 2);
    // A loaded index counts chunks, not records.
    EXPECT_GT(ourIndex->total(), 0);
    EXPECT_GT(theirIndex->total(), 0);
    std::unique_ptr<IOHandle> data = IOHandle::openDecompressed(ours, "r");
    std::mt19937 rng(6);
    std::string args;
    // Two regions in three span up to 100 bases and every third up to 100000; end is clipped to
    // the contig length.
    for (int i = 0; i < 500; ++i) {
        const auto& [contig, length] = contigs[rng() % contigs.size()];
        uint32_t beg = rng() % length;
        uint32_t end = std::min(length, beg + 1 + uint32_t(rng() % (i % 3 ? 100 : 100000)));
        std::vector<std::string> expected = vcftest::overlapping(records, contig, beg, end);
        ASSERT_EQ(vcftest::queryThroughIndex(*ourIndex, *data, contig, beg, end), expected)
            << contig << ":" << beg << "-" << end;
        ASSERT_EQ(vcftest::queryThroughIndex(*theirIndex, *data, contig, beg, end), expected)
            << contig << ":" << beg << "-" << end;
        // tabix takes 1-based inclusive regions, so [beg, end) is written beg + 1 to end.
        args += " " + contig + ":" + std::to_string(beg + 1) + "-" + std::to_string(end);
    }
    hxtest::CommandResult a = hxtest::run("tabix " + ours + args);
    hxtest::CommandResult b = hxtest::run("tabix " + theirs + args);
    EXPECT_EQ(a.status, 0) << a.err;
    EXPECT_EQ(b.status, 0) << b.err;
    // The two tabix outputs must match exactly, and the emptiness check ensures at least one
    // region hit records.
    EXPECT_TRUE(a.out == b.out) << "tabix answers differently through our index";
    EXPECT_FALSE(a.out.empty());
}

TEST_F(TabixFileTest, LoadsTheTruthSetIndexWrittenByTabix) {
    std::string path = hxtest::dataPath("sim/germline.truth.vcf.gz");
    std::unique_ptr<Tabix> index = load(path);
    std::unique_ptr<IOHandle> data = IOHandle::openDecompressed(path, "r");
    std::string text;
    char buffer[65536];
    // Reads the whole decompressed file in 64 KiB pieces until read returns 0 or less.
    for (int64_t n; (n = data->read(buffer, sizeof buffer)) > 0;) text.append(buffer, size_t(n));
    std::vector<Rec> records;
    for (const std::string& line : vcftest::dataLines(text)) {
        Rec r;
        vcftest::lineSpan(line, r.contig, r.beg, r.end);
        r.line = line;
        records.push_back(r);
    }
    ASSERT_FALSE(records.empty());
    EXPECT_GT(index->total(), 0);
    EXPECT_EQ(index->format, 2);
    EXPECT_EQ(index->meta, '#');
    std::mt19937 rng(8);
    for (int i = 0; i < 300; ++i) {
        const Rec& near = records[rng() % records.size()];
        // Regions start up to 499 bases before a random record, or at 0 for records within the
        // first 500 bases, and span up to 3000 bases, so most of them hit something.
        uint32_t beg = near.beg > 500 ? near.beg - rng() % 500 : 0;
        uint32_t end = beg + 1 + rng() % 3000;
        EXPECT_EQ(vcftest::queryThroughIndex(*index, *data, near.contig, beg, end),
                  vcftest::overlapping(records, near.contig, beg, end));
    }
}

TEST_F(TabixFileTest, LargeIndexLoadsContigsOnDemand) {
    const vcftest::ContigSizes contigs = {{"big", 500000000}, {"small", 100000}};
    std::vector<Rec> records = vcftest::randomRecords(5, contigs, 20000);
    std::string path = dir_.file("big.vcf.gz");
    writeVcf(path, contigs, records);
    // Ensures the index file exceeds 16384 bytes before on-demand loading is checked.
    ASSERT_GT(IOHandle::fileSize(path + ".tbi"), 16384);

    for (uint8_t coarse : {0, 1}) {
        // Only the third parameter field varies, taking both 0 and 1.
        std::unique_ptr<Tabix> index = load(path, {"", 0, coarse, 1});
        // The qualified call bypasses Tabix's override and gives the stored entry without loading
        // it, so the entry can be seen still unloaded.
        auto* big = static_cast<Tabix::Index*>(index->GenomeIndex::getContigIndex("big"));
        ASSERT_NE(big, nullptr);
        EXPECT_FALSE(big->loaded());
        std::unique_ptr<IOHandle> data = IOHandle::openDecompressed(path, "r");
        std::mt19937 rng(9);
        for (int i = 0; i < 100; ++i) {
            // Queries alternate between the two contigs, and end is not clipped.
            const auto& [contig, length] = contigs[i % 2];
            uint32_t beg = rng() % length;
            uint32_t end = beg + 1 + rng() % 200000;
            ASSERT_EQ(vcftest::queryThroughIndex(*index, *data, contig, beg, end),
                      vcftest::overlapping(records, contig, beg, end));
        }
        // Held twice, released twice: loaded once, unloaded at the last release.
        GenomeIndex::ContigIndex* a = index->getContigIndex("big");
        GenomeIndex::ContigIndex* b = index->getContigIndex("big");
        EXPECT_EQ(a, b);
        EXPECT_TRUE(big->loaded());
        index->releaseContigIndex(a);
        EXPECT_TRUE(big->loaded());
        index->releaseContigIndex(b);
        EXPECT_FALSE(big->loaded());
    }
}

// Our .tbi of a small file, decompressed.
std::string rawIndex(const std::string& tbi) {
    // bgzip -dc writes the decompressed index to standard output, which is captured as the string.
    hxtest::CommandResult r = hxtest::run("bgzip -dc " + hxtest::shellQuote(tbi));
    EXPECT_EQ(r.status, 0);
    return r.out;
}

TEST_F(TabixFileTest, BrokenFilesFailWithTheirReason) {
    const vcftest::ContigSizes contigs = {{"chr1", 100000}, {"chr2", 100000}};
    std::vector<Rec> records = vcftest::randomRecords(3, contigs, 50);
    std::string good = dir_.file("good.vcf.gz");
    writeVcf(good, contigs, records);
    std::string raw = rawIndex(good + ".tbi");
    // After the magic and n_ref, six int32 fields run from byte 8 to 32. l_nm at 32 gives the 10
    // name bytes that start at 36.
    ASSERT_EQ(raw.substr(0, 4), std::string("TBI\1", 4));
    EXPECT_EQ(loadUnaligned<int32_t>(raw.data() + 4), 2);    // n_ref
    EXPECT_EQ(loadUnaligned<int32_t>(raw.data() + 32), 10);  // "chr1\0chr2\0"

    std::string bad = dir_.file("bad.vcf.gz");
    std::string tbi = bad + ".tbi";
    // Compresses the given raw bytes with bgzip into bad's .tbi, replacing any earlier one.
    auto install = [&](const std::string& bytes) {
        hxtest::writeFile(dir_.file("raw"), bytes);
        ASSERT_EQ(hxtest::run("bgzip -c " + dir_.file("raw") + " > " + tbi).status, 0);
    };
    // Dropping the last 8 bytes still loads, because that trailer is optional.
    std::string noTrailer = raw.substr(0, raw.size() - 8);
    install(noTrailer);
    std::string err;
    EXPECT_TRUE(loadQuietly(bad, err)) << err;

    std::string wrongLength = raw;
    // 9 leaves the final NUL of "chr2" outside the name block.
    wrongLength[32] = 9;
    std::string twice = raw;
    // Overwrites the 10 name bytes so that chr1 appears twice.
    twice.replace(36, 10, std::string("chr1\0chr1\0", 10));
    struct Case {
        const char* name;
        std::string bytes;
        std::string message;
    };
    // Where the reason after the colon varies, only the message prefix is compared.
    const Case cases[] = {
        {"names shorter than l_nm says", wrongLength,
         "Error: Failed to load indices from tabix file " + tbi + ": "},
        {"a contig named twice", twice,
         "Error: Failed to load indices from tabix file " + tbi + ": a contig is named twice\n"},
        {"not a tabix file", "TBJ\1" + raw.substr(4),
         "Error: File " + tbi + " is not a tabix file\n"},
        {"cut in the header", raw.substr(0, 20),
         "Error: Failed to load header from tabix file " + tbi + ": "},
        {"cut in the bins", raw.substr(0, 60),
         "Error: Failed to load indices from tabix file " + tbi + ": "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        install(c.bytes);
        EXPECT_FALSE(loadQuietly(bad, err));
        EXPECT_EQ(err.rfind(c.message, 0), 0u) << err;
    }
    unlink(tbi.c_str());
    EXPECT_FALSE(loadQuietly(bad, err));
    EXPECT_EQ(err, "Error: Failed to open tabix file " + tbi + ": No such file or directory\n");
}

TEST_F(TabixFileTest, EveryTruncationFailsCleanlyExceptTheOptionalTrailer) {
    const vcftest::ContigSizes contigs = {{"chr1", 100000}, {"chr2", 100000}};
    std::vector<Rec> records = vcftest::randomRecords(4, contigs, 30);
    std::string good = dir_.file("good.vcf.gz");
    writeVcf(good, contigs, records);
    std::string raw = rawIndex(good + ".tbi");
    std::string bad = dir_.file("cut.vcf.gz");
    for (size_t n = 0; n < raw.size(); ++n) {
        {
            // The inner scope closes the handle before loading, so each prefix is fully on disk.
            BGZFHandle out(IOHandle::open(bad + ".tbi", "w"), -1);
            ASSERT_EQ(out.write(raw.data(), n), int64_t(n));
            ASSERT_EQ(out.close(), 0);
        }
        std::string err;
        // Only prefixes that lack nothing but all or part of the 8-byte trailer load. With a
        // 300-byte index, prefixes of 292 to 299 bytes load and shorter ones fail.
        EXPECT_EQ(loadQuietly(bad, err), n >= raw.size() - 8) << n << " bytes: " << err;
    }
}

TEST_F(TabixFileTest, PresetComesFromTheFileNameWhenNotGiven) {
    struct Case {
        const char* file;
        std::string preset;
        int32_t format, colSeq, colBeg, colEnd, meta;
    };
    // .bed, .sam and .GFF names set their presets, the last in upper case. A bare .gz gets the VCF
    // values and .txt.gz gets all zeros. A given "VCF" preset wins over the .bed name.
    const Case cases[] = {
        {"x.bed.gz", "", 0x10000, 1, 2, 3, '#'}, {"x.gz", "", 2, 1, 2, 2, '#'},
        {"x.sam.gz", "", 1, 3, 4, 4, '@'},       {"x.GFF.gz", "", 0, 1, 4, 5, '#'},
        {"x.txt.gz", "", 0, 0, 0, 0, 0},         {"x.bed.gz", "VCF", 2, 1, 2, 2, '#'},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + c.preset);
        Tabix index({c.preset});
        auto ci = index.newContigIndex("c");
        ci->start(0);
        ci->add(1, 2, 100);
        index.addContigIndex(std::move(ci));
        std::string path = dir_.file(c.file);
        ASSERT_TRUE(index.save(path));
        std::string raw = rawIndex(path + ".tbi");
        // Six int32 fields from byte 8: format, the sequence, begin and end columns, the meta
        // character, and a last field expected to be 0.
        const int32_t want[] = {c.format, c.colSeq, c.colBeg, c.colEnd, c.meta, 0};
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(loadUnaligned<int32_t>(raw.data() + 8 + 4 * i), want[i]);
    }
}

TEST_F(TabixFileTest, RecordsBeyondTheReachOfBinsFailTheSave) {
    Tabix index({"vcf"});
    auto ci = index.newContigIndex("chr1");
    ci->start(0);
    ci->add(100, 101, 10);
    // This record begins at 2^29 - 1 but ends at 2^29 + 100 = 536871012, the position the error
    // names.
    ci->add((1u << 29) - 1, (1u << 29) + 100, 20);
    index.addContigIndex(std::move(ci));
    testing::internal::CaptureStderr();
    EXPECT_FALSE(index.save(dir_.file("far.vcf.gz")));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Failed to save indices to tabix file"), std::string::npos) << err;
    EXPECT_NE(err.find("chr1 ends at 536871012"), std::string::npos) << err;
}

}  // namespace
