// Shared by the VCF-text sort, merge and indexing tests: the record order they promise and
// checks of an output's index against the records it holds.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "readdata/vcf/VcfIndexTestUtil.h"
#include "readdata/interval/Contig.h"
#include "readdata/io/IOHandle.h"
#include "readdata/index/LinearIndex.h"
#include "support/TestSupport.h"

namespace vcftexttest {

inline std::vector<Contig> contigList(const vcftest::ContigSizes& sizes) {
    std::vector<Contig> contigs;
    for (const auto& [name, length] : sizes) contigs.push_back({name.c_str(), 0, length});
    return contigs;
}

// Records in the order every sort and merge gives: contig (list order), position, whole text.
inline std::vector<vcftest::Rec> inRecordOrder(std::vector<vcftest::Rec> records,
                                               const vcftest::ContigSizes& sizes) {
    auto rank = [&](const std::string& contig) {
        for (size_t i = 0; i < sizes.size(); ++i)
            if (sizes[i].first == contig) return i;
        return sizes.size();
    };
    std::sort(records.begin(), records.end(), [&](const vcftest::Rec& a, const vcftest::Rec& b) {
        return std::make_tuple(rank(a.contig), a.beg, a.line) <
               std::make_tuple(rank(b.contig), b.beg, b.line);
    });
    return records;
}

inline std::vector<std::string> linesOf(const std::vector<vcftest::Rec>& records) {
    std::vector<std::string> lines;
    for (const vcftest::Rec& r : records) lines.push_back(r.line);
    return lines;
}

inline bool isGz(const std::string& path) {
    return path.size() > 3 && path.compare(path.size() - 3, 3, ".gz") == 0;
}

// The whole text of an output, decompressed by bgzip when it is compressed.
inline std::string textOf(const std::string& path) {
    if (!isGz(path)) return hxtest::readFile(path);
    hxtest::CommandResult r = hxtest::run("bgzip -dc " + hxtest::shellQuote(path));
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
}

// Random regions (short, long, and one past every record) answered through the output's own
// index give exactly the records overlapping them.
inline void expectIndexAnswers(const std::string& path, const std::vector<vcftest::Rec>& records,
                               const vcftest::ContigSizes& sizes, unsigned seed) {
    std::unique_ptr<GenomeIndex> index = openIndexFor(path, GenomeIndex::Param{"vcf"});
    ASSERT_TRUE(index->loadIndices(path)) << path;
    std::unique_ptr<IOHandle> data = IOHandle::openDecompressed(path, "r");
    ASSERT_TRUE(data);
    std::mt19937 rng(seed);
    for (int i = 0; i < 40; ++i) {
        const auto& [contig, length] = sizes[rng() % sizes.size()];
        uint32_t beg = rng() % length;
        uint32_t end =
            std::min<uint32_t>(length, beg + 1 + uint32_t(i % 2 ? rng() % 50 : rng() % 200000));
        std::vector<std::string> want = vcftest::overlapping(records, contig, beg, end);
        std::vector<std::string> got = vcftest::queryThroughIndex(*index, *data, contig, beg, end);
        std::sort(want.begin(), want.end());
        std::sort(got.begin(), got.end());
        ASSERT_EQ(got, want) << path << " " << contig << ":" << beg << "-" << end;
    }
}

// The names in a directory, "." and ".." left out.
inline std::vector<std::string> filesIn(const std::string& dir) {
    hxtest::CommandResult r = hxtest::run("ls -A " + hxtest::shellQuote(dir));
    std::vector<std::string> names;
    size_t from = 0;
    for (size_t nl; (nl = r.out.find('\n', from)) != std::string::npos; from = nl + 1)
        names.push_back(r.out.substr(from, nl - from));
    return names;
}

}  // namespace vcftexttest
