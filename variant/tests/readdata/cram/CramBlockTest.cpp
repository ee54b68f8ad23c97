// CRAM blocks against htslib: every block of SIM001.cram, htslib's test CRAMs and CRAMs
// samtools writes with each compressor reads as htslib's CRAM API reads it; our compressed
// payloads open with the command-line tools; the CRC and size checks refuse damaged blocks.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "readdata/cram/CramBlock.h"
#include "readdata/cram/CramCompress.h"
#include "readdata/cram/CramIntCoding.h"
#include "readdata/cram/CramOracle.h"
#include "support/TestSupport.h"

namespace {

// Owns an open cram_fd for one path, with version 0x300 unless a caller sets another, and closes
// its handle when the scope ends. A failed open only records a test failure, so the struct still
// exists with a null handle, and the destructor skips the close.
struct Fd {
    cram_fd fd;
    explicit Fd(const std::string& path, const char* mode = "r", int version = 0x300) {
        fd.path = path;
        fd.fp = ioh_open(path.c_str(), mode);
        fd.version = version;
        EXPECT_NE(fd.fp, nullptr) << path;
    }
    ~Fd() {
        if (fd.fp) ioh_close(fd.fp);
    }
};

// Holds one block and hands it to cram_free_block at the end of the scope, so early returns and
// failed ASSERTs leave nothing behind.
struct BlockPtr {
    cram_block* b;
    explicit BlockPtr(cram_block* block) : b(block) {}
    ~BlockPtr() { cram_free_block(b); }
};

// Our listing in the oracle's format: the container headers read with our integer codings,
// each block read, decompressed and digested.
std::string ourListing(const std::string& path, std::string* error = nullptr) {
    Fd f(path);
    uint8_t def[26];
    // The file definition is 26 bytes: the four magic bytes, major and minor version, then a
    // 20-byte id, as the hand-built file in HtslibReadsOurBlocksOfEveryMethod lays it out.
    if (ioh_read(def, 1, 26, f.fd.fp) != 26) return "short file definition";
    // The reader needs the real version before any integer is decoded, because the container
    // fields change with it; bytes 3 and 0 give 0x300.
    f.fd.version = def[4] << 8 | def[5];
    int major = def[4];
    std::ostringstream out;
    for (;;) {
        int64_t start = ioh_tell(f.fd.fp);
        int32_t length, v32, blocks, landmarks;
        int64_t v64;
        // Only major version 1 stores the container length as ITF8; later versions store a plain
        // int32. A failed read of this first field ends the loop, and that is how reaching the end
        // of the file ends the listing.
        int rc = major == 1 ? itf8_read(&f.fd, &length) : int32_read(&f.fd, &length);
        if (rc < 0) break;
        // Every header value except the length and the block count is read only to move past it.
        // The record counter is LTF8 from version 3 and ITF8 in version 2, bases are LTF8 from
        // version 2, and version 3 ends the header with a CRC32.
        for (int i = 0; i < 4; ++i) itf8_read(&f.fd, &v32);  // ref, start, span, records
        if (major >= 3) ltf8_read(&f.fd, &v64);
        if (major == 2) itf8_read(&f.fd, &v32);
        if (major >= 2) ltf8_read(&f.fd, &v64);
        itf8_read(&f.fd, &blocks);
        itf8_read(&f.fd, &landmarks);
        for (int i = 0; i < landmarks; ++i) itf8_read(&f.fd, &v32);
        if (major >= 3) int32_read(&f.fd, &v32);
        // The container length counts only the bytes after the header, so the body offset is the
        // base for both the per-block limit and the final seek.
        int64_t body = ioh_tell(f.fd.fp);
        out << "C " << start << " " << length << " " << blocks << "\n";
        for (int i = 0; i < blocks; ++i) {
            // The limit is the number of body bytes still unread, so a block that claims to run
            // past its container is refused instead of read into the next one.
            BlockPtr b(cram_read_block(&f.fd, body + length - ioh_tell(f.fd.fp)));
            // A read or decompression failure ends the listing with the lines so far plus the
            // reader's message, so a mismatch against the oracle shows where reading stopped; the
            // message is also copied to error for callers that check it.
            if (!b.b || cram_uncompress_block(b.b, &f.fd) != 0) {
                if (error) *error = f.fd.err_msg;
                return out.str() + "error: " + f.fd.err_msg;
            }
            // One line per block, in the oracle's field order: offset, original method, content
            // type, content id, compressed and uncompressed size, CRC32, and an FNV-1a digest of
            // the decompressed bytes.
            out << b.b->offset << " " << b.b->orig_method << " " << b.b->content_type << " "
                << b.b->content_id << " " << b.b->comp_size << " " << b.b->uncomp_size << " "
                << b.b->crc32 << " " << cramtest::fnv1a(b.b->data, size_t(b.b->uncomp_size))
                << "\n";
        }
        // Seeking to the end of the body starts the next container header in the right place,
        // whatever the blocks consumed.
        ioh_seek(f.fd.fp, body + length, SEEK_SET);
    }
    return out.str();
}

std::string theirListing(const std::string& path) {
    // A nonzero exit is recorded as a test failure but the output is still returned, so the
    // comparison that follows shows what the oracle printed.
    hxtest::CommandResult r = hxtest::run(cramtest::htsOracle() + " blocks " + hxtest::shellQuote(path));
    EXPECT_EQ(r.status, 0) << path << ": " << r.err;
    return r.out;
}

// CRAMs samtools writes from part of SIM001.bam with each compressor and version, made once.
const std::vector<std::string>& samtoolsCrams() {
    // The directory and the list are static, so the samtools runs happen once per test binary and
    // their files last until the program exits; a non-empty list means they are already made.
    static hxtest::TempDir dir;
    static std::vector<std::string> files;
    if (!files.empty()) return files;
    // Each entry pairs an output file name with the samtools output-format options that choose its
    // version and compressors.
    const char* variants[][2] = {
        {"gzip.cram", "version=3.0,use_rans=0"},
        {"rans.cram", "version=3.0,use_rans=1"},
        {"bzip2_lzma.cram", "version=3.0,use_bzip2=1,use_lzma=1,level=9"},
        {"v21.cram", "version=2.1,use_bzip2=1"},
        {"v31.cram", "version=3.1"},
    };
    std::string cmd;
    for (auto& v : variants) {
        files.push_back(dir.file(v[0]));
        // Each samtools command runs in the background with a trailing &, so the five files are
        // written at once; only reads in the first 60000 bases of chr20_30M go in, which keeps the
        // files small.
        cmd += "samtools view -C -T " + hxtest::shellQuote(hxtest::dataPath("sim/ref.fa")) +
               " --output-fmt-option " + v[1] + " -o " + files.back() + " " +
               hxtest::shellQuote(hxtest::dataPath("sim/SIM001.bam")) + " chr20_30M:1-60000 & ";
    }
    // The final wait holds the shell until every background command has ended.
    hxtest::CommandResult r = hxtest::run(cmd + "wait");
    EXPECT_EQ(r.status, 0) << r.err;
    return files;
}

TEST(CramBlock, ReadsEveryBlockAsHtslibDoes) {
    std::vector<std::string> files = {hxtest::dataPath("sim/SIM001.cram"),
                                      "/usr/share/htslib-test/test/auxf#values_java.cram",
                                      "/usr/share/htslib-test/test/ce#5b_java.cram",
                                      "/usr/share/htslib-test/test/range.cram",
                                      "/usr/share/htslib-test/test/xx#large_aux_java.cram"};
    // The 3.1 file is left out here because its blocks use codecs this reader refuses, as
    // MethodsOfNewerVersionsAreNamed shows.
    for (const std::string& f : samtoolsCrams())
        if (f.find("v31") == std::string::npos) files.push_back(f);
    std::string methodsSeen;
    for (const std::string& path : files) {
        SCOPED_TRACE(path);
        std::string theirs = theirListing(path);
        ASSERT_GT(theirs.size(), 0u);
        EXPECT_EQ(ourListing(path), theirs);
        std::istringstream lines(theirs);
        for (std::string line; std::getline(lines, line);) {
            // Container lines begin with C; block lines begin with the offset, then the method
            // number.
            if (line[0] == 'C') continue;
            std::istringstream fields(line);
            long long offset;
            int method;
            fields >> offset >> method;
            // Each method is stored once as a single digit character, so methodsSeen ends up as
            // the set of methods met across all the files.
            if (methodsSeen.find(char('0' + method)) == std::string::npos)
                methodsSeen += char('0' + method);
        }
    }
    // samtools' trials pick raw, gzip and rANS on these reads; bzip2 and xz blocks are
    // covered by the file of our own blocks below.
    for (char m : std::string("014"))
        EXPECT_NE(methodsSeen.find(m), std::string::npos) << "method " << m;
}

// Appends a 3.0 container holding the blocks (already written to `blockBytes`).
void appendContainer(std::string& file, const std::string& blockBytes, int blocks) {
    uint8_t head[64];
    // The length is the size of the block bytes alone, matching how ourListing adds it to the body
    // offset.
    int32_t length = int32_t(blockBytes.size());
    memcpy(head, &length, 4);
    int n = 4;
    // Every header value is zero except the block count; each zero takes one byte in ITF8 and
    // LTF8.
    for (int i = 0; i < 4; ++i) n += itf8_put(head + n, 0);  // ref, start, span, records
    n += ltf8_put(head + n, 0);                              // record counter
    n += ltf8_put(head + n, 0);                              // bases
    n += itf8_put(head + n, blocks);
    n += itf8_put(head + n, 0);  // landmarks
    // The CRC32 covers the header bytes written so far and is appended after them, as version 3.0
    // requires.
    uint32_t crc = uint32_t(crc32(0, head, uInt(n)));
    memcpy(head + n, &crc, 4);
    file += std::string(reinterpret_cast<char*>(head), size_t(n + 4)) + blockBytes;
}

// Writes the blocks with our writer and returns their bytes.
std::string blockBytes(const std::string& path, std::vector<cram_block*> blocks) {
    {
        // The inner scope closes the handle before the file is read back, so every written byte is
        // in the file. Each block is freed right after it is written, so the caller gives up
        // ownership of the blocks it passes.
        Fd f(path, "w");
        for (cram_block* b : blocks) {
            EXPECT_EQ(cram_write_block(&f.fd, b), 0);
            cram_free_block(b);
        }
    }
    return hxtest::readFile(path);
}

TEST(CramBlock, HtslibReadsOurBlocksOfEveryMethod) {
    hxtest::TempDir dir;
    std::string text = "@HD\tVN:1.6\tSO:unsorted\n";
    // The file header block holds an int32 text length followed by the SAM header text.
    cram_block* header = cram_new_block(CRAM_FILE_HEADER, 0);
    int32_t len = int32_t(text.size());
    ASSERT_EQ(cram_block_append(header, &len, 4), 0);
    ASSERT_EQ(cram_block_append(header, text.data(), text.size()), 0);
    // The block stays raw, so the compressed and uncompressed sizes both equal the bytes appended;
    // the CRC is computed after they are set because it covers them.
    header->uncomp_size = header->comp_size = int32_t(header->byte);
    cram_block_crc32(header);
    // CRAM 3.0 file definition with an all-zero 20-byte id, making 26 bytes.
    std::string file("CRAM\x03\x00", 6);
    file += std::string(20, '\0');
    appendContainer(file, blockBytes(dir.file("h"), {header}), 1);

    std::string data = cramtest::simQualities(400);
    std::vector<cram_block*> blocks;
    int id = 0;
    // The five data blocks get content ids 1 to 5, one per method, so the listing can tell them
    // apart.
    for (int32_t method : {CRAM_GZIP, CRAM_BZIP2, CRAM_LZMA, CRAM_RANS0, CRAM_RANS1}) {
        cram_block* b = cram_new_block(CRAM_EXTERNAL, ++id);
        ASSERT_EQ(cram_block_append(b, data.data(), data.size()), 0);
        b->uncomp_size = int32_t(data.size());
        size_t n = 0;
        // Level 9 with zlib's Z_FILTERED strategy; the compressed buffer replaces the raw one the
        // block was built with.
        uint8_t* out = cram_compress_one(b->data, data.size(), &n, method, 9, Z_FILTERED);
        ASSERT_NE(out, nullptr);
        free(b->data);
        b->data = out;
        b->comp_size = int32_t(n);
        // Both rANS orders are written under method number 4, which the listing check below
        // expects for content id 5.
        b->method = method == CRAM_RANS1 ? CRAM_RANS0 : method;
        // The CRC is taken last because it covers the method and both sizes.
        cram_block_crc32(b);
        blocks.push_back(b);
    }
    appendContainer(file, blockBytes(dir.file("d"), blocks), int(blocks.size()));
    // The end-of-file container of CRAM 3.0.
    const uint8_t eof[38] = {0x0F, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 0xE0,
                             0x45, 0x4F, 0x46, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x05,
                             0xBD, 0xD9, 0x4F, 0x00, 0x01, 0x00, 0x06, 0x06, 0x01, 0x00,
                             0x01, 0x00, 0x01, 0x00, 0xEE, 0x63, 0x01, 0x4B};
    file += std::string(reinterpret_cast<const char*>(eof), sizeof eof);
    std::string path = dir.file("ours.cram");
    hxtest::writeFile(path, file);
    std::string theirs = theirListing(path);
    EXPECT_EQ(ourListing(path), theirs);
    // Each pattern is method, content type, content id; for example " 4 4 5 " is the order-1 rANS
    // block, id 5, listed under method 4.
    for (const char* method : {" 1 4 1 ", " 2 4 2 ", " 3 4 3 ", " 4 4 4 ", " 4 4 5 "})
        EXPECT_NE(theirs.find(method), std::string::npos) << method << "\n" << theirs;
    // Every data block decompresses to the input.
    std::string digest = " " + std::to_string(cramtest::fnv1a(
                                   reinterpret_cast<const uint8_t*>(data.data()), data.size())) +
                         "\n";
    // Only the five data blocks hold the simulated qualities, so exactly five lines end with their
    // digest; the header block's digest differs.
    size_t count = 0;
    for (size_t at = theirs.find(digest); at != std::string::npos; at = theirs.find(digest, at + 1))
        ++count;
    EXPECT_EQ(count, 5u);
}

TEST(CramBlock, MethodsOfNewerVersionsAreNamed) {
    std::string v31;
    for (const std::string& f : samtoolsCrams())
        if (f.find("v31") != std::string::npos) v31 = f;
    std::string error;
    // The refusal writes to stderr; capturing it keeps the test output quiet, and only the message
    // saved in error is checked.
    testing::internal::CaptureStderr();
    ourListing(v31, &error);
    testing::internal::GetCapturedStderr();
    // A CRAM 3.1 codec, with the file and the offset of the block.
    EXPECT_NE(error.find("a CRAM 3.1 codec"), std::string::npos) << error;
    EXPECT_NE(error.find("CRAM file " + v31 + ": block at offset "), std::string::npos) << error;
}

TEST(CramBlock, CrcFailureNamesTheOffset) {
    hxtest::TempDir dir;
    std::string bytes = hxtest::readFile(hxtest::dataPath("sim/SIM001.cram"));
    // A data block of the first data container (from htslib's listing): flip a payload byte.
    std::istringstream lines(theirListing(hxtest::dataPath("sim/SIM001.cram")));
    // Counting C lines finds the second container, the first one after the file header, and its
    // first block with more than 100 compressed bytes.
    long long offset = -1;
    int comp = 0, containers = 0;
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        if (line[0] == 'C') {
            ++containers;
            continue;
        }
        long long at;
        int method, type, id, c;
        fields >> at >> method >> type >> id >> c;
        if (containers == 2 && c > 100) {
            offset = at;
            comp = c;
            break;
        }
    }
    ASSERT_GT(offset, 0);
    // A block header is at most 17 bytes: method, content type, and three ITF8 values of up to
    // five bytes each. So with over 100 payload bytes, offset + 20 always falls inside the
    // payload.
    bytes[size_t(offset) + 20] ^= 0x40;
    std::string path = dir.file("altered.cram");
    hxtest::writeFile(path, bytes);
    (void)comp;
    // The same altered block is read twice: with ignore_crc32 set it is returned, and without it
    // the read fails with a message naming the offset and an I/O error flag.
    for (int ignore : {0, 1}) {
        Fd f(path);
        f.fd.ignore_crc32 = ignore;
        ioh_seek(f.fd.fp, offset, SEEK_SET);
        testing::internal::CaptureStderr();
        // -1 is passed where no container bounds the block, as in the other single-block reads
        // below.
        BlockPtr b(cram_read_block(&f.fd, -1));
        testing::internal::GetCapturedStderr();
        if (ignore) {
            EXPECT_NE(b.b, nullptr);
        } else {
            EXPECT_EQ(b.b, nullptr);
            EXPECT_EQ(f.fd.err_msg, "CRAM file " + path + ": block at offset " +
                                        std::to_string(offset) + ": Block CRC32 failure");
            EXPECT_TRUE(f.fd.err & CRAM_ERR_IO);
        }
    }
}

// A block of hand-made header fields followed by `payload` bytes.
std::string handBlock(int method, int32_t comp, int32_t uncomp, const std::string& payload) {
    // Method byte, then content type EXTERNAL and content id 7, then the compressed and
    // uncompressed sizes as ITF8, followed by the payload.
    uint8_t buf[32] = {uint8_t(method), CRAM_EXTERNAL};
    int n = 2 + itf8_put(buf + 2, 7);
    n += itf8_put(buf + n, comp);
    n += itf8_put(buf + n, uncomp);
    return std::string(reinterpret_cast<char*>(buf), size_t(n)) + payload;
}

TEST(CramBlock, RefusesSizesBeforeAllocating) {
    hxtest::TempDir dir;
    struct Case {
        std::string bytes;
        int64_t limit;
        const char* problem;
    } cases[] = {
        {handBlock(1, -5, 10, ""), -1, "negative block size"},
        {handBlock(1, 5, -1, ""), -1, "negative block size"},
        {handBlock(0, 0, kCramMaxBlockSize + 1, ""), -1, "block size above the 1 GiB limit"},
        {handBlock(1, 100, 1000, std::string(200, 'x')), 50,
         "block runs past the end of its container"},
        {handBlock(1, 100, 1000, std::string(50, 'x')), -1, "truncated block payload"},
        {handBlock(1, 100, 1000, "")
             .substr(0, 3),
         -1, "truncated block header"},
    };
    for (const Case& c : cases) {
        std::string path = dir.file("block");
        hxtest::writeFile(path, c.bytes);
        Fd f(path);
        testing::internal::CaptureStderr();
        BlockPtr b(cram_read_block(&f.fd, c.limit));
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(b.b, nullptr) << c.problem;
        // Each file holds only the one block, so every message names offset 0.
        EXPECT_EQ(f.fd.err_msg, "CRAM file " + path + ": block at offset 0: " + c.problem);
    }
}

// Our payload for each external tool decompresses to the input with that tool.
TEST(CramBlock, CompressedPayloadsOpenWithTheTools) {
    hxtest::TempDir dir;
    std::string input = cramtest::simQualities(500);
    struct Tool {
        int32_t method;
        const char* command;
    } tools[] = {{CRAM_GZIP, "gzip -dc"}, {CRAM_BZIP2, "bzip2 -dc"}, {CRAM_LZMA, "xz -dc"}};
    for (const Tool& t : tools) {
        size_t n = 0;
        // Level 6, with each tool reading the payload as its own standard stream format.
        uint8_t* out = cram_compress_one(reinterpret_cast<const uint8_t*>(input.data()),
                                         input.size(), &n, t.method, 6, Z_FILTERED);
        ASSERT_NE(out, nullptr);
        hxtest::writeFile(dir.file("payload"), std::string(reinterpret_cast<char*>(out), n));
        free(out);
        hxtest::CommandResult r = hxtest::run(std::string(t.command) + " " + dir.file("payload"));
        EXPECT_EQ(r.status, 0) << t.command << ": " << r.err;
        EXPECT_EQ(r.out, input) << t.command;
    }
}

// Decompression stops at the declared size plus one byte: a payload that inflates to more
// than its block says is refused, whatever it would grow to.
TEST(CramBlock, DecompressionStopsPastTheDeclaredSize) {
    // A megabyte of one letter compresses to a few bytes, so a small declared size is far below
    // what the payload inflates to.
    std::string input(1 << 20, 'A');
    for (int32_t method : {CRAM_GZIP, CRAM_LZMA, CRAM_BZIP2, CRAM_RANS0}) {
        size_t n = 0;
        uint8_t* out = cram_compress_one(reinterpret_cast<const uint8_t*>(input.data()),
                                         input.size(), &n, method, 6, Z_FILTERED);
        ASSERT_NE(out, nullptr);
        // The true size must decode, while a declared 1000 bytes must be refused.
        for (int32_t declared : {int32_t(input.size()), 1000}) {
            BlockPtr b(cram_new_block(CRAM_EXTERNAL, 1));
            b.b->data = static_cast<uint8_t*>(malloc(n));
            memcpy(b.b->data, out, n);
            b.b->method = method;
            b.b->comp_size = int32_t(n);
            b.b->uncomp_size = declared;
            testing::internal::CaptureStderr();
            int rc = cram_uncompress_block(b.b);
            testing::internal::GetCapturedStderr();
            if (declared == int32_t(input.size())) {
                ASSERT_EQ(rc, 0) << method;
                EXPECT_EQ(std::string(reinterpret_cast<char*>(b.b->data), input.size()), input);
                // Success leaves the block raw; a refusal leaves method, and so the compressed
                // payload, as they were.
                EXPECT_EQ(b.b->method, CRAM_RAW);
            } else {
                EXPECT_EQ(rc, -1) << method;
                EXPECT_EQ(b.b->method, method);  // left as it was
            }
        }
        free(out);
    }
}

// gzip payloads as the tools write them: one member with a stored name, members one after
// another, zlib's own format; damaged or trailing bytes and a short declared size refuse.
TEST(CramBlock, GzipPayloadsFromTheTools) {
    hxtest::TempDir dir;
    const std::string a = cramtest::simQualities(300);
    const std::string b = cramtest::simQualities(40) + "tail";
    hxtest::writeFile(dir.file("a"), a);
    hxtest::writeFile(dir.file("b"), b);
    // Runs the command inside the temporary directory and returns what it printed.
    auto made = [&](const std::string& command) {
        hxtest::CommandResult r = hxtest::run("cd " + dir.path() + " && " + command);
        EXPECT_EQ(r.status, 0) << command << ": " << r.err;
        return r.out;
    };
    const std::string one = made("gzip -c a");
    // Two gzip members one after another, which must decode to a followed by b.
    const std::string two = one + made("gzip -9c b");
    const std::string zlibStream = made(
        "/usr/bin/python3 -c 'import sys, zlib; "
        "sys.stdout.buffer.write(zlib.compress(open(\"a\", \"rb\").read()))'");
    const std::string both = a + b;
    std::string flipped = one;
    // Flipping a byte in the middle lands inside the compressed data, away from the header and the
    // trailer.
    flipped[flipped.size() / 2] ^= 0x55;
    struct Case {
        const char* name;
        std::string payload;
        size_t declared;
        const char* expected;  // null: refused
    } cases[] = {
        {"one member", one, a.size(), a.c_str()},
        {"two members", two, both.size(), both.c_str()},
        {"zlib format", zlibStream, a.size(), a.c_str()},
        {"truncated", one.substr(0, one.size() - 5), a.size(), nullptr},
        {"damaged", flipped, a.size(), nullptr},
        {"trailing bytes", one + "junk", a.size(), nullptr},
        {"second member beyond the size", two, a.size(), nullptr},
        {"declared too large", one, a.size() + 1, nullptr},
    };
    // The declared size drives each case. A second member that would pass it is refused, and so is
    // a payload that ends short of it, as in declared too large.
    for (const Case& c : cases) {
        BlockPtr blk(cram_new_block(CRAM_EXTERNAL, 1));
        blk.b->data = static_cast<uint8_t*>(malloc(c.payload.size()));
        memcpy(blk.b->data, c.payload.data(), c.payload.size());
        blk.b->method = CRAM_GZIP;
        blk.b->comp_size = int32_t(c.payload.size());
        blk.b->uncomp_size = int32_t(c.declared);
        testing::internal::CaptureStderr();
        int rc = cram_uncompress_block(blk.b);
        testing::internal::GetCapturedStderr();
        // After a refusal the block must still be marked gzip, as in
        // DecompressionStopsPastTheDeclaredSize.
        if (!c.expected) {
            EXPECT_EQ(rc, -1) << c.name;
            EXPECT_EQ(blk.b->method, CRAM_GZIP) << c.name;
            continue;
        }
        ASSERT_EQ(rc, 0) << c.name;
        EXPECT_EQ(std::string(reinterpret_cast<char*>(blk.b->data), c.declared), c.expected)
            << c.name;
    }
}

TEST(CramBlock, WritesAndReadsBack) {
    hxtest::TempDir dir;
    std::string path = dir.file("blocks");
    std::string text = cramtest::simBases(300);
    {
        Fd f(path, "w");
        BlockPtr empty(cram_new_block(CRAM_CORE, 0));
        // An empty block is left raw even when gzip is requested.
        ASSERT_EQ(cram_compress_block(&f.fd, empty.b, nullptr, CRAM_SET_GZIP, 5), 0);
        // An empty block: RAW, no payload, a CRC over its five header bytes only.
        EXPECT_EQ(empty.b->method, CRAM_RAW);
        EXPECT_EQ(empty.b->comp_size, 0);
        // The five header bytes are method, content type, content id and two zero sizes; each zero
        // takes one ITF8 byte.
        const uint8_t head[5] = {0, CRAM_CORE, 0, 0, 0};
        EXPECT_EQ(empty.b->crc32, uint32_t(crc32(0, head, 5)));
        ASSERT_EQ(cram_write_block(&f.fd, empty.b), 0);
        BlockPtr full(cram_new_block(CRAM_EXTERNAL, 12));
        ASSERT_EQ(cram_block_append(full.b, text.data(), text.size()), 0);
        full.b->uncomp_size = int32_t(text.size());
        ASSERT_EQ(cram_compress_block(&f.fd, full.b, nullptr, CRAM_SET_GZIP, 5), 0);
        EXPECT_EQ(full.b->method, CRAM_GZIP);
        ASSERT_EQ(cram_write_block(&f.fd, full.b), 0);
    }
    // The two blocks are read back in the order they were written.
    Fd f(path);
    BlockPtr empty(cram_read_block(&f.fd, -1));
    ASSERT_NE(empty.b, nullptr) << f.fd.err_msg;
    EXPECT_EQ(empty.b->content_type, CRAM_CORE);
    BlockPtr full(cram_read_block(&f.fd, -1));
    ASSERT_NE(full.b, nullptr) << f.fd.err_msg;
    ASSERT_EQ(cram_uncompress_block(full.b, &f.fd), 0);
    EXPECT_EQ(full.b->content_id, 12);
    // After decompression, orig_method keeps the method the block was stored with.
    EXPECT_EQ(full.b->orig_method, CRAM_GZIP);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(full.b->data), text.size()), text);
}

}  // namespace
