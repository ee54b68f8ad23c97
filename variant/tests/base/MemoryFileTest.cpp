/*
 * Checks openMemoryFile, which exposes a byte block as a read-only FILE* that works with the usual
 * stdio reading and seeking calls.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "base/MemoryFile.h"

TEST(MemoryFile, OnlyPlainReadModeIsAccepted) {
    const char data[] = "x";
    for (const char* mode : {"w", "rb", "r+", "a", "", "R"}) {
        errno = 0;
        // Any mode other than exactly "r" is refused with EPERM, including "rb" and "R".
        EXPECT_EQ(openMemoryFile(data, 1, mode), nullptr) << mode;
        EXPECT_EQ(errno, EPERM) << mode;
    }
}

TEST(MemoryFile, ReadsAndSeeksWithinTheBlock) {
    const std::string block = "chr1\t100\nchr2\t200\n";
    FILE* f = openMemoryFile(block.data(), block.size(), "r");
    ASSERT_NE(f, nullptr);
    char name[16];
    int pos = 0;
    ASSERT_EQ(fscanf(f, "%15s %d", name, &pos), 2);
    EXPECT_STREQ(name, "chr1");
    EXPECT_EQ(pos, 100);

    ASSERT_EQ(fseek(f, -4, SEEK_END), 0);
    char tail[8] = {};
    // Only the last four bytes remain, so fread returns 4 although eight were asked for. tail
    // starts zeroed, so it reads as a C string.
    EXPECT_EQ(fread(tail, 1, sizeof tail, f), 4u);
    EXPECT_STREQ(tail, "200\n");

    ASSERT_EQ(fseek(f, 5, SEEK_SET), 0);
    ASSERT_EQ(fseek(f, 4, SEEK_CUR), 0);
    // 5 plus 4 is offset 9, the first byte of the second line.
    EXPECT_EQ(fgetc(f), 'c');
    EXPECT_EQ(ftell(f), 10);

    // Exactly the end is a valid position; beyond it or before the start is not.
    ASSERT_EQ(fseek(f, 0, SEEK_END), 0);
    EXPECT_EQ(fgetc(f), EOF);
    EXPECT_TRUE(feof(f));
    for (long bad : {static_cast<long>(block.size()) + 1, -1L}) {
        errno = 0;
        EXPECT_EQ(fseek(f, bad, SEEK_SET), -1) << bad;
        EXPECT_EQ(errno, EINVAL) << bad;
    }
    // A valid seek after end of file allows reading again; offset 3 is the '1' of "chr1".
    ASSERT_EQ(fseek(f, 3, SEEK_SET), 0);
    EXPECT_EQ(fgetc(f), '1');
    // Writing to the read-only stream fails.
    EXPECT_EQ(fputc('x', f), EOF);
    EXPECT_EQ(fclose(f), 0);
}
