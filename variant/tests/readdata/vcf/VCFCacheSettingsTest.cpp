// The reader's environment settings: how a size is read, and (in a fresh process, since they
// are read once) what block size, read-on distance, line limit and statistics line they give.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "readdata/vcf/VCFCacheTestUtil.h"
#include "readdata/index/LinearIndex.h"
#include "readdata/vcf/VCFCacheBlock.h"
#include "support/TestSupport.h"

namespace {

TEST(VCFCacheSettings, SizesTakeAnOptionalBinarySuffix) {
    const struct {
        const char* text;
        uint32_t value;
    } cases[] = {
        {"4096", 4096},     {"16k", 16384},  {"2m", 2097152},    {"2M", 2097152},
        {"1G", 1073741824}, {"12kb", 12288}, {"5g", 1073741824}, {"2x", 77},
        {"0", 77},          {"-3", 77},      {"abc", 77},        {"", 77},
    };
    for (const auto& c : cases)
        EXPECT_EQ(VCFCacheSettings::parseSize(c.text, 77), c.value) << c.text;
    EXPECT_EQ(VCFCacheSettings::parseSize(nullptr, 77), 77u);
}

// Sets the variables for the test's lifetime.
class Environment {
public:
    Environment(std::initializer_list<std::pair<const char*, const char*>> vars) : vars_(vars) {
        for (const auto& [name, value] : vars_) setenv(name, value, 1);
    }
    ~Environment() {
        for (const auto& entry : vars_) unsetenv(entry.first);
    }

private:
    std::vector<std::pair<const char*, const char*>> vars_;
};

void readWithSmallSettings() {
    hxtest::TempDir dir;
    std::vector<vcftest::Rec> records;
    for (uint32_t p = 1; p <= 6000; p += 50) {
        std::string info = p == 1201 ? "L=" + std::string(20000, 'l') : ".";
        std::string line =
            "chr1\t" + std::to_string(p) + "\t.\tA\tC\t.\t.\t" + info + "\tGT\t0/1\n";
        vcftest::Rec r;
        r.line = line;
        vcftest::lineSpan(line, r.contig, r.beg, r.end);
        records.push_back(r);
    }
    const std::string header = vcftest::headerText({{"chr1", 10000}});
    vcfcachetest::writePlainIndexed(dir.file("t.vcf"), header, records, LinearIndex::kLinearType);
    {
        VCFCache cache(dir.file("t.vcf"), GenomeIndex::Param{});
        cache.setContig("chr1");
        // VCFCACHE_MINSKIP=100: 50 bases after the loaded end read on, 200 seek.
        for (auto [beg, end] :
             {std::pair{0u, 1000u}, {1000u, 2000u}, {2050u, 3000u}, {3200u, 4000u}}) {
            vcfcachetest::windowLines(cache, beg, end);
        }
    }
    records[20].line = "chr1\t1001\t.\tA\tC\t.\t.\tL=" + std::string(80000, 'l') + "\tGT\t0/1\n";
    vcfcachetest::writePlainIndexed(dir.file("long.vcf"), header, records,
                                    LinearIndex::kLinearType);
    VCFCache cache(dir.file("long.vcf"), GenomeIndex::Param{});
    cache.setContig("chr1");
    fputs(vcfcachetest::errorOf([&] { vcfcachetest::windowLines(cache, 0, 2000); }).c_str(),
          stderr);
}

TEST(VCFCacheSettings, EnvironmentSetsBlocksReadOnDistanceLineLimitAndStatistics) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Environment env({{"VCFCACHE_BLOCKSIZE", "4k"},
                     {"VCFCACHE_MINSKIP", "100"},
                     {"MAX_VCF_RECORD_SIZE", "64k"},
                     {"VCFCACHE_DUMPSTAT", ""}});
    // Four fills, two seeks; the 20 kB line needed 4096 doubled to 32768; the line of 80 kB
    // stops at 64 kB blocks (65536 less the block header and the NUL).
    EXPECT_EXIT(
        {
            readWithSmallSettings();
            exit(0);
        },
        testing::ExitedWithCode(0),
        "^stat: 4/2 fills/seeks [0-9]+/[0-9]+/1/[0-9]+ records/skipped/dropped/fetched "
        "32768/[0-9]+/[0-9]+ cbs/cbn/cbz [^ ]*/t\\.vcf\n"
        "Error: Cannot handle vcf lines longer than 65511 in file [^ ]*/long\\.vcf\n"
        "stat: 1/1 fills/seeks .* cbs/cbn/cbz [^ ]*/long\\.vcf\n$");
}

}  // namespace
