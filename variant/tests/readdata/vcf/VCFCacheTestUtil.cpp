/*
 * Builds VCF fixtures on disk and the expected answers for region queries against them.
 * writePlainIndexed writes the text and saves a LinearIndex over its records, while
 * writeWithVcfWriter sends the same records through VCFWriter one contig run at a time.
 * windowLines fetches a range from a VCFCache and turns each event back into its original text
 * with eventText. tabixLines runs bgzip and tabix through compressAndTabix on the same text, so
 * the two sets of lines can be compared window by window. forwardWindows supplies seeded query
 * windows that move forward through the contigs.
 */
#include "readdata/vcf/VCFCacheTestUtil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <sstream>

#include "readdata/io/IOHandle.h"
#include "readdata/index/LinearIndex.h"
#include "readdata/io/MemoryIOHandle.h"
#include "readdata/vcf/VCFHeader.h"
#include "readdata/vcf/VCFWriter.h"
#include "support/TestSupport.h"

namespace vcfcachetest {

void writePlainIndexed(const std::string& path, const std::string& header,
                       const std::vector<vcftest::Rec>& records, int32_t indexType) {
    // Record lines are appended exactly as given, so each one must end in its own newline.
    std::string text = header;
    for (const vcftest::Rec& r : records) text += r.line;
    hxtest::writeFile(path, text);
    std::vector<std::string> names;
    // A name is added only when the contig changes from the previous record, so records must be
    // grouped by contig: chr1, chr1, chr2 gives [chr1, chr2].
    for (const vcftest::Rec& r : records) {
        if (names.empty() || names.back() != r.contig) names.push_back(r.contig);
    }
    std::vector<Contig> dictionary;
    // Lengths are left at zero, and each name points into `names`, which stays alive until the
    // function returns.
    for (const std::string& name : names) dictionary.push_back({name.c_str(), 0, 0});
    LinearIndex index(GenomeIndex::Param{});
    // The type is set before the contig names are added and the records are indexed.
    index.type = indexType;
    index.setContigNames(dictionary);
    vcftest::indexPlainText(index, header, records);
    // ASSERT_TRUE returns from this void function on failure, so a failed save ends the fixture
    // here.
    ASSERT_TRUE(index.save(path));
}

void writeWithVcfWriter(const std::string& path, const std::string& header,
                        const std::vector<vcftest::Rec>& records) {
    // The header text is parsed from memory so that VCFWriter is given a VCFHeader rather than raw
    // text.
    MemoryIOHandle in(header.data(), header.size());
    VCFHeader parsed;
    ASSERT_TRUE(parsed.read(in));
    VCFWriter writer("test");
    writer.open(path);
    writer.writeHeader(parsed);
    // Only the inner loop advances i, so each outer pass covers exactly one run of records on the
    // same contig.
    for (size_t i = 0; i < records.size();) {
        const std::string& contig = records[i].contig;
        writer.beginContig(contig);
        for (; i < records.size() && records[i].contig == contig; ++i) {
            writer.output()->write(records[i].line.data(), records[i].line.size());
            // Each line is written before it is indexed, and its span is narrowed to int32.
            writer.indexRecord(int32_t(records[i].beg), int32_t(records[i].end));
        }
        VCFWriter::Result result;
        // Each contig is closed, and its index is moved into the writer's index, before the next
        // beginContig.
        writer.endContig(result);
        writer.index()->addContigIndex(std::move(result.ci));
    }
    writer.close();
}

bool compressAndTabix(const std::string& vcfPath, const std::string& gzPath) {
    const bool haveTools = hxtest::haveTool("bgzip") && hxtest::haveTool("tabix");
    // A missing tool fails the test but does not stop it; the caller gets false.
    EXPECT_TRUE(haveTools) << "bgzip or tabix not installed";
    if (!haveTools) return false;
    hxtest::CommandResult r =
        hxtest::run("bgzip -c " + hxtest::shellQuote(vcfPath) + " > " + hxtest::shellQuote(gzPath) +
                    " && tabix -f -p vcf " + hxtest::shellQuote(gzPath));
    EXPECT_EQ(r.status, 0) << r.err;
    return r.status == 0;
}

std::string eventText(const VCFEvent& event) {
    // offsets[kLineEnd] lies one past the line's NUL, so the length excludes that NUL. Parsing had
    // cut the columns with NULs, and those are turned back into tabs.
    std::string text(event.line, event.offsets[VCFEvent::kLineEnd] - 1);
    std::replace(text.begin(), text.end(), '\0', '\t');
    return text;
}

std::vector<std::string> windowLines(VCFCache& cache, uint32_t beg, uint32_t end) {
    // The range is fetched into the cache before its events are read.
    cache.fetch(beg, end);
    std::vector<const VCFEvent*> events;
    cache.getEvents(beg, end, events);
    std::vector<std::string> lines;
    for (const VCFEvent* event : events) lines.push_back(eventText(*event));
    return lines;
}

std::vector<Window> forwardWindows(uint32_t seed, const vcftest::ContigSizes& contigs, int count,
                                   uint32_t maxSize) {
    std::mt19937 rng(seed);
    std::vector<Window> windows;
    // Contigs are used round-robin until count windows exist, and beg restarts at 0 on each
    // contig.
    for (size_t c = 0; int(windows.size()) < count; c = (c + 1) % contigs.size()) {
        const auto& [name, length] = contigs[c];
        uint32_t beg = 0;
        while (beg < length && int(windows.size()) < count) {
            // The size is in [1, maxSize], and end is capped at the contig length, so end is
            // always greater than beg.
            uint32_t size = 1 + rng() % maxSize;
            uint32_t end = std::min(length, beg + size);
            windows.push_back({name, beg, end});
            // kind is 0..19, which gives 12/20 adjacent, 3/20 overlapping, 3/20 short gap and 2/20
            // long gap.
            int kind = int(rng() % 20);
            if (kind < 12) {
                beg = end;  // adjacent
            } else if (kind < 15) {
                // The step is less than the last window's length, so the next window starts inside
                // it.
                beg += rng() % (end - beg);  // overlapping the last one
            } else if (kind < 18) {
                beg = end + rng() % 1999;  // a gap read through
            } else {
                // Once beg passes the contig length, the while loop ends and the next contig
                // begins.
                beg = end + 2000 + rng() % (4 * maxSize);  // a gap worth a seek
            }
        }
    }
    return windows;
}

std::vector<std::vector<std::string>> tabixLines(const std::string& text,
                                                 const std::vector<Window>& windows) {
    // One tabix run for all windows: a query of a marker contig added at the end of the file
    // separates their answers.
    const std::string marker = "zz_marker";
    hxtest::TempDir dir;
    // The marker record goes after all real records, so it forms a contig of its own at the end of
    // the file.
    hxtest::writeFile(dir.file("m.vcf"), text + marker + "\t1\t.\tA\tC\t.\t.\t.\n");
    std::vector<std::vector<std::string>> result;
    // When the tools are missing, the result is empty.
    if (!compressAndTabix(dir.file("m.vcf"), dir.file("m.vcf.gz"))) return result;
    std::string command = "tabix " + hxtest::shellQuote(dir.file("m.vcf.gz"));
    for (const Window& w : windows) {
        // Each window is preceded by a marker:1-1 query. Half-open 0-based [beg, end) becomes
        // 1-based inclusive, so beg 0 and end 10 give contig:1-10.
        command += " " + marker + ":1-1 " + w.contig + ":" + std::to_string(w.beg + 1) + "-" +
                   std::to_string(w.end);
    }
    hxtest::CommandResult r = hxtest::run(command);
    EXPECT_EQ(r.status, 0) << r.err;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) {
        // Each marker line starts a new window's group, and lines before the first marker are
        // dropped.
        if (line.compare(0, marker.size() + 1, marker + "\t") == 0) {
            result.emplace_back();
        } else if (!result.empty()) {
            result.back().push_back(line);
        }
    }
    EXPECT_EQ(result.size(), windows.size());
    // The result is padded or truncated to one entry per window, so callers can index it by window
    // even after a count mismatch.
    result.resize(windows.size());
    return result;
}

}  // namespace vcfcachetest
