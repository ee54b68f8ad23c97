// The read-name filter: which reads its parameter groups keep, drop or mark, how it reports
// bad parameters, name lists and name databases, clones, and the reads of a real BAM file
// chosen by name as samtools chooses them.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/Exception.h"
#include "readdata/bam/BamFileRecords.h"
#include "readdata/bam/BamFlags.h"
#include "readdata/filter/ReadFilterRegistry.h"
#include "readdata/filter/ReadNameFilter.h"
#include "readdata/reads/ReadTestReads.h"
#include "support/LogLines.h"
#include "support/TestSupport.h"

using namespace readtest;

namespace {

// A null result covers two cases: the registry gave no filter, or it gave a filter of another
// class.
std::unique_ptr<ReadNameFilter> makeFilter(const std::string& params) {
    std::unique_ptr<ReadFilter> f = createReadFilter("ReadNameFilter," + params);
    return std::unique_ptr<ReadNameFilter>(dynamic_cast<ReadNameFilter*>(f.release()));
}

// Every read is a 10M read at position 100; only the name and flags vary.
std::unique_ptr<BAMRead> namedRead(const std::string& name, uint32_t flag = 0) {
    bamtest::Fields f = fields("10M", 100);
    f.name = name;
    f.flag = flag;
    return makeRead(f);
}

// What the filter does to each read: k kept as it was, d dropped, m kept and marked.
std::string outcomes(ReadFilter& filter, const std::vector<std::string>& names) {
    // A fresh read per name. The filter must either drop it (null) or hand back the same object,
    // and a read is counted as marked when BAM_FDUP is set after apply.
    std::string out;
    for (const std::string& name : names) {
        std::unique_ptr<BAMRead> read = namedRead(name);
        Read* result = filter.apply(read.get());
        EXPECT_TRUE(result == nullptr || result == read.get()) << name;
        out += !result ? 'd' : result->flag & BAM_FDUP ? 'm' : 'k';
    }
    return out;
}

// The order here is the order of every outcome string below. The empty name checks reads that
// match no set.
const std::vector<std::string> kNames = {"r1", "r2", "a", "b", ""};

// Groups are split on ";" and settings within a group on ",". For example,
// "read_name=a,exclude=true;read_name=b" gives "dddkd": a is excluded, r1, r2 and the empty name
// are outside the include set {b}, and only b is kept. Boolean values are matched without regard
// to case, and "a||b" yields one include set with both names.
TEST(ReadNameFilterTest, GroupsKeepDropOrMarkReads) {
    struct Case {
        const char* params;
        const char* outcomes;  // for r1, r2, a, b and the empty name
        size_t includeSets, excludeSets;
    };
    const Case cases[] = {
        {"exclude=true,read_name=r1|r2", "ddkkk", 0, 1},
        {"read_name=r1", "kdddd", 1, 0},
        // The include set {b} is consulted after the exclude set {a}.
        {"read_name=a,exclude=true;read_name=b", "dddkd", 1, 1},
        // mark_dup marks whatever its value says.
        {"exclude=true,mark_dup=false,read_name=r1", "mkkkk", 0, 1},
        {"exclude=TRUE,include=False,read_name=r1", "dkkkk", 0, 1},
        // include is handled after exclude, so it decides.
        {"include=false,exclude=false,read_name=r1", "dkkkk", 0, 1},
        {"exclude=true,include=true,read_name=r1", "kdddd", 1, 0},
        {"read_name=a||b", "ddkkk", 1, 0},
        // One side's direct names share one set whatever group they came from.
        {"read_name=r1;exclude=true,read_name=a;read_name=r2;include=false,read_name=b", "kkddd", 1,
         1},
        // Empty groups and a trailing ";" add nothing.
        {";exclude=true,read_name=b;", "kkkdk", 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.params);
        std::unique_ptr<ReadNameFilter> filter = makeFilter(c.params);
        ASSERT_NE(filter, nullptr);
        EXPECT_EQ(outcomes(*filter, kNames), c.outcomes);
        EXPECT_EQ(filter->includeSets().size(), c.includeSets);
        EXPECT_EQ(filter->excludeSets().size(), c.excludeSets);
    }
    // With no parameters the filter holds no sets and keeps every read unmarked.
    std::unique_ptr<ReadFilter> none = createReadFilter("ReadNameFilter");
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(outcomes(*none, kNames), "kkkkk");
}

// Every fault goes to standard error as its own line, and createReadFilter returns null instead of
// a partial filter. An empty include value is reported with a trailing space. The key "zz" with no
// "=" is still reported as an unknown option.
TEST(ReadNameFilterTest, BadParametersPrintOneLineEachAndGiveNoFilter) {
    hxtest::TempDir dir;
    const std::string missing = dir.file("missing.txt");
    const std::string present = dir.file("present.txt");
    hxtest::writeFile(present, "r2\n");
    struct Case {
        std::string params;
        std::string messages;
    };
    const Case cases[] = {
        {"read_name=", "Error: ReadNameFilter: Empty read_name param\n"},
        {"exclude=true,read_name_file=", "Error: ReadNameFilter: Empty read_name_file param\n"},
        {"exclude=maybe,read_name=a", "Error: ReadNameFilter: Invalid exclude value maybe\n"},
        {"read_name=a;include=", "Error: ReadNameFilter: Invalid include value \n"},
        {"colour=red,read_name=a", "Error: ReadNameFilter: Unknown option colour\n"},
        // Keys are handled in byte order, every fault reported.
        {"zz,read_name=,aa=1",
         "Error: ReadNameFilter: Unknown option aa\n"
         "Error: ReadNameFilter: Empty read_name param\n"
         "Error: ReadNameFilter: Unknown option zz\n"},
        {"read_name_file=" + missing + "|" + present,
         "Error: ReadNameFilter: Failed to open file " + missing + ", No such file or directory\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.params);
        testing::internal::CaptureStderr();
        EXPECT_EQ(createReadFilter("ReadNameFilter," + c.params), nullptr);
        EXPECT_EQ(hxtest::logMessages(testing::internal::GetCapturedStderr()), c.messages);
    }

    // The files after one that cannot be opened are not read.
    ReadNameFilter filter("names");
    testing::internal::CaptureStderr();
    EXPECT_FALSE(filter.parse(("read_name_file=" + missing + "|" + present).c_str()));
    // The captured output is discarded; only the set's state is checked here.
    testing::internal::GetCapturedStderr();
    ASSERT_EQ(filter.includeSets().size(), 1u);
    EXPECT_EQ(filter.includeSets()[0]->count(), 0u);
}

// x.txt has a comment line and "  r1 \r", which is stored as r1. The two text lists and the direct
// name b fill one set (count 3), while y.db becomes a second set of its own. In the keep case, c
// is the only name in neither set, so it is dropped.
TEST(ReadNameFilterTest, NameListsShareOneSetAndEachDatabaseIsItsOwn) {
    hxtest::TempDir dir;
    hxtest::writeFile(dir.file("x.txt"), "# names\n  r1 \r\n");
    hxtest::writeFile(dir.file("z.txt"), "r2\n");
    {
        // The writer is closed at the end of this scope, before the filter opens the same file.
        StringMdbSet db(dir.file("y.db"), "w", StringMdbSet::kDefaultMapSize);
        db.insert("a");
    }
    const std::string files =
        "read_name_file=" + dir.file("x.txt") + "|" + dir.file("y.db") + "|" + dir.file("z.txt");
    std::unique_ptr<ReadNameFilter> keep = makeFilter(files + ",read_name=b");
    ASSERT_NE(keep, nullptr);
    ASSERT_EQ(keep->includeSets().size(), 2u);
    EXPECT_EQ(keep->includeSets()[0]->count(), 3u);  // r1, r2 and b
    EXPECT_NE(dynamic_cast<const StringMdbSet*>(keep->includeSets()[1].get()), nullptr);
    EXPECT_EQ(outcomes(*keep, {"r1", "r2", "a", "b", "c"}), "kkkkd");

    // In the mark case, the exclude side gets the files only, not b, so r1, r2 and a are marked
    // while b and c pass untouched.
    std::unique_ptr<ReadNameFilter> mark = makeFilter("exclude=true,mark_dup," + files);
    ASSERT_NE(mark, nullptr);
    EXPECT_EQ(outcomes(*mark, {"r1", "r2", "a", "b", "c"}), "mmmkk");

    // A database that cannot be opened is an error of its own kind.
    try {
        // Unlike a missing text list, which is logged and yields no filter, a .db path that cannot
        // be opened throws RuntimeError naming mdb_env_open and the path.
        makeFilter("read_name_file=" + dir.file("none.db"));
        ADD_FAILURE() << "no error";
    } catch (const RuntimeError& e) {
        const std::string what = e.what();
        EXPECT_NE(what.find("mdb_env_open"), std::string::npos) << what;
        EXPECT_NE(what.find(dir.file("none.db")), std::string::npos) << what;
    }
}

// A BAMRead is marked in place: the flag, the underlying bam.flag and the bases are all checked
// afterwards, so the two flag copies must agree.
TEST(ReadNameFilterTest, MarkingChangesABamReadInPlaceAndRebuildsOtherReads) {
    std::unique_ptr<ReadNameFilter> filter = makeFilter("exclude=true,mark_dup,read_name=r1");
    ASSERT_NE(filter, nullptr);

    std::unique_ptr<BAMRead> own = namedRead("r1", BAM_FPAIRED | BAM_FREAD1);
    const std::string bases(own->getBases(), size_t(own->len));
    ASSERT_EQ(filter->apply(own.get()), own.get());
    EXPECT_EQ(own->flag, BAM_FPAIRED | BAM_FREAD1 | BAM_FDUP);
    EXPECT_EQ(own->bam.flag, own->flag);
    EXPECT_EQ(std::string(own->getBases(), size_t(own->len)), bases);

    // A read of another class comes back as a new BAMRead with the same fields.
    std::unique_ptr<BAMRead> source = namedRead("r1", BAM_FREVERSE);
    // A plain Read carrying the same fields as the BAMRead, with inputIndex 3, so the rebuilt
    // read's copy of each field can be checked.
    Read plain;
    plain.name = source->name;
    plain.bases = source->getBases();
    plain.quals = source->quals;
    plain.len = source->len;
    plain.flag = source->flag;
    plain.tid = source->tid;
    plain.pos = source->pos;
    plain.end = source->end;
    plain.mapq = source->mapq;
    plain.cigar = source->cigar;
    plain.nCigar = source->nCigar;
    plain.readGroup = source->readGroup;
    plain.inputIndex = 3;
    // The filter returns a new BAMRead for a non-BAM read, and the unique_ptr takes ownership of
    // it.
    std::unique_ptr<Read> marked(filter->apply(&plain));
    ASSERT_NE(marked, nullptr);
    ASSERT_NE(marked.get(), &plain);
    ASSERT_NE(dynamic_cast<BAMRead*>(marked.get()), nullptr);
    EXPECT_EQ(marked->flag, BAM_FREVERSE | BAM_FDUP);
    EXPECT_STREQ(marked->name, "r1");
    EXPECT_EQ(marked->getCigarString(), "10M");
    EXPECT_EQ(std::string(marked->getBases(), size_t(marked->len)), "ACGTACGTAC");
    EXPECT_EQ(marked->pos, 100);
    EXPECT_EQ(marked->readGroup, plain.readGroup);
    EXPECT_EQ(marked->inputIndex, 3);
}

// The clone holds the same set objects, compared by pointer, and keeps using them after the
// original is destroyed. In the outcome "mkd", a is excluded and marked, yet it is kept even
// though it is not in the include set {b}; c is dropped because it is in no set.
TEST(ReadNameFilterTest, ClonesShareTheSetsAndOutliveTheFilter) {
    hxtest::TempDir dir;
    {
        StringMdbSet db(dir.file("n.db"), "w", StringMdbSet::kDefaultMapSize);
        db.insert("b");
    }
    std::unique_ptr<ReadNameFilter> filter =
        makeFilter("exclude=true,mark_dup,read_name=a;read_name_file=" + dir.file("n.db"));
    ASSERT_NE(filter, nullptr);
    std::unique_ptr<ReadFilter> clone = filter->clone(nullptr);
    auto& copy = dynamic_cast<ReadNameFilter&>(*clone);
    EXPECT_EQ(copy.name, "ReadNameFilter");
    EXPECT_EQ(copy.includeSets()[0], filter->includeSets()[0]);
    EXPECT_EQ(copy.excludeSets()[0], filter->excludeSets()[0]);
    filter.reset();
    EXPECT_EQ(outcomes(copy, {"a", "b", "c"}), "mkd");
}

// The builder exists but is not listed, and asking it for help prints nothing.
TEST(ReadNameFilterTest, IsInternalWithoutHelp) {
    ReadFilterBuilder* builder = findReadFilterBuilder("ReadNameFilter");
    ASSERT_NE(builder, nullptr);
    EXPECT_FALSE(builder->listed());
    testing::internal::CaptureStderr();
    builder->help("ReadNameFilter");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// The reads of a file that a filter keeps, as "name flag position" lines.
std::string keptReads(const BamFileRecords& file, const std::string& params) {
    std::unique_ptr<ReadNameFilter> filter = makeFilter(params);
    if (!filter) return "<no filter>";
    std::string out;
    // Each record is wrapped as a BAMRead of input 0. The position is printed 1-based and the flag
    // in decimal, to line up with samtools' columns 2 and 4.
    for (const bamtest::RecordPtr& record : file.records) {
        BAMRead read(record.get(), &file.group, 0);
        if (Read* kept = filter->apply(&read))
            out += std::string(kept->name) + " " + std::to_string(kept->flag) + " " +
                   std::to_string(kept->pos + 1) + "\n";
    }
    return out;
}

// Keeps the name, flag and position columns of samtools view, space-separated, so the output
// compares directly with keptReads.
std::string samtoolsReads(const std::string& options) {
    hxtest::CommandResult r = hxtest::run("samtools view " + options + " " +
                                          hxtest::shellQuote(hxtest::dataPath("sim/SIM001.bam")) +
                                          " | cut -f1,2,4 | tr '\\t' ' '");
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
}

TEST(ReadNameFilterTest, RealReadsChosenByNameAsSamtoolsChoosesThem) {
    // The test fails rather than skips when samtools is absent.
    if (!hxtest::haveTool("samtools")) FAIL() << "samtools is not installed";
    hxtest::TempDir dir;
    // Every seventh distinct name of the file.
    hxtest::CommandResult names =
        hxtest::run("samtools view " + hxtest::shellQuote(hxtest::dataPath("sim/SIM001.bam")) +
                    " | cut -f1 | sort -u | awk 'NR % 7 == 0'");
    ASSERT_EQ(names.status, 0) << names.err;
    const std::string list = dir.file("names.txt");
    hxtest::writeFile(list, names.out);
    {
        // The database is filled from the same list, so the text list and the database must select
        // exactly the same reads.
        StringMdbSet db(dir.file("names.db"), "w", StringMdbSet::kDefaultMapSize);
        ASSERT_TRUE(db.load(list));
        EXPECT_GT(db.count(), 1000u);
    }
    const std::string q = hxtest::shellQuote(list);
    // "-N" keeps the named reads. With "-o /dev/null -U -", the selected reads are discarded and
    // the unselected ones are written to standard output, giving the reads an exclude filter
    // should keep.
    const std::string selected = samtoolsReads("-N " + q);
    const std::string others = samtoolsReads("-N " + q + " -o /dev/null -U -");
    ASSERT_FALSE(selected.empty());
    ASSERT_FALSE(others.empty());
    BamFileRecords file;
    readBamFile(hxtest::dataPath("sim/SIM001.bam"), file);
    for (const std::string& path : {list, dir.file("names.db")}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(keptReads(file, "read_name_file=" + path), selected);
        EXPECT_EQ(keptReads(file, "exclude=true,read_name_file=" + path), others);
    }
}

}  // namespace
