// Recalibration applied as reads load, checked through samtools against a Python reference
// written from the definitions over the table text: qualities, BI and BD of every read of
// the bundled data; original qualities kept and restored; conflicting tables and broken
// tags stopping the run; the plot report of two tables against a Python aggregation.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "support/TestSupport.h"

namespace {

using hxtest::shellQuote;

std::string sim(const std::string& name) { return hxtest::dataPath("sim/" + name); }
// The reference lives beside this test.
std::string reference() { return hxtest::dataPath("../algo/qcal/recal_reference.py"); }

class RecalApplyTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(hxtest::haveTool("samtools")) << "samtools is required";
    }
    hxtest::CommandResult driver(const std::string& args) {
        return hxtest::run(shellQuote(hxtest::driverPath()) + " " + args + " </dev/null");
    }
    // The recalibration table of a BAM file.
    std::string table(const std::string& bam, const std::string& name) {
        const std::string out = tmp.file(name);
        const hxtest::CommandResult r = driver("-t 4 -r " + shellQuote(sim("ref.fa")) + " -i " + shellQuote(bam) +
                                               " --algo QualCal -k " + shellQuote(sim("known_sites.vcf.gz")) + " " +
                                               shellQuote(out));
        EXPECT_EQ(r.status, 0) << r.err;
        return out;
    }
    // Rewrites a BAM through the given read filter options; returns the output path.
    std::string rewrite(const std::string& bam, const std::string& filterArgs, const std::string& name,
                        int threads = 8) {
        const std::string out = tmp.file(name);
        const hxtest::CommandResult r = driver("-t " + std::to_string(threads) + " -r " + shellQuote(sim("ref.fa")) +
                                               " -i " + shellQuote(bam) + " " + filterArgs +
                                               " --algo ReadWriter " + shellQuote(out));
        EXPECT_EQ(r.status, 0) << r.err;
        return out;
    }
    std::string samText(const std::string& bam) {
        const hxtest::CommandResult r = hxtest::run("samtools view " + shellQuote(bam));
        EXPECT_EQ(r.status, 0) << r.err;
        return r.out;
    }
    // The reads of a BAM as text, in the scratch directory.
    std::string sam(const std::string& bam) {
        const std::string out = tmp.file(bam.substr(bam.rfind('/') + 1) + ".sam");
        hxtest::writeFile(out, samText(bam));
        return out;
    }
    static bool exists(const std::string& path) {
        struct stat st;
        return stat(path.c_str(), &st) == 0;
    }

    hxtest::TempDir tmp;
};

TEST_F(RecalApplyTest, ReadsMatchTheReference) {
    const std::string t = table(sim("SIM001.bam"), "recal.table");
    const std::vector<std::string> settings = {"", "levels=10/20/30", "levels=10/20/30,rounding_down=true,prior=30",
                                               "levels=25,min_qual=0,indel=false", "prior=20,min_qual=12"};
    std::string runs;
    for (size_t i = 0; i < settings.size(); ++i) {
        SCOPED_TRACE(settings[i]);
        const std::string params = settings[i].empty() ? "" : "," + settings[i];
        const std::string out =
            rewrite(sim("SIM001.bam"), "--read_filter " + shellQuote("QualCalFilter,table=" + t + params),
                    "out" + std::to_string(i) + ".bam");
        const hxtest::CommandResult check = hxtest::run("samtools quickcheck " + shellQuote(out));
        EXPECT_EQ(check.status, 0) << check.err;
        runs += " " + shellQuote(sam(out) + "@" + settings[i]);
    }
    // Every 32nd read in name order keeps the check fast; the bench script checks them all.
    const hxtest::CommandResult r = hxtest::run("/usr/bin/python3 " + shellQuote(reference()) + " " + shellQuote(t) +
                                                " " + shellQuote(sam(sim("SIM001.bam"))) + " --every 32" + runs);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find(" 0 differences"), std::string::npos) << r.out;
    // -q is the same filter; one thread or eight give the same reads.
    const std::string serial = rewrite(sim("SIM001.bam"), "-q " + shellQuote(t), "serial.bam", 1);
    EXPECT_EQ(samText(serial), hxtest::readFile(tmp.file("out0.bam.sam")));
}

TEST_F(RecalApplyTest, OriginalQualitiesAreKeptAndRestored) {
    const std::string t = table(sim("SIM001.bam"), "recal.table");
    const std::string kept = rewrite(sim("SIM001.bam"), "--read_filter " + shellQuote("QualCalFilter,table=" + t + ",keep_oq=true"), "kept.bam");
    // A second recalibration keeps the first OQ tag.
    const std::string twice = rewrite(kept, "--read_filter " + shellQuote("QualCalFilter,table=" + t + ",keep_oq=true"), "twice.bam");
    for (const char* name : {"kept", "twice"}) {
        SCOPED_TRACE(name);
        const std::string restored = rewrite(tmp.file(std::string(name) + ".bam"), "--read_filter QualCalFilter,use_oq=true",
                                             std::string(name) + ".restored.bam");
        // Qualities equal the input's, and the OQ, BI and BD tags are gone.
        const std::string columns = " | awk -F'\\t' '{print $1, $2, $11, ($0 ~ /\\t(OQ|BI|BD):Z:/)}'";
        const hxtest::CommandResult want = hxtest::run("samtools view " + shellQuote(sim("SIM001.bam")) + columns);
        const hxtest::CommandResult got = hxtest::run("samtools view " + shellQuote(restored) + columns);
        ASSERT_EQ(got.status, 0) << got.err;
        EXPECT_TRUE(got.out == want.out) << got.out.substr(0, 2000);
    }
    // use_oq with remove_oq=false keeps the tag.
    const std::string keepTag =
        rewrite(kept, "--read_filter QualCalFilter,use_oq=true,remove_oq=false,remove_bi_bd=false", "tag.bam");
    const hxtest::CommandResult tags =
        hxtest::run("samtools view " + shellQuote(keepTag) + " | grep -c 'OQ:Z:.*BI:Z:\\|BI:Z:.*OQ:Z:'");
    EXPECT_EQ(tags.out, hxtest::run("samtools view -c " + shellQuote(keepTag)).out);
}

TEST_F(RecalApplyTest, ConflictingTablesAndBrokenTagsStopTheRun) {
    const std::string t = table(sim("SIM001.bam"), "recal.table");
    const std::string copy = tmp.file("copy.table");
    hxtest::writeFile(copy, hxtest::readFile(t));
    hxtest::CommandResult r = driver("-r " + shellQuote(sim("ref.fa")) + " -i " + shellQuote(sim("SIM001.bam")) +
                                     " -q " + shellQuote(t) + " -q " + shellQuote(copy) + " --algo ReadWriter " +
                                     shellQuote(tmp.file("conflict.bam")));
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("read group SIM001.L1 is in more than one QualCal tables"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Conflicting QualCal tables"), std::string::npos) << r.err;
    EXPECT_FALSE(exists(tmp.file("conflict.bam")));

    // A BI tag shorter than its read.
    const std::string broken = tmp.file("broken.bam");
    r = hxtest::run("samtools view -h " + shellQuote(sim("SIM001.bam")) +
                    " | awk -F'\\t' 'BEGIN{OFS=\"\\t\"} !/^@/ && ++n == 7 {$0 = $0 \"\\tBI:Z:NNN\"; name = $1} "
                    "{print} END{print name > \"/dev/stderr\"}' | samtools view -b -o " + shellQuote(broken) +
                    " - && samtools index " + shellQuote(broken));
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string name = r.err.substr(0, r.err.find('\n'));
    r = driver("-r " + shellQuote(sim("ref.fa")) + " -i " + shellQuote(broken) + " -q " + shellQuote(t) +
               " --algo ReadWriter " + shellQuote(tmp.file("broken.out.bam")));
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("Read " + name + " has BI length not consistent with seq length"), std::string::npos)
        << r.err;

    // A table that is no table.
    hxtest::writeFile(tmp.file("bad.table"), "not a table\n");
    r = driver("-r " + shellQuote(sim("ref.fa")) + " -i " + shellQuote(sim("SIM001.bam")) + " -q " +
               shellQuote(tmp.file("bad.table")) + " --algo ReadWriter " + shellQuote(tmp.file("bad.bam")));
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("QualCal failed to load table file " + tmp.file("bad.table")), std::string::npos) << r.err;
}

TEST_F(RecalApplyTest, PlotReportAggregatesTheTables) {
    const std::string before = table(sim("SIM001.bam"), "before.table");
    const std::string after = table(rewrite(sim("SIM001.bam"), "-q " + shellQuote(before), "recal.bam"), "after.table");
    const std::string csv = tmp.file("plot.csv");
    hxtest::CommandResult r = driver("--algo QualCal --plot --before " + shellQuote(before) + " --after " +
                                     shellQuote(after) + " " + shellQuote(csv));
    ASSERT_EQ(r.status, 0) << r.err;
    const hxtest::CommandResult want = hxtest::run("/usr/bin/python3 " + shellQuote(reference()) + " plot " +
                                                   shellQuote("Before=" + before) + " " +
                                                   shellQuote("After=" + after));
    ASSERT_EQ(want.status, 0) << want.err;
    EXPECT_EQ(hxtest::readFile(csv), want.out);
    // Values sort as text: quality 41 before 7, cycle -1 before 1.
    EXPECT_LT(want.out.find(",41,QualityScore,"), want.out.find(",7,QualityScore,"));
    EXPECT_LT(want.out.find(",-1,Cycle,"), want.out.find(",1,Cycle,"));

    // A table that fails to load leaves no report.
    hxtest::writeFile(tmp.file("bad.table"), "not a table\n");
    const std::string failed = tmp.file("failed.csv");
    r = driver("--algo QualCal --plot --before " + shellQuote(before) + " --after " + shellQuote(tmp.file("bad.table")) +
               " " + shellQuote(failed));
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("QualCal failed to load table file"), std::string::npos) << r.err;
    EXPECT_FALSE(exists(failed));
}

}  // namespace
