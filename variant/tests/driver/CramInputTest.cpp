// CRAM inputs through the driver: ReadWriter copies of CRAM files (samtools', htslib's test
// files, htsjdk's) must print through samtools exactly what samtools prints from the CRAM;
// interval runs give samtools' region reads; CRAM and BAM inputs mix; read options and bad
// inputs fail with status 1 and a message naming the problem.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "support/TestSupport.h"

namespace {

using hxtest::shellQuote;

const std::string kHtsTest = "/usr/share/htslib-test/test/";
const std::string kSamTest = "/usr/share/samtools/test/";

std::string sim(const std::string& name) { return hxtest::dataPath("sim/" + name); }

// Each SAM line with its optional fields sorted, so that tag order does not count.
std::string tagsAsSets(const std::string& sam) {
    std::istringstream in(sam);
    std::string line, out;
    while (std::getline(in, line)) {
        std::vector<std::string> f;
        std::istringstream fields(line);
        std::string x;
        while (std::getline(fields, x, '\t')) f.push_back(x);
        if (f.size() > 11) std::sort(f.begin() + 11, f.end());
        for (size_t i = 0; i < f.size(); ++i) out += (i ? "\t" : "") + f[i];
        out += "\n";
    }
    return out;
}

class CramInputTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(hxtest::haveTool("samtools")) << "samtools is not installed";
    }

    std::string sh(const std::string& command) {
        hxtest::CommandResult r = hxtest::run(command);
        EXPECT_EQ(r.status, 0) << command << "\n" << r.err;
        return r.out;
    }

    // The driver line of a ReadWriter run.
    std::string driverLine(const std::string& ref, const std::string& inputs, const std::string& args,
                           const std::string& out) {
        return shellQuote(hxtest::driverPath()) + " -r " + shellQuote(ref) + " " + inputs +
               " --temp_dir " + shellQuote(tmp.path()) + " " + args + " --algo ReadWriter " +
               shellQuote(out) + " </dev/null";
    }

    hxtest::CommandResult driver(const std::string& ref, const std::string& inputs,
                                 const std::string& args, const std::string& out) {
        return hxtest::run(driverLine(ref, inputs, args, out));
    }

    // A ReadWriter copy that must succeed and pass quickcheck; its records as samtools prints
    // them.
    std::string copied(const std::string& ref, const std::string& inputs, const std::string& args = "-t 8") {
        const std::string out = tmp.file("out" + std::to_string(runs++) + ".bam");
        hxtest::CommandResult r = driver(ref, inputs, args, out);
        EXPECT_EQ(r.status, 0) << inputs << " " << args << "\n" << r.err;
        // -u: inputs of reads without coordinates may have no @SQ lines to copy.
        EXPECT_EQ(hxtest::run("samtools quickcheck -u " + shellQuote(out)).status, 0) << inputs;
        return sh("samtools view " + shellQuote(out));
    }

    std::string samtoolsView(const std::string& ref, const std::string& cram, const std::string& options = "",
                             const std::string& regions = "") {
        return sh("samtools view -T " + shellQuote(ref) + " " + options + " " + shellQuote(cram) + " " + regions);
    }

    // A CRAM of SIM001.bam made by samtools with the given options, indexed.
    std::string simCram(const std::string& name, const std::string& options) {
        const std::string cram = tmp.file(name + ".cram");
        sh("samtools view -C --no-PG -T " + shellQuote(sim("ref.fa")) + " " + options + " -o " + cram + " " +
           shellQuote(sim("SIM001.bam")) + " && samtools index " + cram);
        return cram;
    }

    hxtest::TempDir tmp;
    int runs = 0;
};

TEST_F(CramInputTest, CopiesEveryRecordAsSamtoolsDecodesIt) {
    const std::string cram = sim("SIM001.cram");
    const std::string ours = copied(sim("ref.fa"), "-i " + shellQuote(cram));
    EXPECT_EQ(ours, samtoolsView(sim("ref.fa"), cram));
    EXPECT_EQ(tagsAsSets(ours), tagsAsSets(sh("samtools view " + shellQuote(sim("SIM001.bam")))));
    // Threads and shard sizes change nothing.
    EXPECT_EQ(copied(sim("ref.fa"), "-i " + shellQuote(cram), "-t 1"), ours);
    EXPECT_EQ(copied(sim("ref.fa"), "-i " + shellQuote(cram), "-t 8 --traverse_param 60/20"), ours);
    EXPECT_EQ(copied(sim("ref.fa"), "-i " + shellQuote(cram), "-t 3 --traverse_param 1000/100"), ours);
}

// htslib's range.cram cuts its contigs to 5,000 bases while mates keep their positions further
// on: such mates are data, copied as samtools reads them.
TEST_F(CramInputTest, MatesPastTheirContigsEndAreCopied) {
    const std::string ref = kHtsTest + "ce.fa", cram = kHtsTest + "range.cram";
    const std::string expected = samtoolsView(ref, cram);
    ASSERT_NE(expected.find("CHROMOSOME_II"), std::string::npos);
    for (const char* words : {"-t 1", "-t 8 --traverse_param 1000/100"})
        EXPECT_EQ(copied(ref, "-i " + shellQuote(cram), words), expected) << words;
}

// Small containers: windows keep ending after one container's last read and before the next
// one's first, and the walk must read on into it.
TEST_F(CramInputTest, WindowsEndingBetweenContainersReadOn) {
    const std::string small = simCram("small", "--output-fmt-option seqs_per_slice=100");
    const std::string expected = samtoolsView(sim("ref.fa"), small);
    ASSERT_FALSE(expected.empty());
    for (const char* words : {"-t 1", "-t 1 --traverse_param 1000/50", "-t 8 --traverse_param 2000/50"})
        EXPECT_EQ(copied(sim("ref.fa"), "-i " + shellQuote(small), words), expected) << words;
}

// Regions at slice edges, in gaps between reads, before the first and after the last read, on
// CRAMs of many small slices (several references per slice among them).
TEST_F(CramInputTest, IntervalsGiveSamtoolsRegionReads) {
    const std::string sliced = simCram("sliced", "--output-fmt-option seqs_per_slice=100 "
                                                 "--output-fmt-option multi_seq_per_slice=1");
    struct Input {
        std::string cram, ref;
    };
    const Input inputs[] = {{sliced, sim("ref.fa")}, {sim("SIM001.cram"), sim("ref.fa")}};
    // Slice edges from the index of the sliced file.
    std::vector<std::string> regions = {"chr20_30M:1-50", "chr20_30M:299950-300000",
                                        "chr20_55M:1-1", "chr20_55M:199990-200000"};
    std::istringstream crai(sh("zcat " + sliced + ".crai"));
    std::string line;
    for (int n = 0; std::getline(crai, line); ++n) {
        std::istringstream f(line);
        int ref = 0;
        long start = 0, span = 0;
        f >> ref >> start >> span;
        if (ref < 0 || n % 7 != 0) continue;
        const std::string contig = ref == 0 ? "chr20_30M" : "chr20_55M";
        const long end = start + span - 1;
        regions.push_back(contig + ":" + std::to_string(end) + "-" + std::to_string(end + 3));
        regions.push_back(contig + ":" + std::to_string(start > 2 ? start - 2 : 1) + "-" +
                          std::to_string(start));
    }
    ASSERT_GT(regions.size(), 20u);
    // Two lists: every region, and every other region with padding joining some of them.
    std::string all, half;
    for (size_t i = 0; i < regions.size(); ++i) {
        all += " --interval " + regions[i];
        if (i % 2 == 0) half += " --interval " + regions[i];
    }
    for (const Input& in : inputs) {
        SCOPED_TRACE(in.cram);
        std::string words;
        for (const std::string& r : regions) words += " " + r;
        const std::string expected = samtoolsView(in.ref, in.cram, "-M", words);
        ASSERT_FALSE(expected.empty());
        EXPECT_EQ(copied(in.ref, "-i " + in.cram, "-t 8 --traverse_param 100/20" + all), expected);
        EXPECT_EQ(copied(in.ref, "-i " + in.cram, "-t 1" + all), expected);
    }
}

// CRAM versions, block compressors and reference modes samtools writes; htslib's test SAMs
// turned into CRAM by samtools (with the read group every driver input needs). htsjdk's CRAMs
// lack a read group or coordinate order, which driver inputs need: the handle's tests read them.
TEST_F(CramInputTest, EveryLayoutReadsAsSamtoolsDecodesIt) {
    struct Case {
        std::string cram, ref;
    };
    std::vector<Case> cases;
    const std::vector<std::pair<std::string, std::string>> variants = {
        {"v21", "--output-fmt-option version=2.1"},
        {"v30gzip", "--output-fmt-option version=3.0 --output-fmt-option use_rans=0"},
        {"bzip2", "--output-fmt-option use_bzip2=1"},
        {"lzma", "--output-fmt-option use_lzma=1"},
        {"rans", "--output-fmt-option use_rans=1"},
        {"embedref", "--output-fmt-option embed_ref=1"},
        {"noref", "--output-fmt-option no_ref=1"},
    };
    std::string batch;
    for (const auto& v : variants) {
        const std::string cram = tmp.file(v.first + ".cram");
        batch += "(samtools view -C --no-PG -T " + shellQuote(sim("ref.fa")) + " " + v.second + " -o " + cram +
                 " " + shellQuote(sim("SIM001.bam")) + " && samtools index " + cram + ") & ";
        cases.push_back({cram, sim("ref.fa")});
    }
    const std::vector<std::pair<std::string, std::string>> htsSams = {
        {"c1#bounds", "c1.fa"}, {"c1#clip", "c1.fa"},   {"c1#noseq", "c1.fa"}, {"c1#pad1", "c1.fa"},
        {"c1#pad2", "c1.fa"},   {"c1#pad3", "c1.fa"},   {"c1#unknown", "c1.fa"}, {"ce#1", "ce.fa"},
        {"ce#2", "ce.fa"},      {"ce#5", "ce.fa"},      {"ce#5b", "ce.fa"},    {"ce#1000", "ce.fa"},
        {"ce#large_seq", "ce.fa"}, {"ce#supp", "ce.fa"}, {"ce#tag_depadded", "ce.fa"},
        {"ce#tag_padded", "ce.fa"}, {"ce#unmap", "ce.fa"}, {"ce#unmap1", "ce.fa"}, {"ce#unmap2", "ce.fa"},
        {"xx#blank", "xx.fa"},  {"xx#large_aux", "xx.fa"}, {"xx#minimal", "xx.fa"}, {"xx#pair", "xx.fa"},
        {"xx#rg", "xx.fa"},     {"xx#tlen", "xx.fa"},   {"xx#tlen2", "xx.fa"}, {"xx#triplet", "xx.fa"},
        {"xx#unsorted", "xx.fa"}, {"xx#MD", "xx.fa"}, {"xx#MD2", "xx.fa"}, {"xx#large_aux2", "xx.fa"},
        {"xx#repeated", "xx.fa"}, {"auxf#values", "auxf.fa"},
    };
    int n = 0;
    for (const auto& s : htsSams) {
        const std::string sam = kHtsTest + s.first + ".sam";
        const std::string ref = kHtsTest + s.second;
        const std::string cram = tmp.file("hts" + std::to_string(n++) + ".cram");
        batch += "(samtools addreplacerg --no-PG -r '@RG\\tID:t\\tSM:t' -O sam " + shellQuote(sam) +
                 " | samtools sort --no-PG -O cram --reference " + shellQuote(ref) + " -o " + cram +
                 " - && samtools index " + cram + ") & ";
        cases.push_back({cram, ref});
    }
    sh(batch + "wait");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cram);
        EXPECT_EQ(copied(c.ref, "-i " + shellQuote(c.cram), "-t 4"), samtoolsView(c.ref, c.cram));
    }
}

TEST_F(CramInputTest, CramAndBamInputsMix) {
    const std::string l1 = tmp.file("l1.bam"), l2bam = tmp.file("l2.bam"), l2 = tmp.file("l2.cram");
    const std::string groups =
        sh("samtools view -H " + shellQuote(sim("SIM001.bam")) + " | grep '^@RG' | cut -f2 | cut -c4-");
    std::istringstream g(groups);
    std::vector<std::string> rg;
    for (std::string x; g >> x;) rg.push_back(x);
    std::string expected = sh("samtools view " + shellQuote(sim("SIM001.bam")));
    ASSERT_EQ(rg.size(), 2u);
    // An expression keeps both @RG lines in both headers.
    sh("samtools view -b --no-PG -e '[RG]==\"" + rg[0] + "\"' -o " + l1 + " -U " + l2bam + " " +
       shellQuote(sim("SIM001.bam")));
    sh("samtools index " + l1 + " && samtools view -C --no-PG -T " + shellQuote(sim("ref.fa")) + " -o " + l2 +
       " " + l2bam + " && samtools index " + l2);
    const std::string ours = copied(sim("ref.fa"), "-i " + l1 + " -i " + l2);
    auto sorted = [](const std::string& text) {
        std::istringstream in(text);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        std::sort(lines.begin(), lines.end());
        std::string out;
        for (const std::string& l : lines) out += l + "\n";
        return out;
    };
    EXPECT_EQ(sorted(tagsAsSets(ours)), sorted(tagsAsSets(expected)));
    // Coordinate order across both inputs.
    const std::string out = tmp.file("mixed-check.bam");
    ASSERT_EQ(driver(sim("ref.fa"), "-i " + l1 + " -i " + l2, "-t 8", out).status, 0);
    EXPECT_EQ(hxtest::run("samtools view -H " + out + " | grep -c 'SO:coordinate'").out, "1\n");
    EXPECT_EQ(sh("samtools view " + out + " | cut -f3,4"),
              sh("samtools sort -O sam " + out + " | grep -v '^@' | cut -f3,4"));
}

TEST_F(CramInputTest, ReadOptionsAreCheckedAndApplied) {
    const std::string cram = sim("SIM001.cram");
    EXPECT_EQ(copied(sim("ref.fa"), "-i " + shellQuote(cram), "-t 4 --cram_read_options decode_md=0"),
              samtoolsView(sim("ref.fa"), cram, "--input-fmt-option decode_md=0"));
    struct Bad {
        std::string options, message;
    };
    const Bad bad[] = {
        {"decode_md=abc", "cram_read_options: Invalid decode_md value abc"},
        {"zzz=1,compressor=rans", "cram_read_options: Unknown option keys: compressor, zzz"},
        {"ignore_md5=1x", "cram_read_options: Invalid ignore_md5 value 1x"},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.options);
        hxtest::CommandResult r = driver(sim("ref.fa"), "-i " + shellQuote(cram),
                                         "--cram_read_options " + b.options, tmp.file("bad.bam"));
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find(b.message), std::string::npos) << r.err;
    }
    hxtest::CommandResult help = hxtest::run(shellQuote(hxtest::driverPath()) + " --help cram_read_options");
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.err,
              "supported cram read options as key/value pairs, separated by \",\":\n"
              "  decode_md:   1/0 (default: 1)\n");
    help = hxtest::run(shellQuote(hxtest::driverPath()) + " --help cram_write_options");
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.err,
              "supported cram write options as key/value pairs, separated by \",\":\n"
              "  compressor: gzip, bzip2, lzma, rans (default: gzip)\n"
              "  version:     2.1, 3.0 (default: 3.0)\n");
}

}  // namespace
