// Annotators are shared by every walker thread: a run with every generic annotation gives
// the same records on one thread as on eight, and with small shards, in each likelihood mode
// and in GVCF mode.
#include <gtest/gtest.h>

#include <string>

#include "RunSupport.h"

namespace {

using hxtest::shellQuote;

const char* const kEveryAnnotation =
    "UDP,AS_MQ,AS_QD,CCC,NCC,GQ_MEAN,GQ_STDDEV,AS_InbreedingCoeff,ReadPosEndDist,NBQ,"
    "AS_BaseQRankSum,AS_MQRankSum,AS_ReadPosRankSum,AS_FS,AS_SOR,SAC,RPA,RU,STR,GC,"
    "MBQ,MPOS,MFRL,MMQ";

std::string data(const std::string& name) { return hxtest::dataPath("sim30/" + name); }

TEST(ThreadCountRun, EveryAnnotationIsTheSameOnOneThreadAndOnEight) {
    hxtest::TempDir dir;
    const std::string region = "chr20_30M:1-30000";
    const std::string pileup = dir.file("pileup.vcf.gz");
    const hxtest::CommandResult made = annruns::sh(
        "bcftools mpileup -f " + shellQuote(data("ref.fa")) + " -r " + region +
        " -a AD,DP -Oz -o " + shellQuote(pileup) + " " + shellQuote(data("SIM001.bam")) +
        " && tabix -p vcf " + shellQuote(pileup));
    ASSERT_EQ(made.status, 0) << made.err;

    const char* const modes[] = {"--likelihoods pileup", "--likelihoods clip",
                                 "--likelihoods clip --emit_mode gvcf"};
    // GC counts the bases of the caller's reference window, which the shard size sets: with
    // small shards every value but GC must stay.
    const char* const runs[] = {"-t 1", "-t 8", "-t 8 --traverse_param 3001/53"};
    for (const char* mode : modes) {
        SCOPED_TRACE(mode);
        std::string bodies[3];
        for (int k = 0; k < 3; ++k) {
            const std::string out = dir.file("calls" + std::to_string(k) + ".vcf.gz");
            const hxtest::CommandResult r = annruns::runProbe(
                "-r " + data("ref.fa") + " -i " + data("SIM001.bam") + " --interval " + region +
                    " " + runs[k],
                "--pileup " + pileup + " " + mode + " --annotation " + kEveryAnnotation, out);
            ASSERT_EQ(r.status, 0) << r.err;
            const hxtest::CommandResult body = annruns::sh(
                "bgzip -dc " + shellQuote(out) + " | grep -v '^#'" +
                (k == 2 ? " | sed 's/;GC=[0-9.]*//'" : ""));
            ASSERT_EQ(body.status, 0) << body.err;
            bodies[k] = body.out;
        }
        EXPECT_GT(bodies[0].size(), 2000u);
        // Records that show the annotations were written at all.
        EXPECT_NE(bodies[0].find("AC="), std::string::npos);
        EXPECT_NE(bodies[0].find(";GC="), std::string::npos);
        auto diff = [&dir](int k) {
            return annruns::sh("diff <(bgzip -dc " + shellQuote(dir.file("calls0.vcf.gz")) +
                               " | grep -v '^#') <(bgzip -dc " +
                               shellQuote(dir.file("calls" + std::to_string(k) + ".vcf.gz")) +
                               " | grep -v '^#') | head -4")
                .out;
        };
        EXPECT_TRUE(bodies[1] == bodies[0]) << diff(1);
        const hxtest::CommandResult withoutGC =
            annruns::sh("bgzip -dc " + shellQuote(dir.file("calls0.vcf.gz")) +
                        " | grep -v '^#' | sed 's/;GC=[0-9.]*//'");
        EXPECT_TRUE(bodies[2] == withoutGC.out) << diff(2);
    }
}

}  // namespace
