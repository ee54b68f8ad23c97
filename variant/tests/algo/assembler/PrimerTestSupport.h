// A small reference and amplicon tables for the primer-trimming tests, and trimmers built
// from parameter texts.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "algo/assembler/TrimPrimer.h"
#include "readdata/fasta/FAHandle.h"
#include "support/LogLines.h"
#include "support/TestSupport.h"

namespace primertest {

// Deterministic bases without long runs, so that alignments of them are unambiguous.
inline std::string makeSequence(size_t length, uint32_t seed) {
    std::string s;
    uint32_t x = seed;
    while (s.size() < length) {
        x = x * 1103515245u + 12345u;
        s += "ACGT"[(x >> 16) & 3];
    }
    return s;
}

// chr1 of 5000 bases and chr2 of 500, each on one line, with a hand-written .fai.
struct Reference {
    hxtest::TempDir dir;
    std::string chr1 = makeSequence(5000, 1);
    std::string chr2 = makeSequence(500, 2);
    std::string fasta = dir.file("ref.fa");
    std::unique_ptr<FAHandle> handle;

    Reference() {
        const std::string text = ">chr1\n" + chr1 + "\n>chr2\n" + chr2 + "\n";
        hxtest::writeFile(fasta, text);
        const size_t chr2Offset = 6 + chr1.size() + 1 + 6;
        hxtest::writeFile(fasta + ".fai", "chr1\t5000\t6\t5000\t5001\nchr2\t500\t" +
                                              std::to_string(chr2Offset) + "\t500\t501\n");
        handle = std::make_unique<FAHandle>(fasta);
    }
};

// A trimmer parsed from "amplicon_table=<table>" and the extra parameters; stderr of the
// parse is checked to be empty.
inline std::unique_ptr<TrimPrimer> makeTrimmer(const std::string& tablePath,
                                               const std::string& extra = "") {
    auto trimmer = std::make_unique<TrimPrimer>("TP");
    const std::string params = "amplicon_table=" + tablePath + (extra.empty() ? "" : "," + extra);
    testing::internal::CaptureStderr();
    const bool ok = trimmer->parse(params.c_str());
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(ok) << params << ": " << err;
    return trimmer;
}

// Writes the table rows (one per string) and initialises a trimmer on the reference; the
// messages of init are returned in err.
inline std::unique_ptr<TrimPrimer> initTrimmer(Reference& ref, const std::vector<std::string>& rows,
                                               const std::string& extra, std::string& err) {
    std::string table;
    for (const std::string& row : rows) table += row + "\n";
    const std::string path = ref.dir.file("amplicons.bed");
    hxtest::writeFile(path, table);
    auto trimmer = makeTrimmer(path, extra);
    testing::internal::CaptureStderr();
    const bool ok = trimmer->init(ref.handle.get());
    err = hxtest::logMessages(testing::internal::GetCapturedStderr());
    EXPECT_TRUE(ok) << err;
    return trimmer;
}

// Everything a FILE* printer wrote, through a memory stream.
template <typename Print>
std::string printed(Print&& print) {
    char* buffer = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&buffer, &size);
    print(out);
    fclose(out);
    std::string text(buffer, size);
    free(buffer);
    return text;
}

}  // namespace primertest
