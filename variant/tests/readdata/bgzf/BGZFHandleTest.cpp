// BGZF reading and writing, checked against Debian's bgzip in both directions and with both
// codecs.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "readdata/bgzf/BGZFHandle.h"
#include "readdata/bgzf/BgzfTestData.h"
#include "readdata/io/IOHandle.h"
#include "readdata/io/MemoryIOHandle.h"
#include "support/TestSupport.h"

namespace {

using bgzftest::blocksOf;
using bgzftest::payload;
using bgzftest::readAll;
using bgzftest::writeInPieces;
using hxtest::shellQuote;

// Every test that loops over codecs runs once with zlib and once with libdeflate.
const BgzfCodec kCodecs[] = {BgzfCodec::kZlib, BgzfCodec::kLibdeflate};

// Returns null when the path cannot be opened. Level -1 leaves the default.
std::unique_ptr<BGZFHandle> openBgzf(const std::string& path, const char* mode, BgzfCodec codec,
                                     int level = -1) {
    auto inner = IOHandle::open(path, mode);
    if (!inner) return nullptr;
    return std::make_unique<BGZFHandle>(std::move(inner), level, codec);
}

// A reader over bytes in memory, with no file name.
std::unique_ptr<BGZFHandle> overBytes(const std::string& bytes, BgzfCodec codec) {
    return std::make_unique<BGZFHandle>(
        std::make_unique<MemoryIOHandle>(bytes.data(), bytes.size()), -1, codec);
}

// A BGZF file of `data` made by our writer, as bytes.
std::string compressed(const std::string& data, BgzfCodec codec = BgzfCodec::kLibdeflate) {
    // Keeps a raw pointer because ownership moves into the BGZF handle. The bytes are read after
    // close(), which has added the end-of-file block.
    auto out = std::make_unique<MallocIOHandle>();
    MallocIOHandle* bytes = out.get();
    BGZFHandle h(std::move(out), -1, codec);
    EXPECT_TRUE(writeInPieces(h, data));
    EXPECT_EQ(h.close(), 0);
    return std::string(bytes->bytes().begin(), bytes->bytes().end());
}

class BGZFHandleTest : public testing::Test {
protected:
    void SetUp() override {
        // An assertion in SetUp stops each test of this fixture when bgzip is absent.
        ASSERT_TRUE(hxtest::haveTool("bgzip")) << "bgzip not installed (scripts/install-deps)";
    }
    std::string file(const std::string& name) const { return dir_.file(name); }
    hxtest::TempDir dir_;
};

TEST_F(BGZFHandleTest, OutputPassesBgzipAndHasStandardBlocks) {
    struct Case {
        const char* name;
        std::string data;
        int level;
    } cases[] = {
        {"empty", "", -1},
        {"small", payload(100, 0), -1},
        {"one full block", payload(BGZF_BLOCK_SIZE, 0), -1},
        {"text and random", payload(400000, 150000), -1},
        {"stored", payload(70000, 70000), 0},
        {"best", payload(150000, 0), 9},
    };
    for (BgzfCodec codec : kCodecs) {
        for (const auto& c : cases) {
            std::string where = std::string(c.name) + " / " + bgzfCodecName(codec);
            std::string path = file("out.gz");
            auto h = openBgzf(path, "w", codec, c.level);
            ASSERT_TRUE(h);
            ASSERT_TRUE(writeInPieces(*h, c.data)) << where;
            ASSERT_EQ(h->close(), 0) << where << ": " << h->errorText();

            auto t = hxtest::run("bgzip -t " + shellQuote(path));
            EXPECT_EQ(t.status, 0) << where << ": " << t.err;
            auto d = hxtest::run("bgzip -dc " + shellQuote(path));
            EXPECT_EQ(d.status, 0) << where << ": " << d.err;
            EXPECT_TRUE(d.out == c.data) << where;

            // Full blocks of 65280 bytes, then the rest, then the 28-byte end-of-file block.
            std::string bytes = hxtest::readFile(path);
            // Splits the file into its gzip blocks, each with offset, compressed size and
            // uncompressed size.
            auto blocks = blocksOf(bytes);
            ASSERT_FALSE(blocks.empty()) << where;
            size_t total = 0;
            // Checks every block but the last, which is the end-of-file block. All but the last
            // data block hold exactly 65280 bytes, none is empty, and together they hold the
            // input. Empty input has only the end block, so the loop does nothing and the total is
            // 0.
            for (size_t i = 0; i + 1 < blocks.size(); ++i) {
                if (i + 2 < blocks.size()) {
                    EXPECT_EQ(blocks[i].isize, 65280u) << where;
                }
                EXPECT_GT(blocks[i].isize, 0u) << where;
                total += blocks[i].isize;
            }
            EXPECT_EQ(total, c.data.size()) << where;
            EXPECT_EQ(blocks.back().offset + 28, bytes.size()) << where;
            EXPECT_EQ(bytes.substr(bytes.size() - 28), bgzftest::eofMarker()) << where;
            // Stored blocks add headers without shrinking the data, so level 0 output is longer
            // than its input.
            if (c.level == 0) {
                EXPECT_GT(bytes.size(), c.data.size()) << where;
            }
        }
    }
}

TEST_F(BGZFHandleTest, ReadsBgzipAndSamtoolsOutputExactly) {
    std::string a = payload(300000, 100000), b = payload(5000, 0, 9);
    hxtest::writeFile(file("a"), a);
    hxtest::writeFile(file("b"), b);
    // Two bgzip files joined by cat read as one stream; the first one's end-of-file block
    // sits in the middle.
    auto r = hxtest::run("cd " + shellQuote(dir_.path()) +
                         " && bgzip -c a > a.gz && bgzip -c -l 0 b > b0.gz && cat a.gz b0.gz > "
                         "ab.gz && bgzip -dc " +
                         shellQuote(hxtest::dataPath("sim/SIM001.bam")) + " > bam.raw");
    ASSERT_EQ(r.status, 0) << r.err;
    struct Case {
        std::string path;
        std::string expect;
    } cases[] = {
        {file("a.gz"), a},
        {file("b0.gz"), b},
        {file("ab.gz"), a + b},
        {hxtest::dataPath("sim/SIM001.bam"), hxtest::readFile(file("bam.raw"))},
    };
    for (BgzfCodec codec : kCodecs) {
        for (const auto& c : cases) {
            // One chunk is smaller than a block and one is larger, so reads both stop inside
            // blocks and span several.
            for (size_t chunk : {size_t(1000), size_t(200000)}) {
                auto h = openBgzf(c.path, "r", codec);
                ASSERT_TRUE(h);
                int64_t status;
                std::string got = readAll(*h, &status, chunk);
                EXPECT_EQ(status, 0) << c.path << ": " << h->errorText();
                EXPECT_TRUE(got == c.expect) << c.path << " read " << got.size() << " bytes";
                // checkEOF gives 1 here; every input ends with an end-of-file block.
                EXPECT_EQ(h->checkEOF(), 1);
                EXPECT_EQ(h->close(), 0);
            }
        }
    }
}

TEST_F(BGZFHandleTest, ReadUntilDeliversLinesAcrossBlocks) {
    std::string data = payload(200000, 0) + "\n";
    hxtest::writeFile(file("t"), data);
    ASSERT_EQ(
        hxtest::run("bgzip -c " + shellQuote(file("t")) + " > " + shellQuote(file("t.gz"))).status,
        0);
    auto h = openBgzf(file("t.gz"), "r", BgzfCodec::kLibdeflate);
    ASSERT_TRUE(h);
    std::string joined;
    char line[100];
    int64_t n;
    int lines = 0;
    // Each call must end in the delimiter, so every line comes back whole, including lines that
    // cross a block boundary.
    while ((n = h->read_until(line, sizeof line, '\n')) > 0) {
        ASSERT_EQ(line[n - 1], '\n');
        joined.append(line, size_t(n));
        ++lines;
    }
    // 0 marks the end of data, after the last newline.
    EXPECT_EQ(n, 0);
    EXPECT_TRUE(joined == data);
    EXPECT_EQ(lines, int(std::count(data.begin(), data.end(), '\n')));
}

TEST(BGZFHandleEdges, EmptyFileAndFullBlock) {
    // Only the end-of-file block: empty data.
    const std::string marker = bgzftest::eofMarker();
    auto h = overBytes(marker, BgzfCodec::kLibdeflate);
    char c;
    // A file that is only the end-of-file block reads as empty, not as an error.
    EXPECT_EQ(h->read(&c, 1), 0);
    EXPECT_EQ(h->close(), 0);

    // Exactly one block's worth goes out at once; close adds only the marker.
    auto out = std::make_unique<MallocIOHandle>();
    MallocIOHandle* bytes = out.get();
    BGZFHandle w(std::move(out), -1);
    std::string full = payload(BGZF_BLOCK_SIZE, 0);
    // Writing exactly one block's worth pushes the block out before close().
    ASSERT_EQ(w.write(full.data(), full.size()), int64_t(full.size()));
    EXPECT_GT(bytes->length(), 0);
    EXPECT_EQ(w.virtualOffset(), int64_t(1) << 16);
    ASSERT_EQ(w.close(), 0);
    std::string file(bytes->bytes().begin(), bytes->bytes().end());
    auto blocks = blocksOf(file);
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[0].isize, 65280u);
    // Close added only the 28-byte end-of-file block.
    EXPECT_EQ(blocks[1].size, 28);
    // A second close (the destructor's) leaves the file as it is.
    EXPECT_EQ(w.close(), 0);
    EXPECT_EQ(bytes->length(), int64_t(file.size()));
}

TEST(BGZFHandleErrors, CorruptOrTruncatedFilesFailWithAClearText) {
    const std::string data = payload(150000, 60000);
    const std::string good = compressed(data);
    const auto blocks = blocksOf(good);
    ASSERT_GE(blocks.size(), 4u);
    // Most cases damage or cut the second block, so the first block reads correctly first.
    const size_t second = blocks[1].offset;
    // Returns a copy of the good bytes with one byte replaced.
    auto patched = [&](size_t at, char value) {
        std::string s = good;
        s[at] = value;
        return s;
    };
    // place: the block offset the text ends with (the file is in memory and has no name), or
    // -1 when the text carries it itself.
    const int64_t at2 = int64_t(second);
    // The CRC text carries its own offset; other texts get " at block offset N" appended.
    const std::string crcText = "CRC-32 mismatch in the block at offset " + std::to_string(second);
    struct Case {
        const char* name;
        std::string bytes;
        std::string text;
        // For missing end blocks the place is where that block should start: the cut length or the
        // file size minus 28.
        int64_t place;
    } cases[] = {
        {"CRC-32 of the second block",
         patched(second + blocks[1].size - 8, good[second + blocks[1].size - 8] ^ 1), crcText, -1},
        {"ISIZE of the second block",
         patched(second + blocks[1].size - 4, good[second + blocks[1].size - 4] ^ 1), "zlib error",
         at2},
        {"reserved deflate block type", patched(second + 18, good[second + 18] | 0x06),
         "zlib error", at2},
        {"XLEN 8", patched(second + 10, 8), "corrupted or invalid header", at2},
        {"not gzip", patched(second, 'x'), "corrupted or invalid header", at2},
        {"BSIZE below a header and footer", patched(second + 17, 0).replace(second + 16, 1, 1, 10),
         "corrupted or invalid header", at2},
        {"cut after a header", good.substr(0, second + 18), "truncated file", at2},
        {"cut inside a header", good.substr(0, second + 9), "corrupted or invalid header", at2},
        {"cut inside the data", good.substr(0, second + 100), "truncated file", at2},
        {"no end-of-file block", good.substr(0, good.size() - 28),
         "truncated file (no end-of-file block)", int64_t(good.size() - 28)},
        {"cut at a block boundary", good.substr(0, blocks[2].offset),
         "truncated file (no end-of-file block)", int64_t(blocks[2].offset)},
        {"empty file", "", "truncated file (no end-of-file block)", 0},
        {"plain text", "chr1\t100\t.\tA\tG\n", "corrupted or invalid header", 0},
    };
    for (BgzfCodec codec : kCodecs) {
        for (const auto& c : cases) {
            // Reading ahead stops at the failure: the reader finds it and tells the same text.
            for (bool ahead : {false, true}) {
                std::string where = std::string(c.name) + " / " + bgzfCodecName(codec) +
                                    (ahead ? " / read ahead" : "");
                auto h = overBytes(c.bytes, codec);
                // Both with and without read-ahead, the error and its text must be the same.
                ASSERT_EQ(h->setReadAhead(ahead), 0);
                int64_t status;
                std::string got = readAll(*h, &status);
                EXPECT_EQ(status, -1) << where;
                std::string want = c.text;
                if (c.place >= 0) want += " at block offset " + std::to_string(c.place);
                EXPECT_EQ(h->errorText(), want) << where;
                // Whatever was delivered before the failure must be a correct prefix of the data.
                EXPECT_TRUE(data.compare(0, got.size(), got) == 0) << where;
                // The error sticks, and close reports it.
                char ch;
                // The error is sticky: later reads fail, and close() returns -1.
                EXPECT_EQ(h->read(&ch, 1), -1) << where;
                EXPECT_EQ(h->close(), -1) << where;
            }
        }
    }
}

// Any single corrupted byte either does not matter (time stamp, OS) or is reported: never
// different data and never a read outside the block.
TEST(BGZFHandleErrors, NoCorruptByteGoesUnnoticed) {
    const std::string data = payload(70000, 20000);
    const std::string good = compressed(data);
    // A fixed seed makes the 400 damaged files the same on every run.
    std::mt19937 rng(11);
    for (BgzfCodec codec : kCodecs) {
        for (int trial = 0; trial < 400; ++trial) {
            std::string bad = good;
            size_t at = rng() % bad.size();
            // XOR with 1 to 255 always changes the byte.
            bad[at] = char(bad[at] ^ (1 + rng() % 255));
            auto h = overBytes(bad, codec);
            int64_t status;
            std::string got = readAll(*h, &status, 30000);
            // Either an error or exactly the original data; a damaged byte must never produce
            // other data.
            EXPECT_TRUE(status == -1 || (status == 0 && got == data)) << "byte " << at;
        }
    }
}

// Reads lines, noting the virtual offset before each; then seeks back to every one.
TEST(BGZFHandleSeek, VirtualOffsetsFindEveryLineAgain) {
    const std::string data = payload(400000, 0);
    const std::string bytes = compressed(data);
    for (bool cache : {false, true}) {
        auto h = overBytes(bytes, BgzfCodec::kLibdeflate);
        h->setCache(cache);
        std::vector<std::pair<int64_t, std::string>> lines;
        char buf[200];
        for (;;) {
            // A SEEK_CUR of 0 reports the current virtual offset without moving.
            int64_t at = h->seek(0, SEEK_CUR);
            int64_t n = h->read_until(buf, sizeof buf, '\n');
            ASSERT_GE(n, 0);
            if (n == 0) break;
            lines.emplace_back(at, std::string(buf, size_t(n)));
        }
        ASSERT_GT(lines.size(), 1000u);
        // Backwards, so that blocks are left and re-entered.
        for (size_t i = lines.size(); i-- > 0;) {
            // Revisits every seventh line plus the last one, going backwards so that blocks are
            // left and re-entered.
            if (i % 7 && i + 1 != lines.size()) continue;
            ASSERT_EQ(h->seek(lines[i].first, SEEK_SET), lines[i].first);
            int64_t n = h->read_until(buf, sizeof buf, '\n');
            // A failed read (negative n) compares as an empty string instead of building a string
            // from a negative length.
            ASSERT_EQ(std::string(buf, size_t(std::max<int64_t>(n, 0))), lines[i].second) << i;
        }
        if (cache) {
            EXPECT_GT(h->stats().count[3].load(), 0u);
        }
    }
}

// One scripted walk, by every way of reading, with seeks back and far forward: what each step
// delivers and where it says it is, as text.
std::string walk(BGZFHandle& h, unsigned seed) {
    // The same seed gives the same sequence of operations, so two handles can be compared step by
    // step.
    std::mt19937 rng(seed);
    std::string log;
    std::vector<int64_t> seen;
    std::vector<char> buf(100000);
    for (int step = 0; step < 2000; ++step) {
        const int64_t at = h.seek(0, SEEK_CUR);
        seen.push_back(at);
        log += std::to_string(at) + ":";
        // Ops 0-7 read a line of up to 300 bytes and 8-11 peek then consume up to 5000 bytes. Ops
        // 12-13 read up to the whole buffer. Op 14 seeks back to any offset seen before, and op 15
        // seeks to the current offset and reads up to 40000 bytes.
        const unsigned op = rng() % 16;
        int64_t n = 0;
        if (op < 8) {
            n = h.read_until(buf.data(), 300, '\n');
        } else if (op < 12) {
            const char* p = nullptr;
            n = h.peek(p);
            if (n > 0) {
                // peek shows what is available without moving; consume then advances by exactly
                // the bytes copied.
                n = std::min<int64_t>(n, 1 + rng() % 5000);
                std::copy(p, p + n, buf.begin());
                h.consume(size_t(n));
            }
        } else if (op < 14) {
            n = h.read(buf.data(), 1 + rng() % buf.size());
        } else {
            // Back to a place read before, or on past what was read.
            const int64_t to = op == 14 ? seen[rng() % seen.size()] : seen.back();
            EXPECT_EQ(h.seek(to, SEEK_SET), to);
            if (op == 15) n = h.read(buf.data(), 1 + rng() % 40000);
        }
        // An error ends the log with its text, so the two runs must fail the same way too.
        if (n < 0) return log + "error " + h.errorText();
        // Each step logs its starting offset, the bytes it delivered and a separator.
        log.append(buf.data(), size_t(n)).append("|");
    }
    return log;
}

TEST(BGZFHandleReadAhead, DeliversTheBytesAndOffsetsOfReadingInline) {
    // More blocks than the helpers hold at once, and an empty block inside the file.
    const std::string first = payload(2400000, 100000, 5);
    const std::string second = payload(1800000, 300000, 6);
    const std::string one = compressed(first);
    // The first stream's end-of-file block is removed before the second stream is appended, so the
    // data reads as one stream.
    const std::string bytes = one.substr(0, one.size() - kBgzfEofSize) + compressed(second);
    // More than 64 blocks, so read-ahead has to cycle through blocks instead of holding them all.
    ASSERT_GT(blocksOf(bytes).size(), 64u);
    for (unsigned seed : {1u, 2u}) {
        std::string logs[2];
        for (bool ahead : {false, true}) {
            auto h = overBytes(bytes, BgzfCodec::kLibdeflate);
            ASSERT_EQ(h->setReadAhead(ahead), 0);
            // logs[0] is the inline walk and logs[1] the read-ahead one.
            logs[ahead] = walk(*h, seed);
            int64_t status;
            // After the walk the handle must still read the whole data from the start.
            ASSERT_EQ(h->seek(0, SEEK_SET), 0);
            EXPECT_EQ(readAll(*h, &status), first + second);
            EXPECT_EQ(status, 0);
        }
        EXPECT_EQ(logs[0].size(), logs[1].size()) << seed;
        EXPECT_TRUE(logs[0] == logs[1]) << seed;
    }
}

size_t threadCount() {
    // Counts the entries in /proc/self/task, one per thread of this process on Linux.
    size_t n = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        (void)entry;
        ++n;
    }
    return n;
}

TEST(BGZFHandleReadAhead, ManyReadersShareABoundedNumberOfHelpers) {
    // Joint genotyping holds a reader per input per walker: helpers must not grow with them.
    const std::string data = payload(600000, 100000, 7);
    const std::string bytes = compressed(data);
    const size_t before = threadCount();
    std::vector<std::unique_ptr<BGZFHandle>> readers;
    for (int i = 0; i < 40; ++i) {
        readers.push_back(overBytes(bytes, BgzfCodec::kLibdeflate));
        ASSERT_EQ(readers.back()->setReadAhead(true), 0);
        char head[16];
        // Reading starts each reader's read-ahead.
        ASSERT_EQ(readers.back()->read(head, sizeof head), int64_t(sizeof head));
    }
    // Forty readers add at most 16 threads.
    EXPECT_LE(threadCount(), before + 16);
    for (auto& reader : readers) {
        int64_t status;
        ASSERT_EQ(reader->seek(0, SEEK_SET), 0);
        EXPECT_TRUE(readAll(*reader, &status) == data);
        EXPECT_EQ(status, 0);
    }
    // Destroying the readers gives their read-ahead places back.
    readers.clear();
    // Places are given back: a new reader reads ahead again.
    auto again = overBytes(bytes, BgzfCodec::kLibdeflate);
    ASSERT_EQ(again->setReadAhead(true), 0);
    char head[16];
    ASSERT_EQ(again->read(head, sizeof head), int64_t(sizeof head));
    // Thread count above the starting count shows the new reader got read-ahead back.
    EXPECT_GT(threadCount(), before);
}

TEST(BGZFHandleSeek, ExactEndOfABlockTellsTheNextBlock) {
    const std::string data = payload(3 * BGZF_BLOCK_SIZE + 500, 0);
    const std::string bytes = compressed(data);
    const auto blocks = blocksOf(bytes);
    auto h = overBytes(bytes, BgzfCodec::kZlib);
    std::string buf(BGZF_BLOCK_SIZE, '\0');
    ASSERT_EQ(h->read(&buf[0], 100), 100);
    EXPECT_EQ(h->seek(0, SEEK_CUR), 100);
    // Reading to exactly a block's end reports the next block's start with in-block offset 0, not
    // the old block with offset 65280.
    ASSERT_EQ(h->read(&buf[0], BGZF_BLOCK_SIZE - 100), BGZF_BLOCK_SIZE - 100);
    EXPECT_EQ(h->seek(0, SEEK_CUR), int64_t(blocks[1].offset) << 16);
    // Across a whole block and a bit.
    ASSERT_EQ(h->read(&buf[0], 1), 1);
    ASSERT_EQ(h->seek(int64_t(blocks[1].offset) << 16 | 65000, SEEK_SET),
              int64_t(blocks[1].offset) << 16 | 65000);
    // 65000 + 280 = 65280 ends block 1 exactly, so the offset reported is block 2's start.
    ASSERT_EQ(h->read(&buf[0], 280), 280);
    EXPECT_EQ(buf.substr(0, 280), data.substr(BGZF_BLOCK_SIZE + 65000, 280));
    EXPECT_EQ(h->seek(0, SEEK_CUR), int64_t(blocks[2].offset) << 16);
    // The end of the data is the end-of-file block's address.
    ASSERT_EQ(h->seek(int64_t(blocks[3].offset) << 16, SEEK_SET), int64_t(blocks[3].offset) << 16);
    ASSERT_EQ(h->read(&buf[0], 500), 500);
    EXPECT_EQ(h->seek(0, SEEK_CUR), int64_t(blocks[4].offset) << 16);
    // Reading at the end returns 0 and moves the offset past the end-of-file block, to the file
    // size << 16.
    EXPECT_EQ(h->read(&buf[0], 1), 0);
    EXPECT_EQ(h->seek(0, SEEK_CUR), int64_t(bytes.size()) << 16);
}

TEST(BGZFHandleSeek, BadSeeksAreUsageErrorsThatClear) {
    const std::string data = payload(100000, 0);
    const std::string bytes = compressed(data);
    const auto blocks = blocksOf(bytes);
    auto h = overBytes(bytes, BgzfCodec::kLibdeflate);
    char buf[10];
    // Seeking from the end is refused as a usage error.
    EXPECT_EQ(h->seek(0, SEEK_END), -1);
    EXPECT_STREQ(h->errorText(), "usage error");
    // A successful read clears that error code.
    ASSERT_EQ(h->read(buf, 3), 3);
    EXPECT_EQ(h->errorCode(), 0);

    // An in-block offset past the block's data fails, and keeps failing, without skipping.
    int64_t past = int64_t(blocks[1].offset) << 16 | (blocks[1].isize + 5);
    ASSERT_EQ(h->seek(past, SEEK_SET), past);
    EXPECT_EQ(h->read(buf, 1), -1);
    EXPECT_STREQ(h->errorText(), "virtual offset beyond the end of its block");
    EXPECT_EQ(h->read(buf, 1), -1);
    // A seek to a valid offset clears the error; the following read gets the right bytes.
    ASSERT_EQ(h->seek(5, SEEK_SET), 5);
    ASSERT_EQ(h->read(buf, 4), 4);
    EXPECT_EQ(std::string(buf, 4), data.substr(5, 4));

    // Inside an empty block (the first file's end-of-file block, two files joined) and
    // past the end of the file.
    const std::string joined = bytes + bytes;
    // The first bad offset is 5 bytes into the first copy's end-of-file block, which holds no
    // data. The second is one byte into the position just past the joined file.
    for (int64_t bad : {int64_t(bytes.size() - 28) << 16 | 5, int64_t(joined.size()) << 16 | 1}) {
        auto j = overBytes(joined, BgzfCodec::kZlib);
        ASSERT_EQ(j->seek(bad, SEEK_SET), bad);
        EXPECT_EQ(j->read(buf, 1), -1) << std::hex << bad;
        EXPECT_EQ(j->read(buf, 1), -1) << std::hex << bad;
    }

    // A writer cannot seek; the next write still works.
    auto out = std::make_unique<MallocIOHandle>();
    BGZFHandle w(std::move(out), -1);
    ASSERT_EQ(w.write("abc", 3), 3);
    // A writer refuses SEEK_SET but still answers SEEK_CUR: 6 after six bytes in its first,
    // unfinished block.
    EXPECT_EQ(w.seek(0, SEEK_SET), -1);
    EXPECT_STREQ(w.errorText(), "usage error");
    EXPECT_EQ(w.write("def", 3), 3);
    EXPECT_EQ(w.seek(0, SEEK_CUR), 6);
    EXPECT_EQ(w.close(), 0);
}

TEST(BGZFHandleLevels, OutOfRangeLevelsAndModes) {
    struct {
        int level;
        int expect;
    } levels[] = {{12, -1}, {-5, -1}, {0, 0}, {9, 9}};
    for (const auto& l : levels) {
        BGZFHandle h(std::make_unique<MallocIOHandle>(), l.level);
        EXPECT_EQ(h.level(), l.expect) << l.level;
    }
    hxtest::TempDir dir;
    BGZFHandle base(std::make_unique<MallocIOHandle>(), 3);
    struct {
        const char* mode;
        int expect;
    } modes[] = {{"w", 3}, {"wu9", 0}, {"w9", 9}, {"wb1", 1}};
    for (const auto& m : modes) {
        auto opened = base.openNew(dir.file("x.gz"), m.mode);
        ASSERT_TRUE(opened) << m.mode;
        EXPECT_EQ(static_cast<BGZFHandle*>(opened.get())->level(), m.expect) << m.mode;
    }
}

TEST(OpenDecompressed, WrapsOnlyTheGzExtension) {
    hxtest::TempDir dir;
    // The directory named d.gz makes "d.gz/plain" a valid path whose directory ends in .gz while
    // its own name does not.
    ASSERT_EQ(hxtest::run("mkdir " + shellQuote(dir.file("d.gz"))).status, 0);
    struct {
        const char* name;
        bool bgzf;
    } cases[] = {{"a.gz", true},        {"a.vcf.gz", true}, {"a.gz.tbi", false},
                 {"d.gz/plain", false}, {"agz", false},     {"a.txt", false}};
    for (const auto& c : cases) {
        std::string path = dir.file(c.name);
        {
            auto w = IOHandle::openDecompressed(path, "w");
            ASSERT_TRUE(w) << c.name;
            EXPECT_EQ(dynamic_cast<BGZFHandle*>(w.get()) != nullptr, c.bgzf) << c.name;
            ASSERT_EQ(w->write("hello\n", 6), 6);
            ASSERT_EQ(w->close(), 0);
        }
        std::string raw = hxtest::readFile(path);
        // Only the non-BGZF outputs hold the plain text on disk.
        EXPECT_EQ(raw == "hello\n", !c.bgzf) << c.name;
        auto r = IOHandle::openDecompressed(path, "r");
        ASSERT_TRUE(r);
        char buf[10];
        ASSERT_EQ(r->read(buf, sizeof buf), 6) << c.name;
        EXPECT_EQ(std::string(buf, 6), "hello\n");
    }
    // A missing file opens as null.
    EXPECT_FALSE(IOHandle::openDecompressed(dir.file("missing.gz"), "r"));
}

// Copies ranges between virtual offsets and checks the output and the offset map.
TEST_F(BGZFHandleTest, CopyRangeCopiesBytesAndMapsOffsets) {
    const std::string data = payload(5 * BGZF_BLOCK_SIZE, 0);
    const std::string srcBytes = compressed(data);
    const auto blocks = blocksOf(srcBytes);
    // Maps a data position to a virtual offset in blocks of BGZF_BLOCK_SIZE; position 65287 is
    // in-block offset 7 of block 1. Position 5 * BGZF_BLOCK_SIZE maps to the start of block 5, the
    // end-of-file block.
    auto voff = [&](size_t pos) {
        size_t b = pos / BGZF_BLOCK_SIZE;
        return int64_t(blocks[b].offset) << 16 | int64_t(pos % BGZF_BLOCK_SIZE);
    };
    struct Range {
        size_t from, to;
    } ranges[] = {
        {10, 500},                                              // inside one block
        {BGZF_BLOCK_SIZE + 7, 3 * BGZF_BLOCK_SIZE + 99},        // across whole blocks
        {2 * BGZF_BLOCK_SIZE, 4 * BGZF_BLOCK_SIZE},             // block start to block start
        {4 * BGZF_BLOCK_SIZE + 1000, 5 * BGZF_BLOCK_SIZE - 1},  // up to the last byte
        {0, 5 * BGZF_BLOCK_SIZE},                               // everything
    };
    std::string path = file("copy.gz");
    auto out = openBgzf(path, "w", BgzfCodec::kLibdeflate);
    ASSERT_TRUE(out);
    auto src = overBytes(srcBytes, BgzfCodec::kLibdeflate);
    // copyRange records source-to-output virtual offsets here.
    std::map<int64_t, int64_t> map;
    std::string expect = "head\n";
    ASSERT_EQ(out->write("head\n", 5), 5);
    for (const auto& r : ranges) {
        ASSERT_EQ(out->copyRange(src.get(), voff(r.from), voff(r.to), &map), 0)
            << r.from << ": " << out->errorText() << " / " << src->errorText();
        expect += data.substr(r.from, r.to - r.from);
        // src is left at the range's end.
        char c;
        // The byte at the range's end is the next one src gives, so copyRange stops exactly there.
        if (r.to < data.size()) {
            ASSERT_EQ(src->read(&c, 1), 1);
            EXPECT_EQ(c, data[r.to]);
        }
    }
    ASSERT_EQ(out->close(), 0);
    auto d = hxtest::run("bgzip -t " + shellQuote(path) + " && bgzip -dc " + shellQuote(path));
    ASSERT_EQ(d.status, 0) << d.err;
    EXPECT_TRUE(d.out == expect);

    // Every mapped output offset reads what the source offset reads.
    auto check = openBgzf(path, "r", BgzfCodec::kZlib);
    auto again = overBytes(srcBytes, BgzfCodec::kZlib);
    ASSERT_GE(map.size(), 5u);
    for (const auto& m : map) {
        char a[64], b[64];
        ASSERT_EQ(again->seek(m.first, SEEK_SET), m.first);
        ASSERT_EQ(check->seek(m.second, SEEK_SET), m.second);
        ASSERT_EQ(again->read(a, sizeof a), 64);
        ASSERT_EQ(check->read(b, sizeof b), 64);
        EXPECT_EQ(std::string(a, 64), std::string(b, 64)) << std::hex << m.first;
    }
    // Without a source copyRange fails.
    EXPECT_EQ(out->copyRange(nullptr, 0, 0), -1);
}

TEST_F(BGZFHandleTest, AppendRestJoinsFiles) {
    const std::string a = payload(10, 0), b = payload(3 * BGZF_BLOCK_SIZE + 11, 0, 5);
    const std::string bBytes = compressed(b);
    std::string path = file("join.gz");
    auto out = openBgzf(path, "w", BgzfCodec::kLibdeflate);
    ASSERT_EQ(out->write(a.data(), a.size()), int64_t(a.size()));
    auto src = overBytes(bBytes, BgzfCodec::kLibdeflate);
    char head[100];
    // appendRest copies from the source's current position, so the first 100 bytes are left out.
    ASSERT_EQ(src->read(head, sizeof head), 100);
    ASSERT_EQ(src->appendRest(out.get()), 0) << src->errorText();
    ASSERT_EQ(out->write(a.data(), a.size()), int64_t(a.size()));
    ASSERT_EQ(out->close(), 0);
    auto d = hxtest::run("bgzip -t " + shellQuote(path) + " && bgzip -dc " + shellQuote(path));
    ASSERT_EQ(d.status, 0) << d.err;
    EXPECT_TRUE(d.out == a + b.substr(100) + a);

    // A source without its end-of-file block is reported, not joined silently.
    std::string cut = bBytes.substr(0, bBytes.size() - 28);
    auto out2 = std::make_unique<BGZFHandle>(std::make_unique<MallocIOHandle>(), -1);
    auto truncated = overBytes(cut, BgzfCodec::kLibdeflate);
    // A source cut before its end-of-file block fails, naming the place where that block was
    // missing.
    EXPECT_EQ(truncated->appendRest(out2.get()), -1);
    EXPECT_EQ(truncated->errorText(), "truncated file (no end-of-file block) at block offset " +
                                          std::to_string(cut.size()));
}

TEST(BGZFHandleClone, ClonesReadIndependently) {
    const std::string data = payload(200000, 0);
    const std::string bytes = compressed(data);
    auto h = overBytes(bytes, BgzfCodec::kLibdeflate);
    h->setCache(true);
    char buf[1000];
    ASSERT_EQ(h->read(buf, 700), 700);
    // Taken after h has read 700 bytes, yet the clone reads all the data from the start.
    auto c = h->clone();
    ASSERT_TRUE(c);
    int64_t status;
    EXPECT_TRUE(readAll(*c, &status) == data);
    EXPECT_EQ(status, 0);
    // Reading through the clone leaves h where it was.
    ASSERT_EQ(h->read(buf, 10), 10);
    EXPECT_EQ(std::string(buf, 10), data.substr(700, 10));

    BGZFHandle writer(std::make_unique<MallocIOHandle>(), -1);
    // Only readers can be cloned.
    EXPECT_FALSE(writer.clone());
    EXPECT_STREQ(writer.errorText(), "usage error");
}

TEST(BGZFHandleWriteFailure, NothingAfterTheFailedBlockAndNoEndMarker) {
    const std::string data = payload(300000, 100000);
    const std::string good = compressed(data);
    const auto blocks = blocksOf(good);
    // Room for two blocks and part of the third.
    int64_t limit = int64_t(blocks[2].offset) + 10;
    auto out = std::make_unique<bgzftest::FailingOutput>(limit);
    bgzftest::FailingOutput* bytes = out.get();
    BGZFHandle h(std::move(out), -1, BgzfCodec::kLibdeflate);
    EXPECT_FALSE(writeInPieces(h, data));
    EXPECT_EQ(h.errorCode() & BGZFHandle::kIoError, BGZFHandle::kIoError);
    // The failure's text is the no-space-left message.
    EXPECT_STREQ(h.errorText(), strerror(ENOSPC));
    char c = 'x';
    EXPECT_EQ(h.write(&c, 1), -1);
    EXPECT_EQ(h.flush(), -1);
    EXPECT_EQ(h.close(), -1);
    // The output holds only the two whole blocks. Nothing of the failed third block is there, and
    // no end-of-file block.
    EXPECT_EQ(bytes->text(), good.substr(0, blocks[2].offset));
}

}  // namespace
