/*
 * Tests a writer that sorts alignment records into per-shard part files and then merges the parts
 * into one BAM, dropping records that the previous part already wrote. The fixture opens a
 * simulated BAM only to build the ReadHeader and OutputHeaderModel that every writer is
 * constructed from. Part writers are copied from a main writer: they queue records, write them on
 * flush or close, and produce no header and no index. The main writer must be opened before it can
 * merge. Each merge reads the ZH region tag of every record to decide what to drop, then deletes
 * the part file it consumed.
 */
#include "algo/vcall/HapBamWriter.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "base/Exception.h"
#include "readdata/bam/BamAux.h"
#include "readdata/bam/BamHandle.h"
#include "readdata/bam/BamRecordOps.h"
#include "readdata/reads/ReadHeader.h"
#include "support/TestSupport.h"

namespace {

// True when stat succeeds, meaning the path exists whatever its type.
bool exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

class HapBamWriterTest : public ::testing::Test {
protected:
    void SetUp() override {
        input = BAMHandle::open(hxtest::dataPath("sim/SIM001.bam"), nullptr, false);
        // model keeps a pointer to header, so header is declared before model and is therefore
        // destroyed after it.
        header = std::make_unique<ReadHeader>(std::vector<BAMHandle*>{input.get()}, nullptr);
        model = std::make_unique<OutputHeaderModel>(header.get());
    }

    // A 10-base record with its region tag.
    static BamRecord* record(const char* name, int32_t tid, int32_t pos, uint16_t flag,
                             const std::string& zh) {
        BamRecord* b = bam_alloc();
        // In BAM encoding the low four bits hold the operation and the upper bits hold the length,
        // so 10 << 4 is a 10-base match.
        const BamCigarWord cigar[1] = {10u << 4};
        const uint8_t quals[10] = {30, 30, 30, 30, 30, 30, 30, 30, 30, 30};
        EXPECT_EQ(bam_set_fields(b, name, int(strlen(name)), flag, tid, pos, pos + 10, 60, 1, cigar,
                                 -1, -1, 0, 10, "ACGTACGTAC", quals, 0, nullptr),
                  0);
        if (!zh.empty())
            bam_aux_add(b, "ZH", 'Z', int(zh.size() + 1), reinterpret_cast<const uint8_t*>(zh.c_str()));
        return b;
    }

    struct Seen {
        std::string name;
        int32_t tid, pos;
        uint16_t flag;
    };
    // A part has no header.
    static std::vector<Seen> readBack(const std::string& path, bool part = false) {
        // Parts carry no header, so a part is read from its first record. A full output must begin
        // with a header that reads back cleanly.
        std::unique_ptr<BAMHandle> h = BAMHandle::open(path, nullptr, false);
        if (!part) EXPECT_EQ(h->readHeader(), 0);
        std::vector<Seen> out;
        BamRecord* b = nullptr;
        while (h->readRecord(&b) > 0) out.push_back({bam_qname(b), b->tid, b->pos, b->flag});
        bam_free(b);
        return out;
    }

    // Writes one part through a part writer of main.
    std::string writePart(HapBamWriter& main, const std::string& name,
                          const std::vector<BamRecord*>& records) {
        HapBamWriter part(main);
        const std::string path = dir.file(name);
        part.open(path);
        for (BamRecord* b : records) part.add(b);
        part.close();
        return path;
    }

    hxtest::TempDir dir;
    std::unique_ptr<BAMHandle> input;
    std::unique_ptr<ReadHeader> header;
    std::unique_ptr<OutputHeaderModel> model;
};

TEST_F(HapBamWriterTest, QueueWritesInFullKeyOrder) {
    HapBamWriter main(header.get(), *model, {});
    HapBamWriter part(main);
    const std::string path = dir.file("part.bam");
    part.open(path);
    // Expected order: position, forward before reverse, name, flag.
    std::vector<BamRecord*> records = {
        record("a", 0, 100, 0, "A1_2"),    record("b", 0, 100, 0, "A1_2"),
        record("a", 0, 100, 0x40, "A1_2"), record("a", 0, 100, 0x10, "A1_2"),
        record("a", 0, 101, 0, "A1_2"),    record("z", 0, 5000, 0, "A1_2")};
    std::vector<BamRecord*> shuffled = records;
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(3));
    // The fixed seed makes the shuffled input order the same on every run.
    for (BamRecord* b : shuffled) part.add(b);
    // Writes every queued record whose position is below 101. These are the four at position 100:
    // a, then a with 0x40, then b, then the reverse a. The records at 101 and 5000 stay queued
    // until close.
    part.flush(101);  // the first four only
    EXPECT_EQ(part.queued(), 2u);
    part.close();
    const std::vector<Seen> seen = readBack(path, true);
    ASSERT_EQ(seen.size(), 6u);
    const char* names[] = {"a", "a", "b", "a", "a", "z"};
    const uint16_t flags[] = {0, 0x40, 0, 0x10, 0, 0};
    for (size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].name, names[i]) << i;
        EXPECT_EQ(seen[i].flag, flags[i]) << i;
    }
    EXPECT_FALSE(exists(path + ".bai"));  // parts have no index
}

TEST_F(HapBamWriterTest, MergeDropsWhatThePreviousPartWrote) {
    HapBamWriter main(header.get(), *model, {});
    const std::string out = dir.file("hap.bam");
    main.open(out);
    // Part 1 ends inside region [900, 1300).
    main.merge(writePart(main, "p1.bam",
                         {record("r1", 0, 100, 0, "A90_400_H0"),
                          record("r2", 0, 950, 0, "A900_1300_H1")}));
    EXPECT_EQ(main.lastTid(), 0);
    // The region end comes from the ZH tag of the last record written, here A900_1300_H1.
    EXPECT_EQ(main.lastRegionEnd(), 1300);
    // An empty part changes nothing.
    main.merge(writePart(main, "p2.bam", {}));
    EXPECT_EQ(main.lastRegionEnd(), 1300);
    // Part 3 repeats the border region and one starting before its end; a later region
    // turns dropping off, so an overlapping record after it is kept.
    main.merge(writePart(main, "p3.bam",
                         {record("r2", 0, 950, 0, "A900_1300_H1"),
                          record("r3", 0, 1200, 0, "A1100_1500_H0"),
                          record("r4", 0, 1400, 0, "A1300_1700_H0"),
                          record("r5", 0, 1450, 0, "A1100_1500_H1")}));
    // From part 3, r2 repeats the border region and r3 starts at 1200, before 1300, so both are
    // dropped. Record r4 carries a later region, which ends dropping, so r5 is kept even though it
    // overlaps. The end becomes 1500, taken from r5, the last record written.
    EXPECT_EQ(main.lastRegionEnd(), 1500);
    EXPECT_FALSE(exists(dir.file("p3.bam")));
    // Part 4 begins on another contig: nothing dropped.
    main.merge(writePart(main, "p4.bam", {record("r6", 1, 10, 0, "A0_300_H0")}));
    main.close();

    std::vector<std::string> names;
    for (const Seen& s : readBack(out)) names.push_back(s.name);
    EXPECT_EQ(names, (std::vector<std::string>{"r1", "r2", "r4", "r5", "r6"}));

    // Outside oracles: the file checks out and samtools indexes it to the same counts.
    ASSERT_TRUE(hxtest::haveTool("samtools")) << "samtools is needed";
    // samtools idxstats on the output uses the index written beside it. Indexing a copy from
    // scratch must give the same per-contig counts.
    EXPECT_EQ(hxtest::run("samtools quickcheck " + out).status, 0);
    const std::string ours = hxtest::run("samtools idxstats " + out).out;
    const std::string copy = dir.file("copy.bam");
    hxtest::run("cp " + out + " " + copy);
    ASSERT_EQ(hxtest::run("samtools index " + copy).status, 0);
    EXPECT_EQ(hxtest::run("samtools idxstats " + copy).out, ours);
}

TEST_F(HapBamWriterTest, BadPartsAndPathsFailNamingTheFile) {
    HapBamWriter main(header.get(), *model, {});
    // Closing or merging before open is an error.
    EXPECT_THROW(main.close(), RuntimeError);  // never opened
    EXPECT_THROW(main.merge(dir.file("x.bam")), RuntimeError);

    const std::string out = dir.file("hap.bam");
    main.open(out);
    // A part record without a region tag.
    const std::string untagged = writePart(main, "untagged.bam", {record("r1", 0, 5, 0, "")});
    try {
        main.merge(untagged);
        FAIL() << "no error";
    } catch (const RuntimeError& e) {
        EXPECT_NE(std::string(e.what()).find(untagged), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("ZH"), std::string::npos) << e.what();
    }
    // A part that is not a BAM file.
    const std::string garbage = dir.file("garbage.bam");
    hxtest::writeFile(garbage, "not a bam file at all");
    try {
        main.merge(garbage);
        FAIL() << "no error";
    } catch (const RuntimeError& e) {
        EXPECT_NE(std::string(e.what()).find("Failed to read " + garbage), std::string::npos)
            << e.what();
    }
    // A failed run leaves no finished-looking output.
    EXPECT_FALSE(exists(out));

    HapBamWriter other(header.get(), *model, {});
    // Opening fails because the parent directories do not exist, and the error must name the path.
    const std::string unwritable = dir.file("missing/dir/hap.bam");
    try {
        other.open(unwritable);
        FAIL() << "no error";
    } catch (const RuntimeError& e) {
        EXPECT_NE(std::string(e.what()).find(unwritable), std::string::npos) << e.what();
    }
}

}  // namespace
