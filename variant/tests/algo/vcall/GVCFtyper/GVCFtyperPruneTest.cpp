// Pruning of merged ALT lists longer than --max_alt_alleles, through the driver: each sample
// votes for the ALTs of its most likely genotype with that genotype's PL minus the hom-ref
// PL; the lowest sums survive, ties going to earlier alleles. Checked on the documented
// cases and on random many-ALT sites against a vote count written here from that rule.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "support/TestSupport.h"

namespace {

constexpr int kContigLength = 2000;

std::string referenceBases() {
    std::string bases;
    unsigned state = 99u;
    for (int i = 0; i < kContigLength; ++i) {
        state = state * 1103515245u + 12345u;
        bases += "ACGT"[(state >> 16) & 3];
    }
    return bases;
}

// One input's record at a site: its ALTs ("<NON_REF>" last when present) and diploid PLs.
struct InputRecord {
    std::vector<std::string> alts;
    std::vector<int> pl;
};
using Site = std::vector<InputRecord>;  // one entry per input; empty alts: no record

std::vector<std::string> split(const std::string& text, char sep) {
    std::vector<std::string> out;
    std::stringstream in(text);
    for (std::string piece; std::getline(in, piece, sep);) out.push_back(piece);
    return out;
}

// The documented rule, for diploid samples: merged ALTs in order of first appearance;
// votes from each sample's best genotype; the `keep` lowest scores survive.
std::vector<std::string> expectedKept(const Site& site, int keep, std::vector<int>* scoresOut) {
    std::vector<std::string> merged;
    for (const InputRecord& r : site)
        for (const std::string& a : r.alts)
            if (a != "<NON_REF>" && std::find(merged.begin(), merged.end(), a) == merged.end())
                merged.push_back(a);
    const int n = int(merged.size());
    std::vector<int> score(size_t(n) + 1, 0);
    for (const InputRecord& r : site) {
        if (r.alts.empty()) continue;
        auto index = [&](int allele) -> int {  // merged index of input allele (1-based), 0 for <NON_REF>
            const std::string& a = r.alts[size_t(allele - 1)];
            return a == "<NON_REF>" ? 0 : int(std::find(merged.begin(), merged.end(), a) - merged.begin()) + 1;
        };
        int first = 0;
        for (int k = 1; k <= n && !first; ++k)
            if (std::find(r.alts.begin(), r.alts.end(), merged[size_t(k - 1)]) == r.alts.end()) first = k;
        const int a = int(r.alts.size());
        int bestPl = r.pl[0], bestJ = 0, bestK = 0;
        for (int k = 0; k <= a; ++k)
            for (int j = 0; j <= k; ++j) {
                int weight = 0;
                bool skip = false;
                std::vector<int> carried;
                if (j > 0) carried.push_back(j);
                if (k > 0 && k != j) carried.push_back(k);
                for (int m : carried) {
                    if (index(m) > 0) ++weight;
                    else if (first > 0) ++weight;
                    else skip = true;
                }
                const int pl = r.pl[size_t(k * (k + 1) / 2 + j)];
                if (!skip && weight > 0 && pl < bestPl) {
                    bestPl = pl;
                    bestJ = j;
                    bestK = k;
                }
            }
        std::vector<int> carried;
        if (bestJ > 0) carried.push_back(bestJ);
        if (bestK > 0 && bestK != bestJ) carried.push_back(bestK);
        for (int m : carried) {
            const int target = index(m) > 0 ? index(m) : first;
            if (target > 0) score[size_t(target)] += bestPl - r.pl[0];
        }
    }
    if (scoresOut) *scoresOut = score;
    if (n <= keep) return merged;
    std::vector<int> sorted(score.begin() + 1, score.end());
    std::sort(sorted.begin(), sorted.end());
    const int threshold = sorted[size_t(keep - 1)];
    int ties = int(std::count(sorted.begin(), sorted.begin() + keep, threshold));
    std::vector<std::string> kept;
    for (int k = 1; k <= n; ++k)
        if (score[size_t(k)] < threshold || (score[size_t(k)] == threshold && ties-- > 0))
            kept.push_back(merged[size_t(k - 1)]);
    return kept;
}

class GVCFtyperPruneTest : public testing::Test {
protected:
    void SetUp() override {
        for (const char* tool : {"bgzip", "tabix", "samtools"}) ASSERT_TRUE(hxtest::haveTool(tool)) << tool;
        ref_ = referenceBases();
        std::string fa = ">chr1\n";
        for (size_t i = 0; i < ref_.size(); i += 60) fa += ref_.substr(i, 60) + "\n";
        hxtest::writeFile(dir_.file("ref.fa"), fa);
        ASSERT_EQ(hxtest::run("samtools faidx " + dir_.file("ref.fa")).status, 0);
    }

    static int sitePos(size_t site) { return 100 + int(site) * 20; }  // 0-based

    // Writes one GVCF per input holding that input's record of every site, runs the joint
    // genotyper and returns the output records by 0-based position: REF, ALT, PLs.
    std::map<int, std::vector<std::string>> run(const std::vector<Site>& sites, int keep) {
        const size_t inputs = sites.empty() ? 0 : sites[0].size();
        std::vector<std::string> files;
        for (size_t i = 0; i < inputs; ++i) {
            std::string text =
                "##fileformat=VCFv4.2\n##ALT=<ID=NON_REF,Description=\"any\">\n"
                "##INFO=<ID=END,Number=1,Type=Integer,Description=\"block end\">\n"
                "##INFO=<ID=DP,Number=1,Type=Integer,Description=\"depth\">\n"
                "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"genotype\">\n"
                "##FORMAT=<ID=DP,Number=1,Type=Integer,Description=\"depth\">\n"
                "##FORMAT=<ID=PL,Number=G,Type=Integer,Description=\"likelihoods\">\n"
                "##GVCFBlock0-20=minGQ=0(inclusive),maxGQ=20(exclusive)\n"
                "##contig=<ID=chr1,length=" + std::to_string(kContigLength) + ">\n"
                "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tS" + std::to_string(i) + "\n";
            for (size_t s = 0; s < sites.size(); ++s) {
                const InputRecord& r = sites[s][i];
                if (r.alts.empty()) continue;
                std::string alt, pl;
                for (const std::string& a : r.alts) alt += (alt.empty() ? "" : ",") + a;
                for (int v : r.pl) pl += (pl.empty() ? "" : ",") + std::to_string(v);
                text += "chr1\t" + std::to_string(sitePos(s) + 1) + "\t.\t" + ref_.substr(size_t(sitePos(s)), 3) +
                        "\t" + alt + "\t50\t.\tDP=20\tGT:DP:PL\t0/1:20:" + pl + "\n";
            }
            const std::string path = dir_.file("in" + std::to_string(i) + ".g.vcf");
            hxtest::writeFile(path, text);
            EXPECT_EQ(hxtest::run("bgzip -f " + path + " && tabix -f -p vcf " + path + ".gz").status, 0);
            files.push_back(path + ".gz");
        }
        std::string line = hxtest::driverPath() + " -t 2 -r " + dir_.file("ref.fa") +
                           " --algo GVCFtyper --call_conf 0 --emit_conf 0 --max_alt_alleles " +
                           std::to_string(keep) + " " + dir_.file("out.vcf.gz");
        for (const std::string& f : files) line += " " + f;
        const hxtest::CommandResult r = hxtest::run(line);
        EXPECT_EQ(r.status, 0) << r.err;
        std::map<int, std::vector<std::string>> out;
        for (const std::string& text : split(hxtest::run("bgzip -dc " + dir_.file("out.vcf.gz")).out, '\n')) {
            if (text.empty() || text[0] == '#') continue;
            const std::vector<std::string> f = split(text, '\t');
            std::vector<std::string> row = {f[3], f[4]};
            const std::vector<std::string> keys = split(f[8], ':');
            const size_t pl = size_t(std::find(keys.begin(), keys.end(), "PL") - keys.begin());
            for (size_t s = 9; s < f.size(); ++s) {
                const std::vector<std::string> v = split(f[s], ':');
                row.push_back(pl < v.size() ? v[pl] : ".");
            }
            out[std::stoi(f[1]) - 1] = row;
        }
        return out;
    }

    // REF and kept ALTs with the bases all of them share at the end trimmed off.
    std::pair<std::string, std::string> trimmed(size_t site, const std::vector<std::string>& kept) const {
        std::string ref = ref_.substr(size_t(sitePos(site)), 3);
        int t = int(ref.size()) - 1;
        for (const std::string& a : kept) {
            t = std::min(t, int(a.size()) - 1);
            int same = 0;
            while (same < t && a[a.size() - 1 - size_t(same)] == ref[ref.size() - 1 - size_t(same)]) ++same;
            t = same;
        }
        std::string alts;
        for (const std::string& a : kept) alts += (alts.empty() ? "" : ",") + a.substr(0, a.size() - size_t(t));
        return {ref.substr(0, ref.size() - size_t(t)), alts};
    }

    // The input's PLs over REF and the kept ALTs (a missing one takes <NON_REF>'s data, or
    // REF's without it), less their minimum, in VCF genotype order.
    static std::string remappedPL(const InputRecord& r, const std::vector<std::string>& kept) {
        std::vector<int> map = {0};
        const int nonRef = int(std::find(r.alts.begin(), r.alts.end(), "<NON_REF>") - r.alts.begin());
        const int fallback = nonRef < int(r.alts.size()) ? nonRef + 1 : 0;
        for (const std::string& a : kept) {
            const auto at = std::find(r.alts.begin(), r.alts.end(), a);
            map.push_back(at == r.alts.end() ? fallback : int(at - r.alts.begin()) + 1);
        }
        std::vector<int> out;
        for (size_t k = 0; k < map.size(); ++k)
            for (size_t j = 0; j <= k; ++j) {
                const int hi = std::max(map[j], map[k]), lo = std::min(map[j], map[k]);
                out.push_back(r.pl[size_t(hi * (hi + 1) / 2 + lo)]);
            }
        const int best = *std::min_element(out.begin(), out.end());
        std::string text;
        for (int v : out) text += (text.empty() ? "" : ",") + std::to_string(v - best);
        return text;
    }

    // Checks every site's output against the rule: kept ALTs and each sample's PLs.
    void check(const std::vector<Site>& sites, int keep) {
        const std::map<int, std::vector<std::string>> out = run(sites, keep);
        for (size_t s = 0; s < sites.size(); ++s) {
            const std::vector<std::string> kept = expectedKept(sites[s], keep, nullptr);
            const auto found = out.find(sitePos(s));
            ASSERT_NE(found, out.end()) << "site " << s;
            const auto [ref, alts] = trimmed(s, kept);
            EXPECT_EQ(found->second[0], ref) << "site " << s;
            EXPECT_EQ(found->second[1], alts) << "site " << s;
            for (size_t i = 0; i < sites[s].size(); ++i) {
                if (sites[s][i].alts.empty()) continue;
                const std::string want = remappedPL(sites[s][i], kept);
                // Likelihoods that tell no genotype apart may be left out as uninformative.
                if (found->second[2 + i] == "." && want.find_first_not_of("0,") == std::string::npos) continue;
                EXPECT_EQ(found->second[2 + i], want) << "site " << s << " input " << i;
            }
        }
    }

    // An ALT of REF length at a site: its first base replaced and a distinct insertion of
    // `k` bases after it, so that every k gives another allele.
    std::string allele(size_t site, int k) const {
        const std::string ref = ref_.substr(size_t(sitePos(site)), 3);
        return ref.substr(0, 1) + std::string(size_t(k), "ACGT"[k % 4]) + ref.substr(1);
    }

    hxtest::TempDir dir_;
    std::string ref_;
};

TEST_F(GVCFtyperPruneTest, DocumentedCases) {
    auto rec = [](std::vector<std::string> alts, std::vector<int> pl) { return InputRecord{std::move(alts), std::move(pl)}; };
    // Site 0: three ALTs scoring -50, -10, -10 with two allowed: the tie goes to the earlier.
    // Site 1: a sample het for <NON_REF> votes for its input's first absent allele (the
    // first one), which then beats the third.
    // Site 2: a best genotype of hom-ref votes for nothing; an allele nobody votes for
    // keeps 0 and loses to any negative score.
    const std::vector<Site> sites = {
        {rec({allele(0, 1), "<NON_REF>"}, {50, 0, 100, 200, 200, 200}),
         rec({allele(0, 2), "<NON_REF>"}, {10, 0, 100, 200, 200, 200}),
         rec({allele(0, 3), "<NON_REF>"}, {10, 0, 100, 200, 200, 200})},
        {rec({allele(1, 1), "<NON_REF>"}, {20, 0, 100, 200, 200, 200}),
         rec({allele(1, 2), "<NON_REF>"}, {30, 0, 100, 200, 200, 200}),
         rec({allele(1, 3), "<NON_REF>"}, {25, 200, 200, 0, 200, 200})},
        {rec({allele(2, 1), "<NON_REF>"}, {0, 50, 100, 200, 200, 200}),
         rec({allele(2, 2), "<NON_REF>"}, {40, 0, 100, 200, 200, 200}),
         rec({allele(2, 3), "<NON_REF>"}, {60, 0, 100, 200, 200, 200})},
    };
    std::vector<int> scores;
    EXPECT_EQ(expectedKept(sites[0], 2, &scores), (std::vector<std::string>{allele(0, 1), allele(0, 2)}));
    EXPECT_EQ(scores, (std::vector<int>{0, -50, -10, -10}));
    EXPECT_EQ(expectedKept(sites[1], 2, &scores), (std::vector<std::string>{allele(1, 1), allele(1, 2)}));
    EXPECT_EQ(scores, (std::vector<int>{0, -45, -30, 0}));
    EXPECT_EQ(expectedKept(sites[2], 2, &scores), (std::vector<std::string>{allele(2, 2), allele(2, 3)}));
    check(sites, 2);
}

TEST_F(GVCFtyperPruneTest, RandomManyAltSitesKeepTheAllelesTheVotesChoose) {
    std::mt19937 rng(20261214);
    const size_t inputs = 8;
    const int keep = 3;
    std::vector<Site> sites;
    while (sites.size() < 40) {
        const size_t s = sites.size();
        Site site(inputs);
        for (InputRecord& r : site) {
            if (rng() % 5 == 0) continue;  // no record here
            const int count = 1 + int(rng() % 3);
            while (int(r.alts.size()) < count) {
                const std::string a = allele(s, 1 + int(rng() % 9));
                if (std::find(r.alts.begin(), r.alts.end(), a) == r.alts.end()) r.alts.push_back(a);
            }
            if (rng() % 4 != 0) r.alts.push_back("<NON_REF>");
            const size_t genotypes = (r.alts.size() + 1) * (r.alts.size() + 2) / 2;
            for (size_t g = 0; g < genotypes; ++g) r.pl.push_back(10 + int(rng() % 300));
            r.pl[rng() % genotypes] = 0;
        }
        // Kept alleles must all have votes, so that every one of them is called and shown.
        std::vector<int> scores;
        const std::vector<std::string> kept = expectedKept(site, keep, &scores);
        if (scores.size() <= size_t(keep) + 1 ||
            std::count_if(scores.begin() + 1, scores.end(), [](int v) { return v < 0; }) < keep)
            continue;
        sites.push_back(site);
    }
    check(sites, keep);
}

}  // namespace
