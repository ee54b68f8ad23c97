// Compression headers: decoding edge cases of hand-made headers, refusal of maps whose
// sizes lie, and headers we build as io_lib's cram_dump reads them back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "readdata/cram/CramCompressionHeader.h"
#include "readdata/cram/CramContainer.h"
#include "readdata/cram/CramFile.h"
#include "readdata/cram/CramIntCoding.h"
#include "readdata/cram/CramStats.h"
#include "support/TestSupport.h"

namespace {

using Bytes = std::vector<uint8_t>;

// One value as its ITF8 bytes.
Bytes itf8(int32_t v) {
    uint8_t buf[5];
    return Bytes(buf, buf + itf8_put(buf, v));
}

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The string's bytes without its NUL.
Bytes text(const char* s) { return Bytes(s, s + strlen(s)); }

// A map: ITF8 byte size of count and entries, ITF8 count, entries.
Bytes map(int32_t count, const Bytes& entries) {
    // For example, map(0, {}) is {1, 0}: a size of 1, then the count 0.
    Bytes body = cat({itf8(count), entries});
    return cat({itf8(int32_t(body.size())), body});
}

// Parses bytes as a compression header block; the path and offset 1234 are the ones error messages
// must name.
struct Parsed {
    cram_fd fd;
    cram_compression_header* h = nullptr;
    explicit Parsed(const Bytes& bytes) {
        fd.path = "hand.cram";
        cram_block* b = cram_new_block(CRAM_COMPRESSION_HEADER, 0);
        cram_block_append(b, bytes.data(), bytes.size());
        b->uncomp_size = b->comp_size = int32_t(bytes.size());
        b->offset = 1234;
        h = cram_parse_compression_header(&fd, b);
        cram_free_block(b);
    }
    // h may be null when parsing failed.
    ~Parsed() { cram_free_compression_header(h); }
};

// The tag map, last of the three maps in the order preservation, series, tags.
const Bytes kNoTags = map(0, {});

TEST(CramCompressionHeader, DecodesDefaultsAndOddEntries) {
    // No RN or AP entry: names not included, positions delta-coded.
    Parsed bare(cat({map(0, {}), map(0, {}), kNoTags}));
    ASSERT_NE(bare.h, nullptr) << bare.fd.err_msg;
    // Both defaults are visible here: names are not included and positions are delta-coded.
    EXPECT_EQ(bare.h->read_names_included, 0);
    EXPECT_EQ(bare.h->AP_delta, 1);
    EXPECT_EQ(bare.h->no_ref, 0);

    // RR 0 and an unknown key XY (one value byte skipped); TD "ABZ" without its NUL; a NULL
    // codec entry carrying no parameter bytes; BF given twice (the later wins).
    Bytes preservation = cat({text("XY"), {7}, text("RR"), {0}, text("TD"), itf8(3), text("ABZ"),
                              text("RN"), {1}});
    // MQ is NULL with a parameter size of 0; BF is first EXTERNAL 15 and then BETA with offset 0
    // and 4 bits.
    Bytes series = cat({text("MQ"), itf8(E_NULL), itf8(0), text("BF"), itf8(E_EXTERNAL), itf8(1),
                        itf8(15), text("BF"), itf8(E_BETA), itf8(2), itf8(0), itf8(4)});
    // The counts 4 and 3 match the entries, so the parse succeeds despite the unknown key.
    Parsed odd(cat({map(4, preservation), map(3, series), kNoTags}));
    ASSERT_NE(odd.h, nullptr) << odd.fd.err_msg;
    // RR 0 sets no_ref in the header.
    EXPECT_EQ(odd.h->no_ref, 1);
    EXPECT_EQ(odd.fd.no_ref, 0);  // a container's choice does not leak into the descriptor
    EXPECT_EQ(odd.h->read_names_included, 1);
    // The dictionary "ABZ" is one tag line.
    ASSERT_EQ(odd.h->TL.size(), 1u);
    // STREQ needs a NUL after "ABZ", which the parser supplies.
    EXPECT_STREQ(reinterpret_cast<const char*>(odd.h->TD.data()), "ABZ");
    ASSERT_NE(odd.h->codecs[DS_BF], nullptr);
    EXPECT_EQ(odd.h->codecs[DS_BF]->codec, E_BETA);
    // A NULL codec leaves the series without a codec.
    EXPECT_EQ(odd.h->codecs[DS_MQ], nullptr);

    // A tag entry: the key's first byte is ignored, then the two characters and the type.
    Bytes tags = cat({{0xE0}, text("XAZ"), itf8(E_BYTE_ARRAY_STOP), itf8(2), {'\t'}, itf8(9)});
    Parsed tagged(cat({map(0, {}), map(0, {}), map(1, tags)}));
    ASSERT_NE(tagged.h, nullptr) << tagged.fd.err_msg;
    // The key packs X, A and Z into the low three bytes, as tagKey does.
    EXPECT_NE(cram_tag_codec(tagged.h, uint32_t('X') << 16 | 'A' << 8 | 'Z'), nullptr);
}

TEST(CramCompressionHeader, MapsThatLieFailNamingTheBlock) {
    struct Case {
        const char* name;
        Bytes bytes;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"size beyond the block", cat({itf8(500), itf8(1), text("RN"), {1}}), "runs past its end"},
        {"count beyond the size", cat({itf8(4), itf8(100), text("RN"), {1}}),
         "holds more entries than bytes"},
        {"entries short of the size", cat({map(1, cat({text("RN"), {1}, {0, 0}})), map(0, {}), kNoTags}),
         "size does not match"},
        {"parameters beyond the map", cat({map(0, {}), map(1, cat({text("BF"), itf8(1), itf8(50), itf8(15)})), kNoTags}),
         "runs past its end"},
        {"tag dictionary beyond the map", cat({map(1, cat({text("TD"), itf8(90), text("AB")})), map(0, {}), kNoTags}),
         "runs past its end"},
        {"malformed codec", cat({map(0, {}), map(1, cat({text("BF"), itf8(E_BETA), itf8(2), itf8(0), itf8(40)})), kNoTags}),
         "data series BF: Malformed beta header stream"},
        {"unknown codec", cat({map(0, {}), map(1, cat({text("BF"), itf8(E_GOLOMB), itf8(1), itf8(0)})), kNoTags}),
         "Unimplemented codec of type GOLOMB"},
        {"missing tag map", cat({map(0, {}), map(0, {})}), "runs past its end"},
    };
    for (const Case& c : cases) {
        Parsed p(c.bytes);
        EXPECT_EQ(p.h, nullptr) << c.name;
        // Each failure is reported as an I/O error with the path and the block offset.
        EXPECT_EQ(p.fd.err, CRAM_ERR_IO) << c.name;
        EXPECT_NE(p.fd.err_msg.find("hand.cram: compression header at offset 1234"), std::string::npos)
            << p.fd.err_msg;
        EXPECT_NE(p.fd.err_msg.find(c.message), std::string::npos) << c.name << ": " << p.fd.err_msg;
    }
}

constexpr uint32_t tagKey(const char* k) {
    // The casts to uint8_t keep bytes at 0x80 and above from sign-extending into the higher bytes.
    return uint32_t(uint8_t(k[0])) << 16 | uint32_t(uint8_t(k[1])) << 8 | uint8_t(k[2]);
}

// Writes a file whose one data container holds only the compression header we build.
std::string writeHeaderFile(const std::string& path, bool noRef,
                            const std::vector<uint32_t>& tags, cram_compression_header* h) {
    // Returns the open error as text; an empty return means success.
    cram_fd* fd = cram_open(path.c_str(), "wb0");
    if (!fd) return cram_last_error();
    cram_set_option(fd, CRAM_OPT_NO_REF, int(noRef));
    // One reference, c, of length 10, which the container's ref_seq_id 0 names.
    sam_hdr* sh = sam_hdr_parse("@SQ\tSN:c\tLN:10\n", 0);
    cram_set_header_refs(fd, sh);
    std::string err;
    if (cram_write_SAM_hdr(fd, sh) < 0) err = fd->err_msg;
    // The header is built only after the SAM header was written.
    cram_block* b = err.empty() ? cram_build_compression_header(fd, h, true, tags) : nullptr;
    if (!b && err.empty()) err = fd->err_msg;
    if (b) {
        cram_container c;
        c.ref_seq_id = 0;
        // The container's length is the header block's on-disk size, its only block.
        c.length = int32_t(cram_block_size_on_disk(fd, b));
        c.num_blocks = 1;
        c.comp_hdr_block = b;  // owned by the container from here
        if (cram_flush_container(fd, &c) < 0) err = fd->err_msg;
    } else {
        cram_free_block(b);
    }
    cram_close(fd);
    return err;
}

// The lines of cram_dump's maps for the first data container.
std::vector<std::string> dumpMaps(const std::string& path) {
    // The message names the package that provides cram_dump.
    hxtest::CommandResult r = hxtest::run("cram_dump " + hxtest::shellQuote(path));
    EXPECT_EQ(r.status, 0) << "cram_dump (install-deps: staden-io-lib-utils): " << r.err;
    std::vector<std::string> lines;
    std::istringstream in(r.out);
    std::string line;
    bool inMaps = false;
    while (std::getline(in, line)) {
        if (line.find("Preservation map:") != std::string::npos) inMaps = true;
        // Stops at the next container once lines are collected, so only the first data container's
        // maps are kept.
        if (line.find("Container pos") != std::string::npos && !lines.empty()) break;
        if (!inMaps || line.find("=>") == std::string::npos) continue;
        // Strips the leading indentation.
        std::string l = line.substr(line.find_first_not_of(" \t"));
        // TD and SM keep only their key, so their values are not compared.
        if (l.rfind("TD", 0) == 0 || l.rfind("SM", 0) == 0) l = l.substr(0, 2);
        // Collapse the alignment spaces.
        std::string squeezed;
        for (char ch : l)
            if (!(ch == ' ' && !squeezed.empty() && squeezed.back() == ' ')) squeezed += ch;
        lines.push_back(squeezed);
    }
    return lines;
}

TEST(CramCompressionHeader, BuiltHeadersReadAsCramDumpShowsThem) {
    hxtest::TempDir dir;
    cram_compression_header h;
    cram_stats flags;
    // Counts are 16:2, 0:1 and 99:1, so 16 gets a 1-bit code and 0 and 99 get 2-bit codes, shown
    // as HUFFMAN {3, 16, 0, 99, 3, 1, 2, 2}.
    for (int32_t v : {0, 16, 16, 99}) cram_stats_put(&flags, v);
    h.codecs[DS_BF] = cram_codec_make_encoder(E_HUFFMAN, &flags, VALUE_INT, nullptr, 3);
    cram_encoder_params ext;
    ext.content_id = 12;
    h.codecs[DS_QS] = cram_codec_make_encoder(E_EXTERNAL, nullptr, VALUE_BYTE, &ext, 3);
    cram_encoder_params bounds;
    bounds.bounded = true;
    bounds.min = 0;
    // The span 0..1000 needs 10 bits, shown as BETA {0, 10}.
    bounds.max = 1000;
    h.codecs[DS_AP] = cram_codec_make_encoder(E_BETA, nullptr, VALUE_INT, &bounds, 3);
    cram_encoder_params names;
    names.content_id = 11;
    h.codecs[DS_RN] = cram_codec_make_encoder(E_BYTE_ARRAY_STOP, nullptr, VALUE_BYTES, &names, 3);
    cram_encoder_params bb;
    bb.len_id = 42;
    bb.val_id = 37;
    // The length and value content ids appear as the 42 and 37 inside BYTE_ARRAY_LEN {1, 1, 42, 1,
    // 1, 37}.
    h.codecs[DS_BB] = cram_codec_make_encoder(E_BYTE_ARRAY_LEN, nullptr, VALUE_BYTES, &bb, 3);
    // Two tags, XAZ and NMi, then the NUL that closes the line.
    h.TD = {'X', 'A', 'Z', 'N', 'M', 'i', 0};
    std::vector<uint32_t> tags = {tagKey("XAZ"), tagKey("NMi"), tagKey("ZMB"), tagKey("BQZ")};

    std::string path = dir.file("built.cram");
    ASSERT_EQ(writeHeaderFile(path, true, tags, &h), "");
    std::vector<std::string> got = dumpMaps(path);
    std::vector<std::string> want = {
        "TD", "RR => 0 (0x0)", "SM", "RN => 1 (0x1)", "AP => 1 (0x1)",
        "BF => HUFFMAN {3, 16, 0, 99, 3, 1, 2, 2}",
        "AP => BETA {0, 10}",
        "BB => BYTE_ARRAY_LEN {1, 1, 42, 1, 1, 37}",
        "RN => BYTE_ARRAY_STOP {0, 11}",
        "QS => EXTERNAL {12}",
        "XAZ => BYTE_ARRAY_STOP {9, 9}",
        "NMi => BYTE_ARRAY_LEN {3, 4, 1, 4, 1, 0, 1, 1, 1}",
        "ZMB => BYTE_ARRAY_LEN {1, 1, 6, 1, 1, 6}",
        "BQZ => BYTE_ARRAY_STOP {9, 3}",
    };
    // cram_dump lists entries in its hash order.
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want);

    // Our own reader agrees on what it decodes.
    cram_fd* fd = cram_open(path.c_str(), "rb");
    ASSERT_NE(fd, nullptr);
    cram_container* c = cram_read_container(fd);
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(cram_read_compression_header(fd, c), 0) << fd->err_msg;
    EXPECT_EQ(c->comp_hdr->no_ref, 1);
    auto order = [](const cram_compression_header* ch) {
        std::string keys;
        // Each preservation key's two characters come from its low 16 bits.
        for (const auto& kv : ch->preservation) keys += std::string{char(kv.first >> 8), char(kv.first), ' '};
        return keys;
    };
    // Keys come back in the order they were written, with RR present because no_ref was set.
    EXPECT_EQ(order(c->comp_hdr), "TD RR SM RN AP ");
    ASSERT_EQ(c->comp_hdr->TL.size(), 1u);
    ASSERT_NE(c->comp_hdr->codecs[DS_BF], nullptr);
    EXPECT_EQ(c->comp_hdr->codecs[DS_BF]->codec, E_HUFFMAN);
    // One entry for each of the four tag keys passed to the writer.
    EXPECT_EQ(c->comp_hdr->tag_map.size(), 4u);
    cram_free_container(c);
    cram_close(fd);

    // Without no_ref there is no RR entry; a tag type without codec bytes fails naming it.
    std::string plain = dir.file("plain.cram");
    ASSERT_EQ(writeHeaderFile(plain, false, {}, &h), "");
    fd = cram_open(plain.c_str(), "rb");
    ASSERT_NE(fd, nullptr);
    c = cram_read_container(fd);
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(cram_read_compression_header(fd, c), 0) << fd->err_msg;
    EXPECT_EQ(order(c->comp_hdr), "TD SM RN AP ");
    cram_free_container(c);
    cram_close(fd);
    // Type 'q' has no codec, so building the header fails and the error names the tag.
    std::string err = writeHeaderFile(dir.file("bad.cram"), true, {tagKey("XYq")}, &h);
    EXPECT_NE(err.find("Unsupported SAM aux type 'q' of tag XY"), std::string::npos) << err;
}

}  // namespace
