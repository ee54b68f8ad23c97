// In-memory files, formatted output and range copies.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "readdata/io/IOHandle.h"
#include "readdata/io/MemoryIOHandle.h"
#include "support/TestSupport.h"

namespace {

// Builds the string from data() with an explicit byte count, so embedded zero bytes survive.
std::string contents(const MallocIOHandle& m) {
    return std::string(reinterpret_cast<const char*>(m.data()), m.bytes().size());
}

TEST(MallocIOHandle, GrowsAndFillsGapsWithZeros) {
    MallocIOHandle m;
    ASSERT_EQ(m.write("ab", 2), 2);
    // Seeking past the end of a MallocIOHandle is allowed; the next write grows the data to 7
    // bytes and fills offsets 2 to 4 with zeros.
    EXPECT_EQ(m.seek(5, SEEK_SET), 5);
    ASSERT_EQ(m.write("cd", 2), 2);
    EXPECT_EQ(contents(m), std::string("ab\0\0\0cd", 7));
    // Overwriting inside the data does not grow it.
    EXPECT_EQ(m.seek(1, SEEK_SET), 1);
    ASSERT_EQ(m.write("X", 1), 1);
    EXPECT_EQ(m.length(), 7);
    // resize cuts the data to "aX\0" but leaves the position where the write of X put it, at 2.
    ASSERT_EQ(m.resize(3), 0);
    EXPECT_EQ(contents(m), std::string("aX\0", 3));
    EXPECT_EQ(m.seek(0, SEEK_CUR), 2);
    char c;
    // The same handle refuses reads with -1 and EBADF.
    EXPECT_EQ(m.read(&c, 1), -1);
    EXPECT_EQ(m.errorCode(), EBADF);
}

TEST(MemoryIOHandle, BorrowedMemoryNeverGrows) {
    char span[4] = {'a', 'b', 'c', 'd'};
    MemoryIOHandle w(span, sizeof span, true);
    ASSERT_EQ(w.write("XY", 2), 2);
    // After "XY" the position is 2, and three more bytes would end at 5, past the four-byte span;
    // the write fails whole, leaving "cd" untouched.
    EXPECT_EQ(w.write("123", 3), -1);
    EXPECT_EQ(w.errorCode(), ENOMEM);
    EXPECT_EQ(std::string(span, 4), "XYcd");
    // Built without the true flag the handle is read-only: a seek past its four bytes gives
    // EINVAL, a write EBADF.
    MemoryIOHandle r(span, sizeof span);
    EXPECT_EQ(r.seek(5, SEEK_SET), -1);
    EXPECT_EQ(r.errorCode(), EINVAL);
    EXPECT_EQ(r.write("x", 1), -1);
    EXPECT_EQ(r.errorCode(), EBADF);
}

TEST(IOHandlePrintf, ShortAndLongTexts) {
    // 1023 characters fit the stack buffer with the terminator; from 1024 on, the heap.
    for (size_t n : {0, 1023, 1024, 5000}) {
        MallocIOHandle m;
        std::string word(n, 'w');
        // The count returned covers the two brackets as well, n + 2.
        EXPECT_EQ(m.printf("<%s>", word.c_str()), int64_t(n + 2)) << n;
        EXPECT_EQ(contents(m), "<" + word + ">") << n;
    }
}

struct CopyCase {
    const char* name;
    int64_t from, to;
    int result;
    int code;  // error code of the destination afterwards
    const char* copied;
};

TEST(IOHandleCopyRange, CopiesExactlyOrFails) {
    const std::string text = "0123456789";
    // Ranges are half-open, so "middle" copies bytes 2 to 6. A source that ends early keeps what
    // was copied, here "6789", and reports kCopyShortSource with EIO; a bad range writes nothing.
    const CopyCase cases[] = {
        {"middle", 2, 7, IOHandle::kCopyOk, 0, "23456"},
        {"whole", 0, 10, IOHandle::kCopyOk, 0, "0123456789"},
        {"empty", 4, 4, IOHandle::kCopyOk, 0, ""},
        {"source ends early", 6, 12, IOHandle::kCopyShortSource, EIO, "6789"},
        {"start beyond the end", 11, 15, IOHandle::kCopyBadSeek, EINVAL, ""},
        {"reversed range", 5, 3, IOHandle::kCopyBadSeek, EINVAL, ""},
    };
    for (const auto& c : cases) {
        MemoryIOHandle src(text.data(), text.size());
        MallocIOHandle dst;
        EXPECT_EQ(dst.copyRange(&src, c.from, c.to), c.result) << c.name;
        EXPECT_EQ(dst.errorCode(), c.code) << c.name;
        EXPECT_EQ(contents(dst), c.copied) << c.name;
    }
}

TEST(IOHandleCopyRange, ReadAndWriteFailuresAreReported) {
    // A writer cannot be read from; a reader cannot be written to.
    MallocIOHandle writer;
    writer.write("abc", 3);
    MallocIOHandle dst;
    // The source's read failure is recorded on the destination, whose error code becomes EBADF.
    EXPECT_EQ(dst.copyRange(&writer, 0, 3), IOHandle::kCopyReadFailed);
    EXPECT_EQ(dst.errorCode(), EBADF);

    const char text[] = "abc";
    MemoryIOHandle src(text, 3), readOnly(text, 3);
    EXPECT_EQ(readOnly.copyRange(&src, 0, 3), IOHandle::kCopyWriteFailed);
    EXPECT_EQ(readOnly.errorCode(), EBADF);
}

TEST(IOHandleCopyRange, JoinsLargeFiles) {
    hxtest::TempDir dir;
    std::string text;
    for (int i = 0; text.size() < 300000; ++i) text += std::to_string(i) + ",";
    hxtest::writeFile(dir.file("part"), text);
    auto src = IOHandle::open(dir.file("part"), "r");
    auto dst = IOHandle::open(dir.file("joined"), "w");
    ASSERT_TRUE(src && dst);
    ASSERT_EQ(dst->write("head;", 5), 5);
    // The copy is appended at the destination's position after "head;", and the range leaves three
    // bytes off each end, so the text's size minus six bytes arrive.
    ASSERT_EQ(dst->copyRange(src.get(), 3, int64_t(text.size()) - 3), IOHandle::kCopyOk);
    ASSERT_EQ(dst->close(), 0);
    EXPECT_EQ(hxtest::readFile(dir.file("joined")), "head;" + text.substr(3, text.size() - 6));
}

}  // namespace
