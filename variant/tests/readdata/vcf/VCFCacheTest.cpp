// The block-cached reader on small files: reading on across windows instead of seeking,
// events that stay valid while the window moves, long lines, the header and first record, and
// every way a file or its index can be wrong.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "readdata/index/LinearIndex.h"
#include "readdata/vcf/VCFCacheBlock.h"
#include "readdata/vcf/VCFCacheTestUtil.h"
#include "readdata/vcf/VCFHeader.h"
#include "support/TestSupport.h"

namespace {

using vcfcachetest::errorOf;
using vcfcachetest::windowLines;
using vcftest::Rec;

const char kHeader[] =
    "##fileformat=VCFv4.2\n"
    "##contig=<ID=chr1,length=100000>\n"
    "##contig=<ID=chr2,length=50000>\n"
    "##contig=<ID=chr3,length=50000>\n"
    "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tS1\n";

// A data line at the 1-based position with that REF and INFO.
Rec rec(const std::string& contig, uint32_t pos, const std::string& ref = "A",
        const std::string& info = ".") {
    Rec r;
    r.line =
        contig + "\t" + std::to_string(pos) + "\t.\t" + ref + "\tC\t.\t.\t" + info + "\tGT\t0/1\n";
    vcftest::lineSpan(r.line, r.contig, r.beg, r.end);
    return r;
}

// Every `step` bases from `from` to `to` (1-based).
std::vector<Rec> evenly(const std::string& contig, uint32_t from, uint32_t to, uint32_t step) {
    std::vector<Rec> records;
    for (uint32_t p = from; p <= to; p += step) records.push_back(rec(contig, p));
    return records;
}

std::vector<Rec> join(std::vector<Rec> a, const std::vector<Rec>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::string text(const std::vector<Rec>& records) {
    std::string t = kHeader;
    for (const Rec& r : records) t += r.line;
    return t;
}

std::vector<std::string> lines(const std::vector<Rec>& records, uint32_t beg, uint32_t end) {
    std::vector<std::string> out;
    for (const std::string& line : vcftest::overlapping(records, records[0].contig, beg, end))
        out.push_back(line.substr(0, line.size() - 1));
    return out;
}

// The same records as a plain file with a linear ".idx" and, where the tools are, as bgzip's
// file with tabix's ".tbi".
std::vector<std::string> writeBothKinds(const hxtest::TempDir& dir,
                                        const std::vector<Rec>& records) {
    std::vector<std::string> paths = {dir.file("t.vcf")};
    vcfcachetest::writePlainIndexed(paths[0], kHeader, records, LinearIndex::kLinearType);
    if (vcfcachetest::compressAndTabix(paths[0], dir.file("t.vcf.gz")))
        paths.push_back(dir.file("t.vcf.gz"));
    return paths;
}

TEST(VCFCache, AdjacentWindowsAndShortGapsReadOnWhileLongGapsAndGoingBackSeek) {
    hxtest::TempDir dir;
    std::vector<Rec> records = join(evenly("chr1", 1, 30000, 50), evenly("chr2", 1, 1000, 100));
    std::vector<Rec> chr1(records.begin(), records.begin() + 600);
    struct Step {
        uint32_t beg, end;
        uint64_t fills, seeks;
    };
    // The 500-base gap is below VCFCACHE_MINSKIP (2000): read on. [10000, 11000) is not.
    const Step steps[] = {{0, 1000, 1, 1},      {1000, 2000, 2, 1},   {2500, 3000, 3, 1},
                          {10000, 11000, 4, 2}, {11000, 11500, 5, 2}, {5000, 6000, 6, 3}};
    for (const std::string& path : writeBothKinds(dir, records)) {
        SCOPED_TRACE(path);
        VCFCache cache(path, GenomeIndex::Param{});
        cache.setContig("chr1");
        for (const Step& s : steps) {
            SCOPED_TRACE(s.beg);
            EXPECT_EQ(windowLines(cache, s.beg, s.end), lines(chr1, s.beg, s.end));
            EXPECT_EQ(cache.stats().fills, s.fills);
            EXPECT_EQ(cache.stats().seeks, s.seeks);
        }
        // The record read ahead beyond the window is counted as dropped when the window is
        // dropped (going back, changing contig), not when a long move forward released it.
        cache.setContig("chr2");
        EXPECT_EQ(cache.stats().dropped, 2u);
        EXPECT_EQ(windowLines(cache, 0, 1000).size(), 10u);
        EXPECT_EQ(cache.stats().seeks, 4u);
    }
}

TEST(VCFCache, EventsStayValidWhileTheWindowMovesOverTheirBlocks) {
    hxtest::TempDir dir;
    // A GVCF block and a deletion start before later windows and reach into them; enough
    // records to fill many blocks between them.
    std::vector<Rec> records = {rec("chr1", 100, "A", "END=20000")};
    for (Rec& r : evenly("chr1", 101, 19000, 10)) records.push_back(r);
    records.push_back(rec("chr1", 19001, std::string(2000, 'G')));
    for (Rec& r : evenly("chr1", 19002, 30000, 10)) records.push_back(r);
    for (const std::string& path : writeBothKinds(dir, records)) {
        SCOPED_TRACE(path);
        VCFCache cache(path, GenomeIndex::Param{});
        cache.setContig("chr1");
        std::vector<const VCFEvent*> kept;
        std::vector<std::pair<uint32_t, std::string>> keptEndAndText;
        for (uint32_t beg = 0; beg < 30000; beg += 700) {
            uint32_t end = beg + 700;
            EXPECT_EQ(windowLines(cache, beg, end), lines(records, beg, end));
            // Events handed out for the previous window that reach into this one still
            // read the same.
            for (size_t i = 0; i < kept.size(); ++i) {
                if (keptEndAndText[i].first > beg) {
                    EXPECT_EQ(vcfcachetest::eventText(*kept[i]), keptEndAndText[i].second);
                }
            }
            kept.clear();
            keptEndAndText.clear();
            cache.getEvents(beg, end, kept);
            for (const VCFEvent* e : kept)
                keptEndAndText.emplace_back(uint32_t(e->end), vcfcachetest::eventText(*e));
        }
        // Blocks before the window are given back as it passes the records' ends.
        EXPECT_LT(cache.blockCount(), 3u);
        EXPECT_GE(cache.stats().cbn, 3u);
        EXPECT_EQ(cache.stats().seeks, 1u);
    }
}

TEST(VCFCache, ABlockFilledToItsLastByteTakesTheNextFillsLinesInANewOne) {
    hxtest::TempDir dir;
    // 57-byte lines: 287 of them fill a normal block's 16359 bytes of line room exactly. With
    // windows of two records, the 287th line is the last one a fill reads.
    std::vector<Rec> records;
    for (uint32_t p = 1; p <= 6000; p += 10) {
        Rec r = rec("chr1", p);
        // Padded through the ID column.
        r.line.replace(r.line.find("\t.\t") + 1, 1, std::string(57 - r.line.size() + 1, 'i'));
        records.push_back(r);
    }
    ASSERT_EQ(records[0].line.size(), 57u) << records[0].line;
    for (const std::string& path : writeBothKinds(dir, records)) {
        SCOPED_TRACE(path);
        VCFCache cache(path, GenomeIndex::Param{});
        cache.setContig("chr1");
        for (uint32_t beg = 0; beg < 6000; beg += 20)
            ASSERT_EQ(windowLines(cache, beg, beg + 20), lines(records, beg, beg + 20)) << beg;
    }
}

TEST(VCFCache, ClonesOnAThreadReuseTheBlocksTheyPassThroughItsPool) {
    hxtest::TempDir dir;
    std::vector<Rec> records = evenly("chr1", 1, 99999, 5);  // about 40 blocks of lines
    vcfcachetest::writePlainIndexed(dir.file("t.vcf"), kHeader, records, LinearIndex::kLinearType);
    VCFCache cache(dir.file("t.vcf"), GenomeIndex::Param{});
    // Heap blocks taken by a scan of the whole contig, on a thread whose pool starts empty.
    auto heapBlocksOfScan = [&](VCFCache& reader) {
        uint64_t taken = 0;
        std::thread([&] {
            uint64_t before = BlockPool::heapBlocks();
            reader.setContig("chr1");
            for (uint32_t beg = 0; beg < 100000; beg += 1000) windowLines(reader, beg, beg + 1000);
            taken = BlockPool::heapBlocks() - before;
            reader.setContig(nullptr);
        }).join();
        return taken;
    };
    std::unique_ptr<VCFCache> clone = cache.clone();
    EXPECT_LE(heapBlocksOfScan(*clone), 3u);
    // The cache itself frees what it passes, so each new block comes from the heap.
    EXPECT_GT(heapBlocksOfScan(cache), 30u);
}

TEST(VCFCache, NoContigCurrentFindsNothing) {
    hxtest::TempDir dir;
    std::vector<Rec> records = join(evenly("chr1", 1, 1000, 10), evenly("chr3", 1, 1000, 10));
    for (const std::string& path : writeBothKinds(dir, records)) {
        SCOPED_TRACE(path);
        VCFCache cache(path, GenomeIndex::Param{});
        // chr2 is in the header (and the .idx dictionary) but has no records.
        for (const char* name : {"chr2", "chrX", static_cast<const char*>(nullptr)}) {
            cache.setContig("chr1");
            EXPECT_EQ(windowLines(cache, 0, 100).size(), 10u);
            cache.setContig(name);
            EXPECT_TRUE(windowLines(cache, 0, 100000).empty());
        }
    }
}

TEST(VCFCache, LinesLongerThanABlockGrowPrivateBlocks) {
    hxtest::TempDir dir;
    std::vector<Rec> records = evenly("chr1", 1, 3000, 7);
    records.push_back(rec("chr1", 701, "A", "X=" + std::string(40000, 'x')));
    records.push_back(rec("chr1", 2101, "A", "Y=" + std::string(70000, 'y')));
    std::stable_sort(records.begin(), records.end(),
                     [](const Rec& a, const Rec& b) { return a.beg < b.beg; });
    for (const std::string& path : writeBothKinds(dir, records)) {
        SCOPED_TRACE(path);
        VCFCache cache(path, GenomeIndex::Param{});
        cache.setContig("chr1");
        for (uint32_t beg = 0; beg < 3000; beg += 250)
            EXPECT_EQ(windowLines(cache, beg, beg + 250), lines(records, beg, beg + 250));
        // 16384 doubled until the 70 kB line fits; a clone starts with the same size.
        EXPECT_EQ(cache.stats().cbs, 131072u);
        std::unique_ptr<VCFCache> clone = cache.clone();
        clone->setContig("chr1");
        EXPECT_EQ(windowLines(*clone, 0, 100).size(), 15u);
        EXPECT_EQ(clone->stats().cbs, 131072u);
    }
}

TEST(VCFCache, HeaderAndFirstRecordAreReadWithoutLosingThePosition) {
    hxtest::TempDir dir;
    std::vector<Rec> records = evenly("chr1", 1, 5000, 10);
    records.insert(records.begin(), rec("chr1", 1, "A", "LONG=" + std::string(50000, 'z')));
    for (const std::string& path : writeBothKinds(dir, records)) {
        SCOPED_TRACE(path);
        VCFCache cache(path, GenomeIndex::Param{});
        cache.setContig("chr1");
        EXPECT_EQ(windowLines(cache, 0, 1000), lines(records, 0, 1000));

        VCFHeader header;
        std::vector<char> buffer;
        const VCFEvent* first = cache.readFirstRecord(header, buffer);
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(vcfcachetest::eventText(*first) + "\n", records[0].line);
        EXPECT_EQ(header.samples(), std::vector<std::string>{"S1"});
        VCFHeader again;
        cache.readHeader(again);
        EXPECT_EQ(again.getContigs().begin()->second.size(), 3u);

        // The next window still reads on from where the last one stopped.
        EXPECT_EQ(windowLines(cache, 1000, 2000), lines(records, 1000, 2000));
        EXPECT_EQ(cache.stats().seeks, 1u);
    }

    std::string empty = dir.file("noData.vcf");
    vcfcachetest::writePlainIndexed(empty, kHeader, {}, LinearIndex::kLinearType);
    VCFCache cache(empty, GenomeIndex::Param{});
    VCFHeader header;
    std::vector<char> buffer;
    EXPECT_EQ(cache.readFirstRecord(header, buffer), nullptr);
}

// A file and index made by `make`, then read window by window over chr1 [0, 40000), must fail
// with `message` followed by the file's path (null: any message naming the file).
struct BadInput {
    const char* name;
    std::function<std::string(const hxtest::TempDir&)> make;
    const char* message;
    // The whole message, when it names more than the path: set by make.
    const std::string* exact = nullptr;
};

void walk(const std::string& path) {
    VCFCache cache(path, GenomeIndex::Param{});
    cache.setContig("chr1");
    for (uint32_t beg = 0; beg < 40000; beg += 1000) windowLines(cache, beg, beg + 1000);
}

std::string plainWith(const hxtest::TempDir& dir, const std::vector<Rec>& records) {
    vcfcachetest::writePlainIndexed(dir.file("t.vcf"), kHeader, records, LinearIndex::kLinearType);
    return dir.file("t.vcf");
}

// Records of chr1 and chr2 compressed and indexed by tabix; `later` is then compressed in
// place of the text the index was made for. Empty when the tools are missing.
std::string staleTabix(const hxtest::TempDir& dir, const std::vector<Rec>& indexed,
                       const std::vector<Rec>& later) {
    hxtest::writeFile(dir.file("old.vcf"), text(indexed));
    hxtest::writeFile(dir.file("new.vcf"), text(later));
    if (!vcfcachetest::compressAndTabix(dir.file("old.vcf"), dir.file("t.vcf.gz"))) return "";
    hxtest::run("bgzip -c " + hxtest::shellQuote(dir.file("new.vcf")) + " > " +
                hxtest::shellQuote(dir.file("t.vcf.gz")));
    return dir.file("t.vcf.gz");
}

TEST(VCFCache, BadFilesAndIndexesFailWithTheirReasonNeverWithMissingRecords) {
    const std::vector<Rec> chr1 = evenly("chr1", 1, 40000, 20);
    const std::vector<Rec> chr2 = evenly("chr2", 1, 40000, 20);
    std::string corruptLineMessage;
    const BadInput cases[] = {
        {"records out of order",
         [&](const hxtest::TempDir& dir) {
             // Lines of equal length swapped after indexing: the index still fits the size.
             std::string path = plainWith(dir, chr1);
             std::string t = text(chr1);
             std::string a = rec("chr1", 1101).line, b = rec("chr1", 5101).line;
             t.replace(t.find(a), a.size(), std::string(a.size(), '@'));
             t.replace(t.find(b), b.size(), a);
             t.replace(t.find(std::string(a.size(), '@')), a.size(), b);
             hxtest::writeFile(path, t);
             return path;
         },
         "Unsorted vcf file "},
        {"last line without newline",
         [&](const hxtest::TempDir& dir) {
             std::string path = plainWith(dir, chr1);
             std::string t = text(chr1);
             hxtest::writeFile(path, t.substr(0, t.size() - 1));
             LinearIndex index(GenomeIndex::Param{});
             vcftest::indexPlainText(index, kHeader, chr1);
             index.save(path);
             return path;
         },
         "Truncated vcf file "},
        {"index of chr1 leading to chr2's lines",
         [&](const hxtest::TempDir& dir) {
             std::string path = plainWith(dir, chr2);
             std::vector<Rec> renamed = chr2;
             for (Rec& r : renamed) r.contig = "chr1";
             LinearIndex index(GenomeIndex::Param{});
             vcftest::indexPlainText(index, kHeader, renamed);
             index.save(path);
             return path;
         },
         "Corrupted index for "},
        {"index offsets into the middle of lines",
         [&](const hxtest::TempDir& dir) {
             std::string path = plainWith(dir, chr1);
             LinearIndex index(GenomeIndex::Param{});
             vcftest::indexPlainText(index, std::string(kHeader) + "pad", chr1);
             index.save(path);
             return path;
         },
         "Corrupted index for "},
        {"a corrupt line",
         [&](const hxtest::TempDir& dir) {
             std::vector<Rec> r = chr1;
             r[100].line = "chr1\tx" + r[100].line.substr(6);
             std::string path = plainWith(dir, r);
             size_t offset = strlen(kHeader);
             for (size_t i = 0; i < 100; ++i) offset += r[i].line.size();
             std::string pos = r[100].line.substr(5, r[100].line.find('\t', 5) - 5);
             corruptLineMessage = "Error: Invalid VCF POS '" + pos + "' in " + path +
                                  " at byte offset " + std::to_string(offset);
             return path;
         },
         nullptr, &corruptLineMessage},
        {"stale .tbi: records added at the end of a contig",
         [&](const hxtest::TempDir& dir) {
             return staleTabix(dir, join(evenly("chr1", 1, 20000, 20), chr2), join(chr1, chr2));
         },
         "Corrupted index for "},
        {"stale .tbi: records inserted before",
         [&](const hxtest::TempDir& dir) {
             return staleTabix(dir, join(chr1, chr2),
                               join(evenly("chr1", 1, 40000, 10), evenly("chr2", 1, 40000, 5)));
         },
         nullptr},
    };
    for (const BadInput& c : cases) {
        SCOPED_TRACE(c.name);
        hxtest::TempDir dir;
        std::string path = c.make(dir);
        if (path.empty()) continue;
        std::string error = errorOf([&] { walk(path); });
        if (c.exact) {
            EXPECT_EQ(error, *c.exact);
        } else if (c.message) {
            EXPECT_EQ(error, std::string("Error: ") + c.message + path + "\n");
        } else {
            EXPECT_NE(error.find(path), std::string::npos) << error;
        }
    }
}

TEST(VCFCache, OpeningFailsWithTheReason) {
    hxtest::TempDir dir;
    const struct {
        const char* content;  // null: no file
        bool indexed;
        const char* message;
    } cases[] = {
        {nullptr, false, "Failed to open vcf file %s: No such file or directory\n"},
        {"", false, "Empty vcf file %s\n"},
        {"#CHROM\tPOS\n", false, "Unrecognized format for vcf file %s\n"},
        {"##fileformat=VCFv3.3\n", false, "Unsupported format v3.3 for vcf file %s\n"},
        {"##fileformat=VCFv4.1\n", false, "Failed to load index for %s\n"},
        {"##fileformat=VCFv4.3\n", true, nullptr},
    };
    int i = 0;
    for (const auto& c : cases) {
        std::string path = dir.file("f" + std::to_string(i++) + ".vcf");
        if (c.content) hxtest::writeFile(path, c.content);
        if (c.indexed) {
            LinearIndex index(GenomeIndex::Param{});
            ASSERT_TRUE(index.save(path));
        }
        char expected[512] = "";
        if (c.message) snprintf(expected, sizeof expected, c.message, path.c_str());
        std::string error = errorOf([&] { VCFCache cache(path, GenomeIndex::Param{}); });
        EXPECT_EQ(error, c.message ? std::string("Error: ") + expected : "") << path;
    }
}

}  // namespace
