// Primer trimming of a simulated amplicon panel (variant/tests/data/amplicon), compared with
// samtools ampliconclip on which bases of every read are primer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "algo/assembler/TrimPrimerReadTransform.h"
#include "readdata/bam/BamFileRecords.h"
#include "readdata/bam/BamTestRecords.h"
#include "readdata/fasta/FAHandle.h"
#include "readdata/reads/Read.h"
#include "readdata/filter/ReadFilterRegistry.h"
#include "support/TestSupport.h"

namespace {

// Where a read's kept bases begin and end: its position and the soft clips at each end.
struct Clip {
    int32_t pos = 0;
    int32_t leading = 0;
    int32_t trailing = 0;
    bool operator==(const Clip& o) const {
        return pos == o.pos && leading == o.leading && trailing == o.trailing;
    }
};

std::ostream& operator<<(std::ostream& out, const Clip& c) {
    return out << c.leading << "S@" << c.pos + 1 << "+" << c.trailing << "S";
}

Clip clipOf(int32_t pos, const std::vector<uint32_t>& cigar) {
    Clip c;
    c.pos = pos;
    for (size_t i = 0; i < cigar.size() && (cigar[i] & 0xF) == BAM_CSOFT_CLIP; ++i)
        c.leading += int32_t(cigar[i] >> 4);
    for (size_t i = cigar.size(); i > 0 && (cigar[i - 1] & 0xF) == BAM_CSOFT_CLIP; --i)
        c.trailing += int32_t(cigar[i - 1] >> 4);
    return c;
}

// Reads are told apart by name and first/second bit.
std::string keyOf(const std::string& name, uint32_t flag) {
    return name + (flag & 0x40 ? "/1" : "/2");
}

// samtools ampliconclip --both-ends on the primer BED: the clip of every read.
std::map<std::string, Clip> ampliconclip(const std::string& dir) {
    hxtest::TempDir tmp;
    const std::string out = tmp.file("clipped.sam");
    hxtest::CommandResult r = hxtest::run(
        "samtools ampliconclip --both-ends --soft-clip --no-PG -f /dev/null -O SAM -o " +
        hxtest::shellQuote(out) + " -b " + hxtest::shellQuote(dir + "/primers.bed") + " " +
        hxtest::shellQuote(dir + "/reads.bam"));
    if (r.status != 0) throw std::runtime_error("samtools ampliconclip failed: " + r.err);
    std::map<std::string, Clip> clips;
    std::istringstream lines(hxtest::readFile(out));
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || line[0] == '@') continue;
        std::istringstream fields(line);
        std::string name, contig, cigar;
        uint32_t flag;
        int32_t pos, mapq;
        fields >> name >> flag >> contig >> pos >> mapq >> cigar;
        clips[keyOf(name, flag)] = clipOf(pos - 1, bamtest::parseCigar(cigar == "*" ? "" : cigar));
    }
    return clips;
}

struct Trimmed {
    std::map<std::string, Clip> before, after;
};

// Our soft-clipping transform over every record of the panel's reads, with every read's clip
// before and after.
Trimmed trimPrimers(const std::string& dir, const std::string& params) {
    readtest::BamFileRecords bam;
    readtest::readBamFile(dir + "/reads.bam", bam);
    FAHandle reference(hxtest::dataPath("sim/ref.fa"));
    std::unique_ptr<ReadFilter> transform =
        createReadFilter("TrimPrimerReadTransform,amplicon_table=" + dir +
                         "/amplicons.bed,clip=soft,discard_unmatched=0,calc_stat=0" + params);
    if (!transform || !transform->init(nullptr, &reference, nullptr))
        throw std::runtime_error("cannot create the transform");
    Trimmed t;
    for (const bamtest::RecordPtr& record : bam.records) {
        auto read = std::make_unique<BAMRead>(record.get(), &bam.group, 0);
        const std::string key = keyOf(read->name, read->flag);
        t.before[key] = clipOf(read->pos, {read->cigar, read->cigar + read->nCigar});
        std::unique_ptr<Read> replaced;
        Read* out = transform->apply(read.get());
        if (out != read.get()) replaced.reset(out);
        t.after[key] = clipOf(out->pos, {out->cigar, out->cigar + out->nCigar});
    }
    return t;
}

// The reads on which we and samtools disagree.
std::vector<std::string> disagreements(const Trimmed& ours,
                                       const std::map<std::string, Clip>& theirs) {
    std::vector<std::string> keys;
    for (const auto& [key, clip] : ours.after) {
        const Clip& other = theirs.at(key);
        if (!(clip == other)) keys.push_back(key);
    }
    return keys;
}

// Pairs whose fragment ends lie within the tolerance of an amplicon's PCR ends (clean reads,
// indels in the insert, the tiled pair of overlapping amplicons) are clipped as samtools
// clips them. The differences have these causes:
// - By default a read matches only through both ends of its fragment. Where bwa soft-clipped
//   the start of the left primer (mismatches in it; adapter bases before it), the fragment
//   starts more than align_tol bases after the amplicon, and the clipped bases agree with the
//   primer on too few bases in a row for the rescue: both mates are unmatched and stay as
//   they were, while samtools clips the primer at whichever end lies on one.
// - With match_mode=0 the mate's end decides, and the primers are clipped as samtools clips
//   them, except amp3_adapter/1: bwa aligned its 6 adapter bases in front of the primer, so
//   its start lies 6 bases before the amplicon, outside samtools' tolerance of 5; we match it
//   through its mate's end and clip the 6 adapter bases with the 25 primer bases.
TEST(TrimPrimerAmpliconclipTest, PrimerBasesAgreeWithSamtools) {
    if (!hxtest::haveTool("samtools")) FAIL() << "samtools is not installed";
    const std::string dir = hxtest::dataPath("amplicon");
    const std::map<std::string, Clip> theirs = ampliconclip(dir);

    const Trimmed fragments = trimPrimers(dir, "");
    ASSERT_EQ(fragments.after.size(), theirs.size());
    std::vector<std::string> expected = {"amp0_adapter/1", "amp0_adapter/2", "amp3_adapter/2"};
    for (int i = 0; i <= 6; ++i)
        for (const char* mate : {"/1", "/2"})
            expected.push_back("amp" + std::to_string(i) + "_primermm" + mate);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(disagreements(fragments, theirs), expected);
    for (const std::string& key : expected)
        EXPECT_EQ(fragments.after.at(key), fragments.before.at(key)) << key;

    const Trimmed ends = trimPrimers(dir, ",match_mode=0");
    EXPECT_EQ(disagreements(ends, theirs), std::vector<std::string>{"amp3_adapter/1"});
    EXPECT_EQ(ends.before.at("amp3_adapter/1"), (Clip{29994, 0, 0}));
    EXPECT_EQ(ends.after.at("amp3_adapter/1"), (Clip{30025, 31, 0}));
}

}  // namespace
