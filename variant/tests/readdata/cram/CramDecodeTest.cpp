// Reading CRAM records: whole files decoded to BamRecords and written with our BAM writer
// must print, through samtools, exactly what samtools prints from the CRAM itself (tag order
// included), for files samtools, htslib's tests and htsjdk wrote, and what Picard prints (tags as
// sets); ranges and slice seeks give the records samtools gives; damaged files and wrong
// references end with an error.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "readdata/bam/BamWriter.h"
#include "readdata/cram/CramBamRecord.h"
#include "readdata/cram/CramContainer.h"
#include "readdata/cram/CramFile.h"
#include "readdata/cram/CramIntCoding.h"
#include "readdata/cram/CramRecordCursor.h"
#include "readdata/cram/CramRef.h"
#include "readdata/cram/CramSeek.h"
#include "readdata/cram/CramSlice.h"
#include "readdata/fasta/FAHandle.h"
#include "support/TestSupport.h"

namespace {

const std::string kHtsTest = "/usr/share/htslib-test/test/";
const std::string kSamTest = "/usr/share/samtools/test/";

std::string simRef() { return hxtest::dataPath("sim/ref.fa"); }
// A fifth of SIM001.bam's templates (mates kept together), made once per test process.
std::string simBam() {
    static hxtest::TempDir dir;
    static std::string bam;
    if (bam.empty()) {
        bam = dir.file("sample.bam");
        hxtest::CommandResult r = hxtest::run("samtools view --no-PG -b -s 7.2 -o " + bam + " " +
                                              hxtest::dataPath("sim/SIM001.bam"));
        EXPECT_EQ(r.status, 0) << r.err;
    }
    return bam;
}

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

// Decodes each fixture to BAM, then has samtools print ours and the CRAM (all at once) and
// compares the texts line by line.
void expectSameAsSamtools(const std::vector<Fixture>& fixtures, const hxtest::TempDir& dir) {
    std::string batch;
    for (size_t i = 0; i < fixtures.size(); ++i) {
        const Fixture& f = fixtures[i];
        const std::string n = std::to_string(i);
        EXPECT_EQ(decodeToBam(f.cram, f.ref, dir.file("ours" + n + ".bam")), "") << f.cram;
        batch += "samtools view --no-PG " + dir.file("ours" + n + ".bam") + " > " + dir.file("ours" + n + ".sam") +
                 " & samtools view --no-PG -T " + hxtest::shellQuote(f.ref) + " " + hxtest::shellQuote(f.cram) +
                 " > " + dir.file("theirs" + n + ".sam") + " & ";
    }
    sh(batch + "wait");
    for (size_t i = 0; i < fixtures.size(); ++i) {
        const std::string n = std::to_string(i);
        std::istringstream a(hxtest::readFile(dir.file("ours" + n + ".sam")));
        std::istringstream b(hxtest::readFile(dir.file("theirs" + n + ".sam")));
        std::string la, lb;
        int line = 0;
        while (true) {
            bool ga = bool(std::getline(a, la)), gb = bool(std::getline(b, lb));
            ++line;
            if (!ga && !gb) break;
            if (la != lb || ga != gb) {
                ADD_FAILURE() << fixtures[i].cram << " line " << line << "\nours:   " << la
                              << "\ntheirs: " << lb;
                break;
            }
        }
        EXPECT_GT(line, 1) << fixtures[i].cram;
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
    expectSameAsSamtools(fixtures, dir);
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
    std::string batch;
    std::vector<Fixture> fixtures;
    for (const auto& v : variants) {
        fixtures.push_back({dir.file(v.first + ".cram"), simRef()});
        batch += "samtools view -C --no-PG -T " + simRef() + " " + v.second + " -o " + fixtures.back().cram +
                 " " + simBam() + " & ";
    }
    sh(batch + "wait");
    expectSameAsSamtools(fixtures, dir);
}

// A CRAM 1.0 file written byte by byte, as the 1.x layout defines it (no tool writes 1.x any
// more): raw blocks, every data series EXTERNAL in a block of its own, tags as a TC count and
// TN keys with a BYTE_ARRAY_LEN value codec per tag.
class Cram1File {
public:
    struct Feature {
        char code;
        int pos;             // 1-based read position
        std::string bases;   // I, S (stored as IN), i
        int value = 0;       // X substitution code, D length
    };
    struct Record {
        int bamFlags, cramFlags, len, apos, rg;
        std::string name;
        std::vector<std::pair<std::string, std::string>> tags;  // "XZZ" (key, type), value bytes
        std::vector<Feature> features;                          // mapped records
        int mq = 0;
        std::string bases;  // unmapped records
        int mf = 0, ns = -1, np = 0, ts = 0;  // detached mate (CF 0x2)
        int nf = 0;                           // mate downstream (CF 0x4)
    };

    void add(const Record& r) {
        ++records_;
        lo_ = std::min(lo_, r.apos);
        hi_ = std::max(hi_, r.apos + r.len - 1);
        putInt(kBF, cramFlags(r.bamFlags));
        putInt(kCF, r.cramFlags);
        putInt(kRL, r.len);
        putInt(kAP, r.apos);
        putInt(kRG, r.rg);
        ext_[kRN] += r.name + '\0';
        if (r.cramFlags & 0x2) {
            putInt(kMF, r.mf);
            putInt(kNS, r.ns);
            putInt(kNP, r.np);
            putInt(kTS, r.ts);
        } else if (r.cramFlags & 0x4) {
            putInt(kNF, r.nf);
        }
        ext_[kTC] += char(r.tags.size());
        for (const auto& tag : r.tags) {
            const std::string& key = tag.first;
            putInt(kTN, int32_t(uint8_t(key[0])) << 16 | int32_t(uint8_t(key[1])) << 8 | uint8_t(key[2]));
            const int id = tagId(key);
            putInt(id, int32_t(tag.second.size()));
            ext_[id + 1] += tag.second;
        }
        if (r.bamFlags & 0x4) {
            ext_[kBA] += r.bases;
        } else {
            putInt(kFN, int32_t(r.features.size()));
            int previous = 0;
            for (const Feature& f : r.features) {
                ext_[kFC] += f.code;
                putInt(kFP, f.pos - previous);
                previous = f.pos;
                if (f.code == 'X') ext_[kBS] += char(f.value);
                if (f.code == 'D') putInt(kDL, f.value);
                if (f.code == 'I' || f.code == 'S') ext_[kIN] += f.bases + '\0';
                if (f.code == 'i') ext_[kBA] += f.bases;
            }
            putInt(kMQ, r.mq);
        }
        if (r.cramFlags & 0x1)
            for (int i = 0; i < r.len; ++i) ext_[kQS] += char(10 + (i * 7 + r.apos) % 30);
    }

    void leaveOutOfTagMap(const std::string& key) { unmapped_.insert(key); }

    // The whole file: definition, SAM header, one container of one slice.
    std::string bytes(const std::string& samHeader) const {
        const int span = hi_ - lo_ + 1;
        std::string ch;  // compression header
        for (int v : {0, lo_, span, records_, 0}) ch += itf8(v);
        std::string pres = itf8(4);
        pres += std::string("RN\1AP\0RR\1SM", 11) + std::string(5, '\x1B');  // default matrix
        ch += itf8(int32_t(pres.size())) + pres;
        const std::pair<const char*, int> series[] = {
            {"BF", kBF}, {"CF", kCF}, {"RL", kRL}, {"AP", kAP}, {"RG", kRG}, {"MF", kMF},
            {"NS", kNS}, {"NP", kNP}, {"TS", kTS}, {"NF", kNF}, {"TC", kTC}, {"TN", kTN},
            {"FN", kFN}, {"FC", kFC}, {"FP", kFP}, {"BS", kBS}, {"DL", kDL}, {"BA", kBA},
            {"QS", kQS}, {"MQ", kMQ}, {"RN", kRN}, {"IN", kIN}};
        std::string ds = itf8(int32_t(sizeof series / sizeof series[0]));
        for (const auto& sr : series) {
            ds += sr.first;
            if (sr.second == kRN || sr.second == kIN) {
                // BYTE_ARRAY_STOP: in 1.x the content id is a 32-bit little-endian integer.
                std::string params(1, '\0');
                for (int b = 0; b < 4; ++b) params += char(sr.second >> (8 * b));
                ds += itf8(5) + itf8(int32_t(params.size())) + params;
            } else {
                ds += external(sr.second);
            }
        }
        ch += itf8(int32_t(ds.size())) + ds;
        std::string tm = itf8(int32_t(tagIds_.size() - unmapped_.size()));
        for (const auto& t : tagIds_) {
            const std::string& k = t.first;
            if (unmapped_.count(k)) continue;
            tm += itf8(int32_t(uint8_t(k[0])) << 16 | int32_t(uint8_t(k[1])) << 8 | uint8_t(k[2]));
            const std::string params = external(t.second) + external(t.second + 1);
            tm += itf8(4) + itf8(int32_t(params.size())) + params;
        }
        ch += itf8(int32_t(tm.size())) + tm;

        std::string sliceHeader;
        for (int v : {0, lo_, span, records_, int(ext_.size()) + 1, int(ext_.size())}) sliceHeader += itf8(v);
        for (const auto& e : ext_) sliceHeader += itf8(e.first);
        sliceHeader += itf8(-1);  // no embedded reference

        const std::string chBlock = block(1, 0, ch);
        std::string body = chBlock + block(2, 0, sliceHeader) + block(5, 0, "");
        for (const auto& e : ext_) body += block(4, e.first, e.second);

        std::string out = std::string("CRAM\1\0", 6) + std::string(20, '\0');
        out += le32(int32_t(samHeader.size())) + samHeader;
        out += itf8(int32_t(body.size()));
        for (int v : {0, lo_, span, records_, 3 + int(ext_.size()), 1, int(chBlock.size())}) out += itf8(v);
        return out + body;
    }

private:
    enum { kBF = 1, kCF, kRL, kAP, kRG, kRN, kMF, kNS, kNP, kTS, kNF, kTC, kTN, kFN, kFC, kFP, kBS,
           kDL, kBA, kQS, kMQ, kIN, kFirstTag = 40 };

    // The 1.x BAM flag layout: BAM bits 0, 1, 2, 4, 6, 7, 8, 9, 10 are its bits 8 down to 0.
    static int cramFlags(int bam) {
        const int bits[] = {0, 1, 2, 4, 6, 7, 8, 9, 10};
        int out = 0;
        for (int i = 0; i < 9; ++i)
            if (bam & (1 << bits[i])) out |= 1 << (8 - i);
        return out;
    }
    static std::string itf8(int32_t v) {
        uint8_t buf[5];
        return std::string(reinterpret_cast<char*>(buf), size_t(itf8_put(buf, v)));
    }
    static std::string le32(int32_t v) {
        std::string s;
        for (int b = 0; b < 4; ++b) s += char(uint32_t(v) >> (8 * b));
        return s;
    }
    static std::string external(int id) { return itf8(1) + itf8(int32_t(itf8(id).size())) + itf8(id); }
    static std::string block(int type, int id, const std::string& data) {
        return std::string(1, '\0') + char(type) + itf8(id) + itf8(int32_t(data.size())) +
               itf8(int32_t(data.size())) + data;
    }
    void putInt(int id, int32_t v) { ext_[id] += itf8(v); }
    int tagId(const std::string& key) {
        auto it = tagIds_.find(key);
        if (it == tagIds_.end()) it = tagIds_.emplace(key, kFirstTag + 2 * int(tagIds_.size())).first;
        return it->second;
    }

    std::map<int, std::string> ext_;  // content id -> bytes
    std::map<std::string, int> tagIds_;
    std::set<std::string> unmapped_;
    int records_ = 0, lo_ = INT32_MAX, hi_ = 0;
};

std::string le(int64_t v, int bytes) {
    std::string s;
    for (int b = 0; b < bytes; ++b) s += char(uint64_t(v) >> (8 * b));
    return s;
}

// Stored tags of 1.x files (count and keys per record, no tag lists) give samtools' records:
// values of several types beside generated MD and NM, the flag layout, detached and downstream
// mates, soft clips stored with the insertions.
TEST(CramDecode, Version1TagsAndRecordsEqualSamtools) {
    hxtest::TempDir dir;
    std::string contig;
    uint32_t x = 12345;
    for (int i = 0; i < 400; ++i) contig += "ACGT"[(x = x * 1103515245 + 12345) >> 16 & 3];
    const std::string ref = dir.file("ref.fa");
    hxtest::writeFile(ref, ">c1\n" + contig + "\n");
    sh("samtools faidx " + ref);

    using F = Cram1File::Feature;
    Cram1File file;
    Cram1File::Record r1{0x41, 0x3, 20, 10, 0, "r1"};
    r1.tags = {{"XZZ", std::string("hi", 3)}, {"XIi", le(70000, 4)}};
    r1.features = {F{'X', 5, "", 1}, F{'I', 12, "AC"}};
    r1.mq = 60;
    r1.mf = 1, r1.ns = 0, r1.np = 200, r1.ts = 210;
    file.add(r1);
    Cram1File::Record r2{0x110, 0x0, 15, 30, -1, "r2"};
    r2.tags = {{"XCC", le(200, 1)}, {"XBB", "c" + le(3, 4) + le(1, 1) + le(-2, 1) + le(3, 1)},
               {"XFf", le(0x3FC00000, 4)}};
    r2.features = {F{'S', 1, "TTT"}, F{'D', 8, "", 2}, F{'i', 12, "G"}};
    r2.mq = 30;
    file.add(r2);
    // htslib takes every 1.x record for mapped, whatever its flags say: none is unmapped here.
    Cram1File::Record r3{0x200, 0x1, 10, 50, 0, "r3"};
    file.add(r3);
    Cram1File::Record r4{0x443, 0x5, 10, 100, 0, "r4"};
    r4.tags = {{"XAA", "x"}};
    r4.mq = 50;
    file.add(r4);
    Cram1File::Record r5{0x93, 0x1, 10, 180, 0, "r5"};
    r5.tags = {{"XSs", le(-300, 2)}, {"XZZ", std::string("mate", 5)}};
    r5.features = {F{'X', 10, "", 0}};
    r5.mq = 50;
    file.add(r5);
    const std::string header = "@HD\tVN:1.4\n@SQ\tSN:c1\tLN:400\n@RG\tID:g1\tSM:s1\n";
    const std::string cram = dir.file("v1.cram");
    hxtest::writeFile(cram, file.bytes(header));
    expectSameAsSamtools({{cram, ref}}, dir);
    // The file holds what it was made to: samtools reads every record with its tags.
    const std::string theirs = hxtest::readFile(dir.file("theirs0.sam"));
    for (const char* part : {"XB:B:c,1,-2,3", "XF:f:1.5", "XC:i:200", "XS:i:-300", "XZ:Z:mate", "RG:Z:g1", "3S4M2D4M1I3M"})
        EXPECT_NE(theirs.find(part), std::string::npos) << part << "\n" << theirs;

    // A key the tag map lacks fails the slice, naming it.
    Cram1File stray;
    Cram1File::Record lost{0x0, 0x0, 10, 10, -1, "lost"};
    lost.tags = {{"XZZ", std::string("a", 2)}};
    stray.add(lost);
    stray.leaveOutOfTagMap("XZZ");
    hxtest::writeFile(cram, stray.bytes(header));
    const std::string error = decodeToBam(cram, ref, dir.file("stray.bam"));
    EXPECT_NE(error.find("tag XZ:Z missing from the tag map"), std::string::npos) << error;
    EXPECT_NE(error.find(cram), std::string::npos) << error;
}

}  // namespace

namespace {

// One line per record: what tells records apart and places them.
std::string brief(const BamRecord* b, const sam_hdr* h) {
    return std::string(bam_qname(b)) + "\t" + std::to_string(b->flag) + "\t" +
           (b->tid < 0 ? std::string("*") : h->sq[size_t(b->tid)].name) + "\t" + std::to_string(b->pos + 1) + "\t" +
           std::to_string(b->l_qseq) + "\n";
}

std::string samtoolsBrief(const std::string& sam) {
    std::istringstream in(sam);
    std::string line, out;
    while (std::getline(in, line)) {
        std::vector<std::string> f;
        std::istringstream fields(line);
        std::string x;
        while (std::getline(fields, x, '\t')) f.push_back(x);
        out += f[0] + "\t" + f[1] + "\t" + f[2] + "\t" + f[3] + "\t" +
               std::to_string(f[9] == "*" ? 0 : f[9].size()) + "\n";
    }
    return out;
}

// A CRAM of many small slices with its index, made by samtools with these options.
std::string slicedCram(const hxtest::TempDir& dir, const std::string& options) {
    const std::string cram = dir.file("sliced.cram");
    sh("samtools view -C --no-PG -T " + simRef() + " --output-fmt-option seqs_per_slice=100 " +
       options + " -o " + cram + " " + simBam());
    sh("samtools index " + cram);
    return cram;
}

// Random ranges read from the start, twice, equal samtools' records of the region; the
// second walk passes earlier containers without reading them.
void expectRangesAsSamtools(Reader& r, const std::string& cram, int count, std::mt19937& rng,
                            const hxtest::TempDir& dir) {
    const sam_hdr* h = r.fd->header;
    BamRecordPtr b(bam_alloc());
    int64_t containersFirst = 0, containersSecond = 0;
    struct Region {
        int tid;
        int64_t start, end;
        std::string text;
    };
    std::vector<Region> regions;
    std::string batch;  // samtools runs on all regions at once
    for (int i = 0; i < count; ++i) {
        const int tid = int(rng() % h->sq.size());
        const int64_t len = h->sq[size_t(tid)].len;
        const int64_t start = int64_t(rng() % uint64_t(len));
        const int64_t end = std::min<int64_t>(len, start + 1 + int64_t(rng() % 20000));
        regions.push_back({tid, start, end, h->sq[size_t(tid)].name + ":" + std::to_string(start + 1) +
                                                "-" + std::to_string(end)});
        batch += "samtools view --no-PG -T " + simRef() + " " + cram + " " + regions.back().text + " > " +
                 dir.file("region" + std::to_string(i) + ".sam") + " & ";
    }
    sh(batch + "wait");
    for (size_t i = 0; i < regions.size(); ++i) {
        const int tid = regions[i].tid;
        const int64_t start = regions[i].start, end = regions[i].end;
        const std::string& region = regions[i].text;
        std::string ours;
        // The same range twice: the second walk passes earlier containers by the cache.
        for (int pass = 0; pass < 2; ++pass) {
            const int64_t before = r.fd->counters[CRAM_STAT_CONTAINERS];
            cram_set_decode_range(r.fd, tid, start, end);
            ASSERT_EQ(cram_seek_to_slice(r.fd, r.fd->first_container, 0, 0), 0) << r.fd->err_msg;
            std::string got;
            while (cram_read_bam_record(r.fd, b.get()) >= 0) {
                if (b->tid != tid || b->pos >= end) break;
                got += brief(b.get(), h);
            }
            ASSERT_EQ(r.fd->err, 0) << r.fd->err_msg;
            (pass == 0 ? containersFirst : containersSecond) += r.fd->counters[CRAM_STAT_CONTAINERS] - before;
            if (pass == 1) EXPECT_EQ(got, ours) << region;
            ours = got;
        }
        EXPECT_EQ(ours, samtoolsBrief(hxtest::readFile(dir.file("region" + std::to_string(i) + ".sam"))))
            << region;
    }
    EXPECT_LT(containersSecond, containersFirst) << cram;
}

TEST(CramDecode, RangesAndSliceSeeksGiveSamtoolsRecords) {
    hxtest::TempDir dir;
    const std::string cram = slicedCram(dir, "--output-fmt-option slices_per_container=3");
    Reader r(cram, simRef());
    ASSERT_NE(r.fd, nullptr);
    const sam_hdr* h = r.fd->header;
    std::mt19937 rng(11);
    BamRecordPtr b(bam_alloc());
    expectRangesAsSamtools(r, cram, 50, rng, dir);

    // Every slice of the index, entered in shuffled order, gives the records a plain walk
    // finds in it.
    std::map<std::pair<int64_t, int>, std::string> bySlice;
    {
        Reader walk(cram, simRef());
        while (cram_read_bam_record(walk.fd, b.get()) >= 0)
            bySlice[{walk.fd->ctr->position, walk.fd->ctr->landmarks[size_t(walk.fd->ctr->curr_slice - 1)]}] +=
                brief(b.get(), h);
        ASSERT_EQ(walk.fd->err, 0) << walk.fd->err_msg;
    }
    std::vector<std::pair<int64_t, int>> slices;
    std::istringstream crai(sh("zcat " + cram + ".crai"));
    std::string line;
    while (std::getline(crai, line)) {
        std::istringstream f(line);
        int64_t ref, start, span, offset, sliceOffset;
        f >> ref >> start >> span >> offset >> sliceOffset;
        slices.push_back({offset, int(sliceOffset)});
    }
    ASSERT_GT(slices.size(), 20u);
    std::shuffle(slices.begin(), slices.end(), rng);
    r.fd->range = cram_range();
    for (const auto& s : slices) {
        ASSERT_EQ(cram_seek_to_slice(r.fd, s.first, s.second, 1), 0) << r.fd->err_msg;
        std::string got;
        cram_container* c = r.fd->ctr;
        while (c->curr_rec < int(c->slices[0]->recs.crecs.size()) &&
               cram_read_bam_record(r.fd, b.get()) >= 0)
            got += brief(b.get(), h);
        EXPECT_EQ(got, bySlice[s]) << s.first << " " << s.second;
    }
    // Entering the current slice again decodes nothing: it rewinds.
    const int64_t rewinds = r.fd->counters[CRAM_STAT_REWIND_SLICES];
    const int64_t decoded = r.fd->counters[CRAM_STAT_SLICES];
    ASSERT_EQ(cram_seek_to_slice(r.fd, slices.back().first, slices.back().second, 1), 0);
    EXPECT_EQ(r.fd->counters[CRAM_STAT_REWIND_SLICES], rewinds + 1);
    EXPECT_EQ(r.fd->counters[CRAM_STAT_SLICES], decoded);
    ASSERT_GE(cram_read_bam_record(r.fd, b.get()), 0);
    EXPECT_EQ(brief(b.get(), h), bySlice[slices.back()].substr(0, brief(b.get(), h).size()));
    // An offset that is no landmark fails naming it.
    EXPECT_LT(cram_seek_to_slice(r.fd, slices.back().first, slices.back().second + 1, 1), 0);
    EXPECT_NE(r.fd->err_msg.find("does not match to numbers in landmarks"), std::string::npos);
}

TEST(CramDecode, RangeReadsPassMultiReferenceSlicesOfOneReferenceOnceSeen) {
    // Every slice is multi-reference; those holding one reference's records become slices of
    // that reference once decoded, so a later range walk can pass them unread.
    hxtest::TempDir dir;
    const std::string cram = slicedCram(dir, "--output-fmt-option multi_seq_per_slice=1");
    Reader r(cram, simRef());
    ASSERT_NE(r.fd, nullptr);
    std::mt19937 rng(23);
    expectRangesAsSamtools(r, cram, 12, rng, dir);
}

}  // namespace

namespace {

// Reads every record; the error text ("" for a clean end) and the records as SAM via BAM.
std::string decodeOrError(const std::string& cram, const std::string& ref, bool noRef,
                          bool ignoreCrc, const hxtest::TempDir& dir, std::string* sam) {
    cram_fd* fd = cram_open(cram.c_str(), "rb");
    if (!fd) return cram_last_error();
    std::unique_ptr<FAHandle> fa;
    if (!ref.empty()) {
        fa.reset(new FAHandle(ref));
        fd->refs->source = CramRef::getForReference(fa.get());
    }
    fd->no_ref = noRef;
    fd->ignore_crc32 = ignoreCrc;
    const std::string bam = dir.file("damaged.bam");
    BamHeader* header = cram_bam_header_from_sam(fd->header);
    std::string error;
    {
        BamWriter w(bam, {});
        w.open(bam.c_str(), header, true, false);
        BamRecordPtr b(bam_alloc());
        while (cram_read_bam_record(fd, b.get()) >= 0) w.write(b.get());
        error = fd->err ? fd->err_msg : "";
        w.done();
    }
    bam_header_destroy(header);
    cram_close(fd);
    if (sam && error.empty()) *sam = samtoolsView(bam);
    return error;
}

TEST(CramDecode, DamagedFilesAndWrongReferencesEndWithAnError) {
    hxtest::TempDir dir;
    // samtools' own quickcheck files: cut short ones fail, whole ones end cleanly.
    for (const char* name : {"5.quickcheck.scramble30.truncated.cram", "8.quickcheck.cram21.truncated.cram",
                             "9.quickcheck.cram30.truncated.cram"}) {
        std::string error = decodeOrError(kSamTest + "quickcheck/" + name, "", true, false, dir, nullptr);
        EXPECT_NE(error.find(name), std::string::npos) << name << ": " << error;
    }
    for (const char* name : {"6.quickcheck.cram21.ok.cram", "7.quickcheck.cram30.ok.cram"})
        EXPECT_EQ(decodeOrError(kSamTest + "quickcheck/" + name, "", true, false, dir, nullptr), "") << name;

    // Truncations of a 3.0 file, among them the loss of the end-of-file container alone.
    const std::string whole = hxtest::readFile(hxtest::dataPath("sim/SIM001.cram"));
    for (size_t cut : {size_t(1500), size_t(200000), size_t(441100), whole.size() - 38, whole.size() - 1}) {
        const std::string path = dir.file("cut.cram");
        hxtest::writeFile(path, whole.substr(0, cut));
        std::string error = decodeOrError(path, simRef(), false, false, dir, nullptr);
        EXPECT_NE(error.find(path), std::string::npos) << cut << ": " << error;
        if (cut == whole.size() - 38)
            EXPECT_NE(error.find("truncated file (no end-of-file container)"), std::string::npos) << error;
    }

    // Flipped bytes where no CRC guards them (a 2.1 file; a 3.0 file read without CRC checks):
    // a failure is reported, or the records are exactly what samtools reads from the file.
    const std::string v21 = dir.file("v21.cram");
    sh("samtools view -C --no-PG -T " + simRef() + " --output-fmt-option version=2.1 -o " + v21 + " " +
       simBam());
    const std::string v30 = dir.file("v30.cram");
    sh("samtools view -C --no-PG -T " + simRef() + " -o " + v30 + " " + simBam());
    std::mt19937 rng(5);
    for (const auto& file : {std::make_pair(v21, false), std::make_pair(v30, true)}) {
        const std::string bytes = hxtest::readFile(file.first);
        const size_t first = 400;  // past the header container
        for (int i = 0; i < 8; ++i) {
            std::string damaged = bytes;
            const size_t at = first + rng() % (i < 4 ? 2000 : damaged.size() - first);
            damaged[at] = char(damaged[at] ^ (1 << (rng() % 8)));
            const std::string path = dir.file("flip.cram");
            hxtest::writeFile(path, damaged);
            std::string sam;
            std::string error = decodeOrError(path, simRef(), false, file.second, dir, &sam);
            if (!error.empty()) {
                EXPECT_NE(error.find(path), std::string::npos) << error;
                continue;
            }
            hxtest::CommandResult theirs = hxtest::run("samtools view --no-PG --input-fmt-option ignore_md5=0 -T " +
                                                       simRef() + " " + path);
            // samtools always checks CRCs: a flip only a checksum shows leaves nothing to compare.
            if (file.second && theirs.err.find("CRC32 failure") != std::string::npos) continue;
            EXPECT_EQ(theirs.status, 0) << "flip at " << at << " read without error by us only: " << theirs.err;
            if (theirs.status == 0) EXPECT_EQ(sam, theirs.out) << "flip at " << at;
        }
    }

    // A reference with other bases, one without the file's contigs, and one cut short.
    const std::string other = dir.file("other.fa");
    std::string fasta = hxtest::readFile(simRef());
    const size_t line = fasta.find('\n', 1000);
    for (size_t j = line + 1; j < line + 40; ++j) fasta[j] = fasta[j] == 'A' ? 'C' : 'A';
    hxtest::writeFile(other, fasta);
    sh("samtools faidx " + other);
    std::string error = decodeOrError(hxtest::dataPath("sim/SIM001.cram"), other, false, false, dir, nullptr);
    EXPECT_NE(error.find("md5sum reference mismatch"), std::string::npos) << error;
    EXPECT_NE(error.find("SIM001.cram"), std::string::npos) << error;

    error = decodeOrError(hxtest::dataPath("sim/SIM001.cram"), kHtsTest + "ce.fa", false, false, dir, nullptr);
    EXPECT_NE(error.find("Unknow reference chr20_30M"), std::string::npos) << error;

    const std::string shortRef = dir.file("short.fa");
    sh("samtools faidx " + simRef() + " chr20_30M:1-150000 chr20_55M | sed 's/^>chr20_30M.*/>chr20_30M/' > " +
       shortRef + " && samtools faidx " + shortRef);
    error = decodeOrError(hxtest::dataPath("sim/SIM001.cram"), shortRef, false, false, dir, nullptr);
    EXPECT_NE(error.find("Unable to fetch reference #0"), std::string::npos) << error;
}

}  // namespace

namespace {

// SAM records with their tags sorted, dropping the tags named in `drop`; header and tool
// chatter (lines without tabs, "@" lines) left out.
std::vector<std::string> recordsWithTagSets(const std::string& sam, const std::vector<std::string>& drop) {
    std::vector<std::string> out;
    std::istringstream in(sam);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '@' || line.find('\t') == std::string::npos) continue;
        std::vector<std::string> f;
        std::istringstream fields(line);
        std::string x;
        while (std::getline(fields, x, '\t')) f.push_back(x);
        if (f.size() < 11) continue;
        std::vector<std::string> tags;
        for (size_t i = 11; i < f.size(); ++i)
            if (std::find(drop.begin(), drop.end(), f[i].substr(0, 2)) == drop.end()) tags.push_back(f[i]);
        std::sort(tags.begin(), tags.end());
        std::string rec;
        for (size_t i = 0; i < 11; ++i) rec += f[i] + "\t";
        for (const std::string& t : tags) rec += t + "\t";
        out.push_back(rec);
    }
    return out;
}

TEST(CramDecode, RecordsEqualPicardViewSam) {
    hxtest::TempDir dir;
    const std::string cram = hxtest::dataPath("sim/SIM001.cram");
    const std::string bam = dir.file("ours.bam");
    ASSERT_EQ(decodeToBam(cram, simRef(), bam), "");
    // Quick-starting JVM settings: the run is short.
    const std::string view = "PicardCommandLine -XX:TieredStopAtLevel=1 -XX:+UseSerialGC ViewSam ALIGNMENT_STATUS=All PF_STATUS=All R=" + simRef();
    sh(view + " I=" + cram + " > " + dir.file("cram.sam") + " 2>/dev/null & " + view + " I=" +
       hxtest::dataPath("sim/SIM001.bam") + " > " + dir.file("bam.sam") + " 2>/dev/null & wait");
    const std::string ours = samtoolsView(bam);
    const std::vector<std::string> oursAll = recordsWithTagSets(ours, {});
    ASSERT_EQ(oursAll.size(), 17678u);
    // htsjdk does not regenerate MD and NM from a CRAM.
    EXPECT_EQ(recordsWithTagSets(ours, {"MD", "NM"}),
              recordsWithTagSets(hxtest::readFile(dir.file("cram.sam")), {"MD", "NM"}));
    EXPECT_EQ(oursAll, recordsWithTagSets(hxtest::readFile(dir.file("bam.sam")), {}));
}

}  // namespace

namespace {

// Four descriptors on four threads, each through its own child of one root cache, the first
// asking whole contigs: every thread decodes what one descriptor alone decodes.
TEST(CramDecode, DescriptorsSharingOneCacheDecodeAlike) {
    hxtest::TempDir dir;
    const std::string cram = dir.file("multiref.cram");
    sh("samtools view -C --no-PG -T " + simRef() +
       " --output-fmt-option multi_seq_per_slice=1 --output-fmt-option seqs_per_slice=300 -o " + cram + " " +
       simBam());
    FAHandle fa(simRef());
    CramRef* root = CramRef::getForReference(&fa);
    auto decodeAll = [&](CramRef* cache) {
        cram_fd* fd = cram_open(cram.c_str(), "rb");
        std::string out;
        if (!fd) return out;
        fd->refs->source = cache;
        BamRecordPtr b(bam_alloc());
        while (cram_read_bam_record(fd, b.get()) >= 0)
            out += brief(b.get(), fd->header) + std::string(reinterpret_cast<const char*>(bam_seq(b.get())),
                                                            size_t((b->l_qseq + 1) / 2));
        if (fd->err) out = fd->err_msg;
        cram_close(fd);
        return out;
    };
    std::vector<std::string> results(4);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            CramRef* child = CramRef::cloneForThread(root);
            if (t == 0) child->fetchRegion("chr20_55M", 0, 10, true);
            results[size_t(t)] = decodeAll(child);
            delete child;
        });
    for (std::thread& th : threads) th.join();
    CramRef::releaseForReference(&fa);
    const std::string alone = decodeAll(CramRef::getForReference(&fa));
    ASSERT_GT(alone.size(), 1000u);
    for (const std::string& r : results) EXPECT_EQ(r, alone);
}

}  // namespace
