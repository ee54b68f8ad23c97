// Read-name sets: the in-memory set and the LMDB set through their one interface, the LMDB
// set's reopening, map growth and failures.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "base/Exception.h"
#include "readdata/filter/StringSet.h"
#include "support/TestSupport.h"

namespace {

using SetPtr = std::unique_ptr<StringSetBase>;

// storesEmptyName records that a blank line yields an empty name in the hash set but not in the
// LMDB set. The expected counts depend on it (5 versus 4).
struct SetKind {
    const char* label;
    bool storesEmptyName;
    // A new empty writable set kept under the directory.
    std::function<SetPtr(const hxtest::TempDir&)> make;
    // The set as its later readers see it: the same object, or the file reopened read-only.
    std::function<SetPtr(SetPtr, const hxtest::TempDir&)> reopen;
};

// Lets gtest print a parameter as its label instead of raw bytes.
void PrintTo(const SetKind& kind, std::ostream* os) { *os << kind.label; }

std::string dbPath(const hxtest::TempDir& dir) { return dir.file("names.db"); }

// For Hash, "reopening" hands back the same object. For Mdb, the writer is destroyed first and the
// file is opened again read-only, so every test also checks that written data survives closing.
const SetKind kKinds[] = {
    {"Hash", true, [](const hxtest::TempDir&) { return SetPtr(new StringHashSet); },
     [](SetPtr set, const hxtest::TempDir&) { return set; }},
    {"Mdb", false,
     [](const hxtest::TempDir& dir) {
         return SetPtr(new StringMdbSet(dbPath(dir), "w", StringMdbSet::kDefaultMapSize));
     },
     [](SetPtr set, const hxtest::TempDir& dir) {
         set.reset();
         return SetPtr(new StringMdbSet(dbPath(dir), "r", StringMdbSet::kDefaultMapSize));
     }},
};

// Each test gets its own temporary directory, so database files never carry over between tests.
class StringSetTest : public ::testing::TestWithParam<SetKind> {
protected:
    hxtest::TempDir dir;
};

// Leading and trailing spaces, tabs and CR are trimmed. A line is a comment only when "#" is its
// first byte, so " #read3" is stored as "#read3". The duplicate read1 counts once, and the last
// line counts without a newline. Hash count: read1, #read3, read4, read5 and the empty name gives
// 5.
TEST_P(StringSetTest, LoadsNameListLinesAndAnswersTheSameAfterReopening) {
    const SetKind& kind = GetParam();
    hxtest::writeFile(dir.file("names.txt"),
                      "  read1 \r\n"
                      "#read2\n"
                      " #read3\n"
                      "\tread4\t\n"
                      "read1\n"
                      "\n"
                      "   \n"
                      "read5");  // no newline at the end
    SetPtr set = kind.make(dir);
    ASSERT_TRUE(set->load(dir.file("names.txt")));

    const struct {
        const char* name;
        bool expected;
    } cases[] = {
        {"read1", true},  {"#read3", true},  {"read4", true},    {"read5", true},
        {"read2", false}, {"#read2", false}, {"  read1", false}, {"read1 ", false},
        {"READ1", false}, {"read", false},   {"read10", false},  {"", kind.storesEmptyName},
    };
    const uint64_t expectedCount = kind.storesEmptyName ? 5 : 4;
    // Pass 0 checks the set as written; pass 1 checks it after reopen.
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass == 0 ? "as written" : "reopened");
        for (const auto& c : cases) EXPECT_EQ(set->contains(c.name), c.expected) << c.name;
        EXPECT_EQ(set->count(), expectedCount);
        set = kind.reopen(std::move(set), dir);
    }
}

TEST_P(StringSetTest, CountsDistinctNamesCaseSensitively) {
    SetPtr set = GetParam().make(dir);
    // insert returns true for duplicates as well, yet only three distinct names are counted, since
    // case matters.
    for (const char* name : {"r1", "r2", "r1", "R1", "r2", "r1"}) EXPECT_TRUE(set->insert(name));
    EXPECT_EQ(set->count(), 3u);
    for (const char* name : {"r1", "r2", "R1"}) EXPECT_TRUE(set->contains(name)) << name;
    EXPECT_FALSE(set->contains("r3"));
}

TEST_P(StringSetTest, LoadOfAMissingFileAnswersFalseAndLeavesTheSetAlone) {
    SetPtr set = GetParam().make(dir);
    set->insert("kept");
    // Cleared first so that ENOENT can only come from this load.
    errno = 0;
    EXPECT_FALSE(set->load(dir.file("absent.txt")));
    EXPECT_EQ(errno, ENOENT);  // what the caller's message reports
    EXPECT_EQ(set->count(), 1u);
}

TEST_P(StringSetTest, LoadThatFailsToReadThrowsNamingTheFile) {
    // A directory opens but cannot be read.
    SetPtr set = GetParam().make(dir);
    // Opening a directory succeeds but reading it fails, which must throw instead of returning
    // false.
    try {
        (void)set->load(dir.path());
        FAIL() << "no exception";
    } catch (const RuntimeError& e) {
        EXPECT_NE(std::string(e.what()).find("Failed to read file " + dir.path()),
                  std::string::npos)
            << e.what();
    }
}

TEST_P(StringSetTest, ReadersShareOneFilledSet) {
    const SetKind& kind = GetParam();
    SetPtr set = kind.make(dir);
    constexpr int kNames = 2000;
    // Only even numbers are inserted: 1000 names out of 2000 queried.
    for (int i = 0; i < kNames; i += 2) set->insert(("q" + std::to_string(i)).c_str());
    set = kind.reopen(std::move(set), dir);

    std::vector<int> wrong(4, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // Each thread counts into its own slot, so the counters are not shared while the set is
        // read concurrently.
        threads.emplace_back([&, t] {
            for (int i = 0; i < kNames; ++i)
                if (set->contains(("q" + std::to_string(i)).c_str()) != (i % 2 == 0)) ++wrong[t];
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(wrong, std::vector<int>(4, 0));
}

INSTANTIATE_TEST_SUITE_P(Kinds, StringSetTest, ::testing::ValuesIn(kKinds),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(StringHashSet, KeepsNamesAcrossBlocksAndNamesLargerThanABlock) {
    StringHashSet set;
    // A name three blocks long is inserted midway, so both oversized names and names spread over
    // many blocks are checked.
    const std::string huge(3 * StringHashSet::kBlockSize, 'h');
    std::vector<std::string> names;
    for (int i = 0; i < 60000; ++i) {
        names.push_back("HWI-ST1234:8:1101:" + std::to_string(i) + ":" + std::string(20, 'x'));
        set.insert(names.back().c_str());
        if (i == 30000) set.insert(huge.c_str());
    }
    EXPECT_EQ(set.count(), names.size() + 1);
    EXPECT_TRUE(set.contains(huge.c_str()));
    for (const std::string& name : names) ASSERT_TRUE(set.contains(name.c_str())) << name;
}

// Starting from a 32768-byte map, loading 4000 names must grow it to at least eight times that
// size (three doublings), and every name must still be stored.
TEST(StringMdbSet, GrowsAFullMapUntilEveryLoadedNameIsStored) {
    hxtest::TempDir dir;
    constexpr int kNames = 4000;
    std::string list;
    for (int i = 0; i < kNames; ++i)
        list +=
            "A00123:45:HXXXXDSXX:1:1101:" + std::to_string(i) + ":" + std::to_string(i * 7) + "\n";
    hxtest::writeFile(dir.file("names.txt"), list);

    constexpr uint64_t kSmallMap = 32768;
    {
        StringMdbSet set(dbPath(dir), "w", kSmallMap);
        ASSERT_TRUE(set.load(dir.file("names.txt")));
        EXPECT_GE(set.mapSize(), 8 * kSmallMap);  // several doublings
        EXPECT_EQ(set.count(), uint64_t(kNames));
    }
    // Opened with map size 0; the test expects all names to be readable this way.
    StringMdbSet reader(dbPath(dir), "r", 0);
    EXPECT_EQ(reader.count(), uint64_t(kNames));
    for (int i = 0; i < kNames; ++i) {
        const std::string name =
            "A00123:45:HXXXXDSXX:1:1101:" + std::to_string(i) + ":" + std::to_string(i * 7);
        ASSERT_TRUE(reader.contains(name.c_str())) << name;
    }
}

TEST(StringMdbSet, RefusesNamesItCannotStore) {
    hxtest::TempDir dir;
    {
        StringMdbSet set(dbPath(dir), "w", StringMdbSet::kDefaultMapSize);
        // 511 bytes is LMDB's default key-size limit. One byte more throws RuntimeError and stores
        // nothing, so the count stays 1.
        const std::string longest(511, 'n');
        EXPECT_TRUE(set.insert(longest.c_str()));
        EXPECT_TRUE(set.contains(longest.c_str()));
        const std::string tooLong(512, 'n');
        EXPECT_THROW(set.insert(tooLong.c_str()), RuntimeError);
        EXPECT_FALSE(set.contains(tooLong.c_str()));
        EXPECT_EQ(set.count(), 1u);
    }
    // A set opened with "r" must refuse writes. The error names the file and mdb_txn_begin, and
    // the failing call is also printed to standard error.
    StringMdbSet reader(dbPath(dir), "r", 0);
    testing::internal::CaptureStderr();
    try {
        reader.insert("r1");
        FAIL() << "a read-only set took a name";
    } catch (const RuntimeError& e) {
        const std::string what = e.what();
        EXPECT_NE(what.find(dbPath(dir)), std::string::npos) << what;
        EXPECT_NE(what.find("mdb_txn_begin"), std::string::npos) << what;
    }
    EXPECT_NE(testing::internal::GetCapturedStderr().find("mdb_txn_begin(env, NULL, 0, &txn): "),
              std::string::npos);
    EXPECT_EQ(reader.count(), 1u);
}

TEST(StringMdbSet, UnusableDatabasesFailWithTheFileAndTheCause) {
    hxtest::TempDir dir;
    // A database whose file was cut short after its first pages.
    {
        // 20000 names make a file longer than the three 4096-byte pages kept in cut.db.
        StringMdbSet set(dir.file("whole.db"), "w", StringMdbSet::kDefaultMapSize);
        for (int i = 0; i < 20000; ++i) set.insert(("read" + std::to_string(i)).c_str());
    }
    std::string bytes = hxtest::readFile(dir.file("whole.db"));
    hxtest::writeFile(dir.file("cut.db"), bytes.substr(0, 3 * 4096));
    hxtest::writeFile(dir.file("text.db"), std::string(8192, 'x'));

    const struct {
        const char* file;
        const char* cause;
        const char* diagnostic;  // the failing call on standard error, if any
    } cases[] = {
        {"absent.db", "No such file or directory",
         "mdb_env_open(env, filename.c_str(), MDB_NOSYNC|flag|MDB_NOSUBDIR|MDB_NOLOCK, 0664): "},
        {"text.db", "File is not an LMDB file", "mdb_env_open("},
        {"cut.db", "is truncated", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = dir.file(c.file);
        testing::internal::CaptureStderr();
        try {
            StringMdbSet set(path, "r", 0);
            FAIL() << "opened";
        } catch (const RuntimeError& e) {
            const std::string what = e.what();
            EXPECT_NE(what.find(path), std::string::npos) << what;
            EXPECT_NE(what.find(c.cause), std::string::npos) << what;
        }
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find(c.diagnostic), std::string::npos) << err;
    }
    // An open mode other than "r" or "w" is rejected before any file is touched.
    EXPECT_THROW(StringMdbSet(dir.file("x.db"), "rw", 0), InvalidArgument);
}

}  // namespace
