// Single-breakend calls: a donor carrying a 300-base foreign insertion, its reads aligned to
// the original, gives breakend records at both junctions in VCF's single-breakend forms, with
// one BNDHAP value per ALT; bcftools and htsjdk (Picard SortVcf) read the file; without bnd
// among the variant types there is none. The read vote that picks a breakend's haplotype is
// checked on small matrices.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "algo/vcall/HaplotyperSites.h"
#include "support/TestSupport.h"

namespace {

using hxtest::shellQuote;

// The donor has the 300 insert bases right after this base, so 0-based donor index 10000 is the
// insertion's first base.
constexpr int kJunction = 10000;  // the insertion follows this 1-based base

std::string fixture(const std::string& name) { return hxtest::dataPath("gerlumen/" + name); }

// The cast to unsigned char keeps toupper defined for bytes above 127.
std::string upper(std::string s) {
    for (char& c : s) c = char(std::toupper((unsigned char)c));
    return s;
}

// Joins every non-header line, so the result is one contig only when the file holds one record.
std::string fastaSequence(const std::string& path) {
    std::istringstream in(hxtest::readFile(path));
    std::string seq;
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && line[0] != '>') seq += line;
    return upper(seq);
}

std::vector<std::string> split(const std::string& text, char by) {
    std::vector<std::string> out;
    std::string item;
    std::istringstream in(text);
    while (std::getline(in, item, by)) out.push_back(item);
    // getline drops a final empty field, so one is added back: "a," gives "a" and "", which keeps
    // BNDHAP's value count equal to the ALT count when the last value is empty; empty text gives
    // no items.
    if (!text.empty() && text.back() == by) out.emplace_back();
    return out;
}

// Matches the whole "key=" prefix, so BNDHAP does not match a longer key; an absent key and an
// empty value both give "".
std::string infoValue(const std::string& info, const std::string& key) {
    for (const std::string& item : split(info, ';'))
        if (item.compare(0, key.size() + 1, key + "=") == 0) return item.substr(key.size() + 1);
    return "";
}

hxtest::CommandResult callWith(const std::string& words, const std::string& out) {
    return hxtest::run(shellQuote(hxtest::driverPath()) + " -t 4 -r " + shellQuote(fixture("ref.fa")) +
                       " -i " + shellQuote(fixture("donor.bam")) + " --algo Gerlumen " + words +
                       " " + shellQuote(out));
}

TEST(GerlumenBreakendTest, InsertionJunctionsBecomeSingleBreakends) {
    hxtest::TempDir dir;
    const std::string ref = fastaSequence(fixture("ref.fa"));
    const std::string insert = upper(hxtest::readFile(fixture("insert.txt")));
    ASSERT_EQ(insert.size(), 300u);
    const std::string donor = ref.substr(0, kJunction) + insert + ref.substr(kJunction);

    const std::string out = dir.file("bnd.vcf.gz");
    const hxtest::CommandResult r = callWith("--var_type snp,indel,bnd", out);
    ASSERT_EQ(r.status, 0) << r.err;
    const hxtest::CommandResult header = hxtest::run("bcftools view -h " + shellQuote(out));
    ASSERT_EQ(header.status, 0) << header.err;
    EXPECT_NE(header.out.find("##INFO=<ID=SVTYPE,Number=1,Type=String"), std::string::npos);
    EXPECT_NE(header.out.find("##INFO=<ID=BNDHAP,Number=A,Type=String"), std::string::npos);
    const hxtest::CommandResult body = hxtest::run("bcftools view -H " + shellQuote(out));
    ASSERT_EQ(body.status, 0) << body.err;

    // leading counts breakends written with '.' first and trailing those with '.' last; each
    // junction must give at least one.
    int leading = 0, trailing = 0, records = 0;
    for (const std::string& line : split(body.out, '\n')) {
        if (line.empty()) continue;
        ++records;
        const std::vector<std::string> f = split(line, '\t');
        ASSERT_GE(f.size(), 8u);
        const int pos = std::stoi(f[1]);
        const std::vector<std::string> alts = split(f[4], ',');
        const std::string bndhap = infoValue(f[7], "BNDHAP");
        bool any = false;
        // An ALT that starts or ends with '.' is a single breakend; a record with none must carry
        // no BNDHAP.
        for (const std::string& a : alts) any = any || a.front() == '.' || a.back() == '.';
        if (!any) {
            EXPECT_EQ(bndhap, "") << line;
            continue;
        }
        EXPECT_EQ(infoValue(f[7], "SVTYPE"), "BND") << line;
        const std::vector<std::string> values = split(bndhap, ',');
        // BNDHAP is Number=A: one value per ALT, empty for the ALTs that are not breakends.
        ASSERT_EQ(values.size(), alts.size()) << line;
        for (size_t i = 0; i < alts.size(); ++i) {
            const std::string& a = alts[i];
            SCOPED_TRACE(a);
            if (a.front() != '.' && a.back() != '.') {
                EXPECT_EQ(values[i], "");
                continue;
            }
            EXPECT_LE(std::abs(pos - kJunction), 5);
            const bool atStart = a.front() == '.';
            // "." + clipped + anchor, or anchor + clipped + "."; the anchor is REF.
            const std::string clipped = a.substr(1, a.size() - 2);
            EXPECT_EQ(std::string(1, atStart ? a.back() : a.front()), f[3]);
            ASSERT_GE(clipped.size(), 20u);
            // The clipped bases are the donor's next to the anchor: the insertion's start
            // (after the anchor) or end (before it), shifted by any homology the aligner
            // slid the junction along.
            if (atStart) {
                // A leading breakend sits after the insertion, so 0-based ref base pos-1 is donor
                // base pos-1+300. At pos 10001 the anchor is donor 10300 and the clipped bases end
                // at 10299, the insertion's last base; the search in the insert drops the last 10
                // clipped bases, so up to 10 may lie past it.
                const size_t donorAnchor = size_t(pos - 1) + insert.size();
                EXPECT_EQ(donor.substr(donorAnchor - clipped.size(), clipped.size()), clipped);
                EXPECT_NE(insert.find(clipped.substr(0, clipped.size() - 10)), std::string::npos);
                ++leading;
            } else {
                // A trailing breakend's anchor is before the insertion, so 0-based donor index pos
                // is the base after it; at pos 10000 that is the insertion's first base, and the
                // first 10 clipped bases may lie before it.
                EXPECT_EQ(donor.substr(size_t(pos), clipped.size()), clipped);
                EXPECT_NE(insert.find(clipped.substr(10)), std::string::npos);
                ++trailing;
            }
            // BNDHAP: the haplotype's reference-aligned bases, '|', its CIGAR with the clip.
            const size_t bar = values[i].find('|');
            ASSERT_NE(bar, std::string::npos) << values[i];
            const std::string aligned = values[i].substr(0, bar), cigar = values[i].substr(bar + 1);
            // The haplotype's aligned bases must occur somewhere in the reference.
            EXPECT_NE(ref.find(aligned), std::string::npos) << aligned;
            // The CIGAR must open with the clip for a leading breakend and close with it for a
            // trailing one; 25 clipped bases give 25S.
            const std::string clip = std::to_string(clipped.size()) + "S";
            if (atStart)
                EXPECT_EQ(cigar.compare(0, clip.size(), clip), 0) << cigar;
            else
                EXPECT_TRUE(cigar.size() > clip.size() &&
                            cigar.compare(cigar.size() - clip.size(), clip.size(), clip) == 0)
                    << cigar;
        }
    }
    EXPECT_GE(leading, 1);
    EXPECT_GE(trailing, 1);

    // htsjdk reads every record.
    const std::string sorted = dir.file("sorted.vcf");
    // Picard SortVcf parses the whole file, and its output must keep as many records as bcftools
    // listed.
    const hxtest::CommandResult picard = hxtest::run(
        "java -jar /usr/share/java/picard.jar SortVcf -I " + shellQuote(out) + " -O " +
        shellQuote(sorted) + " --QUIET true --VERBOSITY ERROR");
    ASSERT_EQ(picard.status, 0) << picard.err;
    int sortedRecords = 0;
    for (const std::string& line : split(hxtest::readFile(sorted), '\n'))
        if (!line.empty() && line[0] != '#') ++sortedRecords;
    EXPECT_EQ(sortedRecords, records);

    // By default break ends are not called and the header does not declare them.
    const std::string plain = dir.file("plain.vcf.gz");
    // Run without --var_type: the test expects bnd to be off by default.
    const hxtest::CommandResult d = callWith("", plain);
    ASSERT_EQ(d.status, 0) << d.err;
    const hxtest::CommandResult all = hxtest::run("bcftools view " + shellQuote(plain));
    ASSERT_EQ(all.status, 0) << all.err;
    // The search covers header and records alike, so a header declaration alone would fail.
    EXPECT_EQ(all.out.find("BNDHAP"), std::string::npos);
    EXPECT_EQ(all.out.find("SVTYPE"), std::string::npos);
}

TEST(GerlumenBreakendTest, ReadsVoteForTheBreakendHaplotype) {
    const double nan = NAN;
    const struct {
        const char* what;
        std::vector<double> site;  // rows of 3 columns: REF, ALT1, breakend ALT2
        std::vector<double> haps;  // rows of 3 haplotypes
        std::vector<int> carriers;
        int expected;
    } cases[] = {
        {"the supporting read's best haplotype wins",
         {-5, -4, -1}, {-9, -1, -3}, {1, 2}, 1},
        {"a margin below 0.2 does not vote", {-5, -1.15, -1}, {-9, -3, -1}, {1, 2}, 1},
        {"two supporting reads add up",
         {-5, -4, -1, -6, -4, -2}, {-9, -1, -3, -9, -5, -1}, {1, 2}, 2},
        {"a read left out at the site does not vote",
         {nan, nan, nan, -6, -4, -2}, {-9, -9, -1, -9, -1, -3}, {1, 2}, 1},
        {"a NaN in another column does not stop support", {-5, nan, -1}, {-9, -3, -1}, {1, 2}, 2},
        {"without support the first listed", {-1, -4, -5}, {-9, -9, -1}, {1, 2}, 1},
        {"equal sums: the first listed", {-5, -4, -1}, {-9, -2, -2}, {2, 1}, 2},
    };
    // The expectations fit one rule: a read votes when its breakend column beats its best other
    // finite column by at least 0.2; the votes add the read's haplotype scores per carrier, the
    // higher sum wins, and a tie or no vote gives the first listed carrier. In case three,
    // haplotype 1 sums -1-5=-6 and haplotype 2 sums -3-1=-4, so 2 wins.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each row of three is one read, in site and haps alike; the two-read cases give 2 rows.
        const size_t rows = c.site.size() / 3;
        EXPECT_EQ(selectBreakendHaplotype(2, 3, rows, 3, c.carriers, c.haps.data(), c.site.data()),
                  c.expected);
    }
}

}  // namespace
