// Runs of the driver that must leave the files around them as they were: an output that is
// one of the inputs, a run that fails or fills the disk, a run ended by SIGTERM, and output
// names or option values the writers cannot honour. Good outputs are checked with samtools.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <string>

#include "support/TestSupport.h"

namespace {

using hxtest::shellQuote;

const std::string kInput = hxtest::dataPath("sim/SIM001.bam");
const char* const kThreads[] = {"-t 1", "-t 8"};

// Every name in a directory, hidden ones included.
std::set<std::string> entries(const std::string& dir) {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        names.insert(e.path().filename().string());
    return names;
}

// The input cut in the middle of its records, with the index of the whole file: runs over it
// fail in the walkers.
std::string cutInput(const hxtest::TempDir& dir) {
    const std::string cut = dir.file("cut.bam");
    const std::string bytes = hxtest::readFile(kInput);
    hxtest::writeFile(cut, bytes.substr(0, bytes.size() / 2));
    hxtest::writeFile(cut + ".bai", hxtest::readFile(kInput + ".bai"));
    return cut;
}

class OutputSafetyTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(hxtest::haveTool("samtools")) << "samtools is missing"; }

    // Runs ReadWriter from input to out; driverArgs go before --algo, algoArgs after it.
    static hxtest::CommandResult driver(const std::string& driverArgs, const std::string& out,
                                        const std::string& input = kInput,
                                        const std::string& algoArgs = "") {
        return hxtest::run(shellQuote(hxtest::driverPath()) + " -i " + shellQuote(input) + " " +
                           driverArgs + " --algo ReadWriter " + algoArgs + " " + shellQuote(out) +
                           " </dev/null");
    }

    static void expectGoodBam(const std::string& path) {
        EXPECT_EQ(hxtest::run("samtools quickcheck " + shellQuote(path)).status, 0) << path;
        hxtest::CommandResult r = hxtest::run("samtools idxstats " + shellQuote(path));
        EXPECT_EQ(r.status, 0) << r.err;
    }
};

TEST_F(OutputSafetyTest, AnOutputThatIsAnInputIsRefusedBeforeAnythingIsWritten) {
    hxtest::TempDir dir;
    const std::string in = dir.file("in.bam");
    const std::string original = hxtest::readFile(kInput);
    const std::string originalIndex = hxtest::readFile(kInput + ".bai");
    hxtest::writeFile(in, original);
    hxtest::writeFile(in + ".bai", originalIndex);
    ASSERT_EQ(link(in.c_str(), dir.file("link.bam").c_str()), 0);
    const std::set<std::string> before = entries(dir.path());

    struct Case {
        const char* output;
        const char* input;  // the file the message names
    };
    const Case cases[] = {
        {"in.bam", "in.bam"},          // the input itself
        {"in.bam.bai", "in.bam.bai"},  // the input's index
        {"link.bam", "in.bam"},        // another name of the same file
        {"./in.bam", "in.bam"},
    };
    for (const char* threads : kThreads) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(threads) + " " + c.output);
            hxtest::CommandResult r = driver(threads, dir.file(c.output), in);
            EXPECT_EQ(r.status, 1) << r.err;
            EXPECT_NE(r.err.find("is the input file " + dir.file(c.input)), std::string::npos)
                << r.err;
            EXPECT_EQ(hxtest::readFile(in), original);
            EXPECT_EQ(hxtest::readFile(in + ".bai"), originalIndex);
            EXPECT_EQ(entries(dir.path()), before);
        }
    }
}

TEST_F(OutputSafetyTest, AFailedRunLeavesTheOldOutputAndNoTemporaries) {
    hxtest::TempDir dir;
    hxtest::TempDir temp;
    const std::string cut = cutInput(dir);
    const std::string out = dir.file("out.bam");
    for (const char* threads : kThreads) {
        SCOPED_TRACE(threads);
        hxtest::writeFile(out, "old output");
        hxtest::writeFile(out + ".bai", "old index");
        const std::set<std::string> before = entries(dir.path());
        // With and without a --temp_dir: the parts lie in one or the other.
        for (const std::string& tempDir : {std::string(), " --temp_dir " + temp.path()}) {
            hxtest::CommandResult r = driver(threads + tempDir, out, cut);
            EXPECT_EQ(r.status, 255) << r.err;
            EXPECT_EQ(hxtest::readFile(out), "old output");
            EXPECT_EQ(hxtest::readFile(out + ".bai"), "old index");
            EXPECT_EQ(entries(dir.path()), before);
            EXPECT_TRUE(entries(temp.path()).empty());
        }

        // A run that succeeds replaces both.
        hxtest::CommandResult r = driver(threads, out);
        ASSERT_EQ(r.status, 0) << r.err;
        expectGoodBam(out);
        EXPECT_EQ(entries(dir.path()), before);
    }
}

// Mounts a small tmpfs for the lifetime of the object; the test fails when it cannot.
class SmallDisk {
public:
    SmallDisk(const std::string& dir, const char* size) : dir_(dir) {
        hxtest::CommandResult r = hxtest::run("mount -t tmpfs -o size=" + std::string(size) +
                                              " tmpfs " + shellQuote(dir));
        mounted_ = r.status == 0;
        EXPECT_TRUE(mounted_) << "cannot mount a tmpfs on " << dir << ": " << r.err;
    }
    ~SmallDisk() {
        if (mounted_) hxtest::run("umount " + shellQuote(dir_));
    }
    bool mounted() const { return mounted_; }

private:
    std::string dir_;
    bool mounted_ = false;
};

TEST_F(OutputSafetyTest, AFullDiskLeavesTheOldOutputAndNoTemporaries) {
    hxtest::TempDir dir;
    hxtest::TempDir temp;
    const std::string disk = dir.file("disk");
    ASSERT_EQ(mkdir(disk.c_str(), 0755), 0);
    // The output (about 1.7 MB) cannot fit.
    SmallDisk small(disk, "512k");
    ASSERT_TRUE(small.mounted());
    const std::string out = disk + "/out.bam";
    hxtest::writeFile(out, "old output");
    hxtest::writeFile(out + ".bai", "old index");
    const std::set<std::string> before = entries(disk);
    for (const char* threads : kThreads) {
        for (const std::string& tempDir : {std::string(), " --temp_dir " + temp.path()}) {
            SCOPED_TRACE(threads + tempDir);
            hxtest::CommandResult r = driver(threads + tempDir, out);
            EXPECT_EQ(r.status, 255) << r.err;
            EXPECT_NE(r.err.find("No space left on device"), std::string::npos) << r.err;
            EXPECT_EQ(hxtest::readFile(out), "old output");
            EXPECT_EQ(hxtest::readFile(out + ".bai"), "old index");
            EXPECT_EQ(entries(disk), before);
            EXPECT_TRUE(entries(temp.path()).empty());
        }
    }
}

TEST_F(OutputSafetyTest, SigtermMidRunLeavesNoTemporaries) {
    hxtest::TempDir dir;
    hxtest::TempDir temp;
    const std::string out = dir.file("out.bam");
    // The index goes to a pipe nobody reads: the run blocks at its very end, with the finished
    // output still under its temporary name, until the signal comes.
    const std::string pipe = dir.file("index.pipe");
    ASSERT_EQ(mkfifo(pipe.c_str(), 0644), 0);
    hxtest::writeFile(out, "old output");
    const std::set<std::string> before = entries(dir.path());
    for (const char* threads : kThreads) {
        SCOPED_TRACE(threads);
        const std::string command =
            shellQuote(hxtest::driverPath()) + " -i " + shellQuote(kInput) + " " + threads +
            " --temp_dir " + shellQuote(temp.path()) +
            " --algo ReadWriter --cram_write_options output_index_file=" + shellQuote(pipe) + " " +
            shellQuote(out) + " </dev/null 2>/dev/null";
        // Waits for the output's temporary file, sends SIGTERM and prints the exit status.
        const std::string script = command +
                                   " & pid=$!\n"
                                   "for i in $(seq 600); do\n"
                                   "  ls -A " +
                                   shellQuote(dir.path()) +
                                   " | grep -q '^\\.tmp\\.' && break\n"
                                   "  sleep 0.1\n"
                                   "done\n"
                                   "kill -TERM $pid; wait $pid; echo $?\n";
        hxtest::CommandResult r = hxtest::run("bash -c " + shellQuote(script));
        EXPECT_EQ(r.out, "143\n") << r.err;
        EXPECT_EQ(hxtest::readFile(out), "old output");
        EXPECT_EQ(entries(dir.path()), before);
        EXPECT_TRUE(entries(temp.path()).empty());
    }
}

TEST_F(OutputSafetyTest, OutputsAndValuesTheWritersCannotHonourAreRefusedAtStartUp) {
    hxtest::TempDir dir;
    struct Case {
        const char* output;
        const char* algoArgs;
        const char* err;
        int status;  // 1: refused with the options; 255: refused when the algo starts
    };
    const Case cases[] = {
        {"out.sam", "", "Cannot write $OUT as sam: only BAM and CRAM output are supported\n", 1},
        {"out.SAM", "", "Cannot write $OUT as sam: only BAM and CRAM output are supported\n", 1},
        // The run has no reference (-r), which CRAM needs.
        {"out.cram", "", "cram output requires reference", 255},
        {"out.bam", "--output_format CRAM", "cram output requires reference", 255},
        {"out.bam", "--bam_compression 99",
         "ReadWriter: invalid bam_compression 99, 0-9 expected\n", 1},
        {"out.bam", "--bam_compression -1",
         "ReadWriter: invalid bam_compression -1, 0-9 expected\n", 1},
        {"out.bam", "--bam_compression 5x",
         "ReadWriter: invalid bam_compression 5x, 0-9 expected\n", 1},
        {"out.bam", "--cram_write_options bam_compression=12",
         "ReadWriter: invalid bam_compression 12, 0-9 expected\n", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.output) + " " + c.algoArgs);
        const std::string out = dir.file(c.output);
        hxtest::CommandResult r = driver("-t 2", out, kInput, c.algoArgs);
        EXPECT_EQ(r.status, c.status) << r.err;
        std::string err = c.err;
        const size_t at = err.find("$OUT");
        if (at != std::string::npos) err.replace(at, 4, out);
        EXPECT_NE(r.err.find(err), std::string::npos) << r.err;
        EXPECT_TRUE(entries(dir.path()).empty());
    }
    // Every level of the documented range is taken.
    for (const char* level : {"0", "9"}) {
        const std::string out = dir.file(std::string("level") + level + ".bam");
        hxtest::CommandResult r =
            driver("-t 2", out, kInput, std::string("--bam_compression ") + level);
        ASSERT_EQ(r.status, 0) << r.err;
        expectGoodBam(out);
    }
}

}  // namespace
