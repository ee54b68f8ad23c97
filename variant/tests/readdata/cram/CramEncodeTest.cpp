// Writing CRAM: htslib's test files written through our encoder under a table of options must
// print through samtools exactly what samtools' own CRAM of the same input prints with the
// same options, pass samtools quickcheck, and read back in htsjdk; SIM001 must decode to what
// samtools decodes from SIM001.cram at about its size; containers encoded on many threads
// give the bytes of one thread; broken records fail their container naming the read.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/ThreadCoop.h"
#include "readdata/bam/BamFileRecords.h"
#include "readdata/cram/CramContainer.h"
#include "readdata/cram/CramEncode.h"
#include "readdata/cram/CramFile.h"
#include "readdata/cram/CramRef.h"
#include "readdata/fasta/FAHandle.h"
#include "support/TestSupport.h"

namespace {

const std::string kHtsTest = "/usr/share/htslib-test/test/";

std::string sh(const std::string& command) {
    hxtest::CommandResult r = hxtest::run(command);
    EXPECT_EQ(r.status, 0) << command << "\n" << r.err;
    return r.out;
}

struct WriteOptions {
    std::string version = "3.0";
    int level = 5;
    bool bzip2 = false, lzma = false, rans = true;
    int perSlice = 10000, slices = 1, multi = -1;
    bool embed = false, noRef = false;

    std::string samtoolsArgs() const {
        std::ostringstream o;
        auto opt = [&](const std::string& kv) { o << " --output-fmt-option " << kv; };
        opt("version=" + version);
        opt("level=" + std::to_string(level));
        opt("use_bzip2=" + std::to_string(bzip2));
        opt("use_lzma=" + std::to_string(lzma));
        if (version[0] == '3') opt("use_rans=" + std::to_string(rans));
        opt("seqs_per_slice=" + std::to_string(perSlice));
        opt("slices_per_container=" + std::to_string(slices));
        opt("multi_seq_per_slice=" + std::to_string(multi));
        if (embed) opt("embed_ref=1");
        if (noRef) opt("no_ref=1");
        return o.str();
    }
    std::string label() const { return samtoolsArgs(); }
};

// A reference copy with its index, made once per FASTA per test process.
std::string indexedRef(const hxtest::TempDir& dir, const std::string& fasta) {
    const std::string base = fasta.substr(fasta.rfind('/') + 1);
    const std::string copy = dir.file(base);
    if (!std::ifstream(copy + ".fai").good()) sh("cp " + hxtest::shellQuote(fasta) + " " +
                                               hxtest::shellQuote(copy) + " && samtools faidx " +
                                               hxtest::shellQuote(copy));
    return copy;
}

// Writes the BAM's records through our encoder; "" or the error text.
std::string encodeBam(const std::string& bam, const std::string& ref, const std::string& out,
                      const WriteOptions& o, int records = -1) {
    readtest::BamFileRecords file;
    readtest::readBamFile(bam, file);
    const std::string text = sh("samtools view -H --no-PG " + hxtest::shellQuote(bam));
    cram_fd* fd = cram_open(out.c_str(), "wc");
    if (!fd) return cram_last_error();
    std::unique_ptr<FAHandle> fa;
    std::string error;
    bool ok = cram_set_option(fd, CRAM_OPT_VERSION, o.version.c_str()) == 0 &&
              cram_set_option(fd, CRAM_OPT_COMPRESSION_LEVEL, o.level) == 0 &&
              cram_set_option(fd, CRAM_OPT_USE_BZIP2, int(o.bzip2)) == 0 &&
              cram_set_option(fd, CRAM_OPT_USE_LZMA, int(o.lzma)) == 0 &&
              cram_set_option(fd, CRAM_OPT_SEQS_PER_SLICE, o.perSlice) == 0 &&
              cram_set_option(fd, CRAM_OPT_SLICES_PER_CONTAINER, o.slices) == 0 &&
              cram_set_option(fd, CRAM_OPT_MULTI_SEQ_PER_SLICE, o.multi) == 0 &&
              cram_set_option(fd, CRAM_OPT_EMBED_REF, int(o.embed)) == 0 &&
              cram_set_option(fd, CRAM_OPT_NO_REF, int(o.noRef)) == 0;
    if (ok && o.version[0] == '3') ok = cram_set_option(fd, CRAM_OPT_USE_RANS, int(o.rans)) == 0;
    sam_hdr* h = sam_hdr_parse(text.c_str(), text.size());
    ok = ok && h && cram_set_header_refs(fd, h) == 0;
    if (ok && !ref.empty()) {
        fa.reset(new FAHandle(ref));
        fd->refs->source = CramRef::getForReference(fa.get());
    }
    ok = ok && cram_write_SAM_hdr(fd, fd->header) == 0;
    size_t n = records < 0 ? file.records.size() : std::min(file.records.size(), size_t(records));
    for (size_t i = 0; ok && i < n; ++i) ok = cram_put_bam_seq(fd, file.records[i].get()) == 0;
    if (!ok) error = fd->err_msg.empty() ? "failed" : fd->err_msg;
    if (cram_close(fd) < 0 && error.empty()) error = cram_last_error();
    if (fa) CramRef::releaseForReference(fa.get());
    return error;
}

struct Fixture {
    std::string sam, ref;
};

std::vector<Fixture> htsFixtures() {
    const char* names[] = {"c1#bounds", "c1#clip", "c1#noseq", "c1#pad1", "c1#pad2",
                           "c1#pad3", "c1#unknown", "c2#pad", "ce#1", "ce#2",
                           "ce#5", "ce#5b", "ce#1000", "ce#large_seq", "ce#supp",
                           "ce#tag_depadded", "ce#tag_padded", "ce#unmap", "ce#unmap1",
                           "ce#unmap2", "xx#MD", "xx#MD2", "xx#blank", "xx#large_aux",
                           "xx#large_aux2", "xx#minimal", "xx#pair", "xx#repeated", "xx#rg",
                           "xx#tlen", "xx#tlen2", "xx#triplet", "xx#unsorted", "auxf#values",
                           "md#1"};
    std::vector<Fixture> out;
    for (const char* n : names) {
        std::string name(n);
        out.push_back({kHtsTest + name + ".sam", kHtsTest + name.substr(0, name.find('#')) + ".fa"});
    }
    return out;
}

struct Row {
    WriteOptions options;
    bool allFixtures;
};

std::vector<Row> optionRows() {
    std::vector<Row> rows;
    auto add = [&](bool all, auto edit) {
        WriteOptions o;
        edit(o);
        rows.push_back({o, all});
    };
    add(true, [](WriteOptions&) {});
    add(true, [](WriteOptions& o) { o.version = "2.1"; });
    add(false, [](WriteOptions& o) { o.level = 0; });
    add(false, [](WriteOptions& o) { o.level = 1; });
    add(false, [](WriteOptions& o) { o.level = 9; o.bzip2 = o.lzma = true; });
    add(false, [](WriteOptions& o) { o.rans = false; o.level = 9; });
    add(false, [](WriteOptions& o) { o.version = "2.1"; o.level = 1; o.bzip2 = true; });
    add(false, [](WriteOptions& o) { o.perSlice = 7; o.slices = 3; });
    add(false, [](WriteOptions& o) { o.perSlice = 7; o.multi = 0; });
    add(false, [](WriteOptions& o) { o.perSlice = 7; o.multi = 1; });
    add(false, [](WriteOptions& o) { o.perSlice = 7; o.slices = 3; o.multi = 1; o.version = "2.1"; });
    add(true, [](WriteOptions& o) { o.embed = true; });
    add(true, [](WriteOptions& o) { o.noRef = true; });
    add(false, [](WriteOptions& o) { o.noRef = true; o.version = "2.1"; });
    return rows;
}

// Fixtures the narrower rows run on: pairs, several references, unmapped reads, padding,
// clips past the contig end and every tag type.
bool inNarrowSet(const std::string& sam) {
    for (const char* n : {"c1#bounds", "c1#noseq", "ce#5b", "ce#1000", "ce#unmap2", "xx#pair",
                          "xx#triplet", "xx#unsorted", "xx#rg", "auxf#values", "md#1", "c2#pad"})
        if (sam.find(std::string("/") + n + ".sam") != std::string::npos) return true;
    return false;
}

TEST(CramEncode, HtslibFilesPrintAsSamtoolsOwnCramUnderEveryOptionRow) {
    hxtest::TempDir dir;
    const std::vector<Fixture> fixtures = htsFixtures();
    const std::vector<Row> rows = optionRows();
    std::vector<std::string> bams, refs;
    std::string batch;
    for (size_t f = 0; f < fixtures.size(); ++f) {
        refs.push_back(indexedRef(dir, fixtures[f].ref));
        bams.push_back(dir.file("in" + std::to_string(f) + ".bam"));
        batch += "samtools view --no-PG -b -o " + bams.back() + " " +
                 hxtest::shellQuote(fixtures[f].sam) + " & ";
    }
    sh(batch + "wait");

    struct Case {
        size_t fixture, row;
        std::string ours, theirs;
    };
    std::vector<Case> cases;
    batch.clear();
    for (size_t r = 0; r < rows.size(); ++r) {
        for (size_t f = 0; f < fixtures.size(); ++f) {
            if (!rows[r].allFixtures && !inNarrowSet(fixtures[f].sam)) continue;
            const std::string tag = std::to_string(r) + "_" + std::to_string(f);
            Case c{f, r, dir.file("ours" + tag + ".cram"), dir.file("theirs" + tag + ".cram")};
            const WriteOptions& o = rows[r].options;
            EXPECT_EQ(encodeBam(bams[f], o.noRef ? "" : refs[f], c.ours, o), "")
                << fixtures[f].sam << o.label();
            batch += "samtools view --no-PG -C -T " + refs[f] + o.samtoolsArgs() + " -o " +
                     c.theirs + " " + bams[f] + " & ";
            cases.push_back(c);
            if (cases.size() % 16 == 0) {
                sh(batch + "wait");
                batch.clear();
            }
        }
    }
    sh(batch + "wait");

    // Decode both; embedded and reference-free files without the reference.
    batch.clear();
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        const WriteOptions& o = rows[c.row].options;
        const std::string t = (o.embed || o.noRef) ? "" : " -T " + refs[c.fixture];
        batch += "(samtools quickcheck " + c.ours + " && echo ok > " + c.ours + ".qc; samtools view --no-PG" + t + " " +
                 c.ours + " > " + c.ours + ".sam; samtools view --no-PG" + t + " " + c.theirs +
                 " > " + c.theirs + ".sam) & ";
        if (i % 16 == 15) {
            hxtest::run(batch + "wait");
            batch.clear();
        }
    }
    hxtest::run(batch + "wait");
    int failures = 0;
    for (const Case& c : cases) {
        const std::string what = fixtures[c.fixture].sam + rows[c.row].options.label();
        EXPECT_TRUE(std::ifstream(c.ours + ".qc").good()) << "quickcheck fails: " << what;
        const std::string ours = hxtest::readFile(c.ours + ".sam");
        const std::string theirs = hxtest::readFile(c.theirs + ".sam");
        if (ours != theirs && ++failures <= 12) {
            std::istringstream a(ours), b(theirs);
            std::string la, lb;
            int line = 0;
            while (std::getline(a, la) && std::getline(b, lb) && ++line && la == lb) {
            }
            ADD_FAILURE() << what << " line " << line << "\nours:   " << la << "\ntheirs: " << lb;
        }
    }
    EXPECT_EQ(failures, 0);
}


TEST(CramEncode, DebugOne) {
    const char* in = getenv("HX_DBG_IN");
    if (!in) return;
    WriteOptions o;
    if (getenv("HX_DBG_V2")) o.version = "2.1";
    if (getenv("HX_DBG_NOREF")) o.noRef = true;
    EXPECT_EQ(encodeBam(in, o.noRef ? "" : getenv("HX_DBG_REF"), getenv("HX_DBG_OUT"), o), "");
}

TEST(CramEncode, Sim001DecodesAsSamtoolsDecodesSim001CramAtAboutItsSize) {
    hxtest::TempDir dir;
    const std::string ref = hxtest::dataPath("sim/ref.fa");
    const std::string ours = dir.file("ours.cram");
    ASSERT_EQ(encodeBam(hxtest::dataPath("sim/SIM001.bam"), ref, ours, WriteOptions()), "");
    sh("samtools quickcheck " + ours);
    const std::string theirs = hxtest::dataPath("sim/SIM001.cram");
    const std::string a = sh("samtools view --no-PG -T " + ref + " " + ours);
    const std::string b = sh("samtools view --no-PG -T " + ref + " " + theirs);
    EXPECT_TRUE(a == b) << "decoded records differ";
    const double ratio = double(hxtest::readFile(ours).size()) / double(hxtest::readFile(theirs).size());
    EXPECT_LT(ratio, 1.10);
    EXPECT_GT(ratio, 0.90);
}

// Detaches full containers instead of writing them, so the test can encode them elsewhere.
std::vector<cram_container*>* gDetached = nullptr;
int detachContainer(cram_fd* fd) {
    cram_close_container_slice(fd->ctr);
    gDetached->push_back(fd->ctr);
    fd->ctr = nullptr;
    return 0;
}

TEST(CramEncode, ContainersEncodedOnEightThreadsGiveTheBytesOfOne) {
    hxtest::TempDir dir;
    const std::string ref = hxtest::dataPath("sim/ref.fa");
    const std::string bam = hxtest::dataPath("sim/SIM001.bam");
    WriteOptions o;
    o.perSlice = 300;
    o.slices = 2;
    const std::string one = dir.file("one.cram");
    ASSERT_EQ(encodeBam(bam, ref, one, o, 12000), "");

    readtest::BamFileRecords file;
    readtest::readBamFile(bam, file);
    const std::string text = sh("samtools view -H --no-PG " + bam);
    const std::string many = dir.file("many.cram");
    cram_fd* fd = cram_open(many.c_str(), "wc");
    ASSERT_NE(fd, nullptr);
    FAHandle fa(ref);
    cram_set_option(fd, CRAM_OPT_SEQS_PER_SLICE, o.perSlice);
    cram_set_option(fd, CRAM_OPT_SLICES_PER_CONTAINER, o.slices);
    cram_set_header_refs(fd, sam_hdr_parse(text.c_str(), text.size()));
    fd->refs->source = CramRef::getForReference(&fa);
    ASSERT_EQ(cram_write_SAM_hdr(fd, fd->header), 0);
    std::vector<cram_container*> detached;
    gDetached = &detached;
    fd->flush_container = detachContainer;
    for (size_t i = 0; i < 12000; ++i) ASSERT_EQ(cram_put_bam_seq(fd, file.records[i].get()), 0);
    ASSERT_EQ(detachContainer(fd), 0);
    ASSERT_GT(detached.size(), 8u);
    {
        thread_coop pool;
        std::vector<std::future<void>> done;
        for (cram_container* c : detached)
            done.push_back(pool.async([fd, c] { EXPECT_EQ(cram_encode_container(fd, c), 0); }));
        for (int i = 0; i < 8; ++i) pool.addWorker([](int) {});
        pool.join();
        for (auto& f : done) f.get();
    }
    for (cram_container* c : detached) {
        EXPECT_EQ(cram_flush_container(fd, c), 0);
        cram_free_container(c);
    }
    EXPECT_EQ(cram_close(fd), 0);
    CramRef::releaseForReference(&fa);
    // The file definition names the file; everything after it must be equal.
    const std::string a = hxtest::readFile(one).substr(26), b = hxtest::readFile(many).substr(26);
    EXPECT_EQ(a.size(), b.size());
    size_t at = 0;
    while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
    EXPECT_TRUE(a == b) << "first difference at byte " << at + 26;
}

// A header naming the given contigs, written over a FASTA of them; the header text written.
std::string writeHeaderOver(const hxtest::TempDir& dir, const std::string& fasta,
                            const std::string& text, std::string* error) {
    const std::string out = dir.file("header.cram");
    cram_fd* fd = cram_open(out.c_str(), "wc");
    FAHandle fa(fasta);
    cram_set_header_refs(fd, sam_hdr_parse(text.c_str(), text.size()));
    fd->refs->source = CramRef::getForReference(&fa);
    const bool ok = cram_write_SAM_hdr(fd, fd->header) == 0;
    *error = ok ? "" : fd->err_msg;
    cram_close(fd);
    CramRef::releaseForReference(&fa);
    return ok ? sh("samtools view -H --no-PG " + out) : "";
}

// M5 of each @SQ line of a header text, in order.
std::vector<std::string> m5Tags(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (line.compare(0, 3, "@SQ")) continue;
        size_t at = line.find("\tM5:");
        out.push_back(at == std::string::npos ? "" : line.substr(at + 4, 32));
    }
    return out;
}

TEST(CramEncode, HeaderChecksumsEqualSamtoolsDict) {
    hxtest::TempDir dir;
    struct Case {
        const char* what;
        std::vector<int> lengths;
    };
    const Case cases[] = {{"one long contig, many short", {300000, 5, 7, 1, 90, 13, 2, 40, 8}},
                          {"seventeen of length 1", std::vector<int>(17, 1)},
                          {"more contigs than threads", std::vector<int>(40, 37)}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string fasta = dir.file("ref" + std::to_string(n++) + ".fa");
        std::string fa, header;
        uint32_t seed = 7;
        for (size_t i = 0; i < c.lengths.size(); ++i) {
            fa += ">c" + std::to_string(i) + "\n";
            for (int k = 0; k < c.lengths[i]; ++k) {
                seed = seed * 1103515245 + 12345;
                fa += "ACGTN"[(seed >> 16) % 5];
                if (k % 60 == 59) fa += '\n';
            }
            fa += '\n';
            header += "@SQ\tSN:c" + std::to_string(i) + "\tLN:" + std::to_string(c.lengths[i]) + "\n";
        }
        hxtest::writeFile(fasta, fa);
        sh("samtools faidx " + fasta);
        std::string error;
        const std::string written = writeHeaderOver(dir, fasta, header, &error);
        ASSERT_EQ(error, "");
        const std::vector<std::string> want = m5Tags(sh("samtools dict " + fasta));
        EXPECT_EQ(m5Tags(written), want);
        ASSERT_EQ(want.size(), c.lengths.size());
    }

    // A value already present stays; a contig the reference lacks fails, named.
    const std::string fasta = dir.file("ref0.fa");
    std::string error;
    const std::string kept = "0123456789abcdef0123456789abcdef";
    const std::string written = writeHeaderOver(
        dir, fasta, "@SQ\tSN:c0\tLN:300000\tM5:" + kept + "\n@SQ\tSN:c1\tLN:5\n", &error);
    ASSERT_EQ(error, "");
    EXPECT_EQ(m5Tags(written)[0], kept);
    writeHeaderOver(dir, fasta, "@SQ\tSN:c0\tLN:300000\n@SQ\tSN:absent\tLN:5\n", &error);
    EXPECT_NE(error.find("absent"), std::string::npos) << error;
}

}  // namespace
