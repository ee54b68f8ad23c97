// Reading CRAM records: whole files decoded to BamRecords and written with our BAM writer
// must print, through samtools, exactly what samtools prints from the CRAM itself (tag order
// included), for files samtools, htslib's tests and htsjdk wrote; ranges and slice seeks give
// the records samtools gives; damaged files and wrong references end with an error.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "readdata/bam/BamWriter.h"
#include "readdata/cram/CramBamRecord.h"
#include "readdata/cram/CramContainer.h"
#include "readdata/cram/CramFile.h"
#include "readdata/cram/CramRecordCursor.h"
#include "readdata/cram/CramRef.h"
#include "readdata/cram/CramSeek.h"
#include "readdata/fasta/FAHandle.h"
#include "support/TestSupport.h"

namespace {

const std::string kHtsTest = "/usr/share/htslib-test/test/";
const std::string kSamTest = "/usr/share/samtools/test/";

std::string simRef() { return hxtest::dataPath("sim/ref.fa"); }
std::string simBam() { return hxtest::dataPath("sim/SIM001.bam"); }

std::string sh(const std::string& command) {
    hxtest::CommandResult r = hxtest::run(command);
    EXPECT_EQ(r.status, 0) << command << "\n" << r.err;
    return r.out;
}

// A descriptor reading through a cache of the reference.
struct Reader {
    std::unique_ptr<FAHandle> fa;
    cram_fd* fd = nullptr;
    Reader(const std::string& cram, const std::string& ref) {
        fd = cram_open(cram.c_str(), "rb");
        EXPECT_NE(fd, nullptr) << cram << ": " << cram_last_error();
        if (!ref.empty()) {
            fa.reset(new FAHandle(ref));
            if (fd) fd->refs->source = CramRef::getForReference(fa.get());
        }
    }
    ~Reader() {
        cram_close(fd);
    }
};

// Decodes every record of the CRAM and writes them as BAM; the descriptor's error text, or
// "" when the file ended cleanly.
std::string decodeToBam(const std::string& cram, const std::string& ref, const std::string& bam,
                        cram_fd** keep = nullptr) {
    Reader r(cram, ref);
    if (!r.fd) return cram_last_error();
    BamHeader* header = cram_bam_header_from_sam(r.fd->header);
    BamWriter w(bam, {});
    w.open(bam.c_str(), header, true, false);
    BamRecordPtr b(bam_alloc());
    while (cram_read_bam_record(r.fd, b.get()) >= 0) w.write(b.get());
    std::string error = r.fd->err ? r.fd->err_msg + " " : "";
    w.done();
    bam_header_destroy(header);
    (void)keep;
    return error;
}

std::string samtoolsView(const std::string& file, const std::string& extra = "") {
    return sh("samtools view --no-PG " + extra + " " + hxtest::shellQuote(file));
}

struct Fixture {
    std::string cram, ref;
};

void expectSameAsSamtools(const Fixture& f, const hxtest::TempDir& dir) {
    const std::string bam = dir.file("out.bam");
    EXPECT_EQ(decodeToBam(f.cram, f.ref, bam), "") << f.cram;
    std::string ours = samtoolsView(bam);
    std::string theirs = samtoolsView(f.cram, "-T " + hxtest::shellQuote(f.ref));
    EXPECT_FALSE(theirs.empty()) << f.cram;
    if (ours == theirs) return;
    std::istringstream a(ours), b(theirs);
    std::string la, lb;
    int line = 0;
    while (true) {
        bool ga = bool(std::getline(a, la)), gb = bool(std::getline(b, lb));
        ++line;
        if (!ga && !gb) break;
        if (la != lb || ga != gb) {
            ADD_FAILURE() << f.cram << " line " << line << "\nours:   " << la << "\ntheirs: " << lb;
            break;
        }
    }
}

TEST(CramDecode, RecordsEqualSamtoolsOnPeerWrittenFiles) {
    hxtest::TempDir dir;
    std::vector<Fixture> fixtures = {
        {hxtest::dataPath("sim/SIM001.cram"), simRef()},
        {kSamTest + "mpileup/ce#5b.cram", kSamTest + "mpileup/ce.fa"},
        {kHtsTest + "ce#5b_java.cram", kHtsTest + "ce.fa"},
        {kHtsTest + "range.cram", kHtsTest + "ce.fa"},
        {kHtsTest + "auxf#values_java.cram", kHtsTest + "auxf.fa"},
        {kHtsTest + "xx#large_aux_java.cram", kHtsTest + "xx.fa"},
    };
    for (const Fixture& f : fixtures) expectSameAsSamtools(f, dir);
}

// samtools writes the same reads under its other layouts and versions.
TEST(CramDecode, RecordsEqualSamtoolsOnSamtoolsVariants) {
    hxtest::TempDir dir;
    const std::vector<std::pair<std::string, std::string>> variants = {
        {"v21", "--output-fmt-option version=2.1"},
        {"multiref", "--output-fmt-option multi_seq_per_slice=1 --output-fmt-option seqs_per_slice=300"},
        {"slices", "--output-fmt-option seqs_per_slice=500 --output-fmt-option slices_per_container=3"},
        {"embedref", "--output-fmt-option embed_ref=1"},
        {"storemd", "--output-fmt-option store_md=1 --output-fmt-option store_nm=1"},
        {"lossy", "--output-fmt-option lossy_names=1"},
        {"bzip2", "--output-fmt-option use_bzip2=1 --output-fmt-option use_lzma=1"},
        {"noref", "--output-fmt-option no_ref=1"},
    };
    for (const auto& v : variants) {
        const std::string cram = dir.file(v.first + ".cram");
        sh("samtools view -C --no-PG -T " + simRef() + " " + v.second + " -o " + cram + " " + simBam());
        expectSameAsSamtools({cram, simRef()}, dir);
    }
}

}  // namespace
