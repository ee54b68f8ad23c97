// Writing CRAM: htslib's test files written through our encoder under a table of options must
// print through samtools exactly what samtools' own CRAM of the same input prints with the
// same options, pass samtools quickcheck, and read back in htsjdk; SIM001 must decode to what
// samtools decodes from SIM001.cram at about its size; containers encoded on many threads
// give the bytes of one thread; broken records fail their container naming the read.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "base/ThreadCoop.h"
#include "readdata/bam/BamFileRecords.h"
#include "readdata/bam/BamRecordOps.h"
#include "readdata/cram/CramContainer.h"
#include "readdata/cram/CramEncode.h"
#include "readdata/cram/CramFile.h"
#include "readdata/cram/CramRef.h"
#include "readdata/cram/CramSlice.h"
#include "readdata/fasta/FAHandle.h"
#include "readdata/io/ioh.h"
#include "support/TestSupport.h"

namespace {

const std::string kHtsTest = "/usr/share/htslib-test/test/";

// Runs the command and returns its standard output even when it fails. A nonzero status only adds
// a non-fatal failure carrying the command and its stderr, so the caller carries on.
std::string sh(const std::string& command) {
    hxtest::CommandResult r = hxtest::run(command);
    EXPECT_EQ(r.status, 0) << command << "\n" << r.err;
    return r.out;
}

// One set of CRAM writer options. encodeBam applies it to our encoder through cram_set_option, and
// samtoolsArgs passes the same settings to samtools, so both files are written the same way.
struct WriteOptions {
    std::string version = "3.0";
    int level = 5;
    bool bzip2 = false, lzma = false, rans = true;
    int perSlice = 10000, slices = 1, multi = -1;
    bool embed = false, noRef = false;

    // Booleans print as 0 or 1 through to_string; the defaults give " --output-fmt-option
    // version=3.0 --output-fmt-option level=5 ...". use_rans is passed only for a version starting
    // with '3', as encodeBam does on its side.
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
    // The label is the full option string, so a failure message shows exactly which settings
    // produced it.
    std::string label() const { return samtoolsArgs(); }
};

// A reference copy with its index, made once per FASTA per test process.
std::string indexedRef(const hxtest::TempDir& dir, const std::string& fasta) {
    // With no slash, rfind gives npos and npos + 1 wraps to 0, so the whole path becomes the base
    // name.
    const std::string base = fasta.substr(fasta.rfind('/') + 1);
    const std::string copy = dir.file(base);
    // The .fai file doubles as the done marker. Fixtures of one family (c1, ce, xx, ...) share a
    // FASTA, so the copy and faidx run only for the first fixture that needs it in this directory.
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
    // The header text comes from samtools without a @PG line, the same way the comparison runs
    // read it.
    const std::string text = sh("samtools view -H --no-PG " + hxtest::shellQuote(bam));
    cram_fd* fd = cram_open(out.c_str(), "wc");
    if (!fd) return cram_last_error();
    std::unique_ptr<FAHandle> fa;
    std::string error;
    // The chain of && stops at the first option the descriptor rejects; each call must return 0.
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
    // The header is parsed from the samtools text and its @SQ lines become the descriptor's
    // references before anything is written.
    sam_hdr* h = sam_hdr_parse(text.c_str(), text.size());
    ok = ok && h && cram_set_header_refs(fd, h) == 0;
    // An empty ref leaves no reference source attached; the no_ref and unmapped-only callers pass
    // "".
    if (ok && !ref.empty()) {
        fa.reset(new FAHandle(ref));
        fd->refs->source = CramRef::getForReference(fa.get());
    }
    ok = ok && cram_write_SAM_hdr(fd, fd->header) == 0;
    // A negative records count means every record; otherwise the count is capped at what the file
    // holds.
    size_t n = records < 0 ? file.records.size() : std::min(file.records.size(), size_t(records));
    // The loop stops at the first record the encoder rejects, and that rejection becomes the error
    // text.
    for (size_t i = 0; ok && i < n; ++i) ok = cram_put_bam_seq(fd, file.records[i].get()) == 0;
    if (!ok) error = fd->err_msg.empty() ? "failed" : fd->err_msg;
    // cram_close still runs after a failure. It encodes the last container, which is where the
    // bad-record cases below fail, so its error counts when nothing failed earlier.
    if (cram_close(fd) < 0 && error.empty()) error = cram_last_error();
    // The reference source is released only after close, because close can still encode a
    // container against it.
    if (fa) CramRef::releaseForReference(fa.get());
    return error;
}

struct Fixture {
    std::string sam, ref;
};

// The part of the name before '#' picks the FASTA: "ce#5b" gives ce#5b.sam with ce.fa.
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

// A named option set; allFixtures false limits the row to the fixtures inNarrowSet accepts.
struct Row {
    const char* name;
    WriteOptions options;
    bool allFixtures;
};

std::vector<Row> optionRows() {
    std::vector<Row> rows;
    // Each row starts from the WriteOptions defaults and changes only what its lambda edits.
    auto add = [&](const char* name, bool all, auto edit) {
        WriteOptions o;
        edit(o);
        rows.push_back({name, o, all});
    };
    add("v30", true, [](WriteOptions&) {});
    add("v21", true, [](WriteOptions& o) { o.version = "2.1"; });
    add("level0", false, [](WriteOptions& o) { o.level = 0; });
    add("level1", false, [](WriteOptions& o) { o.level = 1; });
    add("level9_bzip2_lzma", false, [](WriteOptions& o) { o.level = 9; o.bzip2 = o.lzma = true; });
    add("level9_gzip", false, [](WriteOptions& o) { o.rans = false; o.level = 9; });
    add("v21_level1_bzip2", false, [](WriteOptions& o) { o.version = "2.1"; o.level = 1; o.bzip2 = true; });
    // With 7 records per slice and 3 slices per container, even small fixtures split into several
    // slices and containers of up to 21 records.
    add("slices3_of7", false, [](WriteOptions& o) { o.perSlice = 7; o.slices = 3; });
    add("multiref0", false, [](WriteOptions& o) { o.perSlice = 7; o.multi = 0; });
    add("multiref1", false, [](WriteOptions& o) { o.perSlice = 7; o.multi = 1; });
    add("v21_multiref1_slices3", false, [](WriteOptions& o) { o.perSlice = 7; o.slices = 3; o.multi = 1; o.version = "2.1"; });
    add("embed_ref", false, [](WriteOptions& o) { o.embed = true; });
    add("no_ref", false, [](WriteOptions& o) { o.noRef = true; });
    add("v21_no_ref", false, [](WriteOptions& o) { o.noRef = true; o.version = "2.1"; });
    return rows;
}

// Fixtures the narrower rows run on: pairs, several references, unmapped reads, padding,
// clips past the contig end, no sequence and every tag type.
bool inNarrowSet(const std::string& sam) {
    // The check requires the slash and ".sam" around the name, so "xx#minimal" matches only
    // ".../xx#minimal.sam" and never a longer name that starts with it.
    for (const char* n : {"c1#bounds", "c1#noseq", "ce#5b", "ce#unmap2", "xx#triplet",
                          "xx#minimal", "auxf#values", "md#1", "c2#pad"})
        if (sam.find(std::string("/") + n + ".sam") != std::string::npos) return true;
    return false;
}

// Makes gtest print a Row by its name instead of dumping its bytes.
void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

class CramEncodeRow : public testing::TestWithParam<Row> {};

// In one parallel shell batch, each fixture becomes a BAM and samtools writes its own CRAM. Our
// encoder then writes each CRAM on this thread. A second batch quickchecks ours and decodes both
// files, and the texts are compared line by line.
TEST_P(CramEncodeRow, PrintsAsSamtoolsOwnCramAndPassesQuickcheck) {
    hxtest::TempDir dir;
    const Row& row = GetParam();
    const WriteOptions& o = row.options;
    std::vector<Fixture> fixtures;
    for (const Fixture& f : htsFixtures()) {
        // samtools drops the records of this file that cover no reference base when it
        // embeds the reference, so its own file is no oracle there.
        if (o.embed && f.sam.find("xx#minimal") != std::string::npos) continue;
        if (row.allFixtures || inNarrowSet(f.sam)) fixtures.push_back(f);
    }
    struct Case {
        std::string what, bam, ref, ours, theirs;
    };
    std::vector<Case> cases;
    std::string batch;
    // The index f names each case's temporary files, so cases sharing one directory never collide.
    for (size_t f = 0; f < fixtures.size(); ++f) {
        const std::string n = std::to_string(f);
        cases.push_back({fixtures[f].sam + o.label(), dir.file("in" + n + ".bam"),
                         indexedRef(dir, fixtures[f].ref), dir.file("ours" + n + ".cram"),
                         dir.file("theirs" + n + ".cram")});
        const Case& c = cases.back();
        // Each case's two commands are joined with && and backgrounded with &. The trailing "wait"
        // joins them all.
        batch += "samtools view --no-PG -b -o " + c.bam + " " + hxtest::shellQuote(fixtures[f].sam) +
                 " && samtools view --no-PG -C -T " + c.ref + o.samtoolsArgs() + " -o " + c.theirs +
                 " " + c.bam + " & ";
    }
    // wait with no operands exits 0, so a failed background command shows up only later, as
    // missing or differing output.
    sh(batch + "wait");
    batch.clear();
    // Embedded and reference-free files decode without the reference.
    for (const Case& c : cases) {
        // When noRef is set, the encoder is given no reference, matching samtools' no_ref file.
        EXPECT_EQ(encodeBam(c.bam, o.noRef ? "" : c.ref, c.ours, o), "") << c.what;
        const std::string t = (o.embed || o.noRef) ? "" : " -T " + c.ref;
        // The .qc marker is written only when quickcheck succeeds, because of &&. The two decodes
        // follow after ';' whatever quickcheck says.
        batch += "(samtools quickcheck -u " + c.ours + " && echo ok > " + c.ours +
                 ".qc; samtools view --no-PG" + t + " " + c.ours + " > " + c.ours +
                 ".sam; samtools view --no-PG" + t + " " + c.theirs + " > " + c.theirs + ".sam) & ";
    }
    // Uses run rather than sh; each case is judged below by its marker and output files, not by
    // the batch status.
    hxtest::run(batch + "wait");
    for (const Case& c : cases) {
        EXPECT_TRUE(std::ifstream(c.ours + ".qc").good()) << "quickcheck fails: " << c.what;
        const std::string ours = hxtest::readFile(c.ours + ".sam");
        const std::string theirs = hxtest::readFile(c.theirs + ".sam");
        if (ours == theirs) continue;
        std::istringstream a(ours), b(theirs);
        std::string la, lb;
        int line = 0;
        while (true) {
            bool ga = bool(std::getline(a, la)), gb = bool(std::getline(b, lb));
            ++line;
            if (!ga) la = "(end)";
            if (!gb) lb = "(end)";
            if (la != lb || !ga || !gb) break;
        }
        ADD_FAILURE() << c.what << " line " << line << "\nours:   " << la << "\ntheirs: " << lb;
    }
}

// The row name becomes the test name suffix, for example
// Options/CramEncodeRow.PrintsAsSamtoolsOwnCramAndPassesQuickcheck/v21.
INSTANTIATE_TEST_SUITE_P(Options, CramEncodeRow, testing::ValuesIn(optionRows()),
                         [](const auto& info) { return std::string(info.param.name); });

// Uses the default options. Both files must decode to identical text against ref.fa, and our file
// must stay within 10% of samtools' size either way; a ratio of 1.05 passes and 1.12 fails.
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
// Closes the open slice and moves the container into the list. Clearing fd->ctr makes the writer
// start a fresh container for the next record. It is also called directly to take the last, partly
// filled container.
int detachContainer(cram_fd* fd) {
    cram_close_container_slice(fd->ctr);
    gDetached->push_back(fd->ctr);
    fd->ctr = nullptr;
    return 0;
}

// Encodes the first 12000 records of the BAM with containers taken from the descriptor,
// each given the descriptor's trial model (the first container's, adopted), on `threads`
// pool workers or, for 0, one after another on this thread.
void encodeDetached(const std::string& bam, const std::string& ref, const std::string& out,
                    int threads) {
    readtest::BamFileRecords file;
    readtest::readBamFile(bam, file);
    const std::string text = sh("samtools view -H --no-PG " + bam);
    cram_fd* fd = cram_open(out.c_str(), "wc");
    ASSERT_NE(fd, nullptr);
    FAHandle fa(ref);
    // 300 records per slice and 2 slices per container give containers of up to 600 records, so
    // 12000 records make about twenty of them, well over the 8 required below.
    cram_set_option(fd, CRAM_OPT_SEQS_PER_SLICE, 300);
    cram_set_option(fd, CRAM_OPT_SLICES_PER_CONTAINER, 2);
    cram_set_header_refs(fd, sam_hdr_parse(text.c_str(), text.size()));
    fd->refs->source = CramRef::getForReference(&fa);
    ASSERT_EQ(cram_write_SAM_hdr(fd, fd->header), 0);
    std::vector<cram_container*> detached;
    gDetached = &detached;
    fd->flush_container = detachContainer;
    // The BAM must hold at least 12000 records; the index is not bounded by file.records.size().
    for (size_t i = 0; i < 12000; ++i) ASSERT_EQ(cram_put_bam_seq(fd, file.records[i].get()), 0);
    ASSERT_EQ(detachContainer(fd), 0);
    ASSERT_GT(detached.size(), 8u);
    // Container 0 is encoded alone first to set up the trial model. The descriptor adopts its
    // metrics, and each other container gets a copy. Every later container then starts from the
    // same model whatever order the threads run in, which is what lets one thread and eight give
    // equal bytes.
    ASSERT_EQ(cram_encode_container(fd, detached[0]), 0);
    EXPECT_EQ(cram_metrics_adopt(fd, detached[0], true), 0);
    for (size_t i = 1; i < detached.size(); ++i) cram_metrics_to_container(fd, detached[i]);
    if (threads == 0) {
        for (size_t i = 1; i < detached.size(); ++i)
            EXPECT_EQ(cram_encode_container(fd, detached[i]), 0);
    } else {
        thread_coop pool;
        std::vector<std::future<void>> done;
        for (size_t i = 1; i < detached.size(); ++i) {
            cram_container* c = detached[i];
            // Each container is encoded as its own task, and f.get below rethrows anything a task
            // threw.
            done.push_back(pool.async([fd, c] { EXPECT_EQ(cram_encode_container(fd, c), 0); }));
        }
        // Workers are added only after every task is queued. join returns once the pool has run
        // them.
        for (int i = 0; i < threads; ++i) pool.addWorker([](int) {});
        pool.join();
        for (auto& f : done) f.get();
    }
    // Containers are flushed in their original order on this thread, whatever order they were
    // encoded in, and freed once written.
    for (cram_container* c : detached) {
        EXPECT_EQ(cram_flush_container(fd, c), 0);
        cram_free_container(c);
    }
    EXPECT_EQ(cram_close(fd), 0);
    CramRef::releaseForReference(&fa);
}

TEST(CramEncode, ContainersEncodedOnEightThreadsGiveTheBytesOfOne) {
    hxtest::TempDir dir;
    const std::string ref = hxtest::dataPath("sim/ref.fa");
    const std::string bam = hxtest::dataPath("sim/SIM001.bam");
    const std::string one = dir.file("one.cram"), many = dir.file("many.cram");
    encodeDetached(bam, ref, one, 0);
    encodeDetached(bam, ref, many, 8);
    // The count proves the threaded file holds all 12000 records, not only bytes equal to a
    // shorter file.
    EXPECT_EQ(sh("samtools view -c -T " + ref + " " + many), "12000\n");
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
        // compare returns nonzero unless the line starts with "@SQ".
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
    // The three layouts are one long contig among short ones, seventeen contigs of length 1, and
    // forty contigs of length 37.
    const Case cases[] = {{"one long contig, many short", {300000, 5, 7, 1, 90, 13, 2, 40, 8}},
                          {"seventeen of length 1", std::vector<int>(17, 1)},
                          {"more contigs than threads", std::vector<int>(40, 37)}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string fasta = dir.file("ref" + std::to_string(n++) + ".fa");
        std::string fa, header;
        // The seed restarts at 7 for each case, so a reference's bases depend only on its lengths.
        // Each base is taken from bits 16 and up of the generator, modulo 5, over "ACGTN".
        uint32_t seed = 7;
        for (size_t i = 0; i < c.lengths.size(); ++i) {
            fa += ">c" + std::to_string(i) + "\n";
            for (int k = 0; k < c.lengths[i]; ++k) {
                seed = seed * 1103515245 + 12345;
                fa += "ACGTN"[(seed >> 16) % 5];
                // Bases are wrapped at 60 per line, as in an ordinary FASTA.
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
        // The expected checksums come from samtools dict over the same FASTA.
        const std::vector<std::string> want = m5Tags(sh("samtools dict " + fasta));
        EXPECT_EQ(m5Tags(written), want);
        // Checking the count keeps an empty pair of lists from passing the comparison above.
        ASSERT_EQ(want.size(), c.lengths.size());
    }

    // A value already present stays; a contig the reference lacks fails, named.
    const std::string fasta = dir.file("ref0.fa");
    std::string error;
    // An M5 already in the header is kept as given rather than recomputed from the reference.
    const std::string kept = "0123456789abcdef0123456789abcdef";
    const std::string written = writeHeaderOver(
        dir, fasta, "@SQ\tSN:c0\tLN:300000\tM5:" + kept + "\n@SQ\tSN:c1\tLN:5\n", &error);
    ASSERT_EQ(error, "");
    EXPECT_EQ(m5Tags(written)[0], kept);
    // A contig the FASTA lacks must fail the header write with an error that names it.
    writeHeaderOver(dir, fasta, "@SQ\tSN:c0\tLN:300000\n@SQ\tSN:absent\tLN:5\n", &error);
    EXPECT_NE(error.find("absent"), std::string::npos) << error;
}


TEST(CramEncode, RecordThatCannotBeEncodedFailsItsContainerNamingTheRead) {
    hxtest::TempDir dir;
    const std::string ref = hxtest::dataPath("sim/ref.fa");
    struct Case {
        const char* what;
        uint32_t cigarOp;
        int32_t seqLen;
        std::string aux;
        const char* message;
    };
    const Case cases[] = {
        {"unknown aux type", 0, 10, std::string("XXd\0\0\0\0\0\0\0\0", 11), "XX:d"},
        {"unknown B sub-type", 0, 10, std::string("XBBq\1\0\0\0\0", 9), "XB:B"},
        {"truncated aux", 0, 10, std::string("XIi\1\0", 5), "XI:i"},
        {"TAB inside a string", 0, 10, std::string("XZZa\tb\0", 7), "XZ:Z"},
        {"CIGAR op above 8", 9, 10, "", "CIGAR operation code 9"},
        {"CIGAR longer than the bases", 0, 8, "", "different length"},
    };
    FAHandle fa(ref);
    // Each case writes a fresh file holding one good read and one bad read on the same contig, so
    // they fall into one container.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string out = dir.file("bad.cram");
        cram_fd* fd = cram_open(out.c_str(), "wc");
        ASSERT_NE(fd, nullptr);
        const std::string text = "@SQ\tSN:chr20_30M\tLN:300000\n";
        cram_set_header_refs(fd, sam_hdr_parse(text.c_str(), text.size()));
        fd->refs->source = CramRef::getForReference(&fa);
        ASSERT_EQ(cram_write_SAM_hdr(fd, fd->header), 0);
        BamRecordPtr good(bam_alloc()), bad(bam_alloc());
        // A BAM CIGAR word holds the length above the low 4 bits and the operation in them. Op 0
        // gives 10M (160), and op 9 gives 169.
        const uint32_t cigar = 10u << 4 | c.cigarOp, plain = 10u << 4;
        ASSERT_EQ(bam_set_fields(good.get(), "goodread", 8, 0, 0, 100, 110, 60, 1,
                                 reinterpret_cast<const BamCigarWord*>(&plain), -1, -1, 0, 10,
                                 "ACGTACGTAC", nullptr, 0, nullptr), 0);
        ASSERT_EQ(bam_set_fields(bad.get(), "badread", 7, 0, 0, 120, 130, 60, 1,
                                 reinterpret_cast<const BamCigarWord*>(&cigar), -1, -1, 0,
                                 c.seqLen, "ACGTACGTAC", nullptr, int32_t(c.aux.size()),
                                 reinterpret_cast<const uint8_t*>(c.aux.data())), 0);
        EXPECT_EQ(cram_put_bam_seq(fd, good.get()), 0);
        // Putting the bad record succeeds. The problem surfaces when the container is encoded,
        // here inside cram_close, which returns -1.
        EXPECT_EQ(cram_put_bam_seq(fd, bad.get()), 0);
        EXPECT_EQ(cram_close(fd), -1);
        const std::string error = cram_last_error();
        EXPECT_NE(error.find("badread"), std::string::npos) << error;
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
        // Nothing of the failed container reaches the file.
        hxtest::CommandResult r = hxtest::run("samtools view -c " + out);
        EXPECT_EQ(r.out, "0\n");
    }
    CramRef::releaseForReference(&fa);
}

TEST(CramEncode, RansBlockWithManyRareByteValuesDecodesInSamtools) {
    // Tag arrays alternating 255 with one of 56 frequent values or, once each, one of the
    // other 200: in the context of 255 the plain rANS normalisation has no valid table
    // (every rare value raised to 1 leaves the commonest nothing). Order 1 wins this block
    // by far, so the stored block carries that context; samtools must still decode it.
    hxtest::TempDir dir;
    // A fixed seed keeps the arrays, and so the compressed block, the same on every run.
    std::mt19937 rng(17);
    std::vector<int> values(256);
    for (int v = 0; v < 256; ++v) values[v] = v;
    // Shuffling spreads the 56 frequent and 200 rare values over the whole byte range instead of
    // the low numbers.
    std::shuffle(values.begin(), values.end(), rng);
    std::vector<std::vector<int>> arrays(45);
    for (auto& a : arrays)
        for (int k = 0; k < 1250; ++k) a.push_back(values[rng() % 56]);
    // Each of the other 200 values is written once into a random slot of array i % 45.
    for (int i = 56; i < 256; ++i) arrays[size_t(i) % arrays.size()][rng() % 1250] = values[i];
    std::string sam = "@HD\tVN:1.6\tSO:unsorted\n";
    for (size_t r = 0; r < arrays.size(); ++r) {
        // The records are unmapped (flag 4), so no reference is needed. Every element is preceded
        // by 255, giving 2500 bytes per array.
        sam += "read" + std::to_string(r) + "\t4\t*\t0\t0\t*\t*\t0\t0\tACGT\t####\tXB:B:C";
        for (int v : arrays[r]) sam += ",255," + std::to_string(v);
        sam += "\n";
    }
    const std::string in = dir.file("rare.sam"), bam = dir.file("rare.bam"),
                      out = dir.file("rare.cram");
    hxtest::writeFile(in, sam);
    sh("samtools view --no-PG -b -o " + bam + " " + in);
    // Encodes with the default options and no reference.
    ASSERT_EQ(encodeBam(bam, "", out, WriteOptions()), "");

    // The block of the arrays is stored as an order-1 rANS stream and reaches the case.
    cram_fd* fd = cram_open(out.c_str(), "rb");
    ASSERT_NE(fd, nullptr);
    // Reads the first container back with the low-level calls and inspects its blocks one by one.
    ioh_seek(fd->fp, fd->first_container, SEEK_SET);
    cram_container* c = cram_read_container(fd);
    ASSERT_NE(c, nullptr);
    bool checked = false;
    for (int32_t i = 0; i < c->num_blocks; ++i) {
        cram_block* b = cram_read_block(fd, -1);
        ASSERT_NE(b, nullptr);
        // The arrays total 45 × 2500 = 112500 bytes, so the 100000 threshold picks their external
        // block.
        if (b->content_type == CRAM_EXTERNAL && b->uncomp_size > 100000) {
            EXPECT_EQ(b->orig_method, CRAM_RANS0);
            // For this method the first stored byte gives the rANS order; 1 means the order-1
            // stream.
            EXPECT_EQ(b->data[0], 1);  // the stream's order
            ASSERT_EQ(cram_uncompress_block(b), 0);
            // Recounts, from the uncompressed bytes, the symbols that follow 255, then scales each
            // present count to 4096 with a floor of 1.
            uint64_t counts[256] = {}, total = 0, top = 0, sum = 0;
            for (int32_t k = 1; k < b->uncomp_size; ++k)
                if (b->data[k - 1] == 255) ++counts[b->data[k]], ++total;
            for (uint64_t n : counts) {
                top = std::max(top, n);
                if (n) sum += std::max<uint64_t>(1, n * 4096 / total);
            }
            // Passes only if the floors push the sum past 4095 by more than the commonest symbol's
            // share, so the hard case really occurs. With about 56250 symbols, each frequent value
            // takes about 73, and 56 × 73 + 200 is about 4288. A top share near 80 then gives 80 +
            // 4095 − 4288 < 1.
            EXPECT_LT(int64_t(top * 4096 / total) + 4095 - int64_t(sum), 1);
            checked = true;
        }
        cram_free_block(b);
    }
    EXPECT_TRUE(checked);
    cram_free_container(c);
    cram_close(fd);
    // Decodes the whole file, which needs no reference since the reads are unmapped, and compares
    // it with the source BAM.
    EXPECT_EQ(sh("samtools view --no-PG " + out), sh("samtools view --no-PG " + bam));
}


// A SAM record as both readers may print it: the eleven fields, then the tags but MD and NM
// as a sorted set, floats by value and H strings as the byte arrays htsjdk makes of them.
std::vector<std::string> normalRecord(const std::string& line) {
    // Splits on tabs. The first eleven fields are kept as printed, and the tags are rewritten so
    // that the text forms of both readers compare equal.
    std::vector<std::string> f;
    std::istringstream in(line);
    std::string field;
    while (std::getline(in, field, '\t')) f.push_back(field);
    std::vector<std::string> tags;
    for (size_t i = 11; i < f.size(); ++i) {
        const std::string& t = f[i];
        // MD and NM are left out entirely, since the two readers may differ on them.
        if (!t.compare(0, 3, "MD:") || !t.compare(0, 3, "NM:")) continue;
        if (t.size() > 5 && t[3] == 'f') {
            char buf[64];
            // Reprints the value with %.6g after the "XX:f:" prefix, so "1.5" and "1.50000" become
            // equal.
            snprintf(buf, sizeof buf, "%s%.6g", t.substr(0, 5).c_str(), strtod(t.c_str() + 5, nullptr));
            tags.push_back(buf);
        } else if (t.size() >= 5 && t[3] == 'H') {
            std::string bytes = t.substr(0, 3) + "B:c";
            // Turns each hex pair into a signed byte: "XH:H:FF01" becomes "XH:B:c,-1,1".
            for (size_t k = 5; k + 1 < t.size(); k += 2)
                bytes += "," + std::to_string(int8_t(std::stoi(t.substr(k, 2), nullptr, 16)));
            tags.push_back(bytes);
        } else if (t.size() >= 6 && t[3] == 'B' && (t[5] == 'C' || t[5] == 'S' || t[5] == 'I')) {
            // htsjdk keeps unsigned arrays as signed ones.
            const int64_t wrap = t[5] == 'C' ? 256 : t[5] == 'S' ? 65536 : int64_t(1) << 32;
            // Adding 32 lowercases the subtype, so 'C' becomes 'c'. A value at or above half the
            // range is wrapped down: under C, 200 becomes −56.
            std::string out = t.substr(0, 5) + char(t[5] + 32);
            std::istringstream values(t.substr(6));
            std::string v;
            while (std::getline(values, v, ','))
                if (!v.empty()) {
                    int64_t x = std::stoll(v);
                    out += "," + std::to_string(x >= wrap / 2 ? x - wrap : x);
                }
            tags.push_back(out);
        } else {
            tags.push_back(t);
        }
    }
    // Sorting the tags makes their order irrelevant to the comparison.
    std::sort(tags.begin(), tags.end());
    // Drops the original tag fields before the normalised ones are appended; a line with fewer
    // than eleven fields keeps them all.
    f.resize(std::min<size_t>(f.size(), 11));
    f.insert(f.end(), tags.begin(), tags.end());
    return f;
}

std::vector<std::vector<std::string>> normalRecords(const std::string& text) {
    std::vector<std::vector<std::string>> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        if (!line.empty() && line[0] != '@') out.push_back(normalRecord(line));
    return out;
}

// Encodes each fixture with the defaults and decodes it twice, with samtools and with htsjdk
// through PicardCommandLine SamFormatConverter. The normalised records must match.
TEST(CramEncode, HtsjdkReadsTheRecordsSamtoolsReadsButMdNm) {
    hxtest::TempDir dir;
    std::vector<Fixture> fixtures;
    for (const char* n : {"ce#5b", "auxf#values", "c1#bounds", "xx#triplet", "md#1"}) {
        const std::string name(n);
        fixtures.push_back({kHtsTest + name + ".sam", kHtsTest + name.substr(0, name.find('#')) + ".fa"});
    }
    std::string batch;
    for (size_t i = 0; i < fixtures.size(); ++i) {
        const std::string n = std::to_string(i), ref = indexedRef(dir, fixtures[i].ref);
        const std::string bam = dir.file(n + ".bam"), cram = dir.file(n + ".cram");
        sh("samtools view --no-PG -b -o " + bam + " " + hxtest::shellQuote(fixtures[i].sam));
        ASSERT_EQ(encodeBam(bam, ref, cram, WriteOptions()), "");
        batch += "samtools view --no-PG -T " + ref + " " + cram + " > " + cram + ".st.sam & "
                 "PicardCommandLine SamFormatConverter I=" + cram + " O=" + cram + ".pi.sam R=" +
                 ref + " VALIDATION_STRINGENCY=SILENT > /dev/null 2>&1 & ";
    }
    sh(batch + "wait");
    for (size_t i = 0; i < fixtures.size(); ++i) {
        SCOPED_TRACE(fixtures[i].sam);
        const std::string cram = dir.file(std::to_string(i) + ".cram");
        const auto ours = normalRecords(hxtest::readFile(cram + ".st.sam"));
        const auto htsjdk = normalRecords(hxtest::readFile(cram + ".pi.sam"));
        // A non-empty result keeps two failed decodes from comparing equal.
        ASSERT_FALSE(ours.empty());
        EXPECT_EQ(ours, htsjdk);
    }
}

TEST(CramEncode, RenumberedContainerGetsNewCountersAndShiftedLandmarks) {
    hxtest::TempDir dir;
    const std::string ref = hxtest::dataPath("sim/ref.fa");
    const std::string bam = hxtest::dataPath("sim/SIM001.bam");
    readtest::BamFileRecords file;
    readtest::readBamFile(bam, file);
    const std::string text = sh("samtools view -H --no-PG " + bam);
    const std::string out = dir.file("renumbered.cram");
    cram_fd* fd = cram_open(out.c_str(), "wc");
    ASSERT_NE(fd, nullptr);
    FAHandle fa(ref);
    // 100 records per slice and 2 slices per container make the 150 records one container, with
    // slices of 100 and 50.
    cram_set_option(fd, CRAM_OPT_SEQS_PER_SLICE, 100);
    cram_set_option(fd, CRAM_OPT_SLICES_PER_CONTAINER, 2);
    cram_set_header_refs(fd, sam_hdr_parse(text.c_str(), text.size()));
    fd->refs->source = CramRef::getForReference(&fa);
    ASSERT_EQ(cram_write_SAM_hdr(fd, fd->header), 0);
    std::vector<cram_container*> detached;
    gDetached = &detached;
    fd->flush_container = detachContainer;
    for (size_t i = 0; i < 150; ++i) ASSERT_EQ(cram_put_bam_seq(fd, file.records[i].get()), 0);
    ASSERT_EQ(detachContainer(fd), 0);
    ASSERT_EQ(detached.size(), 1u);
    cram_container* c = detached[0];
    ASSERT_EQ(cram_encode_container(fd, c), 0);
    ASSERT_EQ(c->slices.size(), 2u);
    const std::vector<int32_t> before = c->landmarks;
    const int32_t length = c->length;
    // A counter whose LTF8 coding is wider than the original's.
    fd->record_counter = int64_t(1) << 40;
    // Renumbering starts the first slice at the descriptor's counter, the second 100 records
    // later, and advances the descriptor by 150.
    ASSERT_EQ(cram_renumber_container(fd, c), 0);
    EXPECT_EQ(c->slices[0]->hdr->record_counter, int64_t(1) << 40);
    EXPECT_EQ(c->slices[1]->hdr->record_counter, (int64_t(1) << 40) + 100);
    EXPECT_EQ(fd->record_counter, (int64_t(1) << 40) + 150);
    // The first slice keeps its offset. Every later landmark moves by the growth of the slice
    // headers before it.
    EXPECT_EQ(c->landmarks[0], before[0]);
    EXPECT_GT(c->landmarks[1], before[1]);
    // The container grows by twice the shift of the second landmark, so both slice headers grew by
    // the same number of bytes. Growth of k bytes each gives landmarks[1] + k and length + 2k.
    EXPECT_EQ(c->length - length, 2 * (c->landmarks[1] - before[1]));
    EXPECT_EQ(c->record_counter, int64_t(1) << 40);
    EXPECT_EQ(cram_flush_container(fd, c), 0);
    cram_free_container(c);
    EXPECT_EQ(cram_close(fd), 0);
    CramRef::releaseForReference(&fa);
    sh("samtools quickcheck " + out);
    // The renumbered container must still decode, and yield all 150 records.
    EXPECT_EQ(sh("samtools view --no-PG -T " + ref + " " + out + " | wc -l"), "150\n");
}

}  // namespace
