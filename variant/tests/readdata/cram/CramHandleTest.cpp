// The CRAM handle and its CRAI index: every slice the index names, entered through the
// handle's virtual offsets, gives the records samtools prints for the file; tell names the next
// record's slice; region fetches through the index equal samtools' regions; damaged indexes,
// wrong references and damaged files fail naming what is wrong.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/Exception.h"
#include "readdata/bam/BamHandle.h"
#include "readdata/cram/CraiIndex.h"
#include "readdata/cram/CramImpl.h"
#include "readdata/cram/CramIndex.h"
#include "readdata/fasta/FAHandle.h"
#include "support/TestSupport.h"

namespace {

std::string simRef() { return hxtest::dataPath("sim/ref.fa"); }

std::string sh(const std::string& command) {
    hxtest::CommandResult r = hxtest::run(command);
    EXPECT_EQ(r.status, 0) << command << "\n" << r.err;
    return r.out;
}

// name, flag, contig, position: what samtools prints first.
std::string brief(const BamRecord* b, const BamHeader* h) {
    return std::string(bam_qname(b)) + "\t" + std::to_string(b->flag) + "\t" +
           (b->tid < 0 ? std::string("*") : std::string(h->target_name[b->tid])) + "\t" +
           std::to_string(b->pos + 1) + "\t" + std::to_string(b->isize) + "\n";
}

std::string samtoolsBrief(const std::string& sam) {
    std::istringstream in(sam);
    std::string out;
    for (std::string line; std::getline(in, line);) {
        std::istringstream f(line);
        std::string name, flag, contig, pos, mapq, cigar, mate, matePos, tlen;
        for (std::string* field : {&name, &flag, &contig, &pos, &mapq, &cigar, &mate, &matePos, &tlen})
            std::getline(f, *field, '\t');
        out += name + "\t" + flag + "\t" + contig + "\t" + pos + "\t" + tlen + "\n";
    }
    return out;
}

// A CRAM of SIM001 in slices of 100 records, several references per slice allowed, with
// samtools' index; made once per test process.
const std::string& slicedCram() {
    static hxtest::TempDir dir;
    static std::string cram;
    if (cram.empty()) {
        cram = dir.file("sliced.cram");
        sh("samtools view -C --no-PG -T " + simRef() +
           " --output-fmt-option seqs_per_slice=100 --output-fmt-option multi_seq_per_slice=1"
           " --output-fmt-option slices_per_container=3 -o " + cram + " " +
           hxtest::dataPath("sim/SIM001.bam") + " && samtools index " + cram);
    }
    return cram;
}

struct Opened {
    std::unique_ptr<FAHandle> fa;
    std::unique_ptr<BAMHandle> h;
    explicit Opened(const std::string& cram, const std::string& ref = simRef()) {
        fa = std::make_unique<FAHandle>(ref);
        h = BAMHandle::open(cram, fa.get(), true);
        EXPECT_EQ(h->formatName(), "CRAM");
        EXPECT_EQ(h->readHeader(), 0);
    }
};

TEST(CramHandle, EverySliceOfTheIndexGivesItsRecordsAndTellNamesTheNextSlice) {
    const std::string& cram = slicedCram();
    Opened o(cram);
    BAMHandle& h = *o.h;
    const auto* index = dynamic_cast<const CramIndex*>(h.index());
    ASSERT_NE(index, nullptr);
    // Distinct slices of the index, in file order, nested ones included.
    std::set<uint64_t> slices;
    std::vector<const CraiNode*> stack;
    for (const CraiNode& root : index->roots())
        for (const auto& c : root.children) stack.push_back(c.get());
    while (!stack.empty()) {
        const CraiNode* n = stack.back();
        stack.pop_back();
        slices.insert(crai_voffset(*n));
        for (const auto& c : n->children) stack.push_back(c.get());
    }
    const std::string crai = sh("zcat " + cram + ".crai");
    ASSERT_GT(slices.size(), 50u);
    // Every line is a slice or a reference run of one: runs of one slice share its index.
    EXPECT_LT(slices.size(), size_t(std::count(crai.begin(), crai.end(), '\n')));

    BamRecord* b = nullptr;
    std::string all;
    for (uint64_t v : slices) {
        ASSERT_EQ(h.seek(int64_t(v)), 0) << h.errorText();
        ASSERT_EQ(uint64_t(h.tell()), v);
        int n = 0;
        while (uint64_t(h.tell()) < v + 1) {
            ASSERT_GT(h.readRecord(&b), 0) << h.errorText();
            all += brief(b, h.getHeader());
            ++n;
        }
        EXPECT_GT(n, 0);
        // Used up: the next index, also past the container's last slice.
        EXPECT_EQ(uint64_t(h.tell()), v + 1);
    }
    EXPECT_EQ(all, samtoolsBrief(sh("samtools view -T " + simRef() + " " + cram)));

    // A seek to the slice being read rewinds it.
    const uint64_t v = *std::next(slices.begin(), 5);
    ASSERT_EQ(h.seek(int64_t(v)), 0);
    ASSERT_GT(h.readRecord(&b), 0);
    const std::string first = brief(b, h.getHeader());
    ASSERT_GT(h.readRecord(&b), 0);
    ASSERT_EQ(h.seek(int64_t(v)), 0);
    ASSERT_GT(h.readRecord(&b), 0);
    EXPECT_EQ(brief(b, h.getHeader()), first);

    // The reads without coordinates, and the end after them.
    ASSERT_EQ(h.seekUnmapped(), 0);
    std::string unmapped;
    int64_t got;
    while ((got = h.readRecord(&b)) > 0) unmapped += brief(b, h.getHeader());
    EXPECT_EQ(got, 0) << h.errorText();
    EXPECT_EQ(unmapped, samtoolsBrief(sh("samtools view -T " + simRef() + " " + cram + " '*'")));
    bam_free(b);
}

// htsjdk's CRAMs (without a read group, or unsorted), which the driver does not take.
TEST(CramHandle, ReadsPeerWrittenFilesAsSamtools) {
    const std::string hts = "/usr/share/htslib-test/test/";
    for (const std::string& name : {std::string("ce#5b_java"), std::string("auxf#values_java")}) {
        SCOPED_TRACE(name);
        const std::string cram = hts + name + ".cram";
        const std::string ref = hts + (name[0] == 'c' ? "ce.fa" : "auxf.fa");
        FAHandle fa(ref);
        std::unique_ptr<BAMHandle> h = BAMHandle::open(cram, &fa, false);
        ASSERT_EQ(h->readHeader(), 0);
        BamRecord* b = nullptr;
        std::string ours;
        int64_t got;
        while ((got = h->readRecord(&b)) > 0) ours += brief(b, h->getHeader());
        EXPECT_EQ(got, 0) << h->errorText();
        bam_free(b);
        EXPECT_EQ(ours, samtoolsBrief(sh("samtools view -T " + hxtest::shellQuote(ref) + " " + hxtest::shellQuote(cram))));
    }
}

// Regions fetched one after another on one fetch state, adjacent ones continuing without a
// seek, on a clone as walkers use them.
TEST(CramHandle, FetchesGiveSamtoolsRegions) {
    const std::string& cram = slicedCram();
    Opened o(cram);
    std::unique_ptr<BAMHandle> clone = o.h->clone();
    clone->setHeader(o.h->getHeader());
    std::unique_ptr<BAMHandle::FetchState> fs = clone->newFetchState();
    struct Region {
        int tid, beg, end, minStart;
    };
    // Adjacent windows across slice edges, a jump back, a gap, and the contig ends.
    std::vector<Region> regions;
    for (int beg = 100000; beg < 130000; beg += 1000) regions.push_back({0, beg, beg + 1000, beg});
    regions.push_back({0, 5000, 5100, 0});
    regions.push_back({0, 299000, 300000, 0});
    for (int beg = 0; beg < 200000; beg += 25000) regions.push_back({1, beg, beg + 25000, beg});
    std::string ours, theirs, batch;
    hxtest::TempDir dir;
    for (size_t i = 0; i < regions.size(); ++i) {
        const Region& r = regions[i];
        fs->setRegion(r.tid, r.beg, r.end, r.minStart);
        std::string got;
        for (; fs->cur; fs->next()) got += brief(fs->cur, o.h->getHeader());
        // The record past the region's end stays in fs->last for the next region.
        ours += got;
        // samtools: overlapping reads that start at or after minStart.
        const std::string contig = r.tid == 0 ? "chr20_30M" : "chr20_55M";
        batch += "samtools view -T " + simRef() + " " + cram + " " + contig + ":" + std::to_string(r.beg + 1) +
                 "-" + std::to_string(r.end) + " | awk -F'\\t' '$4 > " + std::to_string(r.minStart) + "' > " +
                 dir.file("r" + std::to_string(i)) + " & ";
    }
    sh(batch + "wait");
    for (size_t i = 0; i < regions.size(); ++i) theirs += hxtest::readFile(dir.file("r" + std::to_string(i)));
    EXPECT_EQ(ours, samtoolsBrief(theirs));
}

TEST(CramHandle, IndexLinesAndQueries) {
    hxtest::TempDir dir;
    auto load = [&](const std::string& text, int nRefs, std::vector<CraiNode>& roots) {
        const std::string plain = dir.file("x.crai.txt");
        hxtest::writeFile(plain, text);
        sh("gzip -c " + plain + " > " + dir.file("x.crai"));
        crai_load(roots, dir.file("x.crai"), nRefs, 1 << 20);
    };
    // Slices of reference 0, one nested in the first, a blank line, then reference 1.
    std::vector<CraiNode> roots;
    load("0\t100\t1000\t500\t0\t50\n"
         "0\t200\t100\t500\t100\t50\n"
         "\n"
         "0\t2000\t500\t900\t0\t50\n"
         "0\t4000\t500\t900\t80\t50\n"
         "1\t10\t20\t1300\t0\t50\n",
         2, roots);
    ASSERT_EQ(roots.size(), 3u);
    ASSERT_EQ(roots[1].children.size(), 3u);
    ASSERT_EQ(roots[1].children[0]->children.size(), 1u);
    EXPECT_EQ(roots[1].children[0]->children[0]->sliceIndex, 1);
    EXPECT_EQ(roots[1].children[2]->sliceIndex, 1);
    EXPECT_EQ(roots[1].children[1]->sliceIndex, 0);
    // Before the first slice, in a gap, after the last.
    EXPECT_EQ(crai_query(roots, 0, 1), roots[1].children[0].get());
    EXPECT_EQ(crai_query(roots, 0, 1500), roots[1].children[0].get());
    EXPECT_EQ(crai_query(roots, 0, 9000), roots[1].children[2].get());
    EXPECT_EQ(crai_query(roots, -1, 1), nullptr);
    EXPECT_EQ(crai_query(roots, 2, 1), nullptr);
    BamChunkList chunks;
    // 0-based [150, 2100): the outer slice, the nested one and the second slice.
    const CraiNode* first = crai_query(roots, 0, 151);
    EXPECT_EQ(crai_collect_chunks(roots, 0, 150, 2100, first, chunks), 2);
    ASSERT_EQ(chunks.size(), 2u);
    EXPECT_EQ(chunks[0].beg, (500u << 16));
    EXPECT_EQ(chunks[0].end, (500u << 16) + 2);
    EXPECT_EQ(chunks[1].beg, (900u << 16));
    EXPECT_EQ(chunks[1].end, (900u << 16) + 1);

    struct Bad {
        std::string text, message;
    };
    const Bad bad[] = {
        {"0\t1\t10\t100\t0\t5\nheader\n", "line 2: not six integers"},
        {"0\t1\t10\t100\t0\t5\n0\t1\t10\n", "line 2: not six integers"},
        {"0\t1\t10\t100\t0\t5 7\n", "line 1: not six integers"},
        {"-2\t1\t10\t100\t0\t5\n", "line 1: reference id -2"},
        {"5\t1\t10\t100\t0\t5\n", "line 1: reference id 5"},
        {"2147483647\t1\t10\t100\t0\t5\n", "line 1: reference id 2147483647"},
        {"0\t1\t10\t100\t0\t5\n1\t1\t10\t200\t0\t5\n0\t20\t10\t300\t0\t5\n",
         "line 3: lines of reference 0 are not contiguous"},
        {"0\t1\t10\t99999999\t0\t5\n", "line 1: container offset 99999999 lies past the end"},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.text);
        try {
            load(b.text, 2, roots);
            ADD_FAILURE() << "loaded";
        } catch (const InvalidArgument& e) {
            EXPECT_NE(std::string(e.what()).find(dir.file("x.crai") + ": " + b.message), std::string::npos)
                << e.what();
        }
    }
}

TEST(CramHandle, MissingStaleOrForeignIndexesAndWrongReferencesFail) {
    hxtest::TempDir dir;
    const std::string cram = dir.file("a.cram");
    sh("cp " + slicedCram() + " " + cram);
    FAHandle fa(simRef());
    auto openError = [&](const std::string& path, FAHandle* ref) -> std::string {
        try {
            BAMHandle::open(path, ref, true);
        } catch (const Exception& e) {
            return e.what();
        }
        return "";
    };
    EXPECT_NE(openError(cram, &fa).find("Failed to load index file " + cram + ".crai"), std::string::npos);
    EXPECT_NE(openError(slicedCram(), nullptr).find("needs the reference"), std::string::npos);

    // An index of another CRAM of the same reads: it points where no slice starts.
    const std::string other = dir.file("other.cram");
    sh("samtools view -C --no-PG -T " + simRef() + " -o " + other + " " + hxtest::dataPath("sim/SIM001.bam") +
       " && samtools index " + other + " && cp " + other + ".crai " + cram + ".crai");
    {
        std::unique_ptr<BAMHandle> h = BAMHandle::open(cram, &fa, true);
        std::unique_ptr<BAMHandle::FetchState> fs = h->newFetchState();
        try {
            fs->setRegion(1, 100000, 100100, 0);
            ADD_FAILURE() << "read through a foreign index";
        } catch (const RuntimeError& e) {
            EXPECT_NE(std::string(e.what()).find(cram + ".crai"), std::string::npos) << e.what();
        }
    }
    // A reference lacking a contig, and one whose contig has another length.
    const std::string shortRef = dir.file("short.fa");
    sh("samtools faidx " + simRef() + " chr20_30M > " + shortRef + " && samtools faidx " + shortRef);
    FAHandle shortFa(shortRef);
    std::string e = openError(slicedCram(), &shortFa);
    EXPECT_NE(e.find("Contig chr20_55M of CRAM file " + slicedCram() + " is not in reference " + shortRef),
              std::string::npos) << e;
    const std::string cutRef = dir.file("cut.fa");
    sh("(samtools faidx " + simRef() + " chr20_30M; samtools faidx " + simRef() +
       " chr20_55M:1-1000 | sed 's/:1-1000//') > " + cutRef + " && samtools faidx " + cutRef);
    FAHandle cutFa(cutRef);
    e = openError(slicedCram(), &cutFa);
    EXPECT_NE(e.find("Contig chr20_55M has length 200000 in CRAM file " + slicedCram() + " but 1000 in reference " +
                     cutRef),
              std::string::npos) << e;
}

// Truncated and damaged files end with an error naming the file and the container offset,
// never as a clean end.
TEST(CramHandle, DamagedFilesFailNamingFileAndContainer) {
    hxtest::TempDir dir;
    const std::string cram = dir.file("t.cram");
    const std::string full = hxtest::readFile(slicedCram());
    hxtest::writeFile(cram, full.substr(0, full.size() / 2));
    sh("cp " + slicedCram() + ".crai " + cram + ".crai");
    FAHandle fa(simRef());
    std::unique_ptr<BAMHandle> h = BAMHandle::open(cram, &fa, false);
    h->setReference(&fa);
    BamRecord* b = nullptr;
    int64_t got;
    while ((got = h->readRecord(&b)) > 0) {
    }
    EXPECT_LT(got, 0);
    const std::string text = h->errorText();
    EXPECT_NE(text.find(cram), std::string::npos) << text;
    EXPECT_NE(text.find("offset"), std::string::npos) << text;
    bam_free(b);
}

}  // namespace
