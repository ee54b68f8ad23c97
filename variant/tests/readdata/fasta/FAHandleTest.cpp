// The FASTA reference, checked against samtools faidx on the same files and indexes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "base/Exception.h"
#include "readdata/fasta/FAHandle.h"
#include "support/TestSupport.h"

namespace {

using hxtest::shellQuote;

// Half-open, zero-based range [start, end) on a contig: samtoolsFetch turns it into the one-based
// inclusive region start+1..end, so [59, 61) becomes "name:60-61".
struct Range {
    std::string contig;
    uint32_t start;
    uint32_t end;
};

// Our fetch of one range as text; "<-1>" for a failed one.
std::string fetchText(FAHandle& fa, const Range& r) {
    // An empty or reversed range gets a zero-length buffer. Without this check, end - start would
    // wrap around as unsigned, so {6, 2} would ask for about four billion bytes instead of none.
    std::string buf(r.end > r.start ? r.end - r.start : 0, '\0');
    // fetch writes the bases into buf and returns how many it wrote. The count can be below the
    // span when the range runs past the contig end: in FetchEdges, [9, 100) on an 11-base contig
    // gives 2.
    int32_t n = fa.fetch(r.contig.c_str(), r.start, r.end, buf.data());
    // A failed fetch is encoded as text such as "<-1>". The expectation tables can then hold
    // failures beside base strings, and a failure never equals bases because bases contain no '<'.
    if (n < 0) return "<" + std::to_string(n) + ">";
    // The buffer is cut to the bytes actually written, so a clipped range yields only the bases
    // that exist.
    buf.resize(size_t(n));
    return buf;
}

// samtools faidx of each range (start < end), upper-cased, in order.
std::vector<std::string> samtoolsFetch(const hxtest::TempDir& dir, const std::string& fasta,
                                       const std::vector<Range>& ranges) {
    // All regions go into one file, so samtools runs once per call rather than once per range.
    std::string regions;
    for (const Range& r : ranges) {
        regions +=
            r.contig + ":" + std::to_string(r.start + 1) + "-" + std::to_string(r.end) + "\n";
    }
    hxtest::writeFile(dir.file("regions.txt"), regions);
    // With -r, samtools reads the region list from the file and prints one FASTA record per
    // region, in the order given.
    auto res = hxtest::run("samtools faidx " + shellQuote(fasta) + " -r " +
                           shellQuote(dir.file("regions.txt")));
    EXPECT_EQ(res.status, 0) << res.err;
    std::vector<std::string> seqs;
    size_t at = 0;
    // Each '>' line opens a new record, and the lines after it are joined, so wrapped output
    // becomes one string per region. Text before the first header is ignored.
    while (at < res.out.size()) {
        size_t eol = res.out.find('\n', at);
        if (eol == std::string::npos) eol = res.out.size();
        if (res.out[at] == '>') {
            seqs.emplace_back();
        } else if (!seqs.empty()) {
            // The output is upper-cased because our fetch returns bases in upper case: FetchEdges
            // expects "acgTN" to read back as "ACGTN".
            for (size_t i = at; i < eol; ++i) seqs.back() += char(toupper(res.out[i]));
        }
        at = eol + 1;
    }
    // A count mismatch here means samtools skipped or added a region. The caller then stops before
    // it indexes past the end of the vector.
    EXPECT_EQ(seqs.size(), ranges.size());
    return seqs;
}

void expectSameAsSamtools(const hxtest::TempDir& dir, const std::string& fasta,
                          const std::vector<Range>& ranges) {
    std::vector<std::string> expected = samtoolsFetch(dir, fasta, ranges);
    ASSERT_EQ(expected.size(), ranges.size());
    // One handle serves every range in order, so back-to-back ranges also exercise whatever
    // position it keeps between fetches.
    FAHandle fa(fasta);
    for (size_t i = 0; i < ranges.size(); ++i) {
        const Range& r = ranges[i];
        ASSERT_EQ(fetchText(fa, r), expected[i])
            << fasta << " " << r.contig << ":[" << r.start << "," << r.end << ")";
    }
}

// Contig lengths of a FASTA file from its index.
std::map<std::string, uint32_t> contigLengths(const std::string& fasta) {
    FAHandle fa(fasta);
    std::vector<Contig> contigs;
    std::map<std::string, int> indexOf;
    // getContigs fills the contig vector and the name-to-position map. Only names and lengths are
    // kept here.
    fa.getContigs(contigs, indexOf);
    std::map<std::string, uint32_t> lengths;
    for (const Contig& c : contigs) lengths[c.name] = c.length;
    return lengths;
}

// FASTA text with each contig wrapped at its own width.
struct ContigText {
    std::string header;  // the text after '>'
    std::string bases;
    size_t width;
};

// Each contig becomes a header line and then its bases in chunks of width. The last chunk may be
// shorter, and a base count that is a multiple of width ends with a full line, not an empty one.
// The line end is the caller's, so the same contigs can be written with LF or CRLF.
std::string fastaText(const std::vector<ContigText>& contigs, const std::string& eol) {
    std::string text;
    for (const ContigText& c : contigs) {
        text += ">" + c.header + eol;
        for (size_t i = 0; i < c.bases.size(); i += c.width) {
            text += c.bases.substr(i, c.width) + eol;
        }
    }
    return text;
}

class FAHandleTest : public testing::Test {
protected:
    bool haveSamtools() { return hxtest::haveTool("samtools"); }

    // Writes a FASTA file and indexes it with samtools.
    std::string writeIndexed(const std::string& name, const std::string& text) {
        // samtools faidx writes the index beside the file as path + ".fai", the name FAHandle
        // looks for first.
        std::string path = dir_.file(name);
        hxtest::writeFile(path, text);
        auto res = hxtest::run("samtools faidx " + shellQuote(path));
        EXPECT_EQ(res.status, 0) << res.err;
        return path;
    }

    // Scratch directory that holds each test's FASTA files, indexes and region lists.
    hxtest::TempDir dir_;
};

TEST_F(FAHandleTest, MatchesSamtoolsOnSimulatedReference) {
    ASSERT_TRUE(haveSamtools()) << "samtools is needed";
    std::string fasta = hxtest::dataPath("sim/ref.fa");
    // Contig names and lengths come from the shipped index; the loops below rely on there being
    // exactly two contigs.
    std::map<std::string, uint32_t> lengths = contigLengths(fasta);
    ASSERT_EQ(lengths.size(), 2u);

    std::vector<Range> ranges;
    // A fixed seed keeps the 300 random draws, and so any failing range, the same on every run.
    std::mt19937 rng(11);
    for (int i = 0; i < 300; ++i) {
        auto it = std::next(lengths.begin(), rng() % lengths.size());
        uint32_t start = rng() % it->second;
        // Every tenth range spans up to 20000 bases, so it crosses many line ends; the rest span
        // up to 700. A range may run past its contig end and is then clipped by both tools.
        uint32_t span = 1 + rng() % (i % 10 == 0 ? 20000 : 700);
        ranges.push_back({it->first, start, start + span});
        // Every third range continues where the last one ended: read on without a seek.
        if (i % 3 == 0) {
            // The follow-on range starts exactly where the previous one ended and reaches 1 to 300
            // bases further.
            uint32_t next = start + span + 1 + uint32_t(rng() % 300);
            ranges.push_back({it->first, start + span, next});
        }
    }
    for (const auto& [name, length] : lengths) {
        ranges.push_back({name, 0, 1});
        ranges.push_back({name, 59, 61});    // across the first line end
        ranges.push_back({name, 60, 121});   // exactly the second line and one more
        ranges.push_back({name, 55, 6000});  // many line ends
        // Fixed edge ranges per contig. The length - 75 start assumes each contig has at least 75
        // bases.
        ranges.push_back({name, length - 1, length});
        ranges.push_back({name, length - 75, length + 500});  // past the end: clipped
        ranges.push_back({name, length, length + 10});        // at the end: nothing
    }
    expectSameAsSamtools(dir_, fasta, ranges);
}

TEST_F(FAHandleTest, MatchesSamtoolsOnOddLayouts) {
    ASSERT_TRUE(haveSamtools()) << "samtools is needed";
    std::vector<ContigText> contigs = {
        {"mixed some description", "acgtNNNNNNNNacgTTGCAnnnnnGATTACAgattacaNNNNNNNNNNNNCCG", 7},
        {"exact", "ACGTACGTACGTAcgtacgtacgtaN", 13},  // length a multiple of the width
        {"narrow", "GATTACA", 1},
        {"oneline", "ttttttttttAAAAAAAAAAccccccccccGGGGGGGGGGnnnnnnnnnn", 100},
        {"short", "c", 60},
    };
    // Every layout is written once with LF and once with CRLF line ends, so bytes per line is
    // bases + 1 in one file and bases + 2 in the other.
    const std::pair<const char*, const char*> layouts[] = {{"lf.fa", "\n"}, {"crlf.fa", "\r\n"}};
    for (const auto& [name, eol] : layouts) {
        std::string fasta = writeIndexed(name, fastaText(contigs, eol));
        std::vector<Range> ranges;
        for (const ContigText& c : contigs) {
            // The contig name is the header up to its first space ("mixed some description" gives
            // "mixed"). When there is no space, find returns npos and substr keeps the whole
            // header.
            std::string contig = c.header.substr(0, c.header.find(' '));
            uint32_t length = uint32_t(c.bases.size());
            // Every start from 0 to length, paired with every end up to three past the contig end.
            // For "short" (1 base) that gives [0,1)…[0,4) and [1,2)…[1,4): seven ranges, some
            // clipped and some empty.
            for (uint32_t s = 0; s <= length; ++s) {
                for (uint32_t e = s + 1; e <= length + 3; ++e) ranges.push_back({contig, s, e});
            }
        }
        expectSameAsSamtools(dir_, fasta, ranges);
    }
}

TEST_F(FAHandleTest, FetchEdges) {
    std::string fasta = dir_.file("t.fa");
    // The index is written by hand. For "a": length 11, bases start at byte 3 (after ">a\n"), 5
    // bases per line, 6 bytes per line. For "b": the data starts at byte 20, that is 3 + 6 + 6 + 2
    // + 3 bytes into the file.
    hxtest::writeFile(fasta, ">a\nacgTN\nNNNac\ng\n>b\nAC\n");
    hxtest::writeFile(fasta + ".fai", "a\t11\t3\t5\t6\nb\t2\t20\t2\t3\n");
    FAHandle fa(fasta);
    struct Case {
        const char* contig;
        uint32_t start, end;
        // An empty, reversed or past-the-end range yields an empty result, not an error. An
        // unknown name fails with -1, and lookup is case-sensitive: "A" does not find "a".
        const char* expected;
    } cases[] = {
        {"a", 0, 11, "ACGTNNNNACG"}, {"a", 3, 7, "TNNN"}, {"a", 9, 100, "CG"}, {"a", 11, 12, ""},
        {"a", 50, 60, ""},           {"a", 5, 5, ""},     {"a", 6, 2, ""},     {"b", 0, 2, "AC"},
        {"c", 0, 2, "<-1>"},         {"A", 0, 2, "<-1>"}, {"", 0, 2, "<-1>"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fetchText(fa, {c.contig, c.start, c.end}), c.expected)
            << c.contig << ":[" << c.start << "," << c.end << ")";
    }
    char buf[4];
    // A null contig name also fails with -1 rather than being looked up.
    EXPECT_EQ(fa.fetch(nullptr, 0, 4, buf), -1);
}

// Which index a FASTA path finds, and the errors when it finds none.
TEST_F(FAHandleTest, FindsIndexBesideFasta) {
    const std::string fasta = ">c\nACGT\n";
    const std::string good = "c\t4\t3\t4\t5\n";
    const std::string other = "d\t4\t3\t4\t5\n";
    struct Case {
        const char* name;
        // Files to create, paths relative to the case's own directory, each with its text.
        std::vector<std::pair<const char*, std::string>> files;
        const char* open;   // the path given to the constructor
        const char* error;  // null when the contig "c" is found
    } cases[] = {
        {"full name", {{"ref.fa", fasta}, {"ref.fa.fai", good}}, "ref.fa", nullptr},
        {"extension replaced", {{"ref.fa", fasta}, {"ref.fai", good}}, "ref.fa", nullptr},
        {"full name preferred",
         {{"ref.fa", fasta}, {"ref.fa.fai", good}, {"ref.fai", other}},
         "ref.fa",
         nullptr},
        {"no index", {{"ref.fa", fasta}}, "ref.fa", "Failed to find FASTA index file for "},
        {"index given", {{"ref.fai", fasta}}, "ref.fai", "FASTA input "},
        {"index of the index", {{"ref.fai", fasta}, {"ref.fai.fai", good}}, "ref.fai", nullptr},
        {"dot in a directory name",
         {{"v1.2/ref", fasta}, {"v1.fai", good}},
         "v1.2/ref",
         "Failed to find FASTA index file for "},
        {"missing FASTA", {}, "none.fa", "Failed to open FASTA file "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new directory per case, so an index left by one case cannot be found in the next.
        hxtest::TempDir dir;
        // v1.2 exists in every case, so a file path inside it can be written directly.
        hxtest::run("mkdir -p " + shellQuote(dir.file("v1.2")));
        for (const auto& [name, content] : c.files) hxtest::writeFile(dir.file(name), content);
        std::string path = dir.file(c.open);
        if (c.error) {
            try {
                FAHandle fa(path);
                ADD_FAILURE() << "opened";
            } catch (const InvalidArgument& e) {
                std::string what = e.what();
                // rfind(x, 0) == 0 is a prefix check. The message must begin with "Error: ", the
                // cause and the full path given to the constructor.
                EXPECT_EQ(what.rfind(std::string("Error: ") + c.error + path, 0), 0u) << what;
            }
            continue;
        }
        FAHandle fa(path);
        std::vector<Contig> contigs;
        std::map<std::string, int> indexOf;
        fa.getContigs(contigs, indexOf);
        ASSERT_EQ(contigs.size(), 1u);
        EXPECT_STREQ(contigs[0].name, "c");
    }
}

// Text before the first header, and index lines: what is accepted and what is rejected.
TEST_F(FAHandleTest, ChecksHeaderAndIndexLines) {
    const std::string body = ">c\nACGT\n";
    // Index line for contig c (4 bases, 4 per line, 5 bytes per line) at a given byte offset.
    // Offsets below count the leading text plus ">c\n": "\n\r\n\n" is 4 bytes, so 7.
    auto indexAt = [](size_t offset) { return "c\t4\t" + std::to_string(offset) + "\t4\t5\n"; };
    const std::string longComment = ";" + std::string(5000, 'x') + "\n";
    const std::string tooLongComment = ";" + std::string(12000, 'x') + "\n";
    struct Case {
        const char* name;
        std::string fasta;
        std::string index;
        const char* error;   // what() starts with it; null when accepted
        const char* report;  // the cause, later in what()
    } cases[] = {
        {"blank and CRLF lines first", "\n\r\n\n" + body, indexAt(7), nullptr, ""},
        {"comments first", ";one\n;two\n" + body, indexAt(13), nullptr, ""},
        {"long comment", longComment + body, indexAt(longComment.size() + 3), nullptr, ""},
        {"empty file", "", "", nullptr, ""},
        {"bases before a header", "ACGT\n" + body, indexAt(8), "Error: Invalid input file",
         "FASTA: Invalid header at line 1 in "},
        {"text after blank lines", "\n\nfoo\n" + body, indexAt(9), "Error: Invalid input file",
         "FASTA: Invalid header at line 3 in "},
        // Compressed references are not read: the gzip magic is not a header.
        {"gzip file", std::string("\x1f\x8b\x08\x04", 4) + body, indexAt(7),
         "Error: Invalid input file", "FASTA: Invalid header at line 1 in "},
        {"comment too long", tooLongComment + body, indexAt(tooLongComment.size() + 3),
         "Error: Invalid input file", "FASTA: Comment too long at line 1 in "},
        {"three numbers", body + ">d\nAC\n", indexAt(3) + "d\t2\t11\t2\n",
         "Error: Invalid input file ", "FASTA: Malformed index entry at line 2\n"},
        {"no tab", body, "c 4 3 4 5\n", "Error: Invalid input file ",
         "FASTA: Malformed index entry at line 1\n"},
        {"negative length", body, "c\t-4\t3\t4\t5\n", "Error: Invalid input file ",
         "FASTA: Malformed index entry at line 1\n"},
        {"junk after a number", body, "c\t4\t3x\t4\t5\n", "Error: Invalid input file ",
         "FASTA: Malformed index entry at line 1\n"},
        {"length past 32 bits", body, "c\t4294967296\t3\t4\t5\n", "Error: Invalid input file ",
         "FASTA: Malformed index entry at line 1\n"},
        {"no bases per line", body, "c\t4\t3\t0\t1\n", "Error: Invalid input file ",
         "FASTA: Malformed index entry at line 1\n"},
        {"line narrower than its bases", body, "c\t4\t3\t4\t3\n", "Error: Invalid input file ",
         "FASTA: Malformed index entry at line 1\n"},
        {"duplicate name", body, indexAt(3) + indexAt(3), "Error: Invalid input file ",
         "FASTA: Duplicate index entry at line 2\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string fasta = dir_.file("h.fa");
        hxtest::writeFile(fasta, c.fasta);
        hxtest::writeFile(fasta + ".fai", c.index);
        // stderr is captured to show that faults arrive only through the exception and nothing is
        // printed.
        testing::internal::CaptureStderr();
        std::string error;
        try {
            FAHandle fa(fasta);
            // The empty-file case has no index entries, so there is no contig c to fetch.
            if (!c.index.empty()) {
                EXPECT_EQ(fetchText(fa, {"c", 0, 4}), "ACGT");
            }
        } catch (const InvalidArgument& e) {
            error = e.what();
        }
        std::string report = testing::internal::GetCapturedStderr();
        if (!c.error) {
            EXPECT_EQ(error, "");
            EXPECT_EQ(report, "");
            continue;
        }
        // what() must start with the error text and contain the cause later on.
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
        EXPECT_NE(error.find(c.report), std::string::npos) << error;
        EXPECT_EQ(report, "");
        // The message names the file at fault.
        bool indexFault = std::string(c.report).find("index") != std::string::npos;
        // Index faults must name the .fai path and header faults the FASTA path.
        EXPECT_NE(error.find(indexFault ? fasta + ".fai" : fasta), std::string::npos) << error;
    }
}

// An index left over from an older FASTA file: failures, never wrong bases.
TEST_F(FAHandleTest, StaleIndexFailsInsteadOfReturningWrongBases) {
    ASSERT_TRUE(haveSamtools()) << "samtools is needed";
    std::string bases;
    std::mt19937 rng(5);
    // The same 500 random bases (seed 5) fill both contigs, so with width 60 each contig has 8
    // full lines and one line of 20.
    for (int i = 0; i < 500; ++i) bases += "ACGT"[rng() % 4];
    const std::string old = fastaText({{"c1", bases, 60}, {"c2", bases, 60}}, "\n");
    struct Case {
        const char* name;
        std::string current;  // the FASTA file's text now
        Range range;
        const char* report;
    } cases[] = {
        {"file cut short", old.substr(0, 300), {"c1", 200, 400}, "Truncated contig c1 in "},
        {"lines rewrapped",
         fastaText({{"c1", bases, 50}, {"c2", bases, 50}}, "\n"),
         {"c1", 100, 160},
         "does not match its index at c1:100"},
        // Only the old line end falls inside the range, and it now holds a base.
        {"lines rewrapped wider",
         fastaText({{"c1", bases, 80}, {"c2", bases, 80}}, "\n"),
         {"c1", 50, 70},
         "does not match its index at c1:50"},
        {"contig before grew",
         fastaText({{"c1", bases + "GGG", 60}, {"c2", bases, 60}}, "\n"),
         {"c2", 0, 100},
         "does not match its index at c2:0"},
        {"contig shrank",
         fastaText({{"c1", bases.substr(0, 430), 60}, {"c2", bases, 60}}, "\n"),
         {"c1", 400, 500},
         "does not match its index at c1:400"},
    };
    std::string fasta = dir_.file("s.fa");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case first indexes the old text and then overwrites the file, so the handle opens
        // with an index that no longer fits.
        hxtest::writeFile(fasta, old);
        ASSERT_EQ(hxtest::run("samtools faidx " + shellQuote(fasta)).status, 0);
        hxtest::writeFile(fasta, c.current);
        FAHandle fa(fasta);
        testing::internal::CaptureStderr();
        // The stale region must give a failed fetch; the cause goes to stderr, not into the
        // result.
        EXPECT_EQ(fetchText(fa, c.range), "<-1>");
        std::string report = testing::internal::GetCapturedStderr();
        EXPECT_NE(report.find(c.report), std::string::npos) << report;
        EXPECT_NE(report.find(fasta), std::string::npos) << report;
        // The handle stays usable: a range the change did not touch still reads.
        EXPECT_EQ(fetchText(fa, {"c1", 0, 50}), bases.substr(0, 50));
    }
}

TEST_F(FAHandleTest, ClonesShareTheTableAndReadOnTheirOwn) {
    std::string fasta = hxtest::dataPath("sim/ref.fa");
    FAHandle fa(fasta);
    std::unique_ptr<FAHandle> copy = fa.clone();
    // Equal addresses show that the clone uses the same contig table object rather than a copy.
    EXPECT_EQ(&copy->contigTable(), &fa.contigTable());

    // Interleaved reads at different places must not disturb each other's position.
    FAHandle reference(fasta);
    for (uint32_t i = 0; i < 20; ++i) {
        // Range a moves forward and range b moves backward, while the two handles alternate, so
        // each read begins where the other handle has just moved away from.
        Range a{"chr20_30M", 1000 + i * 250, 1250 + i * 250};
        Range b{"chr20_55M", 150000 - i * 333, 150400 - i * 333};
        std::string wantA = fetchText(reference, a), wantB = fetchText(reference, b);
        ASSERT_EQ(fetchText(fa, a), wantA);
        ASSERT_EQ(fetchText(*copy, b), wantB);
    }

    // Names point into the shared table; a second call adds nothing; a name already in the
    // map is passed over.
    std::vector<Contig> contigs{{"chr20_55M", 0, 7}};
    std::map<std::string, int> indexOf{{"chr20_55M", 0}};
    // chr20_55M is already in the map, so only chr20_30M is appended, at position 1. The second
    // call finds both names and appends nothing.
    copy->getContigs(contigs, indexOf);
    copy->getContigs(contigs, indexOf);
    ASSERT_EQ(contigs.size(), 2u);
    // The name is the table's own string, not a copy, so it stays valid only while the table
    // lives.
    EXPECT_EQ(contigs[1].name, fa.contigTable().names[0].c_str());
    EXPECT_EQ(contigs[1].start, 0);
    EXPECT_EQ(contigs[1].length, 300000u);
    EXPECT_EQ(indexOf.at("chr20_30M"), 1);
    // After the clone is destroyed, the original still reads, so the table it shared is still
    // alive.
    copy.reset();
    EXPECT_EQ(fetchText(fa, {"chr20_30M", 0, 3}), "AAA");
}

TEST_F(FAHandleTest, WrittenIndexMatchesSamtools) {
    ASSERT_TRUE(haveSamtools()) << "samtools is needed";
    // Names out of sorted order: the written file keeps the contig order.
    std::string fasta = writeIndexed(
        "w.fa",
        fastaText({{"zeta", "ACGTACGTAC", 4}, {"alpha", "GG", 60}, {"mid", "TTT", 60}}, "\n"));
    FaiTable table;
    // loadIndex fills a table from an index file without opening any FASTA.
    FAHandle::loadIndex(table, fasta + ".fai");
    // Names stay in file order: zeta, alpha, mid.
    EXPECT_EQ(table.names, (std::vector<std::string>{"zeta", "alpha", "mid"}));
    FAHandle::writeIndex(table, dir_.file("copy.fai"));
    // The written index must match samtools' index byte for byte.
    EXPECT_EQ(hxtest::readFile(dir_.file("copy.fai")), hxtest::readFile(fasta + ".fai"));

    std::string bad = dir_.file("no/such/dir.fai");
    try {
        FAHandle::writeIndex(table, bad);
        ADD_FAILURE() << "written";
    } catch (const RuntimeError& e) {
        // A failed create throws RuntimeError whose message ends with the system error text.
        EXPECT_EQ(std::string(e.what()), "Error: Failed to create FASTA index file " + bad +
                                             ": No such file or directory\n");
    }
}

}  // namespace
