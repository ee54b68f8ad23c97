// The C entry points: line and byte reading, seeking, gzip files.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "readdata/io/ioh.h"
#include "support/TestSupport.h"

namespace {

TEST(Ioh, GetsSplitsLongLinesAndEndsWithNull) {
    hxtest::TempDir dir;
    hxtest::writeFile(dir.file("t"), "abcdefgh\nxy\nlast");
    IOHandle* h = ioh_open(dir.file("t").c_str(), "r");
    ASSERT_TRUE(h);
    // With six bytes ioh_gets keeps at most five characters plus the terminator, so "abcdefgh\n"
    // comes back as "abcde" and then "fgh\n", and the last line is returned without a newline.
    char buf[6];
    const char* expect[] = {"abcde", "fgh\n", "xy\n", "last"};
    for (const char* line : expect) {
        ASSERT_EQ(ioh_gets(buf, sizeof buf, h), buf);
        EXPECT_STREQ(buf, line);
    }
    // At end of file the call returns nullptr instead of buf; a one-byte buffer, with room only
    // for the terminator, also yields nullptr.
    EXPECT_EQ(ioh_gets(buf, sizeof buf, h), nullptr);
    EXPECT_EQ(ioh_gets(buf, 1, h), nullptr);
    EXPECT_EQ(ioh_close(h), 0);
}

TEST(Ioh, BytesSeekAndTell) {
    hxtest::TempDir dir;
    IOHandle* w = ioh_open(dir.file("b").c_str(), "w");
    ASSERT_TRUE(w);
    EXPECT_EQ(ioh_putc(0x1FF, w), 0x1FF);  // the low byte is written, the value returned
    EXPECT_EQ(ioh_putc('A', w), 'A');
    // Five items of two bytes are ten bytes, and the call returns 10, so the count is in bytes,
    // not items.
    EXPECT_EQ(ioh_write("0123456789", 2, 5, w), 10);
    EXPECT_EQ(ioh_flush(w), 0);
    EXPECT_EQ(ioh_close(w), 0);

    IOHandle* r = ioh_open(dir.file("b").c_str(), "r");
    ASSERT_TRUE(r);
    EXPECT_EQ(ioh_getc(r), 255);
    EXPECT_EQ(ioh_getc(r), 'A');
    // The file holds 12 bytes, so offset 13 is refused and the position stays at 2.
    EXPECT_EQ(ioh_seek(r, 13, SEEK_SET), -1);
    EXPECT_EQ(ioh_tell(r), 2);
    EXPECT_EQ(ioh_seek(r, -1, SEEK_END), 0);
    EXPECT_EQ(ioh_getc(r), '9');
    EXPECT_EQ(ioh_getc(r), -1);
    // The duplicate starts at offset 0, not at the original's end-of-file position, as the read
    // below shows.
    IOHandle* d = ioh_dup(r);
    ASSERT_TRUE(d);
    char buf[4];
    EXPECT_EQ(ioh_read(buf, 1, 3, d), 3);
    // The literal is split so the hex escape stops after ff; in "\xffA0" the A and 0 would be read
    // as more hex digits.
    EXPECT_EQ(std::string(buf, 3),
              "\xff"
              "A0");
    ioh_close(d);
    ioh_close(r);
}

TEST(Ioh, GzipFilesRoundTrip) {
    ASSERT_TRUE(hxtest::haveTool("gzip")) << "gzip not installed";
    hxtest::TempDir dir;
    std::string path = dir.file("x.txt.gz");
    IOHandle* w = ioh_open_gzip(path.c_str(), "w6");
    ASSERT_TRUE(w);
    ASSERT_EQ(ioh_write("one\ntwo\n", 1, 8, w), 8);
    ASSERT_EQ(ioh_close(w), 0);
    EXPECT_EQ(hxtest::run("zcat " + hxtest::shellQuote(path)).out, "one\ntwo\n");

    IOHandle* r = ioh_open_gzip(path.c_str(), "r");
    ASSERT_TRUE(r);
    char buf[16];
    ASSERT_TRUE(ioh_gets(buf, sizeof buf, r));
    EXPECT_STREQ(buf, "one\n");
    ASSERT_TRUE(ioh_gets(buf, sizeof buf, r));
    EXPECT_STREQ(buf, "two\n");
    EXPECT_FALSE(ioh_gets(buf, sizeof buf, r));
    EXPECT_EQ(ioh_close(r), 0);
    EXPECT_FALSE(ioh_open_gzip(dir.file("missing.gz").c_str(), "r"));
}

}  // namespace
