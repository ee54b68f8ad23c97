/*
 * Builds and caches small C helper programs compiled against htslib, and gathers real read data
 * from SIM001.bam for tests. buildOracle writes the given source into a per-process temporary
 * directory, compiles it with cc and remembers the executable's path by name, so later calls skip
 * compilation. htsOracle feeds it the embedded program, whose block listing ends in the same
 * FNV-1a digest that fnv1a computes here. simBases and simQualities run samtools over SIM001.bam
 * and join one column of its first records.
 */
#include "readdata/cram/CramOracle.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include "support/TestSupport.h"

namespace cramtest {

namespace {

// Function-local static, so the directory is made on first use and shared by every oracle and file
// built in the process.
hxtest::TempDir& oracleDir() {
    static hxtest::TempDir dir;  // removed at exit
    return dir;
}

// Newlines are dropped with no separator, so reads "ACG" and "TT" join into "ACGTT"; a samtools
// failure fails the current test and yields whatever output arrived.
std::string simColumn(int records, int column) {
    hxtest::CommandResult r = hxtest::run(
        "samtools view " + hxtest::shellQuote(hxtest::dataPath("sim/SIM001.bam")) + " | head -n " +
        std::to_string(records) + " | cut -f" + std::to_string(column));
    EXPECT_EQ(r.status, 0) << r.err;
    std::string joined;
    for (char c : r.out)
        if (c != '\n') joined += c;
    return joined;
}

}  // namespace

std::string buildOracle(const std::string& name, const std::string& source,
                        const std::string& libs) {
    // Keyed by name alone: a second call with the same name but different source returns the first
    // executable.
    static std::map<std::string, std::string> built;
    auto it = built.find(name);
    if (it != built.end()) return it->second;
    std::string src = oracleDir().file(name + ".c");
    std::string exe = oracleDir().file(name);
    hxtest::writeFile(src, source);
    hxtest::CommandResult r = hxtest::run("cc -O2 -o " + hxtest::shellQuote(exe) + " " +
                                          hxtest::shellQuote(src) + " " + libs);
    EXPECT_EQ(r.status, 0) << "cannot build the " << name << " oracle (install-deps): " << r.err;
    // A failed build is not cached, so a later call with this name compiles again.
    if (r.status != 0) return "";
    built[name] = exe;
    return exe;
}

namespace {

// For each block, the first raw byte at its offset is read through a second FILE handle to report
// the stored method. After listing a container's blocks, the program seeks to the container body
// plus its length before reading the next container.
const char* kHtsOracle = R"(
#include <stdio.h>
#include <stdint.h>
#include <string.h>
#include <htslib/cram.h>
#include <htslib/hfile.h>
#include <htslib/sam.h>

static uint64_t fnv1a(const unsigned char* p, size_t n) {
    uint64_t h = 1469598103934665603ULL;
    for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ULL;
    return h;
}

static int blocks(const char* path) {
    samFile* in = hts_open(path, "rc");
    if (!in) return 1;
    cram_fd* fd = in->fp.cram;
    hFILE* hf = cram_fd_get_fp(fd);
    FILE* raw = fopen(path, "rb");
    if (hseek(hf, 26, SEEK_SET) < 0 || !raw) return 1;
    for (;;) {
        off_t start = htell(hf);
        cram_container* c = cram_read_container(fd);
        if (!c) break;
        off_t body = htell(hf);
        int n = cram_container_get_num_blocks(c);
        printf("C %lld %d %d\n", (long long)start, cram_container_get_length(c), n);
        for (int i = 0; i < n; ++i) {
            off_t at = htell(hf);
            cram_block* b = cram_read_block(fd);
            if (!b) return 2;
            fseek(raw, at, SEEK_SET);
            int method = fgetc(raw);
            int type = cram_block_get_content_type(b);
            int id = cram_block_get_content_id(b);
            int comp = cram_block_get_comp_size(b);
            unsigned crc = (unsigned)cram_block_get_crc32(b);
            if (cram_uncompress_block(b) != 0) return 3;
            int uncomp = cram_block_get_uncomp_size(b);
            printf("%lld %d %d %d %d %d %u %llu\n", (long long)at, method, type, id, comp, uncomp,
                   crc, (unsigned long long)fnv1a(cram_block_get_data(b), uncomp));
            cram_free_block(b);
        }
        if (hseek(hf, body + cram_container_get_length(c), SEEK_SET) < 0) return 1;
        cram_free_container(c);
    }
    fclose(raw);
    hts_close(in);
    return 0;
}

int main(int argc, char** argv) {
    if (argc >= 3 && !strcmp(argv[1], "blocks")) return blocks(argv[2]);
    if (argc >= 2 && !strcmp(argv[1], "headers")) {
        hts_set_log_level(HTS_LOG_OFF);
        for (int i = 2; i < argc; ++i) {
            samFile* in = sam_open(argv[i], "r");
            if (!in) continue;
            sam_hdr_t* h = sam_hdr_read(in);
            /* Counting lines makes htslib parse every header line, not just @SQ. */
            if (h && sam_hdr_count_lines(h, "SQ") >= 0)
                printf("\001%s\n%s", argv[i], sam_hdr_str(h) ? sam_hdr_str(h) : "");
            sam_hdr_destroy(h);
            sam_close(in);
        }
        return 0;
    }
    return 1;
}
)";

}  // namespace

std::string htsOracle() { return buildOracle("hts_oracle", kHtsOracle, "-lhts"); }

// The same constants as the embedded program's fnv1a, so digests computed in tests match the block
// listing's last column.
uint64_t fnv1a(const uint8_t* data, size_t size) {
    uint64_t h = 1469598103934665603ULL;
    for (size_t i = 0; i < size; ++i) h = (h ^ data[i]) * 1099511628211ULL;
    return h;
}

std::string simBases(int records) { return simColumn(records, 10); }
std::string simQualities(int records) { return simColumn(records, 11); }

}  // namespace cramtest
