// Joint genotyping checked against bcftools on three simulated samples, and at scale on 150
// generated GVCFs under open-file limits; the streaming mode against the sharded one on the
// same inputs and on 500 generated GVCFs. Needs bcftools, bgzip, tabix, prlimit and
// /usr/bin/python3 with pysam.
#include <gtest/gtest.h>

#include <iterator>
#include <sstream>
#include <string>

#include "support/TestSupport.h"

namespace {

// Resolves a file name under the gvcftyper test data directory.
std::string data(const std::string& name) { return hxtest::dataPath("gvcftyper/" + name); }

// Splits option words into the driver's and those of the algo (which follow its name).
std::pair<std::string, std::string> splitOptions(const std::string& options) {
    std::stringstream in(options);
    std::string driver, algo;
    for (std::string word; in >> word;) {
        // Only words starting with "--io_", and "--emit_mode", belong to the algo. For example,
        // "-t 3 --io_threads 1 --io_qdepth 1" gives driver " -t 3" and algo " --io_threads 1
        // --io_qdepth 1", each led by a space so it can be appended straight into a command.
        const bool ours = word.rfind("--io_", 0) == 0 || word == "--emit_mode";
        std::string& to = ours ? algo : driver;
        to += " " + word;
        // An algo option takes the next word with it as its value. A driver option's value reaches
        // the driver anyway as the next word read.
        if (ours && in >> word) to += " " + word;
    }
    return {driver, algo};
}

// Drops the "##" meta lines but keeps "#CHROM", so two outputs compare by column header and
// records only.
std::string body(const std::string& vcf) {
    return hxtest::run("bgzip -dc " + vcf + " | grep -v '^##'").out;
}

TEST(GVCFtyperOracleTest, AgreesWithBcftoolsJointCallAndTruthOnSimulatedSamples) {
    for (const char* tool : {"bcftools", "bgzip", "tabix"}) ASSERT_TRUE(hxtest::haveTool(tool)) << tool;
    hxtest::TempDir dir;
    const std::string ref = hxtest::dataPath("sim/ref.fa");
    std::string ours, mpileups, truths;
    // For each seed, bcftools calls the mpileup GVCF with blocks, and to_gvcf.sh rewrites the
    // result into an input named S<seed>. The seed fixes both the file names and the sample name.
    for (const char* seed : {"7", "8", "9"}) {
        const std::string mp = data(std::string("sim") + seed + ".mpileup.g.vcf.gz");
        const std::string raw = dir.file(std::string("call") + seed + ".g.vcf.gz");
        const std::string conv = dir.file(std::string("S") + seed + ".g.vcf.gz");
        ASSERT_EQ(hxtest::run("bcftools call -m -g 10 -Oz -o " + raw + " " + mp + " && " +
                              data("to_gvcf.sh") + " " + raw + " " + conv + " S" + seed)
                      .status,
                  0);
        // The three argument strings grow with a leading space per entry, so each appends directly
        // to a command line.
        ours += " " + conv;
        mpileups += " " + mp;
        truths += std::string(" S") + seed + "=" + data(std::string("sim") + seed + ".truth.vcf.gz");
    }
    const std::string out = dir.file("joint.vcf.gz");
    const hxtest::CommandResult run = hxtest::run(hxtest::driverPath() + " -t 3 -r " + ref +
                                                  " --algo GVCFtyper " + out + ours);
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string peer = dir.file("peer.vcf.gz");
    // The peer call merges the raw mpileup files, not the converted ones, and emits variants only.
    // Indexing it lets the check script read it by region.
    ASSERT_EQ(hxtest::run("bcftools merge -g " + ref + mpileups + " -Ou | bcftools call -m -v -Oz -o " +
                          peer + " && tabix -p vcf " + peer)
                  .status,
              0);
    // The script gets our output, the peer, the confident regions and "S<seed>=truth" pairs, and
    // it decides the verdict through its exit status alone.
    const hxtest::CommandResult check = hxtest::run("/usr/bin/python3 " + data("oracle_check.py") + " " +
                                                    out + " " + peer + " " + data("confident.bed") + truths);
    EXPECT_EQ(check.status, 0) << check.out << check.err;

    // Our index answers region queries as tabix's own view does.
    for (const char* region : {"chr20_30M:1-100", "chr20_30M:5000-20000", "chr20_30M:60001-99999"}) {
        // bcftools reprints numbers: the records are compared by their first five columns.
        const std::string a = hxtest::run("tabix " + out + " " + region + " | cut -f1-5").out;
        const std::string b =
            hxtest::run("bcftools view -H -r " + std::string(region) + " " + out + " | cut -f1-5").out;
        EXPECT_EQ(a, b) << region;
    }
    // Makes sure the middle region holds records, so the equality above cannot pass on two empty
    // outputs.
    EXPECT_FALSE(hxtest::run("tabix " + out + " chr20_30M:5000-20000").out.empty());
}

TEST(GVCFtyperOracleTest, ManyInputsRunWithinOpenFileLimitsOrStopBeforeTheWalk) {
    for (const char* tool : {"prlimit", "bgzip"}) ASSERT_TRUE(hxtest::haveTool(tool)) << tool;
    hxtest::TempDir dir;
    const std::string ref = hxtest::dataPath("sim/ref.fa");
    // Writes 150 generated GVCFs over 20000 bases of chr20_55M, and lists their paths in a file
    // that is fed to the driver on stdin through "-".
    ASSERT_EQ(hxtest::run("/usr/bin/python3 " + data("make_gvcfs.py") + " " + ref +
                          " chr20_55M 20000 150 " + dir.file("in") + " 5 && ls " + dir.file("in") +
                          "/*.g.vcf.gz > " + dir.file("list.txt"))
                  .status,
              0);
    auto typer = [&](const std::string& limit, const std::string& threads, const std::string& out) {
        // prlimit sets the soft:hard open-file limit for the driver alone. Every run here shares
        // the same task split through --traverse_param.
        return hxtest::run("prlimit --nofile=" + limit + " " + hxtest::driverPath() + " -t " + threads +
                           " --traverse_param 3000/500 -r " + ref + " --algo GVCFtyper " +
                           dir.file(out) + " - < " + dir.file("list.txt"));
    };
    // A soft limit of 1024 below the hard one, which the run raises itself.
    const std::string raisable = "1024:$(ulimit -Hn)";
    const hxtest::CommandResult eight = typer(raisable, "8", "t8.vcf.gz");
    ASSERT_EQ(eight.status, 0) << eight.err;
    EXPECT_NE(eight.err.find("Input files ready"), std::string::npos);
    // A single-thread run on the same inputs must give byte-identical records, so the thread count
    // cannot change the output.
    ASSERT_EQ(typer(raisable, "1", "t1.vcf.gz").status, 0);
    EXPECT_GT(body(dir.file("t8.vcf.gz")).size(), 10000u);
    EXPECT_EQ(body(dir.file("t8.vcf.gz")), body(dir.file("t1.vcf.gz")));

    // With soft and hard limits both at 256, the run cannot raise its limit. It must fail with an
    // error that names the inputs, walkers, files needed and the limit.
    const hxtest::CommandResult tight = typer("256:256", "8", "tight.vcf.gz");
    EXPECT_NE(tight.status, 0);
    EXPECT_NE(tight.err.find("150 input files read by 8 walkers need 1414 open files, but the limit is 256"),
              std::string::npos)
        << tight.err;
    // A nonzero status from "test -e" shows that no output file was created, so the run stopped
    // before the walk.
    EXPECT_NE(hxtest::run("test -e " + dir.file("tight.vcf.gz")).status, 0);
}

// Streaming settings that move task ends, queue depth and reader windows around.
const char* const kStreaming[] = {
    "-t 8 --io_threads 4",
    "-t 3 --io_threads 1 --io_qdepth 1 --io_winsize 5000",
    "-t 4 --io_threads 3 --traverse_param 20000/700 --io_minskip 50",
};

TEST(GVCFtyperOracleTest, StreamingEqualsShardedOnSimulatedAndGeneratedSamples) {
    for (const char* tool : {"bcftools", "bgzip", "tabix"}) ASSERT_TRUE(hxtest::haveTool(tool)) << tool;
    hxtest::TempDir dir;
    const std::string ref = hxtest::dataPath("sim/ref.fa");
    std::string simulated;
    for (const char* seed : {"7", "8", "9"}) {
        const std::string raw = dir.file(std::string("call") + seed + ".g.vcf.gz");
        const std::string conv = dir.file(std::string("S") + seed + ".g.vcf.gz");
        ASSERT_EQ(hxtest::run("bcftools call -m -g 10 -Oz -o " + raw + " " +
                              data(std::string("sim") + seed + ".mpileup.g.vcf.gz") + " && " +
                              data("to_gvcf.sh") + " " + raw + " " + conv + " S" + seed)
                      .status,
                  0);
        simulated += " " + conv;
    }
    // A second set of 150 generated inputs over 12000 bases, given as a list on stdin rather than
    // as command-line paths.
    ASSERT_EQ(hxtest::run("/usr/bin/python3 " + data("make_gvcfs.py") + " " + ref + " chr20_55M 12000 150 " +
                          dir.file("gen") + " 3 && ls " + dir.file("gen") + "/*.g.vcf.gz > " + dir.file("gen.txt"))
                  .status,
              0);
    const std::pair<std::string, std::string> sets[] = {
        {"simulated", simulated}, {"generated", " - < " + dir.file("gen.txt")}};
    for (const auto& [name, inputs] : sets) {
        // Records failures with EXPECT rather than ASSERT, so the later settings still run after
        // one of them fails.
        auto run = [&](const std::string& options, const std::string& out) {
            const auto [driver, algo] = splitOptions(options);
            const hxtest::CommandResult r = hxtest::run("timeout 300 " + hxtest::driverPath() + driver + " -r " +
                                                        ref + " --algo GVCFtyper" + algo + " " + dir.file(out) + inputs);
            EXPECT_EQ(r.status, 0) << name << " " << options << "\n" << r.err;
        };
        // The baseline uses no "--io_" options and serves as the reference for every streaming run
        // of the same set.
        run("-t 4", name + ".sharded.vcf.gz");
        // Drops only the meta lines that mention the command, since each run records its own
        // command line. Every other header line must still match.
        const std::string want = hxtest::run("bgzip -dc " + dir.file(name + ".sharded.vcf.gz") +
                                             " | grep -v '^##.*[Cc]ommand'").out;
        EXPECT_GT(want.size(), 5000u) << name;
        // The many small generated inputs take the first two settings only.
        const size_t settings = name == "simulated" ? std::size(kStreaming) : 2;
        for (size_t k = 0; k < settings; ++k) {
            const std::string out = name + ".stream" + std::to_string(k) + ".vcf.gz";
            run(kStreaming[k], out);
            EXPECT_EQ(hxtest::run("bgzip -dc " + dir.file(out) + " | grep -v '^##.*[Cc]ommand'").out, want)
                << name << " " << kStreaming[k];
        }
        // Region queries through tabix on the first streaming output must match those on the
        // sharded one, which checks the streamed index as well as its records.
        const std::string region = name == "simulated" ? "chr20_30M:20000-60000" : "chr20_55M:3000-9000";
        EXPECT_EQ(hxtest::run("tabix " + dir.file(name + ".stream0.vcf.gz") + " " + region).out,
                  hxtest::run("tabix " + dir.file(name + ".sharded.vcf.gz") + " " + region).out)
            << name;
    }
}

TEST(GVCFtyperOracleTest, StreamingReadsFiveHundredInputsUnderAThousandOpenFiles) {
    for (const char* tool : {"prlimit", "bgzip"}) ASSERT_TRUE(hxtest::haveTool(tool)) << tool;
    hxtest::TempDir dir;
    const std::string ref = hxtest::dataPath("sim/ref.fa");
    // Writes 500 short inputs and a second list holding only the first 30 paths.
    ASSERT_EQ(hxtest::run("/usr/bin/python3 " + data("make_gvcfs.py") + " " + ref + " chr20_55M 1500 500 " +
                          dir.file("in") + " 9 && ls " + dir.file("in") + "/*.g.vcf.gz > " + dir.file("all.txt") +
                          " && head -30 " + dir.file("all.txt") + " > " + dir.file("some.txt"))
                  .status,
              0);
    auto typer = [&](const std::string& options, const std::string& list, const std::string& out) {
        const auto [driver, algo] = splitOptions(options);
        // A hard limit of 1024 leaves the run no room to raise it. timeout ends a hung run after
        // 300 seconds instead of stalling the suite.
        return hxtest::run("timeout 300 prlimit --nofile=1024:1024 " + hxtest::driverPath() + driver + " -r " +
                           ref + " --algo GVCFtyper" + algo + " " + dir.file(out) + " - < " + dir.file(list));
    };
    const hxtest::CommandResult all = typer("-t 8 --io_threads 4", "all.txt", "all.vcf.gz");
    ASSERT_EQ(all.status, 0) << all.err;
    EXPECT_GT(body(dir.file("all.vcf.gz")).size(), 1000u);
    // The sharded mode cannot open 500 inputs per walker under this limit: a subset.
    ASSERT_EQ(typer("-t 8 --io_threads 4", "some.txt", "some.stream.vcf.gz").status, 0);
    // On the 30-input subset the sharded mode fits the limit, so the streaming output can be
    // compared with it.
    ASSERT_EQ(typer("-t 8", "some.txt", "some.sharded.vcf.gz").status, 0);
    EXPECT_EQ(body(dir.file("some.stream.vcf.gz")), body(dir.file("some.sharded.vcf.gz")));
}

}  // namespace
