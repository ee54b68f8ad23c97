// The pileup annotations at the truth SNPs of the committed 30x slice (our BAM reader, our
// annotators) against a pysam script computing DP, MQ, MQ0, QD, FS, SOR and the BaseQ, MQ and
// ReadPos rank sums from their definitions with scipy.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "AnnotatorFixture.h"
#include "SliceOracle.h"
#include "TestReads.h"
#include "readdata/bam/BamHandle.h"
#include "support/TestSupport.h"

namespace {

// The reads a pileup caller would see: mapped primary records that are not duplicates and
// pass vendor checks.
constexpr int kSkipFlags = 0x4 | 0x100 | 0x200 | 0x400 | 0x800;

TEST(SliceSite, PileupAnnotationsMatchPysam) {
    const std::string bam = hxtest::dataPath("sim30/SIM001.bam");
    hxtest::TempDir dir;
    hxtest::writeFile(dir.file("oracle.py"), kSliceOracle);
    const hxtest::CommandResult oracle =
        hxtest::run("/usr/bin/python3 " + dir.file("oracle.py") + " " + bam + " " +
                    hxtest::dataPath("sim30/germline.truth.vcf.gz"));
    ASSERT_EQ(oracle.status, 0) << oracle.err;

    auto groups = makeReadGroups(1);
    std::vector<std::unique_ptr<TestRead>> reads;
    {
        std::unique_ptr<BAMHandle> in = BAMHandle::open(bam, nullptr, false);
        ASSERT_EQ(in->readHeader(), 0);
        BamRecord* b = nullptr;
        while (in->readRecord(&b) > 0)
            if (!(b->flag & kSkipFlags)) reads.push_back(std::make_unique<TestRead>(*b, &groups[0]));
        bam_free(b);
    }
    ASSERT_GT(reads.size(), 10000u);

    auto coverage = makeAnnotator({"DP", "MQ", "QD"}, false);
    auto zero = makeAnnotator({"MQ0"}, false);
    auto strand = makeAnnotator({"FS", "SOR"}, false);
    auto ranks = makeAnnotator({"BaseQRankSum", "MQRankSum", "ReadPosRankSum"}, false);
    std::istringstream lines(oracle.out);
    int sites = 0;
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        int pos = 0;
        std::string ref, alt;
        std::vector<std::string> expected(9);
        fields >> pos >> ref >> alt;
        for (std::string& e : expected) fields >> e;
        std::vector<Read*> pileup;
        for (const auto& r : reads)
            if (r->pos <= pos && r->end > pos) pileup.push_back(r.get());
        SiteFixture site;
        site.refText = ref;
        site.altTexts = {alt};
        site.addSamples(1, {-30, 0, -30}, {1, 1});
        AnnotationContext& c = site.sync();
        c.pos = pos;
        c.pileup = &pileup;
        c.variantTypes = VT_SNP;
        c.qual = 100;
        for (auto* a : {coverage.get(), zero.get(), strand.get(), ranks.get()})
            a->annotate(site.record, c);
        SCOPED_TRACE(line);
        const char* keys[] = {"DP", "MQ", "MQ0", "QD", "FS", "SOR", "BaseQRankSum", "MQRankSum",
                              "ReadPosRankSum"};
        for (size_t k = 0; k < 9; ++k)
            EXPECT_EQ(site.info(keys[k]), expected[k] == "NA" ? "<absent>" : expected[k]) << keys[k];
        ++sites;
    }
    EXPECT_GT(sites, 50);
}

}  // namespace
