// The score-info mate table: lines written by LocusCollector and loaded back give each
// far-mate read its mate's numbers; loads across parse tasks and name buffers; malformed
// lines.
#include "algo/preprocess/MateInfoByVcf.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ScoreInfoFixture.h"
#include "base/Exception.h"
#include "base/ThreadCoop.h"
#include "readdata/index/GenomeIndex.h"
#include "readdata/vcf/VCFCache.h"
#include "support/TestSupport.h"

namespace {

using hxtest::shellQuote;

// Score-info lines held as events, as the reader would hand them out.
class EventLines {
public:
    void add(const std::string& line) {
        // Each text sits behind a unique_ptr, so the buffer handed to parse keeps its address
        // while the vectors grow and lives as long as the events. A parse result other than 0
        // fails the add.
        texts_.push_back(std::make_unique<std::string>(line));
        events_.push_back(std::make_unique<VCFEvent>());
        std::string& text = *texts_.back();
        ASSERT_EQ(events_.back()->parse(&text[0], text.size()), 0) << line;
    }
    // The pointers stay valid only as long as this object.
    std::vector<const VCFEvent*> events() const {
        std::vector<const VCFEvent*> out;
        for (const auto& e : events_) out.push_back(e.get());
        return out;
    }

private:
    std::vector<std::unique_ptr<std::string>> texts_;
    std::vector<std::unique_ptr<VCFEvent>> events_;
};

std::string scoreLine(const std::string& contig, int pos, const std::string& info) {
    // Five "*" columns, as LocusCollector writes, then the INFO text.
    return contig + "\t" + std::to_string(pos) + "\t*\t*\t*\t*\t*\t" + info;
}

TEST(MateInfoByVcf, LinesWrittenByLocusCollectorGiveEachFarMateReadItsMate) {
    ASSERT_TRUE(hxtest::haveTool("samtools")) << "samtools is not installed";
    hxtest::TempDir dir;
    const std::string bam = hxtest::writeFixtureBam(dir);
    ASSERT_FALSE(bam.empty());
    const std::string out = dir.file("score.txt.gz");
    // --score_info_reduce 0, with the output path last and stdin from /dev/null, as in the run
    // tests.
    hxtest::CommandResult r = hxtest::run(shellQuote(hxtest::driverPath()) + " -i " +
                                          shellQuote(bam) +
                                          " --algo LocusCollector --score_info_reduce 0 " +
                                          shellQuote(out) + " </dev/null");
    ASSERT_EQ(r.status, 0) << r.err;

    VCFCache cache(out, GenomeIndex::Param{});
    MateInfoByVcf table(out);
    const auto& reads = hxtest::fixtureReads();
    int found = 0;
    for (const std::string contig : {"c1", "long"}) {
        const std::string name = contig == std::string("long") ? hxtest::longContigName() : contig;
        cache.setContig(name.c_str());
        cache.fetch(0, 10000);
        std::vector<const VCFEvent*> events;
        cache.getEvents(0, 10000, events);
        // Each load replaces what the table held, so lookups for a contig follow that contig's
        // load.
        table.load(events, nullptr);
        for (const hxtest::FixtureRead& read : reads) {
            if (read.contig != contig) continue;
            SCOPED_TRACE(read.name + " flag " + std::to_string(read.flag));
            const MateScoreRecord* record =
                table.lookup(read.pos - 1, read.name.c_str(), (read.flag & 0x40) != 0);
            if (!read.farMate) {
                EXPECT_EQ(record, nullptr);
                continue;
            }
            ASSERT_NE(record, nullptr);
            const hxtest::FixtureRead* mate = nullptr;
            // The mate is the other fixture read with the same name.
            for (const hxtest::FixtureRead& other : reads)
                if (other.name == read.name && &other != &read) mate = &other;
            ASSERT_NE(mate, nullptr);
            // The stored flags carry 0x10000 when the mate sits on another contig, as in the
            // written file.
            const int own = mate->contig != read.contig ? 0x10000 : 0;
            EXPECT_EQ(record->pos5, mate->pos5);
            EXPECT_EQ(record->end, mate->end);
            EXPECT_EQ(record->score, 2000);
            EXPECT_EQ(record->flags, mate->flag | own);
            EXPECT_GE(record->ordinal, 1);
            ++found;
        }
    }
    // Eight far-mate reads over both contigs must have been found.
    EXPECT_EQ(found, 8);
}

TEST(MateInfoByVcf, LargeLoadsSpanTasksAndNameBuffers) {
    // 45000 lines make three parse tasks; four names of 300 kB need two name buffers.
    EventLines lines;
    std::map<int, std::string> names;
    for (int i = 0; i < 45000; ++i) {
        std::string name = "read" + std::to_string(i);
        if (i % 10000 == 5) name += std::string(300000, char('a' + i % 26));
        names[i] = name;
        // Odd lines are first of pair (0x41) and even lines second (0x81).
        const int flags = i % 2 ? 0x41 : 0x81;
        // POS 100 + i/3 puts three lines on each position. pos5 = i - 20000 is negative for the
        // first 20000 lines, and ordinals cycle through 1..90.
        lines.add(scoreLine("c1", 100 + i / 3,
                            std::to_string(i - 20000) + ";" + std::to_string(i + 1) + ";" +
                                std::to_string(i * 7) + ";" + std::to_string(flags) + ";" +
                                std::to_string(i % 90 + 1) + ";" + name));
    }
    thread_coop pool;
    for (int i = 0; i < 2; ++i) pool.addWorker([](int) {});
    // The same data is loaded once without a pool and once with one, and both loads must give the
    // same answers.
    for (thread_coop* use : {static_cast<thread_coop*>(nullptr), &pool}) {
        MateInfoByVcf table("mem");
        table.load(lines.events(), use);
        EXPECT_EQ(table.size(), 45000u);
        EXPECT_GE(table.bufferCount(), 2u);
        for (int i = 0; i < 45000; i += 7) {
            // The line's read is first of pair when 0x40 is set: its mate, the second read,
            // looks it up.
            const bool lineFirst = i % 2 == 1;
            // For example, i = 7 has flags 0x41 and POS 102, so the second read looks up (101,
            // "read7", false).
            const MateScoreRecord* record = table.lookup(99 + i / 3, names[i].c_str(), !lineFirst);
            ASSERT_NE(record, nullptr) << i;
            EXPECT_EQ(record->pos5, i - 20000);
            EXPECT_EQ(record->end, i + 1);
            EXPECT_EQ(record->score, i * 7);
            EXPECT_EQ(record->ordinal, i % 90 + 1);
            // The wrong pair bit or a position one off must both miss.
            EXPECT_EQ(table.lookup(99 + i / 3, names[i].c_str(), lineFirst), nullptr);
            EXPECT_EQ(table.lookup(100 + i / 3, names[i].c_str(), !lineFirst), nullptr);
        }
    }
    // Waits for the pool's workers before it goes out of scope.
    pool.join();
}

TEST(MateInfoByVcf, EqualRecordsKeepTheFirstAndAnEmptyWindowFindsNothing) {
    EventLines lines;
    // The first two lines share position, name and pair bit; the third differs only by being
    // second of pair (129).
    lines.add(scoreLine("c1", 11, "1;2;3;65;4;pair"));
    lines.add(scoreLine("c1", 11, "9;9;9;65;9;pair"));
    lines.add(scoreLine("c1", 11, "5;6;7;129;8;pair"));
    MateInfoByVcf table("mem");
    table.load(lines.events(), nullptr);
    // A lookup by the second read finds a first-of-pair line. The first of the two equal lines
    // wins, giving pos5 1, not 9.
    const MateScoreRecord* first = table.lookup(10, "pair", false);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->pos5, 1);
    const MateScoreRecord* second = table.lookup(10, "pair", true);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->pos5, 5);
    // Loading nothing empties the table.
    table.load({}, nullptr);
    EXPECT_EQ(table.size(), 0u);
    EXPECT_EQ(table.lookup(10, "pair", false), nullptr);
}

TEST(MateInfoByVcf, MalformedLinesFailNamingFileAndLocus) {
    const char* infos[] = {
        "1;2;3;4;name",            // four separators
        "1;2;3;4",                 // no name at all
        "a;2;3;4;5;name",          // not a number
        "1;-2;3;4;5;name",         // only pos5 may be negative
        "1;2;3;4;2147483648;name", // beyond 32 bits
        "1;;3;4;5;name",           // empty value
        "-;2;3;4;5;name",          // a sign alone
        "1 ;2;3;4;5;name",         // trailing junk
    };
    // Each bad line follows a good one. Load must throw with the file name given to the
    // constructor and the bad line's locus, matched exactly, and leave the table empty, so the
    // good line is not kept either.
    for (const char* info : infos) {
        SCOPED_TRACE(info);
        EventLines lines;
        lines.add(scoreLine("c1", 50, "1;2;3;65;4;good"));
        lines.add(scoreLine("c1", 101, info));
        MateInfoByVcf table("score.txt.gz");
        try {
            table.load(lines.events(), nullptr);
            ADD_FAILURE() << "loaded";
        } catch (const RuntimeError& e) {
            EXPECT_EQ(std::string(e.what()),
                      "Dedup: score info fie is in incorrect format or corrupted: score.txt.gz at "
                      "c1:101");
        }
        EXPECT_EQ(table.size(), 0u);
    }
}

}  // namespace
