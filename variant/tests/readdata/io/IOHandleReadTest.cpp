// Reading, seeking and cloning, the same for every local handle kind.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <ostream>
#include <random>
#include <string>

#include "readdata/io/IOHandle.h"
#include "readdata/io/MemoryIOHandle.h"
#include "support/TestSupport.h"

namespace {

// Lines of varied length, more than two 16384-byte buffers of them, ending without a line end.
std::string sampleText() {
    std::string s;
    std::mt19937 rng(7);
    for (int i = 0; s.size() < 40000; ++i) {
        s += "line" + std::to_string(i) + std::string(rng() % 120, 'a' + char(i % 26)) + '\n';
    }
    s += "tail without line end";
    return s;
}

// Keeps what a reader borrows alive for as long as the reader.
struct Opened {
    std::unique_ptr<IOHandle> owner;
    std::unique_ptr<IOHandle> reader;
};

struct Kind {
    const char* name;
    std::function<Opened(const hxtest::TempDir&, const std::string&)> open;
};

void PrintTo(const Kind& kind, std::ostream* os) { *os << kind.name; }

Opened openFile(const hxtest::TempDir& dir, const std::string& content, const char* scheme) {
    std::string path = dir.file("data.txt");
    hxtest::writeFile(path, content);
    auto h = IOHandle::open(scheme + path, "r");
    EXPECT_TRUE(h) << strerror(errno);
    return {nullptr, std::move(h)};
}

const Kind kKinds[] = {
    {"posix", [](auto& dir, auto& c) { return openFile(dir, c, ""); }},
    {"mmap", [](auto& dir, auto& c) { return openFile(dir, c, "mmap://"); }},
    {"posix_clone",
     [](auto& dir, auto& c) {
         Opened o = openFile(dir, c, "");
         char skip[100];
         o.reader->read(skip, sizeof skip);  // the origin's position must not matter
         auto r = o.reader->clone();
         return Opened{std::move(o.reader), std::move(r)};
     }},
    {"memory",
     [](auto&, auto& c) {
         return Opened{nullptr, std::make_unique<MemoryIOHandle>(c.data(), c.size())};
     }},
    {"malloc_clone",
     [](auto&, auto& c) {
         auto m = std::make_unique<MallocIOHandle>();
         m->write(c.data(), c.size());
         auto r = m->clone();
         return Opened{std::move(m), std::move(r)};
     }},
};

class IOHandleRead : public testing::TestWithParam<Kind> {
protected:
    void SetUp() override {
        opened_ = GetParam().open(dir_, text_);
        ASSERT_TRUE(opened_.reader);
    }
    IOHandle& h() { return *opened_.reader; }

    hxtest::TempDir dir_;
    std::string text_ = sampleText();
    Opened opened_;
};

TEST_P(IOHandleRead, EdgeCases) {
    char buf[64];
    const int64_t len = int64_t(text_.size());
    EXPECT_EQ(h().length(), len);
    EXPECT_EQ(h().read(buf, 0), 0);
    EXPECT_EQ(h().seek(0, SEEK_CUR), 0);

    // The first line, with its line end; a count cut inside the line stops there.
    size_t firstEnd = text_.find('\n') + 1;
    EXPECT_EQ(h().read_until(buf, 3, '\n'), 3);
    EXPECT_EQ(h().read_until(buf, sizeof buf, '\n'), int64_t(firstEnd - 3));
    EXPECT_EQ(std::string(buf, firstEnd - 3), text_.substr(3, firstEnd - 3));

    // Exactly the length is a valid position (at the end); one more is not, and a failed
    // seek leaves the position alone.
    EXPECT_EQ(h().seek(0, SEEK_END), len);
    EXPECT_EQ(h().read(buf, 10), 0);
    EXPECT_EQ(h().seek(-5, SEEK_CUR), len - 5);
    EXPECT_EQ(h().seek(len + 1, SEEK_SET), -1);
    EXPECT_EQ(h().errorCode(), EINVAL);
    EXPECT_EQ(h().seek(-1, SEEK_SET), -1);
    EXPECT_EQ(h().seek(0, SEEK_CUR), len - 5);

    // The last line has no line end: read_until gives what is left.
    int64_t tailStart = int64_t(text_.rfind('\n')) + 1;
    ASSERT_EQ(h().seek(tailStart, SEEK_SET), tailStart);
    EXPECT_EQ(h().read_until(buf, sizeof buf, '\n'), len - tailStart);
    EXPECT_EQ(std::string(buf, size_t(len - tailStart)), text_.substr(size_t(tailStart)));
    EXPECT_EQ(h().read_until(buf, sizeof buf, '\n'), 0);

    // A delimiter that is the very last byte is included.
    ASSERT_EQ(h().seek(tailStart - 4, SEEK_SET), tailStart - 4);
    EXPECT_EQ(h().read_until(buf, sizeof buf, '\n'), 4);
}

// Random reads, line reads and seeks checked against the text itself: catches cursor and
// buffer bookkeeping faults at buffer borders.
TEST_P(IOHandleRead, MatchesTheTextUnderRandomAccess) {
    std::mt19937 rng(11);
    std::vector<char> buf(70000);
    int64_t pos = 0;
    const int64_t len = int64_t(text_.size());
    for (int step = 0; step < 3000; ++step) {
        switch (rng() % 4) {
            case 0: {
                size_t want = rng() % 3 == 0 ? rng() % 20000 : rng() % 200;
                int64_t got = h().read(buf.data(), want);
                ASSERT_EQ(got, std::min<int64_t>(int64_t(want), len - pos));
                ASSERT_EQ(std::string(buf.data(), size_t(got)),
                          text_.substr(size_t(pos), size_t(got)));
                pos += got;
                break;
            }
            case 1: {
                size_t want = 1 + rng() % 300;
                int64_t got = h().read_until(buf.data(), want, '\n');
                size_t nl = text_.find('\n', size_t(pos));
                int64_t expect = nl == std::string::npos ? len - pos : int64_t(nl) + 1 - pos;
                expect = std::min<int64_t>(expect, int64_t(want));
                ASSERT_EQ(got, expect) << "at " << pos;
                ASSERT_EQ(std::string(buf.data(), size_t(got)),
                          text_.substr(size_t(pos), size_t(got)));
                pos += got;
                break;
            }
            case 2: {
                // Mostly short hops, so that many targets fall inside the buffered data.
                int64_t target = rng() % 2 ? pos - int64_t(rng() % 3000) + 1500
                                           : int64_t(rng() % uint32_t(len + 1));
                target = std::max<int64_t>(0, std::min(target, len));
                ASSERT_EQ(h().seek(target - pos, SEEK_CUR), target);
                pos = target;
                break;
            }
            default:
                ASSERT_EQ(h().seek(0, SEEK_CUR), pos);
        }
    }
}

TEST_P(IOHandleRead, ClonesReadIndependently) {
    char a[10], b[10];
    ASSERT_EQ(h().read(a, 5), 5);
    auto c = h().clone();
    ASSERT_TRUE(c);
    ASSERT_EQ(c->read(b, 10), 10);
    EXPECT_EQ(std::string(b, 10), text_.substr(0, 10));
    ASSERT_EQ(h().read(a, 5), 5);
    EXPECT_EQ(std::string(a, 5), text_.substr(5, 5));
    EXPECT_EQ(c->seek(-3, SEEK_END), int64_t(text_.size()) - 3);
    EXPECT_EQ(c->read(b, 10), 3);
    EXPECT_EQ(h().seek(0, SEEK_CUR), 10);
}

INSTANTIATE_TEST_SUITE_P(Kinds, IOHandleRead, testing::ValuesIn(kKinds),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
