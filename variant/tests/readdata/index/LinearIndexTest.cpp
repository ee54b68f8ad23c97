// ".idx" files: the linear and interval-tree contig indexes, their blocks, queries answered
// from files written and read back, joins of shard indexes, and the header checks of loading.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "readdata/vcf/VcfIndexTestUtil.h"
#include "base/Unaligned.h"
#include "readdata/index/ChrIndex.h"
#include "readdata/io/IOHandle.h"
#include "readdata/index/LinearIndex.h"
#include "readdata/io/MemoryIOHandle.h"
#include "readdata/index/Tabix.h"
#include "support/TestSupport.h"

namespace {

using vcftest::Rec;

// Copies everything written to the memory handle into a string, for byte-level checks.
std::string bytesOf(const MallocIOHandle& m) {
    return std::string(reinterpret_cast<const char*>(m.data()), m.bytes().size());
}

// Serializes one contig index to memory. A failed write is recorded by EXPECT_TRUE, yet the bytes
// written so far are still returned, so later comparisons also report.
template <typename Index>
std::string blockOf(const Index& index) {
    MallocIOHandle out;
    EXPECT_TRUE(index.write(out));
    return bytesOf(out);
}

// Reads n int64 values packed 8 bytes apart, starting at byte from. loadUnaligned allows offsets
// that are not multiples of 8, such as a block after a 5-byte name.
std::vector<int64_t> int64s(const std::string& bytes, size_t from, size_t n) {
    std::vector<int64_t> v;
    for (size_t i = 0; i < n; ++i) v.push_back(loadUnaligned<int64_t>(bytes.data() + from + 8 * i));
    return v;
}

TEST(LinearChrIndex, BinsHoldTheFirstRecordOfEachBinAndQueriesLookBack) {
    // Bins are 8000 bases wide. The offsets passed to add are where each record ends in the file,
    // and start gives where the first record begins.
    LinearChrIndex index("c", 8000);
    index.start(1000);
    index.add(100, 110, 1010);      // p1 = 1000
    index.add(7999, 8000, 1020);    // same bin
    index.add(8000, 8001, 1030);    // p3 = 1020
    index.add(20000, 20001, 1040);  // bin 2: p4 = 1030
    EXPECT_EQ(index.firstBin, 0);
    EXPECT_EQ(index.bins, (std::vector<int64_t>{1000, 1020, 1030}));
    // Before finish only the starts of bins are held; finish appends the end of the last record,
    // 1040.
    index.finish();
    EXPECT_EQ(index.bins, (std::vector<int64_t>{1000, 1020, 1030, 1040}));
    // The widest record is 110 - 100 = 10 bases.
    EXPECT_EQ(index.longestFeature, 10);

    struct Query {
        uint32_t beg;
        bool found;
        int64_t from;
    };
    // The expected values fit a start moved back by longestFeature before the bin is picked, with
    // every chunk ending at the last offset 1040. 8009 - 10 = 7999 is still bin 0, giving 1000,
    // while 8010 - 10 = 8000 is bin 1, giving 1020. 24010 - 10 = 24000 is bin 3, the end entry
    // 1040, an empty chunk that still counts as found. 32000 is bin 4, past the end, so nothing is
    // found.
    const Query queries[] = {{16000, true, 1020}, {5, true, 1000},     {8009, true, 1000},
                             {8010, true, 1020},  {24010, true, 1040}, {32010, false, 0}};
    for (const Query& q : queries) {
        SCOPED_TRACE(q.beg);
        GenomeIndex::Chunks chunks;
        EXPECT_EQ(index.query(q.beg, q.beg + 1, chunks), q.found);
        if (q.found) {
            EXPECT_EQ(chunks, (GenomeIndex::Chunks{{q.from, 1040}}));
        }
    }
}

TEST(LinearChrIndex, BlockCountsBinsFromZeroAndRepeatsTheFirstPosition) {
    LinearChrIndex index("chr7", 8000);
    index.start(500);
    index.add(50000, 50001, 600);  // bin 6
    index.add(60000, 60001, 700);  // bin 7
    index.finish();
    std::string block = blockOf(index);
    size_t at = 5;  // "chr7" and its NUL
    // The bin width follows the name at byte 5.
    EXPECT_EQ(loadUnaligned<int32_t>(block.data() + at), 8000);
    // The count covers bins 0 to 7, eight in all. That is six empty bins before the first record
    // plus the three stored entries, minus the closing end offset, which is written but not
    // counted.
    EXPECT_EQ(loadUnaligned<int32_t>(block.data() + at + 4), 6 + 3 - 1);
    // Byte +16 holds the record count, 2; the fields at +8 and +12 are not checked here.
    EXPECT_EQ(loadUnaligned<int32_t>(block.data() + at + 16), 2);
    // Nine positions follow from +20. Bins 0 to 5 repeat the first position 500, bin 6 starts at
    // 500 and bin 7 at 600, and the end offset 700 comes last.
    EXPECT_EQ(int64s(block, at + 20, 9),
              (std::vector<int64_t>{500, 500, 500, 500, 500, 500, 500, 600, 700}));

    // The name and width given here are placeholders that read replaces.
    LinearChrIndex back("", 1);
    MemoryIOHandle in(block.data(), block.size());
    ASSERT_TRUE(back.read(in));
    EXPECT_EQ(back.name, "chr7");
    EXPECT_EQ(back.firstOffset, 500);
    EXPECT_EQ(back.lastOffset, 700);
    // Writing the read-back index reproduces the block byte for byte.
    EXPECT_EQ(blockOf(back), block);
}

TEST(LinearChrIndex, OptimizeWidensBinsOnlyWhenAllowed) {
    // Builds four records, one per 8000-base bin, ending at offsets 10, 20, 30 and 40.
    auto build = [](int32_t width) {
        LinearChrIndex index("c", width);
        index.start(0);
        for (uint32_t i = 0; i < 4; ++i) index.add(i * 8000, i * 8000 + 1, 10 * (i + 1));
        index.finish();
        return index.bins;
    };
    LinearChrIndex exact("c", 8000);
    exact.start(0);
    for (uint32_t i = 0; i < 4; ++i) exact.add(i * 8000, i * 8000 + 1, 10 * (i + 1));
    exact.finish();
    // Given 0, optimize leaves both the width and the bins as built.
    exact.optimize(0);
    EXPECT_EQ(exact.bins, build(8000));
    EXPECT_EQ(exact.binWidth, 8000);

    // total 40 bytes, largest step 10, 4 records: bins merged 100 at a time.
    exact.optimize(100);
    // 8000 × 100 = 800000, so all four records, at 0 to 24000, share bin 0. Its start 0 is
    // followed by the end offset 40.
    EXPECT_EQ(exact.binWidth, 800000);
    EXPECT_EQ(exact.bins, (std::vector<int64_t>{0, 40}));
    GenomeIndex::Chunks chunks;
    EXPECT_TRUE(exact.query(24000, 24001, chunks));
    // Any query in that range now reads all 40 bytes.
    EXPECT_EQ(chunks, (GenomeIndex::Chunks{{0, 40}}));

    LinearChrIndex coarse("c", 128000);
    coarse.start(0);
    for (uint32_t i = 0; i < 4; ++i) coarse.add(i * 128000, i * 128000 + 1, 10 * (i + 1));
    coarse.finish();
    std::vector<int64_t> before = coarse.bins;
    // With the records spaced one per 128000-base bin, optimize(100) leaves the width and the bins
    // unchanged.
    coarse.optimize(100);
    EXPECT_EQ(coarse.bins, before);
    EXPECT_EQ(coarse.binWidth, 128000);
}

TEST(IntervalTreeChrIndex, RunsOf600RecordsAndRoundTripOfItsBlock) {
    IntervalTreeChrIndex index("c");
    index.start(0);
    // Records start every 10 bases, are 5 bases long and end at offsets 20, 40, … 24000; the first
    // one begins at 0.
    for (uint32_t i = 0; i < 1200; ++i) index.add(i * 10, i * 10 + 5, (i + 1) * 20);
    index.finish();
    std::vector<Interval> runs(index.tree.intervals().begin(), index.tree.intervals().end());
    // Records 0 to 599 span bases 0 to 599 × 10 + 5 = 5995 and bytes 0 to 600 × 20 = 12000.
    // Records 600 to 1199 span bytes 12000 to 24000, and finish adds a third run.
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(runs[0].start, 0u);
    EXPECT_EQ(runs[0].end, 5995u);
    EXPECT_EQ(runs[0].startOffset, 0);
    EXPECT_EQ(runs[0].endOffset, 12000);
    EXPECT_EQ(runs[1].startOffset, 12000);
    EXPECT_EQ(runs[1].endOffset, 24000);
    // The run closed by finish holds no record and no bytes.
    EXPECT_EQ(runs[2].startOffset, runs[2].endOffset);

    std::string block = blockOf(index);
    IntervalTreeChrIndex back("");
    MemoryIOHandle in(block.data(), block.size());
    ASSERT_TRUE(back.read(in));
    EXPECT_EQ(back.name, "c");
    EXPECT_EQ(back.tree.intervals().begin()->start, 0u);  // stored 1-based
    EXPECT_EQ(blockOf(back), block);

    GenomeIndex::Chunks chunks;
    // 6000 to 6001 touches only the second run, which begins at record 600's base 6000.
    EXPECT_TRUE(back.query(6000, 6001, chunks));
    EXPECT_EQ(chunks, (GenomeIndex::Chunks{{12000, 24000}}));
    chunks.clear();
    EXPECT_TRUE(back.query(5990, 6001, chunks));  // both runs, joined
    EXPECT_EQ(chunks, (GenomeIndex::Chunks{{0, 24000}}));
    chunks.clear();
    // 20000 lies past 11995, where the last record ends, so no chunk is found.
    EXPECT_FALSE(back.query(20000, 30000, chunks));
}

TEST(ContigIndexReadBlock, RejectsNegativeCountsAndShortBlocks) {
    // A linear block whose name and width are intact but whose bin count is negative, followed by
    // zero padding.
    std::string linear = std::string("c\0", 2) + std::string("\x40\x1f\0\0\xff\xff\xff\xff", 8) +
                         std::string(12, '\0');
    MemoryIOHandle in(linear.data(), linear.size());
    LinearChrIndex l("", 1);
    EXPECT_FALSE(l.read(in));
    // An interval-tree block whose interval count is negative.
    std::string tree = std::string("c\0\xff\xff\xff\xff", 6);
    MemoryIOHandle treeIn(tree.data(), tree.size());
    IntervalTreeChrIndex t("");
    EXPECT_FALSE(t.read(treeIn));
    // A tree block that announces one interval, of which only four bytes follow.
    std::string cut = std::string("c\0\x01\0\0\0\x01\0\0\0", 10);
    MemoryIOHandle cutIn(cut.data(), cut.size());
    IntervalTreeChrIndex t2("");
    EXPECT_FALSE(t2.read(cutIn));
}

const vcftest::ContigSizes kContigs = {{"chr1", 900000}, {"chr2", 300000}, {"chrM", 16569}};

// Runs each test once per index type. SetUp writes calls.vcf from the header and the random
// records, so queries read real file bytes.
class IdxFileTest : public testing::TestWithParam<int32_t> {
protected:
    void SetUp() override {
        records_ = vcftest::randomRecords(11, kContigs, 3000);
        header_ = vcftest::headerText(kContigs);
        path_ = dir_.file("calls.vcf");
        std::string text = header_;
        for (const Rec& r : records_) text += r.line;
        hxtest::writeFile(path_, text);
    }

    // Each index gets the type under test and the contigs in kContigs order. The names point into
    // kContigs, which lives for the whole program.
    std::unique_ptr<LinearIndex> newIndex(GenomeIndex::Param param = {}) {
        auto index = std::make_unique<LinearIndex>(param);
        index->type = GetParam();
        std::vector<Contig> contigs;
        for (const auto& c : kContigs) contigs.push_back({c.first.c_str(), 0, c.second});
        index->setContigNames(contigs);
        return index;
    }

    // For n random regions drawn from seed, compares what the index finds in calls.vcf with the
    // records found to overlap by brute force. Odd regions span at most 50 bases and even ones up
    // to 20000. end is not clipped, so a region may run past its contig.
    void expectQueriesAnswered(GenomeIndex& index, int n, uint32_t seed) {
        std::unique_ptr<IOHandle> data = IOHandle::open(path_, "r");
        std::mt19937 rng(seed);
        for (int i = 0; i < n; ++i) {
            const auto& [contig, length] = kContigs[rng() % kContigs.size()];
            uint32_t beg = rng() % length;
            uint32_t end = beg + 1 + rng() % (i % 2 ? 50 : 20000);
            SCOPED_TRACE(contig + ":" + std::to_string(beg) + "-" + std::to_string(end));
            EXPECT_EQ(vcftest::queryThroughIndex(index, *data, contig, beg, end),
                      vcftest::overlapping(records_, contig, beg, end));
        }
    }

    hxtest::TempDir dir_;
    std::vector<Rec> records_;
    std::string header_;
    std::string path_;
};

TEST_P(IdxFileTest, SavedIndexAnswersRegionQueries) {
    auto built = newIndex();
    vcftest::indexPlainText(*built, header_, records_);
    ASSERT_TRUE(built->save(path_));
    LinearIndex loaded(GenomeIndex::Param{});
    ASSERT_TRUE(loaded.loadIndices(path_));
    EXPECT_EQ(loaded.type, GetParam());
    if (GetParam() == LinearIndex::kLinearType) {
        // A linear index counts records.
        EXPECT_EQ(loaded.total(), int64_t(records_.size()));
    } else {
        EXPECT_EQ(loaded.total(), int64_t(records_.size() + 599) / 600);  // runs, not records
    }
    ASSERT_EQ(loaded.contigs().size(), kContigs.size());
    EXPECT_STREQ(loaded.contigs()[2].name, "chrM");
    EXPECT_EQ(loaded.contigs()[2].length, 0u);  // lengths come from the VCF header
    expectQueriesAnswered(loaded, 300, 5);
}

TEST_P(IdxFileTest, ShardIndexesJoinedByOffsetAnswerLikeOneBuiltDirectly) {
    // Cut the records into shards, index each as a file of its own from offset 0, then join
    // them as the writer does when it appends shard files.
    auto joined = newIndex({"", 1, 0, 0});
    // current is the contig index being assembled for the joined file; the shards of one contig
    // are merged into it one after another.
    std::unique_ptr<GenomeIndex::ContigIndex> current;
    // Joined offsets start after the header, where the first record begins in calls.vcf.
    int64_t offset = int64_t(header_.size());
    std::mt19937 rng(3);
    for (size_t i = 0; i < records_.size();) {
        // A shard takes 1 to 700 records but also stops at a contig change, so no shard spans two
        // contigs.
        size_t n = 1 + rng() % 700;
        const std::string& contig = records_[i].contig;
        std::unique_ptr<GenomeIndex::ContigIndex> shard = joined->newContigIndex(contig);
        shard->start(0);
        // Each shard counts its offsets from 0, as a file of its own would, so shardOffset ends as
        // the shard's byte length.
        int64_t shardOffset = 0;
        for (; n > 0 && i < records_.size() && records_[i].contig == contig; --n, ++i) {
            shardOffset += int64_t(records_[i].line.size());
            shard->add(records_[i].beg, records_[i].end, shardOffset);
        }
        shard->finish();
        // A new contig closes the previous contig's index and starts a new one at the current file
        // offset.
        if (!current || current->name != contig) {
            if (current) {
                current->finish();
                joined->addContigIndex(std::move(current));
            }
            current = joined->newContigIndex(contig);
            current->start(offset);
        }
        current->merge(*shard, {});
        offset += shardOffset;
        EXPECT_EQ(current->lastOffset, offset);
    }
    current->finish();
    joined->addContigIndex(std::move(current));
    EXPECT_EQ(joined->total(), int64_t(records_.size()));

    auto direct = newIndex({"", 1, 0, 0});
    vcftest::indexPlainText(*direct, header_, records_);
    // Only linear indexes are compared bin by bin; the tree type is checked through queries alone.
    if (GetParam() == LinearIndex::kLinearType) {
        for (const auto& c : kContigs) {
            auto* a = static_cast<LinearChrIndex*>(joined->getContigIndex(c.first));
            auto* b = static_cast<LinearChrIndex*>(direct->getContigIndex(c.first));
            EXPECT_EQ(a->bins, b->bins) << c.first;
            EXPECT_EQ(a->longestFeature, b->longestFeature);
        }
    }
    // Saving and reloading checks that the joined index also survives the file format.
    ASSERT_TRUE(joined->save(path_));
    LinearIndex loaded(GenomeIndex::Param{});
    ASSERT_TRUE(loaded.loadIndices(path_));
    expectQueriesAnswered(loaded, 300, 8);
}

INSTANTIATE_TEST_SUITE_P(BothTypes, IdxFileTest,
                         testing::Values(LinearIndex::kLinearType, LinearIndex::kIntervalTreeType));

class IdxHeaderTest : public testing::Test {
protected:
    // An index of two records on chr1 of a 1000-byte data file; chr2 has no records.
    std::unique_ptr<LinearIndex> smallIndex() {
        // Two records on chr1 span offsets 100 to 1000, the size of the data file written in the
        // first test.
        auto index = std::make_unique<LinearIndex>(GenomeIndex::Param{});
        index->type = LinearIndex::kLinearType;
        index->setContigNames({{"chr1", 0, 5000}, {"chr2", 0, 7000}});
        auto ci = index->newContigIndex("chr1");
        ci->start(100);
        ci->add(10, 11, 500);
        ci->add(20, 21, 1000);
        ci->finish();
        index->addContigIndex(std::move(ci));
        return index;
    }

    // Loads with standard error captured.
    bool load(LinearIndex& index, std::string& err) {
        testing::internal::CaptureStderr();
        // loadIndices takes the data file's path and reads the ".idx" beside it, as the error
        // messages show.
        bool ok = index.loadIndices(data_);
        err = testing::internal::GetCapturedStderr();
        return ok;
    }

    hxtest::TempDir dir_;
    std::string data_ = dir_.file("x.vcf");
};

TEST_F(IdxHeaderTest, SizeAndTimeOfTheDataFileAreCheckedWhenKnown) {
    // The data file must exist before save so that its size can be stored.
    hxtest::writeFile(data_, std::string(1000, 'x'));
    auto index = smallIndex();
    index->properties = {{"FEATURE_TYPE", "VariantContext"}, {"DICT:old", "1"}, {"z", "2"}};
    ASSERT_TRUE(index->save(data_));
    EXPECT_EQ(index->indexedFileSize, 1000);

    LinearIndex loaded(GenomeIndex::Param{});
    std::string err;
    ASSERT_TRUE(load(loaded, err)) << err;
    EXPECT_EQ(err, "");
    using Props = std::vector<std::pair<std::string, std::string>>;
    // On load, the stale "DICT:old" entry is gone and the other properties keep their order. DICT
    // entries for chr1 and chr2 follow, carrying the lengths given to setContigNames.
    EXPECT_EQ(loaded.properties, (Props{{"FEATURE_TYPE", "VariantContext"},
                                        {"z", "2"},
                                        {"DICT:chr1", "5000"},
                                        {"DICT:chr2", "7000"}}));
    EXPECT_EQ(loaded.total(), 2);
    // The contig without records has no block, yet the dictionary names it.
    EXPECT_EQ(loaded.contigs().size(), 2u);
    EXPECT_EQ(loaded.getContigIndex("chr2"), nullptr);
    EXPECT_NE(loaded.getContigIndex("chr1"), nullptr);

    // With the file one byte shorter than recorded, the load fails with the mismatch message.
    hxtest::writeFile(data_, std::string(999, 'x'));
    LinearIndex stale(GenomeIndex::Param{});
    EXPECT_FALSE(load(stale, err));
    EXPECT_EQ(err, "Error: File size mismatch in index header " + data_ + ".idx\n");
}

TEST_F(IdxHeaderTest, MissingDataFileSavesUnknownSizeAndTimeThatLoadingSkips) {
    auto index = smallIndex();
    ASSERT_TRUE(index->save(data_));
    // With no data file at save time, both size and time are stored as kUnknown.
    EXPECT_EQ(index->indexedFileSize, LinearIndex::kUnknown);
    EXPECT_EQ(index->indexedFileTime, LinearIndex::kUnknown);
    // Any content now passes, since an unknown size and time are not checked.
    hxtest::writeFile(data_, "anything");
    LinearIndex loaded(GenomeIndex::Param{});
    std::string err;
    EXPECT_TRUE(load(loaded, err)) << err;
}

// Version 2 with the old dictionary flag: a count and (name, int32) pairs.
std::string oldStyleIndex() {
    std::string b;
    auto i32 = [&](int32_t v) { b.append(reinterpret_cast<const char*>(&v), 4); };
    auto i64 = [&](int64_t v) { b.append(reinterpret_cast<const char*>(&v), 8); };
    auto str = [&](const std::string& s) { b.append(s.c_str(), s.size() + 1); };
    // Magic, type 1 (the linear type), version 2, then the data file name, unknown size and time,
    // and an empty string.
    i32(LinearIndex::kMagic);
    i32(1);
    i32(2);
    str("x.vcf");
    i64(LinearIndex::kUnknown);
    i64(LinearIndex::kUnknown);
    str("");
    // Flags with the old dictionary bit set, then the dictionary count 1 and the pair ("chrA",
    // 1234).
    i32(0x8000);
    i32(1);
    str("chrA");
    i32(1234);
    // One contig block follows: the name, width 8000, one bin, three more int32 fields ending with
    // the record count 1, and the positions 50 and 60.
    i32(1);
    str("chrA");
    i32(8000);
    i32(1);
    i32(1);
    i32(0);
    i32(1);
    i64(50);
    i64(60);
    return b;
}

TEST_F(IdxHeaderTest, OldStyleDictionaryLoadsAsPropertiesAndSavesAsVersion3) {
    hxtest::writeFile(data_ + ".idx", oldStyleIndex());
    LinearIndex loaded(GenomeIndex::Param{});
    std::string err;
    ASSERT_TRUE(load(loaded, err)) << err;
    // Loading upgrades the header: version 3, flags cleared, and the dictionary moved into the
    // properties.
    EXPECT_EQ(loaded.version, 3);
    EXPECT_EQ(loaded.flags, 0);
    ASSERT_EQ(loaded.properties.size(), 1u);
    EXPECT_EQ(loaded.properties[0], std::make_pair(std::string("DICT:chrA"), std::string("1234")));
    EXPECT_EQ(loaded.total(), 1);
    ASSERT_TRUE(loaded.save(data_));
    std::string saved = hxtest::readFile(data_ + ".idx");
    // The version sits at byte 8, after the magic and the type.
    EXPECT_EQ(loadUnaligned<int32_t>(saved.data() + 8), 3);
}

TEST_F(IdxHeaderTest, BrokenFilesFailWithTheirReason) {
    std::string good = oldStyleIndex();
    std::string twice = good;
    // The block is "chrA" with its NUL (5 bytes), five int32 fields and two int64 positions, 41
    // bytes in all. The contig count is the int32 just before it.
    size_t block = 5 + 5 * 4 + 2 * 8;
    twice[twice.size() - block - 4] = 2;        // contig count 2 ...
    twice += good.substr(good.size() - block);  // ... and the same block again
    struct Case {
        const char* name;
        std::string bytes;
        std::string message;
    };
    std::string idx = data_ + ".idx";
    // Each case breaks one thing: a replaced magic, type 3, a cut at 20 bytes inside the header,
    // the last 3 bytes dropped inside the block, or the block repeated under a count of 2.
    const Case cases[] = {
        {"wrong magic", "TIDY" + good.substr(4), "Error: File " + idx + " is not an index file\n"},
        {"unknown type", good.substr(0, 4) + std::string("\3\0\0\0", 4) + good.substr(8),
         "Error: File " + idx + " is not an index file\n"},
        {"cut in the header", good.substr(0, 20),
         "Error: Failed to load header from index file " + idx + ": file truncated\n"},
        {"cut in a block", good.substr(0, good.size() - 3),
         "Error: Failed to load indices from index file " + idx + ": file truncated\n"},
        {"two blocks for one contig", twice,
         "Error: Failed to load indices from index file " + idx + ": a contig has two blocks\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        hxtest::writeFile(idx, c.bytes);
        LinearIndex loaded(GenomeIndex::Param{});
        std::string err;
        EXPECT_FALSE(load(loaded, err));
        EXPECT_EQ(err, c.message);
    }
    // With the file removed, the load fails with the system's error text.
    unlink(idx.c_str());
    LinearIndex missing(GenomeIndex::Param{});
    std::string err;
    EXPECT_FALSE(load(missing, err));
    EXPECT_EQ(err, "Error: Failed to open index file " + idx + ": No such file or directory\n");
}

TEST_F(IdxHeaderTest, EveryTruncationFailsCleanly) {
    // For each type, a second block for chr2 is added. Every prefix shorter than the whole file,
    // the empty one included, must fail with a message starting "Error: ".
    for (int32_t type : {LinearIndex::kLinearType, LinearIndex::kIntervalTreeType}) {
        auto index = smallIndex();
        index->type = type;
        auto ci = index->newContigIndex("chr2");
        ci->start(1000);
        ci->add(5, 9, 1100);
        ci->finish();
        index->addContigIndex(std::move(ci));
        ASSERT_TRUE(index->save(data_));
        std::string whole = hxtest::readFile(data_ + ".idx");
        for (size_t n = 0; n < whole.size(); ++n) {
            hxtest::writeFile(data_ + ".idx", whole.substr(0, n));
            LinearIndex loaded(GenomeIndex::Param{});
            std::string err;
            EXPECT_FALSE(load(loaded, err)) << n;
            EXPECT_EQ(err.rfind("Error: ", 0), 0u) << n;
        }
    }
}

TEST(OpenIndexFor, ChoosesTheKindByExistingIndexThenByName) {
    hxtest::TempDir dir;
    std::string gz = dir.file("calls.vcf.gz");
    std::string plain = dir.file("calls.vcf");
    std::string withIdx = dir.file("other.vcf.gz");
    std::string withTbi = dir.file("other.vcf");
    hxtest::writeFile(withIdx + ".idx", "");
    hxtest::writeFile(withTbi + ".tbi", "");
    struct Case {
        std::string path;
        bool tabix;
    };
    // An existing index decides first: withIdx ends in .gz yet has a .idx, so it is not Tabix, and
    // the plain withTbi has a .tbi, so it is. Without an index, only a final ".gz" on the file
    // name picks Tabix, so "dir.gz/calls" and "calls.gz.txt" do not.
    const Case cases[] = {{gz, true},
                          {plain, false},
                          {withIdx, false},
                          {withTbi, true},
                          {dir.file("dir.gz/calls"), false},
                          {dir.file("calls.gz.txt"), false}};
    for (const Case& c : cases) {
        auto index = openIndexFor(c.path, {});
        EXPECT_EQ(dynamic_cast<Tabix*>(index.get()) != nullptr, c.tabix) << c.path;
    }
}

}  // namespace
