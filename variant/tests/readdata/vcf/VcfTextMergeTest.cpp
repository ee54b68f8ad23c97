// Lines buffered by several workers in no order, sorted in runs and merged into one indexed
// output: the same sorted file for every thread count, pool and output kind, and an index
// that answers region queries by each record's REF or END span.
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "readdata/vcf/VcfIndexTestUtil.h"
#include "readdata/vcf/VcfTextTestUtil.h"
#include "base/Exception.h"
#include "base/ThreadCoop.h"
#include "readdata/io/MemoryIOHandle.h"
#include "readdata/vcf/SortedVcfTextWriter.h"
#include "readdata/vcf/VCFHeader.h"
#include "readdata/vcf/VcfTextMerge.h"
#include "support/TestSupport.h"

namespace {

using vcftest::Rec;
using vcftexttest::filesIn;
using vcftexttest::linesOf;
using vcftexttest::textOf;

const vcftest::ContigSizes kSizes = {{"chr1", 400000}, {"chr2", 90000}, {"chrM", 16569}};

class VcfTextMergeTest : public testing::Test {
protected:
    void SetUp() override {
        contigs_ = vcftexttest::contigList(kSizes);
        std::string text = vcftest::headerText(kSizes);
        MemoryIOHandle in(text.data(), text.size());
        ASSERT_TRUE(header_.read(in));
        records_ = vcftest::randomRecords(11, kSizes, 700);
    }

    // The records shuffled over three workers whose byte limit makes many runs each; returns
    // the workers' runs, whose files now belong to the caller.
    VcfRunMap writeRuns(const std::string& dir, int64_t byteLimit) {
        std::vector<std::unique_ptr<SortedVcfTextWriter>> workers;
        for (int i = 0; i < 3; ++i) {
            workers.push_back(
                std::make_unique<SortedVcfTextWriter>("merge", dir + "/out.vcf", "", byteLimit));
        }
        std::vector<Rec> shuffled = records_;
        std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(5));
        for (size_t i = 0; i < shuffled.size(); ++i) {
            const Rec& r = shuffled[i];
            int32_t contig = 0;
            while (kSizes[size_t(contig)].first != r.contig) ++contig;
            workers[i % 3]->add(contig, int32_t(r.beg + 1), r.line.c_str(), int32_t(r.line.size()));
        }
        VcfRunMap runs;
        for (auto& worker : workers) {
            worker->flush();
            for (auto& entry : worker->takeRuns()) runs[entry.first] = entry.second;
        }
        return runs;
    }

    std::vector<Contig> contigs_;
    VCFHeader header_;
    std::vector<Rec> records_;
    hxtest::TempDir dir_;
};

TEST_F(VcfTextMergeTest, RunsMergeIntoOneSortedIndexedOutput) {
    VcfRunMap runs = writeRuns(dir_.path(), 8192);
    ASSERT_EQ(runs.size(), 3u);  // one temporary file per worker
    for (const auto& entry : runs) EXPECT_GT(entry.second.size(), 3u) << entry.first;
    const std::vector<std::string> expected = linesOf(vcftexttest::inRecordOrder(records_, kSizes));

    thread_coop pool;
    for (int i = 0; i < 2; ++i) pool.addWorker(nullptr);
    struct Case {
        const char* output;
        int threads;
        thread_coop* pool;
    } cases[] = {{"a.vcf", 0, nullptr},
                 {"b.vcf", 8, nullptr},
                 {"c.vcf.gz", 1, nullptr},
                 {"d.vcf.gz", 8, &pool},
                 {"e.vcf", 3, &pool}};
    std::string first;
    for (const Case& c : cases) {
        std::string out = dir_.file(c.output);
        mergeVcfTextOutputs("merge", contigs_, runs, out, &header_, c.threads, c.pool);
        std::string text = textOf(out);
        EXPECT_EQ(vcftest::dataLines(text), expected) << c.output;
        EXPECT_EQ(text.rfind("##fileformat=VCFv4.2\n", 0), 0u);
        vcftexttest::expectIndexAnswers(out, records_, kSizes, 3);
        if (first.empty()) first = text;
        EXPECT_EQ(text, first) << c.output;
    }
    EXPECT_TRUE(hxtest::haveTool("bcftools")) << "bcftools not installed";
    if (hxtest::haveTool("bcftools")) {
        // A long deletion is found through the index by a region that only its END reaches.
        for (const Rec& r : records_) {
            if (r.line.find("END=") == std::string::npos || r.end - r.beg < 3000) continue;
            std::string region =
                r.contig + ":" + std::to_string(r.end - 10) + "-" + std::to_string(r.end);
            hxtest::CommandResult got = hxtest::run("bcftools view -H -r " + region + " " +
                                                    hxtest::shellQuote(dir_.file("d.vcf.gz")));
            EXPECT_EQ(got.status, 0) << got.err;
            EXPECT_NE(got.out.find(r.line), std::string::npos) << region;
            break;
        }
    }
    for (const auto& entry : runs) unlink(entry.first.c_str());
}

TEST_F(VcfTextMergeTest, FilesMergeWithTheSmallestPathsHeader) {
    // Two sorted files with one line in common: both copies come out; no header given, so
    // the byte-wise smallest path's header is used.
    std::vector<Rec> sorted = vcftexttest::inRecordOrder(records_, kSizes);
    std::string a = sorted[0].line, b;
    for (size_t i = 0; i < sorted.size(); ++i) (i % 2 ? a : b) += sorted[i].line;
    hxtest::writeFile(dir_.file("z.vcf"), "##fileformat=VCFv4.2\n##source=z\n#CHROM\tPOS\n" + a);
    hxtest::writeFile(dir_.file("y.vcf"), vcftest::headerText(kSizes) + b);
    std::string out = dir_.file("out.vcf");
    mergeVcfTextFiles("merge", contigs_, {dir_.file("z.vcf"), dir_.file("y.vcf")}, out, nullptr, 2,
                      nullptr);
    std::vector<std::string> expected = linesOf(sorted);
    expected.insert(expected.begin(), sorted[0].line);
    std::string text = textOf(out);
    EXPECT_EQ(vcftest::dataLines(text), expected);
    EXPECT_EQ(text.find("##source=z"), std::string::npos);
    EXPECT_NE(text.find("##contig=<ID=chrM,length=16569>"), std::string::npos);
}

TEST_F(VcfTextMergeTest, OneFilePerRunWhenAsked) {
    // The setting is read once per process: check it in a child run of this test alone.
    if (!getenv("vcf_merge_one_file_per_worker")) {
        hxtest::CommandResult child =
            hxtest::run("vcf_merge_one_file_per_worker=0 /proc/" + std::to_string(getpid()) +
                        "/exe --gtest_filter=VcfTextMergeTest.OneFilePerRunWhenAsked");
        EXPECT_EQ(child.status, 0) << child.out << child.err;
        return;
    }
    VcfRunMap runs = writeRuns(dir_.path(), 8192);
    EXPECT_GT(runs.size(), 9u);
    for (const auto& entry : runs) {
        ASSERT_EQ(entry.second.size(), 1u);
        EXPECT_EQ(entry.second[0].first, 0);
    }
    std::string out = dir_.file("out.vcf");
    mergeVcfTextOutputs("merge", contigs_, runs, out, &header_, 4, nullptr);
    EXPECT_EQ(vcftest::dataLines(textOf(out)),
              linesOf(vcftexttest::inRecordOrder(records_, kSizes)));
    for (const auto& entry : runs) unlink(entry.first.c_str());
}

TEST_F(VcfTextMergeTest, RunsSortedByAnotherContigOrderAreRefused) {
    VcfRunMap runs = writeRuns(dir_.path(), 1 << 20);
    std::vector<Contig> swapped = {contigs_[1], contigs_[0], contigs_[2]};
    try {
        mergeVcfTextOutputs("merge", swapped, runs, dir_.file("out.vcf"), &header_, 2, nullptr);
        ADD_FAILURE() << "no error";
    } catch (const RuntimeError& e) {
        EXPECT_NE(std::string(e.what()).find("are not sorted by its contig list: chr2:"),
                  std::string::npos)
            << e.what();
    }
    for (const auto& entry : runs) unlink(entry.first.c_str());
}

TEST_F(VcfTextMergeTest, WorkerTemporaryFilesAreRemovedUnlessHandedOver) {
    {
        SortedVcfTextWriter worker("merge", dir_.file("out.vcf"), "", 64);
        for (const Rec& r : records_) {
            worker.add(0, int32_t(r.beg + 1), r.line.c_str(), int32_t(r.line.size()));
        }
        EXPECT_EQ(filesIn(dir_.path()).size(), 1u);
        // Destroyed without flush and takeRuns, as when its owner fails.
    }
    EXPECT_TRUE(filesIn(dir_.path()).empty());

    // A worker that never received a line makes no file.
    SortedVcfTextWriter idle("merge", dir_.file("out.vcf"), dir_.path(), 64);
    idle.flush();
    EXPECT_TRUE(idle.runs().empty());
    EXPECT_TRUE(filesIn(dir_.path()).empty());
}

TEST_F(VcfTextMergeTest, EmptyMergeWritesHeaderOnly) {
    std::string out = dir_.file("empty.vcf.gz");
    mergeVcfTextOutputs("merge", contigs_, VcfRunMap(), out, &header_, 4, nullptr);
    std::string text = textOf(out);
    EXPECT_TRUE(vcftest::dataLines(text).empty());
    EXPECT_NE(text.find("#CHROM"), std::string::npos);
    EXPECT_EQ(access((out + ".tbi").c_str(), F_OK), 0);
}

}  // namespace
