// Allele counts (with bcftools +fill-tags as the oracle), no-call statistics, and the
// coverage annotator's merged-record, GVCF-header and undefined-value paths.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "AnnotatorFixture.h"
#include "TestReads.h"
#include "readdata/vcf/VCFHeader.h"
#include "support/TestSupport.h"

namespace {

// Genotypes of a two-alternate site whose second alternate may be dropped.
struct CountCase {
    // Per-allele counts over ref, first and second alternate; {1, 1, 0} is ref/C.
    std::vector<std::vector<int>> counts;  // per sample, empty: not called
    bool dropSecond;
};

// Fails rather than skips when bcftools is not installed.
TEST(AlleleCount, MatchesBcftoolsFillTags) {
    ASSERT_TRUE(hxtest::haveTool("bcftools"));
    // The cases are an uncalled fourth sample, genotypes that use only alternates, a dropped
    // second alternate that no sample carries, and an all hom-ref site.
    const std::vector<CountCase> cases = {
        {{{1, 1, 0}, {2, 0, 0}, {0, 2, 0}, {}}, false},
        {{{0, 1, 1}, {1, 0, 1}, {0, 0, 2}}, false},
        {{{1, 1, 0}, {0, 2, 0}, {2, 0, 0}}, true},
        {{{2, 0, 0}, {2, 0, 0}}, false},
    };
    // Four sample columns; a case with fewer samples writes ./. in the remaining columns.
    std::ostringstream vcf;
    vcf << "##fileformat=VCFv4.2\n##contig=<ID=chr1,length=1000>\n"
           "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
           "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tS0\tS1\tS2\tS3\n";
    std::vector<std::string> ours;
    int pos = 1;
    for (const CountCase& cc : cases) {
        SiteFixture site;
        site.altTexts = {"C", cc.dropSecond ? "" : "G"};
        // Set here but not checked; this test compares only AN, AC and AF.
        site.alleleCount.mleCounts = {4, 3};
        for (const auto& counts : cc.counts) {
            // Uncalled samples get empty likelihoods along with their empty counts.
            site.addSamples(1, counts.empty() ? std::vector<double>{} : std::vector<double>{0, -1},
                            counts);
        }
        site.context.variantTypes = VT_SNP;
        makeAnnotator({"AC", "AF", "AN"}, false)->annotate(site.record, site.sync());
        ours.push_back(site.info("AN") + ";" + site.info("AC") + ";" + site.info("AF"));
        // When the second alternate is dropped, ALT lists only C, matching the alternates the
        // annotator is expected to emit.
        vcf << "chr1\t" << pos++ << "\t.\tA\t" << (cc.dropSecond ? "C" : "C,G")
            << "\t50\t.\t.\tGT";
        for (size_t s = 0; s < 4; ++s) {
            if (s >= cc.counts.size() || cc.counts[s].empty()) {
                vcf << "\t./.";
                continue;
            }
            std::vector<int> alleles;
            // Expands counts into allele indices: {0, 1, 1} gives 1/2 and {0, 0, 2} gives 2/2.
            for (size_t a = 0; a < 3; ++a)
                for (int k = 0; k < cc.counts[s][a]; ++k) alleles.push_back(int(a));
            vcf << "\t" << alleles[0] << "/" << alleles[1];
        }
        vcf << "\n";
    }
    hxtest::TempDir dir;
    hxtest::writeFile(dir.file("in.vcf"), vcf.str());
    // fill-tags adds AN, AC and AF, and query prints them one line per record, in the same order
    // as ours.
    const hxtest::CommandResult result = hxtest::run(
        "bcftools +fill-tags " + dir.file("in.vcf") +
        " -- -t AN,AC,AF | bcftools query -f '%INFO/AN;%INFO/AC;%INFO/AF\\n'");
    ASSERT_EQ(result.status, 0) << result.err;
    std::istringstream in(result.out);
    for (const std::string& line : ours) {
        std::string expected;
        ASSERT_TRUE(std::getline(in, expected));
        // bcftools prints AF with %g; ours with %.3g: compare the numbers.
        std::string an, ac, af, oan, oac, oaf;
        std::istringstream e(expected), o(line);
        std::getline(e, an, ';'), std::getline(e, ac, ';'), std::getline(e, af, ';');
        std::getline(o, oan, ';'), std::getline(o, oac, ';'), std::getline(o, oaf, ';');
        EXPECT_EQ(oan, an);
        EXPECT_EQ(oac, ac);
        std::istringstream ea(af), oa(oaf);
        // A relative tolerance of 0.5% covers the %.3g rounding compared with the %g output from
        // bcftools.
        for (std::string x, y; std::getline(ea, x, ',') && std::getline(oa, y, ',');)
            EXPECT_NEAR(std::stod(y), std::stod(x), 5e-3 * std::stod(x)) << line;
    }
}

TEST(AlleleCount, MleFromTheAlternatesOwnSlotAndCapped) {
    SiteFixture site;
    site.altTexts = {"", "G"};  // the first alternate was dropped
    // The emitted G takes its MLE count from its own slot, 3, not from the dropped alternate's 1.
    site.alleleCount.mleCounts = {1, 3};
    site.addSamples(1, {0, -1, -2, -3, -4, -5}, {1, 0, 1});
    site.addSamples(1, {}, {});
    site.context.variantTypes = VT_SNP;
    makeAnnotator({"AC", "AF", "AN", "MLEAC", "MLEAF"}, false)
        ->annotate(site.record, site.sync());
    // AN and AC count only the called sample: ref + G gives AN 2, AC 1 and AF 0.5. MLEAC is 3, and
    // MLEAF, 3 / 2 = 1.5, is capped at 1.
    EXPECT_EQ(site.info("AN"), "2");
    EXPECT_EQ(site.info("AC"), "1");
    EXPECT_EQ(site.info("AF"), "0.5");
    EXPECT_EQ(site.info("MLEAC"), "3");
    EXPECT_EQ(site.info("MLEAF"), "1");
    // No-calls, and the called chromosomes of the called samples.
    SiteFixture stats;
    // Two no-call samples and one called hom-ref diploid: NCC counts the 2 no-calls and CCC the 2
    // called chromosomes.
    stats.addSamples(2, {}, {});
    stats.addSamples(1, {0, -1, -2}, {2, 0}, 2);
    stats.context.gqMean = 30;
    makeAnnotator({"NCC", "CCC", "GQ_MEAN", "GQ_STDDEV"}, false)->annotate(stats.record, stats.sync());
    EXPECT_EQ(stats.info("NCC"), "2");
    EXPECT_EQ(stats.info("CCC"), "2");
    // GQ_MEAN comes from the context's gqMean with two decimals; no GQ_STDDEV is written from this
    // context.
    EXPECT_EQ(stats.info("GQ_MEAN"), "30.00");
    EXPECT_EQ(stats.info("GQ_STDDEV"), "<absent>");
}

TEST(Coverage, MergedRecordTurnsRawFormsIntoFinalValues) {
    SiteFixture site;
    site.addSamples(1, {0, -5, -9}, {2, 0});   // hom-ref, MIN_DP 14
    site.addSamples(1, {-5, 0, -9}, {1, 1});   // het, DP 20, no AD
    site.record.INFO["DP"] = {"50"};
    site.record.INFO["RAW_MQ"] = {"90000.00"};
    site.record.FORMAT["S0"]["MIN_DP"] = {"14"};
    site.record.FORMAT["S1"]["DP"] = {"20"};
    // The het sample's MIN_DP is not subtracted; only the hom-ref sample's 14 leaves the depth.
    // After use, MIN_DP is removed from both samples, as is RAW_MQ.
    site.record.FORMAT["S1"]["MIN_DP"] = {"3"};
    AnnotationContext& c = site.sync();
    c.variantTypes = VT_SNP;
    c.qual = 100;
    makeAnnotator({"DP", "MQ", "QD"}, false)->annotate(site.record, c);
    EXPECT_EQ(site.info("MQ"), "50.00");  // sqrt(90000 / (50 - 14))
    EXPECT_EQ(site.info("RAW_MQ"), "<absent>");
    EXPECT_EQ(site.format(0, "MIN_DP"), "<absent>");
    EXPECT_EQ(site.format(1, "MIN_DP"), "<absent>");
    EXPECT_EQ(site.info("QD"), "5.00");  // 100 / the het sample's DP
}

// In GVCF mode the header and served names carry RAW_MQ, AS_RAW_MQ and MIN_DP in place of MQ.
TEST(Coverage, GvcfHeaderCarriesRawForms) {
    VCFHeader header;
    auto gvcf = makeAnnotator({"DP", "MQ", "AS_MQ"}, true, &header);
    EXPECT_TRUE(gvcf->hasInfo("RAW_MQ"));
    EXPECT_TRUE(gvcf->hasInfo("AS_RAW_MQ"));
    EXPECT_FALSE(gvcf->hasInfo("MQ"));
    EXPECT_TRUE(gvcf->hasFormat("MIN_DP"));
    const char *number = nullptr, *type = nullptr, *description = nullptr;
    EXPECT_TRUE(header.getInfo("RAW_MQ", &number, &type, &description));
    EXPECT_FALSE(header.getInfo("MQ", &number, &type, &description));
    // A plain VCF asking for the raw forms gets the final ones, and MIN_DP enables QD.
    VCFHeader plainHeader;
    // Requesting RAW_MQ and MIN_DP from a plain VCF yields the final MQ and QD instead.
    auto plain = makeAnnotator({"RAW_MQ", "MIN_DP"}, false, &plainHeader);
    EXPECT_TRUE(plain->hasInfo("MQ"));
    EXPECT_TRUE(plain->hasInfo("QD"));
    EXPECT_FALSE(plain->hasInfo("RAW_MQ"));
    EXPECT_FALSE(plain->hasFormat("MIN_DP"));
    // The strand-bias and rank-sum renames.
    auto strand = makeAnnotator({"FS", "SOR", "AS_FS"}, true);
    // GVCF strand bias is served as FORMAT SB and INFO AS_SB_TABLE, with none of the final names.
    EXPECT_TRUE(strand->hasFormat("SB"));
    EXPECT_TRUE(strand->hasInfo("AS_SB_TABLE"));
    EXPECT_FALSE(strand->hasInfo("FS") || strand->hasInfo("SOR") || strand->hasInfo("AS_FS"));
    // Only the allele-specific rank sum is renamed to its raw form; BaseQRankSum keeps its name.
    auto ranks = makeAnnotator({"AS_MQRankSum", "BaseQRankSum"}, true);
    EXPECT_TRUE(ranks->hasInfo("AS_RAW_MQRankSum"));
    EXPECT_TRUE(ranks->hasInfo("BaseQRankSum"));
    EXPECT_FALSE(ranks->hasInfo("AS_MQRankSum"));
}

TEST(Coverage, ZeroVariantDepthWritesAMissingAlleleQD) {
    SiteFixture site;
    site.altTexts = {"C", "G"};
    // The expected 2.00 values fit -10 times log10PAltAbsent divided by each alternate's variant
    // depth: 30 / 15 for C and 20 / 10 for G.
    site.alleleCount.log10PAltAbsent = {-3, -2};
    site.addSamples(1, {-5, 0, -9, -9, -9, -9}, {1, 1, 0});
    site.record.FORMAT["S0"]["AD"] = {"10", "5", "0"};
    AnnotationContext& c = site.sync();
    c.variantTypes = VT_SNP;
    makeAnnotator({"AS_QD"}, false)->annotate(site.record, c);
    // Variant depths 10 + 5 and 10 + 0.
    EXPECT_EQ(site.info("AS_QD"), "2.00,2.00");
    SiteFixture empty;
    empty.alleleCount.log10PAltAbsent = {-3};
    empty.alleleCount.log10PosteriorAC0 = -3;
    empty.addSamples(1, {-5, 0, -9}, {1, 1});
    // Both AD entries are zero, so the variant depth is zero and AS_QD is written as the missing
    // value "." instead of a quotient.
    empty.record.FORMAT["S0"]["AD"] = {"0", "0"};
    AnnotationContext& e = empty.sync();
    e.variantTypes = VT_SNP;
    makeAnnotator({"AS_QD"}, false)->annotate(empty.record, e);
    EXPECT_EQ(empty.info("AS_QD"), ".");
}

// Four reads at mapping quality 255 cover position 100: they count toward DP, yet MQ comes out
// 0.00.
TEST(Coverage, MappingQuality255CountsInDepthOnly) {
    auto groups = makeReadGroups(1);
    std::vector<std::unique_ptr<TestRead>> reads;
    std::vector<Read*> pileup;
    for (int k = 0; k < 4; ++k) {
        reads.push_back(std::make_unique<TestRead>(90 + k, "20M", std::string(20, 'A'),
                                                   std::vector<uint8_t>(20, 30), 255, 0,
                                                   &groups[0]));
        pileup.push_back(reads.back().get());
    }
    // A pair whose fragment (insert 5) ends before the site: narrowed out of DP, still in UDP.
    reads.push_back(std::make_unique<TestRead>(95, "20M", std::string(20, 'A'),
                                               std::vector<uint8_t>(20, 30), 60, 0x1 | 0x20,
                                               &groups[0]));
    reads.back()->isize = 5;
    reads.back()->mpos = 95;
    pileup.push_back(reads.back().get());
    SiteFixture site;
    site.addSamples(1, {0, -5, -9}, {2, 0});
    AnnotationContext& c = site.sync();
    c.pos = 100;
    c.pileup = &pileup;
    c.variantTypes = VT_SNP;
    makeAnnotator({"DP", "UDP", "MQ"}, false)->annotate(site.record, c);
    EXPECT_EQ(site.info("DP"), "4");
    EXPECT_EQ(site.info("UDP"), "5");
    EXPECT_EQ(site.info("MQ"), "0.00");
    // A zero-MQ count of 0 shows that 255 is not treated as zero mapping quality.
    makeAnnotator({"MQ0"}, false)->annotate(site.record, c);
    EXPECT_EQ(site.info("MQ0"), "0");
}

}  // namespace
