// The SAM header model: the format's parse errors, the tables and @PG chains, rebuilding in
// table order, and every SAM header of htslib's and samtools' test suites read as samtools
// reads it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "readdata/cram/CramBamRecord.h"
#include "readdata/cram/CramOracle.h"
#include "readdata/cram/CramPool.h"
#include "readdata/cram/CramSamHeader.h"
#include "support/LogLines.h"
#include "support/TestSupport.h"

namespace {

struct Parsed {
    sam_hdr* sh;
    std::string log;  // the logged messages
};

Parsed parse(const std::string& text) {
    testing::internal::CaptureStderr();
    sam_hdr* sh = sam_hdr_parse(text.data(), text.size());
    return {sh, hxtest::logMessages(testing::internal::GetCapturedStderr())};
}

// Lines grouped by type, each group in order.
std::map<std::string, std::vector<std::string>> linesByType(const std::string& text) {
    std::map<std::string, std::vector<std::string>> groups;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        // A comment may follow "@CO" after a space; it is rebuilt after a tab.
        if (line.compare(0, 4, "@CO ") == 0) line[3] = '\t';
        if (line.size() > 3) groups[line.substr(0, 3)].push_back(line);
    }
    return groups;
}

TEST(CramSamHeader, ParsesLinesIntoTables) {
    Parsed p = parse("@HD\tVN:1.6\n@SQ\tSN:chr1\tLN:1000\n@CO\ttext: with: colons\n");
    ASSERT_NE(p.sh, nullptr) << p.log;
    ASSERT_EQ(p.sh->sq.size(), 1u);
    EXPECT_EQ(p.sh->sq[0].name, "chr1");
    EXPECT_EQ(p.sh->sq[0].len, 1000);
    EXPECT_EQ(sam_hdr_find(p.sh, "SQ", "SN", "chr1"), p.sh->sq[0].ty);
    EXPECT_EQ(sam_hdr_find(p.sh, "SQ", "SN", "chr2"), nullptr);
    sam_hdr_type* co = sam_hdr_find(p.sh, "CO", nullptr, nullptr);
    ASSERT_NE(co, nullptr);
    EXPECT_STREQ(co->tag->str, "text: with: colons");
    EXPECT_EQ(co->tag->next, nullptr);
    // A key search outside the name tables walks the lines.
    EXPECT_NE(sam_hdr_find(p.sh, "HD", "VN", "1.6"), nullptr);
    EXPECT_EQ(sam_hdr_find(p.sh, "HD", "VN", "1.5"), nullptr);
    sam_hdr_tag* prev = nullptr;
    sam_hdr_tag* ln = sam_hdr_find_key(p.sh, p.sh->sq[0].ty, "LN", &prev);
    ASSERT_NE(ln, nullptr);
    EXPECT_STREQ(prev->str, "SN:chr1");
    EXPECT_EQ(sam_hdr_find_key(p.sh, p.sh->sq[0].ty, "M5", &prev), nullptr);
    EXPECT_EQ(prev, ln);  // absent key: the last tag, where a new one would go

    // Updating replaces a tag in place or appends one.
    EXPECT_EQ(sam_hdr_update(p.sh, p.sh->sq[0].ty, "LN", "2000", "M5", "abc", nullptr), 0);
    sam_hdr_rebuild(p.sh);
    EXPECT_EQ(std::string(sam_hdr_str(p.sh)),
              "@HD\tVN:1.6\n@SQ\tSN:chr1\tLN:2000\tM5:abc\n@CO\ttext: with: colons\n");
    sam_hdr_free(p.sh);
}

TEST(CramSamHeader, ErrorsNameTheLine) {
    struct Case {
        const char* text;
        const char* message;
    } cases[] = {
        {"@SQ SN:chr1\tLN:5\n", "Missing tab at line 1: \"@SQ SN:chr1\tLN:5\"\n"},
        {"@HD\tVN:1.6\n@S\tSN:x\n",
         "Header line does not have a two character key at line 2: \"@S\tSN:x\"\n"},
        {"@HD\tVN:1.6\nSQ\tSN:x\n", "Header line does not start with '@' at line 2: \"SQ\tSN:x\"\n"},
        {"@SQ\tSN:x\tLN5\n", "Malformed key:value pair at line 1: \"@SQ\tSN:x\tLN5\"\n"},
        {"@SQ\tLN:5\n", "@SQ line without an SN tag at line 1: \"@SQ\tLN:5\"\n"},
        {"@SQ\tSN:a\n", "@SQ LN is not a length from 1 to 2147483647 at line 1: \"@SQ\tSN:a\"\n"},
        {"@SQ\tSN:a\tLN:0\n",
         "@SQ LN is not a length from 1 to 2147483647 at line 1: \"@SQ\tSN:a\tLN:0\"\n"},
        {"@SQ\tSN:a\tLN:2147483648\n",
         "@SQ LN is not a length from 1 to 2147483647 at line 1: \"@SQ\tSN:a\tLN:2147483648\"\n"},
        {"@SQ\tSN:a\tLN:12x\n",
         "@SQ LN is not a length from 1 to 2147483647 at line 1: \"@SQ\tSN:a\tLN:12x\"\n"},
        {"@SQ\tSN:a\tLN:5\n@SQ\tSN:a\tLN:6\n",
         "Repeated @SQ SN at line 2: \"@SQ\tSN:a\tLN:6\"\n"},
        {"@RG\tSM:x\n", "@RG line without an ID tag at line 1: \"@RG\tSM:x\"\n"},
    };
    for (const Case& c : cases) {
        Parsed p = parse(c.text);
        EXPECT_EQ(p.sh, nullptr) << c.text;
        EXPECT_EQ(p.log, c.message);
    }
    // The largest length is fine, and an empty "@XY" line is skipped.
    Parsed ok = parse("@SQ\tSN:a\tLN:2147483647\n@XY\n");
    ASSERT_NE(ok.sh, nullptr) << ok.log;
    EXPECT_EQ(ok.sh->sq[0].len, 2147483647);
    sam_hdr_free(ok.sh);
}

TEST(CramSamHeader, ProgramChains) {
    Parsed p = parse("@PG\tID:a\n@PG\tID:b\tPP:a\n@PG\tID:c\tPP:nowhere\n");
    ASSERT_NE(p.sh, nullptr);
    ASSERT_EQ(p.sh->pg.size(), 3u);
    EXPECT_EQ(p.sh->pg[1].prev_id, 0);
    EXPECT_EQ(p.sh->pg[2].prev_id, -1);  // an unknown PP links nothing
    EXPECT_EQ(p.sh->pg_end, (std::vector<int>{1, 2}));
    sam_hdr_free(p.sh);
}

TEST(CramSamHeader, AddedLinesRebuildInTableOrder) {
    sam_hdr* sh = sam_hdr_parse(nullptr, 0);
    ASSERT_NE(sh, nullptr);
    EXPECT_EQ(sam_hdr_add(sh, "HD", "VN", "1.6", nullptr), 0);
    EXPECT_EQ(sam_hdr_add(sh, "SQ", "SN", "chr1", "LN", "10", nullptr), 0);
    EXPECT_EQ(sam_hdr_add(sh, "RG", "ID", "r1", nullptr), 0);
    EXPECT_EQ(sam_hdr_add(sh, "PG", "ID", "p1", nullptr), 0);
    EXPECT_EQ(sam_hdr_add(sh, "CO", "x", "y", nullptr), 0);
    EXPECT_EQ(sam_hdr_add(sh, "RG", "ID", "r2", "SM", "s", nullptr), 1);
    ASSERT_NE(sam_hdr_find_rg(sh, "r2"), nullptr);
    EXPECT_EQ(sam_hdr_find_rg(sh, "r2")->id, 1);
    // @HD first, then the eight-bucket type table's order: PG, SQ, CO, RG.
    sam_hdr_rebuild(sh);
    EXPECT_EQ(std::string(sam_hdr_str(sh)),
              "@HD\tVN:1.6\n@PG\tID:p1\n@SQ\tSN:chr1\tLN:10\n@CO\tx:y\n@RG\tID:r1\n"
              "@RG\tID:r2\tSM:s\n");
    EXPECT_EQ(sam_hdr_length(sh), strlen(sam_hdr_str(sh)));
    sam_hdr_free(sh);
}

TEST(CramSamHeader, PoolPagesHoldAMebibyte) {
    cram_pool* pool = cram_pool_create(24);
    ASSERT_NE(pool, nullptr);
    for (int i = 0; i < 43690; ++i) ASSERT_NE(cram_pool_alloc(pool), nullptr);
    EXPECT_EQ(pool->npages, 1u);
    ASSERT_NE(cram_pool_alloc(pool), nullptr);
    EXPECT_EQ(pool->npages, 2u);
    cram_pool_destroy(pool);
}

// Every SAM file of the installed htslib and samtools test suites whose header htslib
// reads (as samtools view -H does): ours parses the same text, rebuilds the same lines per type in order, and its BAM
// header lists samtools' @SQ lines.
TEST(CramSamHeader, ReadsTheTestSuitesHeadersAsSamtoolsDoes) {
    hxtest::CommandResult r = hxtest::run(
        "find /usr/share/htslib-test /usr/share/samtools/test -name '*.sam' | sort | xargs " +
        cramtest::htsOracle() + " headers");
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::pair<std::string, std::string>> files;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line[0] == '\001')
            files.push_back({line.substr(1), ""});
        else if (!files.empty())
            files.back().second += line + "\n";
    }
    int checked = 0;
    for (const auto& f : files) {
        const std::string& text = f.second;
        if (text.empty()) continue;
        SCOPED_TRACE(f.first);
        auto groups = linesByType(text);
        std::vector<std::string> theirs;
        bool beyondCram = false;  // a length past 32-bit positions
        for (const std::string& sq : groups["@SQ"]) {
            std::string sn, ln;
            std::istringstream fields(sq);
            for (std::string field; std::getline(fields, field, '\t');) {
                if (field.rfind("SN:", 0) == 0) sn = field.substr(3);
                if (field.rfind("LN:", 0) == 0) ln = field.substr(3);
            }
            beyondCram |= std::stoll(ln) > INT32_MAX;
            theirs.push_back(sn + "/" + ln);
        }
        Parsed p = parse(text);
        if (beyondCram) {
            EXPECT_EQ(p.sh, nullptr);
            EXPECT_NE(p.log.find("@SQ LN is not a length"), std::string::npos) << p.log;
            continue;
        }
        ASSERT_NE(p.sh, nullptr) << p.log;
        ++checked;
        BamHeader* bh = cram_bam_header_from_sam(p.sh);
        ASSERT_NE(bh, nullptr);
        EXPECT_EQ(std::string(bh->text, bh->l_text), text);
        std::vector<std::string> ours;
        for (int i = 0; i < bh->n_targets; ++i)
            ours.push_back(std::string(bh->target_name[i]) + "/" + std::to_string(bh->target_len[i]));
        EXPECT_EQ(ours, theirs);
        bam_header_destroy(bh);
        sam_hdr_rebuild(p.sh);
        EXPECT_EQ(linesByType(sam_hdr_str(p.sh)), linesByType(text));
        sam_hdr_free(p.sh);
    }
    EXPECT_GT(checked, 100);
}

}  // namespace
