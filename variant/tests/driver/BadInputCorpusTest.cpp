// The committed bad-input corpus (data/badinput, made by make-badinput.sh) driven through the
// driver: every case ends with the expected status and a message naming the offending file,
// leaves nothing in the output directory, and leaves its inputs byte for byte as they were.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <filesystem>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;

// A corpus file copied into the run's input directory under a name of the case's own.
struct Input {
    std::string from, to;
    int ageSeconds = 0;  // mtime set this far in the past after copying
};

struct Case {
    const char* name;               // test name suffix
    std::vector<Input> inputs;      // besides kCommonInputs, which every run gets
    std::string args;               // driver words before --algo; paths under in/ and out/
    std::string algoArgs;           // words after --algo ReadWriter
    int status;                     // 1: stopped before the walk; 255: during it
    std::vector<std::string> says;  // each occurs in standard error; the file's name first
};

// The index samtools made of each BAM before it was damaged: good.bam's for files that keep
// its compressed blocks, level0.bam.bai for files whose records sit in one uncompressed block.
constexpr const char* kGoodIndex = "good.bam.bai";
constexpr const char* kLevel0Index = "level0.bam.bai";

std::vector<Input> bam(const std::string& name, const std::string& index) {
    return {{name, name}, {index, name + ".bai"}};
}

const char* const kOut = "out/o.bam";

// clang-format off
const Case kCases[] = {
    // Cut short: inside the header's block, inside the records' block, before the end-of-file
    // block, and blocks whose inflated text stops inside the header or a record.
    {"TruncatedInHeaderBlock", bam("trunc-header-block.bam", kGoodIndex),
     "-i in/trunc-header-block.bam", kOut, 1, {"trunc-header-block.bam", "truncated"}},
    {"TruncatedInRecordBlock", bam("trunc-record-block.bam", kGoodIndex),
     "-i in/trunc-record-block.bam", kOut, 255, {"trunc-record-block.bam", "truncated"}},
    {"TruncatedBeforeEofBlock", bam("trunc-no-eof.bam", kGoodIndex),
     "-i in/trunc-no-eof.bam", kOut, 255, {"trunc-no-eof.bam", "truncated"}},
    {"TruncatedMidHeader", bam("trunc-mid-header.bam", kGoodIndex),
     "-i in/trunc-mid-header.bam", kOut, 1, {"trunc-mid-header.bam", "truncated"}},
    {"TruncatedMidRecord", bam("trunc-mid-record.bam", kLevel0Index),
     "-i in/trunc-mid-record.bam", kOut, 255, {"trunc-mid-record.bam", "truncated"}},
    // BGZF damage in the records' block.
    {"BgzfFlippedDeflateByte", bam("bgzf-deflate-byte.bam", kGoodIndex),
     "-i in/bgzf-deflate-byte.bam", kOut, 255, {"bgzf-deflate-byte.bam"}},
    {"BgzfBadCrc", bam("bgzf-crc.bam", kGoodIndex),
     "-i in/bgzf-crc.bam", kOut, 255, {"bgzf-crc.bam", "CRC"}},
    {"BgzfBadBlockSize", bam("bgzf-block-size.bam", kGoodIndex),
     "-i in/bgzf-block-size.bam", kOut, 255, {"bgzf-block-size.bam"}},
    // One bit flipped in a core field: block_size, refID, pos, n_cigar_op, l_seq.
    {"FlipBlockSize", bam("flip-seed1.bam", kLevel0Index),
     "-i in/flip-seed1.bam", kOut, 255, {"flip-seed1.bam"}},
    {"FlipRefId", bam("flip-seed2.bam", kLevel0Index),
     "-i in/flip-seed2.bam", kOut, 255, {"flip-seed2.bam"}},
    {"FlipPos", bam("flip-seed3.bam", kLevel0Index),
     "-i in/flip-seed3.bam", kOut, 255, {"flip-seed3.bam"}},
    {"FlipCigarCount", bam("flip-seed4.bam", kLevel0Index),
     "-i in/flip-seed4.bam", kOut, 255, {"flip-seed4.bam"}},
    {"FlipSeqLength", bam("flip-seed5.bam", kLevel0Index),
     "-i in/flip-seed5.bam", kOut, 255, {"flip-seed5.bam"}},
    // Headers.
    {"HeaderContigLengthDiffers", bam("hdr-length-mismatch.bam", "hdr-length-mismatch.bam.bai"),
     "-i in/hdr-length-mismatch.bam", kOut, 1, {"hdr-length-mismatch.bam", "ctg2"}},
    {"HeaderWithoutSq", bam("hdr-no-sq.bam", "hdr-no-sq.bam.bai"),
     "-i in/hdr-no-sq.bam", kOut, 255, {"hdr-no-sq.bam"}},
    {"HeaderRgWithoutId", bam("hdr-bad-rg.bam", "hdr-bad-rg.bam.bai"),
     "-i in/hdr-bad-rg.bam", kOut, 1, {"hdr-bad-rg.bam", "ID"}},
    // An index older than its BAM and made from another file.
    {"StaleIndex", {{"good.bam", "stale.bam"}, {"other.bam.bai", "stale.bam.bai", 3600}},
     "-i in/stale.bam", kOut, 255, {"stale.bam"}},
    // Records out of range or out of order; CIGARs that cannot be.
    {"PosPastContigEnd", bam("pos-past-end.bam", kLevel0Index),
     "-i in/pos-past-end.bam", kOut, 255, {"pos-past-end.bam"}},
    {"PosBelowMinusOne", bam("pos-below-minus-one.bam", kLevel0Index),
     "-i in/pos-below-minus-one.bam", kOut, 255, {"pos-below-minus-one.bam"}},
    {"ReadOutOfOrder", bam("unsorted.bam", kLevel0Index),
     "-i in/unsorted.bam", kOut, 255, {"unsorted.bam", "sorted"}},
    {"CigarOp14", bam("cigar-op14.bam", kLevel0Index),
     "-i in/cigar-op14.bam", kOut, 255, {"cigar-op14.bam"}},
    {"CigarQueryLengthDiffers", bam("cigar-query-length.bam", kLevel0Index),
     "-i in/cigar-query-length.bam", kOut, 255, {"cigar-query-length.bam"}},
    // Interval files.
    {"BedFirstLineTwoColumns", {{"bed-two-columns-first.bed", "bed-two-columns-first.bed"}},
     "-i in/good.bam --interval in/bed-two-columns-first.bed", kOut, 1,
     {"bed-two-columns-first.bed", "line 1"}},
    {"BedLaterLineTwoColumns", {{"bed-two-columns-later.bed", "bed-two-columns-later.bed"}},
     "-i in/good.bam --interval in/bed-two-columns-later.bed", kOut, 1,
     {"bed-two-columns-later.bed", "line 3"}},
    {"PicardBadHeaderLine",
     {{"picard-bad-header.interval_list", "picard-bad-header.interval_list"}},
     "-i in/good.bam --interval in/picard-bad-header.interval_list", kOut, 1,
     {"picard-bad-header.interval_list", "line 3"}},
    {"PicardBadIntervalLine",
     {{"picard-bad-line.interval_list", "picard-bad-line.interval_list"}},
     "-i in/good.bam --interval in/picard-bad-line.interval_list", kOut, 1,
     {"picard-bad-line.interval_list", "line 6"}},
    {"IntervalFileMissing", {},
     "-i in/good.bam --interval in/missing.bed", kOut, 1, {"missing.bed"}},
    {"IntervalContigNotInReference", {{"bed-unknown-contig.bed", "bed-unknown-contig.bed"}},
     "-i in/good.bam --interval in/bed-unknown-contig.bed", kOut, 1,
     {"bed-unknown-contig.bed", "ctgX"}},
    // Inputs that are not files, an output that is the input, options out of range, an output
    // whose name asks for another format.
    {"InputDevNull", {}, "-i /dev/null", kOut, 1, {"/dev/null"}},
    {"InputFifo", {}, "-i in/fifo.bam", kOut, 1, {"fifo.bam"}},
    {"OutputIsInput", {}, "-i in/good.bam", "in/good.bam", 1, {"good.bam"}},
    {"BamCompression99", {}, "-i in/good.bam", "--bam_compression 99 out/o.bam", 1,
     {"bam_compression", "99"}},
    {"ThreadCount5000", {}, "-t 5000 -i in/good.bam", kOut, 1, {"thread count", "5000"}},
    {"OutputNamedSam", {}, "-i in/good.bam", "out/o.sam", 1, {"o.sam"}},
};
// clang-format on

// Every run gets the reference and the valid BAM with its index.
const Input kCommonInputs[] = {{"ref.fa", "ref.fa"},
                               {"ref.fa.fai", "ref.fa.fai"},
                               {"good.bam", "good.bam"},
                               {kGoodIndex, "good.bam.bai"}};

// The regular files of a directory with their bytes; other entries by name only.
std::map<std::string, std::string> snapshot(const std::string& dir) {
    std::map<std::string, std::string> files;
    for (const fs::directory_entry& e : fs::directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        files[name] = e.is_regular_file() ? hxtest::readFile(e.path().string()) : "(not a file)";
    }
    return files;
}

void copyInput(const Input& input, const std::string& dir) {
    const std::string to = dir + "/" + input.to;
    fs::copy_file(hxtest::dataPath("badinput/" + input.from), to,
                  fs::copy_options::overwrite_existing);
    if (input.ageSeconds == 0) return;
    struct timeval now;
    gettimeofday(&now, nullptr);
    struct timeval times[2] = {{now.tv_sec - input.ageSeconds, 0},
                               {now.tv_sec - input.ageSeconds, 0}};
    ASSERT_EQ(utimes(to.c_str(), times), 0) << to;
}

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Standard error without the echoed command line, which names every file of the run.
std::string messages(const std::string& err) {
    std::string kept;
    std::istringstream lines(err);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("cmdline: ", 0) != 0) kept += line + "\n";
    return kept;
}

class BadInputCorpusTest : public testing::TestWithParam<Case> {};

TEST_P(BadInputCorpusTest, FailsNamingTheFileAndLeavesNoTrace) {
    const Case& c = GetParam();
    for (const char* threads : {"-t 1", "-t 8"}) {
        SCOPED_TRACE(threads);
        hxtest::TempDir tmp;
        for (const char* dir : {"in", "out", "tmp"}) fs::create_directory(tmp.file(dir));
        for (const Input& input : kCommonInputs) copyInput(input, tmp.file("in"));
        for (const Input& input : c.inputs) copyInput(input, tmp.file("in"));
        if (c.args.find("in/fifo.bam") != std::string::npos) {
            ASSERT_EQ(mkfifo(tmp.file("in/fifo.bam").c_str(), 0644), 0);
        }
        const std::map<std::string, std::string> before = snapshot(tmp.file("in"));

        // A run that hangs is cut off and fails the status check.
        hxtest::CommandResult r =
            hxtest::run("cd " + hxtest::shellQuote(tmp.path()) + " && timeout 30 " +
                        hxtest::shellQuote(hxtest::driverPath()) + " " + threads +
                        " -r in/ref.fa --temp_dir tmp " + c.args + " --algo ReadWriter " +
                        c.algoArgs + " </dev/null");
        EXPECT_EQ(r.status, c.status) << r.err;
        const std::string said = messages(r.err);
        for (const std::string& text : c.says)
            EXPECT_NE(said.find(text), std::string::npos) << "no \"" << text << "\" in\n" << said;
        for (const auto& [name, bytes] : snapshot(tmp.file("out")))
            ADD_FAILURE() << "left " << name;
        const std::map<std::string, std::string> after = snapshot(tmp.file("in"));
        for (const auto& [name, bytes] : before) {
            auto it = after.find(name);
            if (it == after.end())
                ADD_FAILURE() << "input " << name << " removed";
            else
                EXPECT_TRUE(it->second == bytes) << "input " << name << " changed";
        }
        for (const auto& [name, bytes] : after)
            if (!before.count(name)) ADD_FAILURE() << "left in/" << name;
    }
}

INSTANTIATE_TEST_SUITE_P(Corpus, BadInputCorpusTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
