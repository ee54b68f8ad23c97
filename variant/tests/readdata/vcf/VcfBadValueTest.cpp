// Bad POS, END and ##contig length values through every reader of VCF text: each one refuses
// the file with a message naming the value, the file and the line (or the byte offset, for
// readers that jump in through an index), and none leaks on the way out.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/Exception.h"
#include "readdata/index/LinearIndex.h"
#include "readdata/vcf/VCFCache.h"
#include "readdata/vcf/VCFCacheTestUtil.h"
#include "readdata/vcf/VCFHeader.h"
#include "readdata/vcf/VcfCompressIndex.h"
#include "readdata/vcf/VcfHandle.h"
#include "readdata/vcf/VcfRecordStream.h"
#include "readdata/vcf/VcfSorter.h"
#include "readdata/vcf/VcfTextMerge.h"
#include "support/TestSupport.h"

namespace {

const std::string kFileformat = "##fileformat=VCFv4.2\n";
const std::string kContig = "##contig=<ID=chr1,length=1000>\n";
const std::string kColumns = "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n";
const std::string kGoodLine = "chr1\t5\t.\tA\tC\t.\t.\t.\n";

struct Case {
    const char* name;
    // The ##contig line, and the data line that follows a good one (empty: none).
    std::string contigLine;
    std::string badLine;
    // What the message must show.
    const char* field;
    const char* value;
};

const Case kCases[] = {
    {"POS not a number", kContig, "chr1\tabc\t.\tA\tC\t.\t.\t.\n", "POS", "abc"},
    {"POS with trailing text", kContig, "chr1\t150x\t.\tA\tC\t.\t.\t.\n", "POS", "150x"},
    {"POS past 31 bits", kContig, "chr1\t3000000000\t.\tA\tC\t.\t.\t.\n", "POS", "3000000000"},
    {"END before POS", kContig, "chr1\t100\t.\tA\t<NON_REF>\t.\t.\tEND=50\n", "END", "END=50"},
    {"negative contig length", "##contig=<ID=chr1,length=-5>\n", "", "contig length", "-5"},
};

struct Fixture {
    std::string path;
    // Where the bad value is: its line number, and the byte offset of a bad data line.
    int64_t line;
    int64_t offset;
};

// Writes the case's file, the bad line after a good one, with an index that takes it as
// valid, so that every reader meets the bad value itself.
Fixture writeCase(const hxtest::TempDir& dir, const Case& c, bool badFirst) {
    Fixture f;
    f.path = dir.file("bad.vcf");
    const std::string header = kFileformat + c.contigLine + kColumns;
    std::vector<vcftest::Rec> records;
    if (!badFirst || c.badLine.empty()) records.push_back({"chr1", 4, 5, kGoodLine});
    if (!c.badLine.empty()) records.push_back({"chr1", 9, 10, c.badLine});
    vcfcachetest::writePlainIndexed(f.path, header, records, LinearIndex::kLinearType);
    f.line = c.badLine.empty() ? 2 : 3 + int64_t(records.size());
    f.offset = int64_t(header.size() + (records.size() > 1 ? kGoodLine.size() : 0));
    return f;
}

const std::vector<Contig> kContigs = {{"chr1", 0, 1000}};

// One reader of VCF text: reads the whole file, throwing on a bad value. `byOffset` readers
// name byte offsets; `dataOnly` readers never look at the header.
struct Reader {
    const char* name;
    bool byOffset;
    bool dataOnly;
    bool badFirst;
    std::function<void(const std::string& path, const hxtest::TempDir& dir)> read;
};

const Reader kReaders[] = {
    {"block cache window", true, true, false,
     [](const std::string& path, const hxtest::TempDir&) {
         VCFCache cache(path, GenomeIndex::Param{});
         cache.setContig("chr1");
         cache.fetch(0, 1000);
     }},
    {"block cache first record", true, false, true,
     [](const std::string& path, const hxtest::TempDir&) {
         VCFCache cache(path, GenomeIndex::Param{});
         VCFHeader header;
         std::vector<char> buffer;
         cache.readFirstRecord(header, buffer);
     }},
    {"sorter", false, false, false,
     [](const std::string& path, const hxtest::TempDir& dir) {
         sortVcfTextFile("sort", kContigs, {path}, dir.file("sorted.vcf"), dir.path(), nullptr,
                         nullptr);
     }},
    {"compress and index", false, false, false,
     [](const std::string& path, const hxtest::TempDir& dir) {
         compressAndIndexVcf("index", nullptr, path, dir.file("copy.vcf.gz"));
     }},
    {"merge stream", true, true, false,
     [](const std::string& path, const hxtest::TempDir&) {
         VcfHandle handle("merge", &kContigs, path);
         AggregateVcfRecordStream stream({&handle});
         VcfTextRecord* record = nullptr;
         struct Free {
             VcfTextRecord*& record;
             ~Free() {
                 if (record) free(record->text);
                 delete record;
             }
         } freeRecord{record};
         while (stream.next(&record)) {
         }
     }},
    {"header", false, false, false,
     [](const std::string& path, const hxtest::TempDir&) {
         VCFHeader header;
         readVcfHeaderFile(path, header);
     }},
};

TEST(VcfBadValue, EveryReaderNamesTheValueTheFileAndWhere) {
    for (const Case& c : kCases) {
        for (const Reader& r : kReaders) {
            const bool headerCase = c.badLine.empty();
            if (headerCase && r.dataOnly) continue;
            if (!headerCase && std::string(r.name) == "header") continue;
            SCOPED_TRACE(std::string(c.name) + " through " + r.name);
            hxtest::TempDir dir;
            Fixture f = writeCase(dir, c, r.badFirst);
            const std::string where = r.byOffset && !headerCase
                                          ? "byte offset " + std::to_string(f.offset)
                                          : "line " + std::to_string(f.line);
            const std::string expected = std::string("Invalid VCF ") + c.field + " '" + c.value +
                                         "' in " + f.path + " at " + where;
            std::string message = vcfcachetest::errorOf([&] { r.read(f.path, dir); });
            EXPECT_NE(message.find(expected), std::string::npos) << message;
        }
    }
}

}  // namespace
