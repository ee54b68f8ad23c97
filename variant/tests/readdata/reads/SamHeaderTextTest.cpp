#include <gtest/gtest.h>

#include "base/Exception.h"
#include "readdata/reads/OutputHeaderModel.h"
#include "readdata/reads/ReadHeader.h"
#include "readdata/reads/ReadHeaderTestSupport.h"

using headertest::basicHeader;
using headertest::HeaderInputs;

namespace {

std::string textOf(const OutputHeaderModel& model) {
    BamHeader* h = buildSamHeaderText(model);
    std::string text(h->text, h->l_text);
    bam_header_destroy(h);
    return text;
}

// The @PG lines of the inputs (one text per input, lines without the line end).
struct ProgramCase {
    const char* what;
    std::vector<std::string> inputs;
    std::vector<std::string> expected;  // model.pgLines after addProgramRecord("N", "cl", "")
};

}  // namespace

TEST(SamHeaderTextTest, BuildsHeaderThatSamtoolsReads) {
    HeaderInputs in;
    in.add("a.bam", basicHeader("chr1:1000,chr2:500") + "@CO\tnote\n");
    in.add("b.bam",
           "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:chr1\tLN:1000\tM5:abc\tUR:x\n"
           "@RG\tID:rg1\tSM:s1\n@CO\tnote\n");
    testing::internal::CaptureStderr();
    ReadHeader header(in.list(), nullptr);
    testing::internal::GetCapturedStderr();
    OutputHeaderModel model(&header);
    BamHeader* h = buildSamHeaderText(model);
    ASSERT_EQ(2, h->n_targets);
    EXPECT_STREQ("chr2", h->target_name[1]);
    EXPECT_EQ(500u, h->target_len[1]);
    const std::string text(h->text, h->l_text);
    EXPECT_EQ(text.size(), strlen(h->text));
    bam_header_destroy(h);
    EXPECT_EQ(
        "@HD\tVN:1.5\tSO:coordinate\n"
        "@SQ\tSN:chr1\tLN:1000\tM5:abc\tUR:x\n"
        "@SQ\tSN:chr2\tLN:500\n"
        "@RG\tID:rg1\tSM:s1\n"
        "@CO\tnote\n",
        text);

    if (!hxtest::haveTool("samtools")) FAIL() << "samtools is not installed";
    hxtest::TempDir dir;
    hxtest::writeFile(dir.file("h.sam"), text);
    hxtest::CommandResult r = hxtest::run("samtools view --no-PG -H " + dir.file("h.sam"));
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ(text, r.out);
}

TEST(SamHeaderTextTest, ProgramChainsOfTheInputs) {
    const std::vector<ProgramCase> cases = {
        {"same step in two inputs",
         {"@PG\tID:align\tPN:align\tCL:x\tVN:1", "@PG\tID:align\tPN:align\tCL:x\tVN:1"},
         {"@PG\tID:align\tCL:x\tPN:align\tVN:1",
          "@PG\tID:N\tCL:cl\tPN:N\tPP:align\tVN:halvorix-genomics-202112"}},
        {"different command lines",
         {"@PG\tID:align\tPN:align\tCL:y", "@PG\tID:align\tPN:align\tCL:x"},
         {"@PG\tID:align\tCL:x\tPN:align", "@PG\tID:align_1\tCL:y\tPN:align",
          "@PG\tID:N\tCL:cl\tPN:N\tPP:align\tVN:halvorix-genomics-202112",
          "@PG\tID:N_1\tCL:cl\tPN:N\tPP:align_1\tVN:halvorix-genomics-202112"}},
        {"a chain, the new name already taken",
         {"@PG\tID:N\tPN:align\n@PG\tID:sort\tPN:sort\tPP:N"},
         {"@PG\tID:N\tPN:align", "@PG\tID:sort\tPN:sort\tPP:N",
          "@PG\tID:N_1\tCL:cl\tPN:N\tPP:sort\tVN:halvorix-genomics-202112"}},
        {"no program lines", {""}, {}},
    };
    for (const ProgramCase& c : cases) {
        SCOPED_TRACE(c.what);
        HeaderInputs in;
        for (size_t i = 0; i < c.inputs.size(); ++i)
            in.add("in" + std::to_string(i) + ".bam", basicHeader("chr1:10") + c.inputs[i] + "\n");
        ReadHeader header(in.list(), nullptr);
        OutputHeaderModel model(&header);
        addProgramRecord(model, "N", "cl", "");
        EXPECT_EQ(c.expected, model.pgLines);
        std::string text = textOf(model);
        EXPECT_EQ(!c.expected.empty(), text.find("\n@PG") != std::string::npos);
    }
}

TEST(SamHeaderTextTest, BrokenProgramChainsFail) {
    struct Case {
        std::string lines;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"@PG\tPN:x", "Error: BAM file in.bam has \"@PG\" line that doesn't contain 'ID'\n"},
        {"@PG\tID:a\n@PG\tID:a\tPN:b",
         "Error: BAM file in.bam has duplicated \"@PG\" lines for 'ID' a\n"},
        {"@PG\tID:a\tPP:zz", "Error: BAM file in.bam has \"@PG\" line that has invalid 'PP' zz\n"},
        {"@PG\tID:a\tPP:a",
         "Error: BAM file in.bam has \"@PG\" lines that contain 'PP' "
         "attributes that create a cycle\n"},
        {"@PG\tID:a\tPP:b\n@PG\tID:b\tPP:a",
         "Error: BAM file in.bam has \"@PG\" lines that "
         "contain 'PP' attributes that create a cycle\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines);
        HeaderInputs in;
        in.add("in.bam", basicHeader("chr1:10") + c.lines + "\n");
        ReadHeader header(in.list(), nullptr);
        OutputHeaderModel model(&header);
        try {
            fixProgramChain(model);
            ADD_FAILURE() << "no error";
        } catch (const RuntimeError& e) {
            EXPECT_EQ(c.message, e.what());
        }
    }
}

TEST(SamHeaderTextTest, RepeatedIdsOfLinesGivenByTheAlgo) {
    HeaderInputs in;
    in.add("in.bam", basicHeader("chr1:10"));
    ReadHeader header(in.list(), nullptr);
    OutputHeaderModel model(&header);
    model.pgLines = {"@PG\tID:x\tPN:a", "@PG\tID:x-1\tPN:b", "@PG\tID:x\tPN:c", "@PG\tID:x\tPN:d",
                     "@PG\tPN:noid"};
    std::string text = textOf(model);
    EXPECT_NE(std::string::npos,
              text.find("@PG\tID:x\tPN:a\n@PG\tID:x-1-1\tPN:c\n@PG\tID:x-2\tPN:d\n"
                        "@PG\tID:x-1\tPN:b\n"))
        << text;
    EXPECT_EQ(std::string::npos, text.find("noid"));
}

TEST(SamHeaderTextTest, ProgramChainsOfARealInput) {
    // Two sorted lanes merged and marked: one chain per lane, so two new records.
    std::unique_ptr<BAMHandle> input =
        BAMHandle::open(hxtest::dataPath("sim/SIM001.bam"), nullptr, false);
    ReadHeader header({input.get()}, nullptr);
    OutputHeaderModel model(&header);
    addProgramRecord(model, "halvorix-ReadWriter", "driver -i x --algo ReadWriter out.bam", "");
    ASSERT_EQ(2u, model.programChainEnds.size());
    std::string text = textOf(model);
    for (const std::string& end : model.programChainEnds) {
        EXPECT_NE(std::string::npos, text.find("\tPP:" + end + "\t")) << text;
    }
    EXPECT_NE(std::string::npos, text.find("@PG\tID:halvorix-ReadWriter\t"));
    EXPECT_NE(std::string::npos, text.find("@PG\tID:halvorix-ReadWriter_1\t"));
    if (!hxtest::haveTool("samtools")) FAIL() << "samtools is not installed";
    hxtest::TempDir dir;
    hxtest::writeFile(dir.file("h.sam"), text);
    hxtest::CommandResult r = hxtest::run("samtools view --no-PG -H " + dir.file("h.sam"));
    EXPECT_EQ(0, r.status) << r.err;
}
