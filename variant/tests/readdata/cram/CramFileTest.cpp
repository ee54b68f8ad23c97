// CRAM files as a whole: opening refuses bad definitions and headers naming file and
// offset, reading ends with the right end-of-file state, header-only files we write pass
// samtools and io_lib, and descriptors sharing one statistics sink lose no count.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "readdata/cram/CramContainer.h"
#include "readdata/cram/CramFile.h"
#include "readdata/cram/CramIntCoding.h"
#include "readdata/cram/CramOracle.h"
#include "readdata/io/MemoryIOHandle.h"
#include "support/TestSupport.h"

namespace {

// Returns the whole file as one string, so byte offsets in the tests index it directly.
std::string readBytes(const std::string& path) { return hxtest::readFile(path); }

// Walks every container after the header; the descriptor's eof and err at the end.
std::pair<int, int> walkToEnd(const std::string& path, int* containers = nullptr) {
    // Opening reads the file definition and the header container, so the loop below starts at the
    // first container after them.
    cram_fd* fd = cram_open(path.c_str(), "rb");
    EXPECT_NE(fd, nullptr) << path << ": " << cram_last_error();
    // A failed open yields {-1, -1}, which matches neither expected pair, (1, 0) or (2, 0).
    if (!fd) return {-1, -1};
    int n = 0;
    while (cram_container* c = cram_read_container(fd)) {
        ++n;
        // Skips the container body. Position plus offset (the header size) plus length lands on
        // the next container's header; without the seek the next read would parse block data as a
        // header.
        ioh_seek(fd->fp, c->position + c->offset + c->length, SEEK_SET);
        cram_free_container(c);
    }
    // Eof and err are copied before cram_close, since the pair is still needed after the
    // descriptor is closed.
    std::pair<int, int> state{fd->eof, fd->err};
    if (containers) *containers = n;
    cram_close(fd);
    return state;
}

// Each broken file must fail to open, and the last error must name both its path and the expected
// message.
TEST(CramFile, BadInputFailsNamingFileAndOffset) {
    hxtest::TempDir dir;
    const std::string good = readBytes("/usr/share/samtools/test/quickcheck/7.quickcheck.cram30.ok.cram");
    ASSERT_GT(good.size(), 200u);
    std::string altered = good;
    altered[30] ^= 0x01;  // inside the header container's header: its CRC no longer matches
    // The definition is 4 magic bytes, 2 version bytes and a 20-byte id, 26 in all, so the 1.x
    // header text length is read at offset 26, as the expected message says.
    std::string v1 = std::string("CRAM\x01\x00", 6) + std::string(20, '\0') +
                     std::string("\xff\xff\xff\x7f@HD", 7);  // text length beyond the file
    struct Case {
        const char* name;
        std::string bytes;
        const char* message;
    };
    // A valid definition is 26 bytes long, so 10 bytes cut it short, and 40 bytes leave the header
    // container at offset 26 incomplete.
    const std::vector<Case> cases = {
        {"magic", "BAM\x01" + good.substr(4), "offset 0: not a CRAM file"},
        {"version 4", good.substr(0, 4) + "\x04" + good.substr(5),
         "offset 4: CRAM version number mismatch: expected 1.x, 2.x or 3.x, got 4.0"},
        {"version 0", good.substr(0, 4) + std::string("\x00", 1) + good.substr(5),
         "CRAM version number mismatch: expected 1.x, 2.x or 3.x, got 0.0"},
        {"short definition", good.substr(0, 10), "offset 0: truncated file definition"},
        {"truncated header", good.substr(0, 40), "container at offset 26: truncated"},
        {"altered header", altered, "container at offset 26: Container header CRC32 failure"},
        {"1.x text beyond the file", v1, "offset 26: truncated SAM header text"},
    };
    // Each case gets its own file so the error can be checked to name that exact path.
    for (const Case& c : cases) {
        std::string path = dir.file(std::string(c.name) + ".cram");
        hxtest::writeFile(path, c.bytes);
        cram_fd* fd = cram_open(path.c_str(), "rb");
        EXPECT_EQ(fd, nullptr) << c.name;
        cram_close(fd);
        EXPECT_NE(cram_last_error().find(path), std::string::npos) << cram_last_error();
        EXPECT_NE(cram_last_error().find(c.message), std::string::npos)
            << c.name << ": " << cram_last_error();
    }

    // The CRC check can be switched off: the altered byte is then read as it stands.
    std::string path = dir.file("altered.cram");
    hxtest::writeFile(path, altered);
    IOHandle* h = ioh_open(path.c_str(), "rb");
    cram_fd fd;
    fd.fp = h;
    fd.path = path;
    fd.ignore_crc32 = 1;
    // The header container starts right after the 26-byte definition.
    ioh_seek(h, 26, SEEK_SET);
    cram_container* c = cram_read_container(&fd);
    EXPECT_NE(c, nullptr) << fd.err_msg;
    cram_free_container(c);
    ioh_close(h);
    // Leaves the stack descriptor holding no pointer to the closed handle.
    fd.fp = nullptr;
}

// Each case has a header whose declared counts cannot fit its length. Reading must fail with
// CRAM_ERR_IO and a message naming the file and offset 0.
TEST(CramFile, ContainerCountsMustFitTheLength) {
    // 3.x container headers without CRC checking: length, ref, start, span, records,
    // counter, bases, blocks, landmarks.
    struct Case {
        const char* name;
        int32_t length, blocks;
        std::vector<int32_t> landmarks;
        int32_t landmarkCount;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"negative length", -1, 1, {}, 0, "negative container length"},
        {"blocks beyond length", 20, 5, {0}, 1, "more blocks than the container length holds"},
        {"landmark count beyond length", 100, 1, {}, 1000000, "more landmarks than"},
        {"landmark past the end", 100, 2, {0, 100}, 2, "landmarks not increasing"},
        {"landmarks decreasing", 100, 2, {50, 10}, 2, "landmarks not increasing"},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes;
        // The length goes first as four little-endian bytes, low byte first.
        for (int i = 0; i < 4; ++i) bytes.push_back(uint8_t(uint32_t(c.length) >> 8 * i));
        uint8_t buf[9];
        // The reference id, start, span and record count are written as 0, 1, 100 and 10 in ITF8.
        for (int32_t v : {0, 1, 100, 10}) bytes.insert(bytes.end(), buf, buf + itf8_put(buf, v));
        // The record counter and base count are ITF8 in 2.x but LTF8 in 3.x, so here they are two
        // LTF8 zeros.
        for (int i = 0; i < 2; ++i) bytes.insert(bytes.end(), buf, buf + ltf8_put(buf, 0));
        // The declared landmark count is written apart from the landmarks, so it can exceed them.
        // For example, 1000000 landmarks are declared but none are given.
        for (int32_t v : {c.blocks, c.landmarkCount})
            bytes.insert(bytes.end(), buf, buf + itf8_put(buf, v));
        for (int32_t v : c.landmarks) bytes.insert(bytes.end(), buf, buf + itf8_put(buf, v));
        // Four bytes for the unchecked CRC plus 64 spare bytes, so each failure comes from the
        // count checks rather than from running out of input.
        bytes.resize(bytes.size() + 4 + 64);
        MemoryIOHandle file(bytes.data(), bytes.size());
        cram_fd fd;
        fd.fp = &file;
        fd.path = "mem.cram";
        fd.ignore_crc32 = 1;
        cram_container* got = cram_read_container(&fd);
        EXPECT_EQ(got, nullptr) << c.name;
        cram_free_container(got);
        EXPECT_EQ(fd.err, CRAM_ERR_IO) << c.name;
        EXPECT_NE(fd.err_msg.find("mem.cram: container at offset 0"), std::string::npos) << fd.err_msg;
        EXPECT_NE(fd.err_msg.find(c.message), std::string::npos) << c.name << ": " << fd.err_msg;
        fd.fp = nullptr;
    }
}

// Writes a header at each major version and reads it back, checking the fields that version
// stores.
TEST(CramFile, WideContainerHeadersWriteAndReadBack) {
    // Every field at its widest coding, and more landmarks than a fixed buffer would hold.
    for (int version : {0x100, 0x201, 0x300}) {
        cram_container c;
        c.length = 0x7FFFFFF0;
        c.ref_seq_id = -2;
        c.ref_seq_start = -1;
        c.ref_seq_span = INT32_MAX;
        c.num_records = INT32_MAX;
        // The record counter is only 64-bit from 3.x, so earlier versions get the 32-bit maximum.
        c.record_counter = version >= 0x300 ? INT64_MAX : INT32_MAX;
        c.num_bases = INT64_MAX;
        c.num_blocks = 1000;
        for (int i = 0; i < 300; ++i) c.landmarks.push_back(0x10000000 + i);
        // Each landmark is at least 0x10000000, which is above ITF8's 28-bit four-byte range, so
        // each takes 5 bytes. The 64 bytes cover the other fields.
        std::vector<uint8_t> file(64 + 5 * 300, 0);
        MemoryIOHandle out(file.data(), file.size(), true);
        cram_fd fd;
        fd.fp = &out;
        fd.version = version;
        ASSERT_EQ(cram_write_container(&fd, &c), 0);
        // The handle must have advanced by exactly the computed header size.
        int size = cram_container_header_size(&fd, &c);
        EXPECT_EQ(ioh_tell(&out), size);
        MemoryIOHandle in(file.data(), file.size());
        fd.fp = &in;
        cram_container* back = cram_read_container(&fd);
        ASSERT_NE(back, nullptr) << fd.err_msg;
        EXPECT_EQ(back->offset, size);
        EXPECT_EQ(back->length, c.length);
        EXPECT_EQ(back->ref_seq_id, -2);
        // A 1.x header carries no base count, so it reads back as 0.
        EXPECT_EQ(back->num_bases, version >= 0x200 ? INT64_MAX : 0);
        EXPECT_EQ(back->landmarks, c.landmarks);
        // Reading back a reference id of -2 marks the descriptor as multi-reference.
        EXPECT_EQ(fd.multi_seq, 1);
        cram_free_container(back);
        fd.fp = nullptr;
    }
}

// Complete files end with eof 1, truncated ones with eof 2, and neither sets err.
TEST(CramFile, EndOfFileStateAfterTheLastContainer) {
    const std::string dir = "/usr/share/samtools/test/quickcheck/";
    for (const char* f : {"6.quickcheck.cram21.ok.cram", "7.quickcheck.cram30.ok.cram"})
        EXPECT_EQ(walkToEnd(dir + f), std::make_pair(1, 0)) << f;
    for (const char* f : {"8.quickcheck.cram21.truncated.cram", "9.quickcheck.cram30.truncated.cram"})
        EXPECT_EQ(walkToEnd(dir + f), std::make_pair(2, 0)) << f;
}

// "2.1" gives 0x201 with rANS off, and "3.0" turns it on. Rejected strings and codes return -1 and
// leave the reason in err_msg.
TEST(CramFile, VersionAndOptionStrings) {
    cram_fd fd;
    fd.path = "out.cram";
    EXPECT_EQ(cram_set_option(&fd, CRAM_OPT_VERSION, "2.1"), 0);
    EXPECT_EQ(fd.version, 0x201);
    EXPECT_EQ(fd.use_rans, 0);
    EXPECT_EQ(cram_set_option(&fd, CRAM_OPT_VERSION, "2.2"), -1);
    EXPECT_NE(fd.err_msg.find("Unknown version string; use 1.0, 2.0, 2.1 or 3.0"), std::string::npos);
    EXPECT_EQ(cram_set_option(&fd, CRAM_OPT_VERSION, "abc"), -1);
    EXPECT_NE(fd.err_msg.find("Malformed version string abc"), std::string::npos);
    EXPECT_EQ(cram_set_option(&fd, CRAM_OPT_VERSION, "3.0"), 0);
    EXPECT_EQ(fd.use_rans, 1);
    EXPECT_EQ(cram_set_option(&fd, 99, 1), -1);
    EXPECT_NE(fd.err_msg.find("Unknown CRAM option code 99"), std::string::npos);
}

// The end-of-file container samtools writes for a version (made once per version).
std::string samtoolsEof(const std::string& version, size_t n) {
    static std::map<std::string, std::string> made;
    if (made.count(version)) return made[version];
    hxtest::TempDir dir;
    std::string out = dir.file("eof.cram");
    hxtest::CommandResult r = hxtest::run(
        "samtools view -C --output-fmt-option no_ref=1 --output-fmt-option version=" + version +
        " -o " + hxtest::shellQuote(out) + " " +
        hxtest::shellQuote("/usr/share/htslib-test/test/ce#5b.sam"));
    EXPECT_EQ(r.status, 0) << r.err;
    std::string bytes = readBytes(out);
    return made[version] = bytes.size() >= n ? bytes.substr(bytes.size() - n) : "";
}

// For 2.1 and 3.0, at levels 0 and 9, this writes a header-only file. The file is then checked
// with samtools quickcheck, io_lib's cram_size, samtools view, the block oracle, the samtools
// end-of-file bytes and a read back.
TEST(CramFile, HeaderOnlyFilesPassTheTools) {
    hxtest::TempDir dir;
    const std::string text =
        "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:chr1\tLN:1000\n@RG\tID:grp\tSM:sample\n";
    std::string oracle = cramtest::htsOracle();
    for (const char* version : {"2.1", "3.0"}) {
        for (const char* mode : {"wb0", "wb9"}) {
            std::string path = dir.file(std::string("h") + version + mode + ".cram");
            cram_fd* fd = cram_open(path.c_str(), mode);
            ASSERT_NE(fd, nullptr) << cram_last_error();
            // The version and no_ref options are set before the header is written, since the
            // header container is laid out for that version.
            ASSERT_EQ(cram_set_option(fd, CRAM_OPT_VERSION, version), 0);
            ASSERT_EQ(cram_set_option(fd, CRAM_OPT_NO_REF, 1), 0);
            sam_hdr* h = sam_hdr_parse(text.c_str(), text.size());
            // The references come from the one @SQ line, so the read-back descriptor has exactly
            // one entry.
            ASSERT_EQ(cram_set_header_refs(fd, h), 0);
            ASSERT_EQ(cram_write_SAM_hdr(fd, h), 0) << fd->err_msg;
            ASSERT_EQ(cram_close(fd), 0);
            std::string what = std::string(version) + " " + mode;

            hxtest::CommandResult q = hxtest::run("samtools quickcheck -vvv " + hxtest::shellQuote(path));
            EXPECT_EQ(q.status, 0) << what << ": " << q.out << q.err;
            hxtest::CommandResult s = hxtest::run("cram_size " + hxtest::shellQuote(path));
            EXPECT_EQ(s.status, 0) << what << " (install-deps: staden-io-lib-utils): " << s.err;
            hxtest::CommandResult v = hxtest::run("samtools view --no-PG -H " + hxtest::shellQuote(path));
            EXPECT_EQ(v.out, text) << what;

            // The header block: 3.0 compresses it unless the level is 0; 2.1 pads it.
            hxtest::CommandResult b = hxtest::run(hxtest::shellQuote(oracle) + " blocks " +
                                                  hxtest::shellQuote(path));
            ASSERT_EQ(b.status, 0) << b.err;
            std::istringstream lines(b.out);
            std::string containerLine, blockLine;
            std::getline(lines, containerLine);
            std::getline(lines, blockLine);
            // The oracle prints the container first, then one line per block with offset, method,
            // type, id, compressed size and uncompressed size. Only the header block line is
            // parsed.
            long long at, method, type, id, comp, uncomp;
            ASSERT_EQ(sscanf(blockLine.c_str(), "%lld %lld %lld %lld %lld %lld", &at, &method,
                             &type, &id, &comp, &uncomp),
                      6);
            bool v3 = version[0] == '3';
            // mode[2] is the level digit, so only 3.0 at level 9 gzips the block.
            EXPECT_EQ(method, v3 && mode[2] == '9' ? CRAM_GZIP : CRAM_RAW) << what;
            // There is a 4-byte length before the text. The text is 25+20+21 = 66 bytes, so 3.0
            // expects 70 and 2.1, with its 10000 padding bytes, expects 10070.
            EXPECT_EQ(uncomp, int64_t(4 + text.size() + (v3 ? 0 : 10000))) << what;

            // Byte-exact end-of-file container, as samtools writes it for the version.
            size_t eofSize = v3 ? sizeof kCramEof3 : sizeof kCramEof2;
            std::string bytes = readBytes(path);
            EXPECT_EQ(bytes.substr(bytes.size() - eofSize), samtoolsEof(version, eofSize)) << what;

            cram_fd* back = cram_open(path.c_str(), "rb");
            ASSERT_NE(back, nullptr) << cram_last_error();
            EXPECT_EQ(std::string(sam_hdr_str(back->header), sam_hdr_length(back->header)), text);
            EXPECT_EQ(back->refs->entries.size(), 1u);
            cram_close(back);
            // The written file must also end cleanly: eof 1, err 0.
            EXPECT_EQ(walkToEnd(path), std::make_pair(1, 0)) << what;
        }
    }
}

// Nine descriptors are opened on one file, and the eight clones share the first one's sink.
TEST(CramFile, ClonesShareOneStatisticsSink) {
    // Descriptors on one file add their counters into the first one's sink at close, from
    // many threads at once and after the first has closed: no count is lost.
    const std::string path = hxtest::dataPath("sim/SIM001.cram");
    cram_fd* first = cram_open(path.c_str(), "rb");
    ASSERT_NE(first, nullptr);
    constexpr int kClones = 8, kUpdates = 20000;
    std::vector<cram_fd*> clones;
    for (int i = 0; i < kClones; ++i) {
        clones.push_back(cram_open(path.c_str(), "rb"));
        ASSERT_NE(clones.back(), nullptr);
        // Each clone is pointed at the first descriptor's sink before any thread starts.
        cram_share_stats(first, clones.back());
    }
    // This holds its own reference, so the sink can still be read after every descriptor has
    // closed.
    std::shared_ptr<cram_stat_sink> sink = first->stat_sink;
    std::vector<std::thread> threads;
    // The first descriptor closes while the clones are still updating, which tests that the shared
    // sink outlives its owner.
    threads.emplace_back([first] { cram_close(first); });
    for (cram_fd* fd : clones)
        threads.emplace_back([fd] {
            for (int i = 0; i < kUpdates; ++i) {
                cram_update_stat(fd, CRAM_STAT_READS, 3);
                cram_update_stat(fd, CRAM_STAT_SLICES, 1);
            }
            cram_close(fd);
        });
    for (std::thread& t : threads) t.join();
    // 8 clones × 20000 updates × 3 gives 480000 reads, and 8 × 20000 gives 160000 slices.
    EXPECT_EQ(sink->counts[CRAM_STAT_READS].load(), int64_t(kClones) * kUpdates * 3);
    EXPECT_EQ(sink->counts[CRAM_STAT_SLICES].load(), int64_t(kClones) * kUpdates);
    // No update may be counted as dropped, even those made after the first descriptor closed.
    EXPECT_EQ(sink->counts[CRAM_STAT_DROPPED].load(), 0);
}

}  // namespace
