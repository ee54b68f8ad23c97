// VCF-text records read by VcfHandle and merged by the plain and read-ahead streams.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/Exception.h"
#include "readdata/io/IOHandle.h"
#include "readdata/vcf/AsyncVcfRecordStream.h"
#include "readdata/vcf/VcfHandle.h"
#include "readdata/vcf/VcfLineSpan.h"
#include "readdata/vcf/VcfRecordStream.h"
#include "support/TestSupport.h"

namespace {

using Strings = std::vector<std::string>;

const std::vector<Contig> kContigs = {{"chr1", 0, 1000}, {"chr2", 0, 1000}, {"chrX", 0, 1000}};

// The text of every record a stream delivers.
// Frees the record a consumer holds, however it stops.
struct HeldRecord {
    ~HeldRecord() {
        if (record) free(record->text);
        delete record;
    }
    VcfTextRecord* record = nullptr;
};

Strings drain(VcfRecordStream& stream) {
    Strings out;
    HeldRecord held;
    VcfTextRecord*& record = held.record;
    while (stream.next(&record)) {
        EXPECT_EQ(size_t(record->length), strlen(record->text));
        out.push_back(record->text);
    }
    return out;
}

// Random data lines over the test contigs, with repeated positions and identical lines.
Strings randomLines(size_t count, unsigned seed) {
    std::mt19937 rng(seed);
    const char* names[] = {"chr1", "chr2", "chrX"};
    Strings lines;
    for (size_t i = 0; i < count; ++i) {
        if (i > 0 && rng() % 50 == 0) {
            lines.push_back(lines[rng() % i]);
            continue;
        }
        std::string ref(1 + rng() % 3, 'A');
        lines.push_back(std::string(names[rng() % 3]) + "\t" + std::to_string(1 + rng() % 500) +
                        "\t.\t" + ref + "\tG\t" + std::to_string(rng() % 100) + "\tPASS\t.\n");
    }
    return lines;
}

// Lines in record order: contig index, position, then the text.
Strings sortedLines(Strings lines) {
    auto key = [](const std::string& s) {
        std::string name = s.substr(0, s.find('\t'));
        int contig = name == "chr1" ? 0 : name == "chr2" ? 1 : 2;
        return std::make_tuple(contig, atoi(s.c_str() + s.find('\t') + 1), s);
    };
    std::sort(lines.begin(), lines.end(),
              [&](const std::string& a, const std::string& b) { return key(a) < key(b); });
    return lines;
}

std::string joined(const Strings& lines) {
    std::string text;
    for (const std::string& line : lines) text += line;
    return text;
}

class VcfRecordStreamTest : public testing::Test {
protected:
    std::string write(const std::string& name, const std::string& text) {
        std::string path = dir_.file(name);
        hxtest::writeFile(path, text);
        return path;
    }
    std::unique_ptr<VcfHandle> handle(const std::string& path) {
        return std::make_unique<VcfHandle>("sort", &kContigs, path);
    }
    // The message a full read of the file through an aggregate stream throws, or "".
    std::string readError(const std::string& text) {
        auto h = handle(write("bad.vcf", text));
        try {
            AggregateVcfRecordStream stream({h.get()});
            drain(stream);
        } catch (const RuntimeError& e) {
            return e.what();
        }
        return "";
    }
    hxtest::TempDir dir_;
};

TEST(VcfTextSettingsTest, MaxLenRule) {
    struct Case {
        const char* text;
        int32_t expected;
    } cases[] = {
        {nullptr, 1048576}, {"64k", 65536},     {"2m", 2097152},    {"7x", 1048576}, {"0", 1048576},
        {"-5", 1048576},    {"16MB", 16777216}, {"3G", 1073741824}, {"4096", 4096},  {"", 1048576},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parseVcfMaxLen(c.text), c.expected) << (c.text ? c.text : "(unset)");
    }
}

TEST(VcfTextSettingsTest, LineEndFromRefOrInfoEnd) {
    struct Case {
        const char* line;
        int64_t start;
        int64_t expected;
    } cases[] = {
        {"chr1\t100\t.\tACG\tA\t.\t.\tDP=3\n", 99, 102},
        {"chr1\t100\trs1\tA\tT\r\n", 99, 100},
        {"chr1\t1001\t.\tA\t<NON_REF>\t.\t.\tEND=2000\tGT\t0/0\n", 1000, 2000},
        {"chr1\t1001\t.\tA\t<*>\t.\t.\tDP=4;END=1500;X=1\n", 1000, 1500},
        {"chr1\t1001\t.\tAT\tA\t.\t.\tBLEND=9;XEND=7\n", 1000, 1002},  // not the END key
        {"chr1\t1001\t.\tAT\tA\t.\tEND=9\n", 1000, 1002},              // END in FILTER, not INFO
        {"chr1\t1001\t.\t\tA\t.\t.\t.\n", 1000, 1000},                 // empty REF
        {"chr1\t1001\t.", 1000, 1000},                                 // no REF column
    };
    for (const Case& c : cases) {
        EXPECT_EQ(vcfLineEnd(c.line, strlen(c.line), c.start), c.expected) << c.line;
    }
}

TEST_F(VcfRecordStreamTest, HandleReadsRecordsAndRanges) {
    const std::string text =
        "##fileformat=VCFv4.2\n#CHROM\tPOS\tID\tREF\tALT\n"
        "chr1\t5\trs1\tACGT\tA\n"
        "chr2\t7\t.\tA\tC\t.\t.\tEND=20\n"
        "chrX\t9\t.\tGG\tC";  // no final newline
    std::string path = write("a.vcf", text);
    auto h = handle(path);
    {
        VcfHandle::FetchState state(h.get());
        ASSERT_TRUE(state.fill());
        Strings got;
        for (; state.current(); state.next()) {
            const VcfTextRecord& r = *state.current();
            got.push_back(std::to_string(r.contig) + "|" + std::to_string(r.pos) + "|" +
                          std::to_string(r.length) + "|" + std::to_string(r.span) + "|" + r.text);
        }
        EXPECT_EQ(got, (Strings{"0|5|18|4|chr1\t5\trs1\tACGT\tA\n",
                                "1|7|24|14|chr2\t7\t.\tA\tC\t.\t.\tEND=20\n",
                                "2|9|13|2|chrX\t9\t.\tGG\tC"}));
    }
    // Ranges in the same file through clones: one ending exactly at a line start stops there.
    const int64_t second = int64_t(text.find("chr2"));
    const int64_t third = int64_t(text.find("chrX"));
    struct Case {
        int64_t start, end;
        size_t records;
    } cases[] = {{0, -1, 3}, {0, second, 1}, {second, third, 1}, {second, 0, 2}, {third, -1, 1}};
    for (const Case& c : cases) {
        auto clone = h->clone();
        clone->setRange(c.start, c.end);
        AggregateVcfRecordStream stream({clone.get()});
        EXPECT_EQ(drain(stream).size(), c.records) << c.start << ".." << c.end;
    }
}

TEST_F(VcfRecordStreamTest, BadLinesAreErrors) {
    struct Case {
        std::string text;
    } cases[] = {
        {"chr1\t5\t.\tA\nchr1 5 . A\n"},                         // no tab
        {"chr1\t5\t.\tA\nchr1\t6\n"},                            // no third column
        {"chr1\t5\t.\tA\nchr1\t6\t.\n"},                         // third column unended
        {"chr1\t5\t.\tA\n" + std::string(2 << 20, 'A') + "\n"},  // longer than 1 MiB
    };
    for (const Case& c : cases) {
        std::string message = readError(c.text);
        EXPECT_NE(message.find("is corrupted"), std::string::npos) << message;
        EXPECT_EQ(message.rfind("Error: sort: ", 0), 0u) << message;
    }
    // Lines of contigs outside the list are counted and reported, not dropped in silence.
    std::string message = readError("chr1\t5\t.\tA\nchr9\t6\t.\tA\nchr1\t7\t.\tA\nchr7\t8\t.\tA\n");
    EXPECT_NE(message.find("has 2 lines whose contig is not in the contig list (the first "
                           "names chr9)"),
              std::string::npos)
        << message;
    // A header line longer than any data line may be is skipped whole.
    EXPECT_EQ(readError("##long=" + std::string(3 << 20, 'x') + "\nchr1\t5\t.\tA\n"), "");
}

TEST_F(VcfRecordStreamTest, AggregateMergesInRecordOrder) {
    // Equal contig and position order by the whole text; identical lines both come out. Each
    // input is sorted on its own, as runs are.
    auto a = handle(write("a.vcf", "chr1\t5\t.\tA\tT\nchr1\t5\t.\tC\tT\nchr2\t1\t.\tA\tT\n"));
    auto b = handle(write("b.vcf", "#CHROM\nchr1\t5\t.\tA\tT\nchr1\t5\t.\tB\tT\n"));
    auto headerOnly = handle(write("c.vcf", "##fileformat=VCFv4.2\n#CHROM\tPOS\n"));
    AggregateVcfRecordStream stream({a.get(), b.get(), headerOnly.get()});
    EXPECT_EQ(drain(stream),
              (Strings{"chr1\t5\t.\tA\tT\n", "chr1\t5\t.\tA\tT\n", "chr1\t5\t.\tB\tT\n",
                       "chr1\t5\t.\tC\tT\n", "chr2\t1\t.\tA\tT\n"}));
    AggregateVcfRecordStream none({});
    VcfTextRecord* record = nullptr;
    EXPECT_FALSE(none.next(&record));
    EXPECT_EQ(record, nullptr);
}

TEST_F(VcfRecordStreamTest, ABadLineFailsTheCallAfterTheRecordBeforeIt) {
    // More than one read window (1 MiB) of good lines, so that the bad one is read ahead.
    std::string text;
    for (int pos = 1; pos <= 100000; ++pos) text += "chr1\t" + std::to_string(pos) + "\t.\tA\tT\n";
    const size_t badOffset = text.size();
    text += "chr1\t6x\t.\tA\tT\n";
    auto h = handle(write("bad.vcf", text));
    AggregateVcfRecordStream stream({h.get()});
    HeldRecord held;
    int delivered = 0;
    try {
        while (stream.next(&held.record)) ++delivered;
        ADD_FAILURE() << "no error";
    } catch (const RuntimeError& e) {
        EXPECT_NE(std::string(e.what()).find("Invalid VCF POS '6x' in " + dir_.file("bad.vcf") +
                                             " at byte offset " + std::to_string(badOffset)),
                  std::string::npos)
            << e.what();
    }
    // Every record of the windows read before the bad one came out, in order; the failing call
    // handed out nothing and left the last of them held as it was, and so does every later call.
    EXPECT_GT(delivered, 0);
    ASSERT_NE(held.record, nullptr);
    VcfTextRecord* last = held.record;
    char* lastText = last->text;
    EXPECT_EQ(std::string(lastText), "chr1\t" + std::to_string(delivered) + "\t.\tA\tT\n");
    EXPECT_THROW(stream.next(&held.record), RuntimeError);
    EXPECT_EQ(held.record, last);
    EXPECT_EQ(held.record->text, lastText);
}

TEST_F(VcfRecordStreamTest, ReadAheadStreamDeliversEverythingInOrder) {
    // Enough lines for several batches and several arena windows per input, one input BGZF.
    Strings all;
    std::vector<std::unique_ptr<VcfHandle>> handles;
    std::vector<VcfHandle*> raw;
    for (int i = 0; i < 4; ++i) {
        Strings lines = sortedLines(randomLines(9000, unsigned(i + 1)));
        std::string path = dir_.file("in" + std::to_string(i) + (i == 0 ? ".vcf.gz" : ".vcf"));
        auto out = IOHandle::openDecompressed(path, "w");
        std::string text = "##fileformat=VCFv4.2\n" + joined(lines);
        ASSERT_EQ(out->write(text.data(), text.size()), int64_t(text.size()));
        ASSERT_EQ(out->close(), 0);
        all.insert(all.end(), lines.begin(), lines.end());
        handles.push_back(handle(path));
        raw.push_back(handles.back().get());
    }
    AsyncAggregateVcfRecordStream stream(raw);
    EXPECT_EQ(drain(stream), sortedLines(all));
    VcfTextRecord* record = nullptr;
    EXPECT_FALSE(stream.next(&record));
}

TEST_F(VcfRecordStreamTest, ReadAheadStreamEndsAndStopsCleanly) {
    auto empty = handle(write("empty.vcf", "##fileformat=VCFv4.2\n"));
    {
        AsyncAggregateVcfRecordStream stream({empty.get()});
        EXPECT_TRUE(drain(stream).empty());
    }
    // Destroyed with most of its input unread: the reader thread ends, nothing leaks.
    auto big = handle(write("big.vcf", joined(sortedLines(randomLines(30000, 7)))));
    {
        AsyncAggregateVcfRecordStream stream({big.get()});
        VcfTextRecord* record = nullptr;
        ASSERT_TRUE(stream.next(&record));
        free(record->text);
        delete record;
    }
}

TEST_F(VcfRecordStreamTest, ReaderThreadErrorsReachTheConsumer) {
    Strings lines = sortedLines(randomLines(60000, 3));
    std::string text = joined(lines) + "chrX\tnot a record\n";
    auto h = handle(write("late.vcf", text));
    AsyncAggregateVcfRecordStream stream({h.get()});
    size_t delivered = 0;
    VcfTextRecord* record = nullptr;
    try {
        while (stream.next(&record)) ++delivered;
        ADD_FAILURE() << "no error";
    } catch (const RuntimeError& e) {
        EXPECT_NE(std::string(e.what()).find("late.vcf is corrupted"), std::string::npos);
    }
    // Whole batches read before the failure were handed over first.
    EXPECT_GT(delivered, size_t(AsyncAggregateVcfRecordStream::RecordBuffer::kCapacity));
    EXPECT_THROW(stream.next(&record), RuntimeError);
    if (record) {
        free(record->text);
        delete record;
    }
}

}  // namespace
