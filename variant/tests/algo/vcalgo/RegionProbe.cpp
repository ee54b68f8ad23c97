// A test-only caller of active regions, registered in this test program as "RegionProbe".
// Activity comes from the pileup (mismatches, indels and soft clips shared by at least a
// fifth of the reads); regions are cut with minimum 50 and maximum 300. Each region writes
// into the haplotype BAM the reference and the two haplotypes of a phased truth set as
// haplotype reads, and its reads cut to the region and indexed by the truth haplotype they
// match best. The truth variants of each region are written as calls, phased by the region's
// haplotypes and annotated with their entropy; the regions go to a BED file with their
// smallest windowed mean depth.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "algo/Algo.h"
#include "algo/AlgoRegistry.h"
#include "algo/OptionTable.h"
#include "algo/annotator/AnnotationContext.h"
#include "algo/annotator/EntropyAnnotator.h"
#include "algo/assembler/Haplotype.h"
#include "algo/vcalgo/ActivityProfile.h"
#include "algo/vcalgo/Phaser.h"
#include "algo/vcalgo/PositionWindows.h"
#include "algo/vcall/HapBamWriter.h"
#include "algo/vcall/HapReads.h"
#include "base/Exception.h"
#include "base/TextFields.h"
#include "readdata/bam/BamAux.h"
#include "readdata/fasta/FAHandle.h"
#include "readdata/io/IOHandle.h"
#include "readdata/io/ReadLine.h"
#include "readdata/reads/ReadCache.h"
#include "readdata/reads/ReadClip.h"
#include "readdata/vcf/VCFRecord.h"

namespace {

// getopt-style long options, all taking a value. The null entry ends the table.
const OptionEntry kOptions[] = {
    {"truth", required_argument, 0, "Phased truth variants as VCF data lines"},
    {"hap_bam", required_argument, 0, "Haplotype BAM output"},
    {"regions", required_argument, 0, "Active regions output (BED with min mean depth)"},
    {"calls", required_argument, 0, "Phased calls output (VCF)"},
    {nullptr, 0, 0, nullptr},
};

constexpr uint32_t kReadMask = 0x704;  // unmapped, secondary, QC fail, duplicate
// Width of the windows over which each region's smallest mean depth is taken.
constexpr int kDepthWindow = 50;

// One truth record from a VCF data line. allele holds the first and third characters of the sample
// column, so "0|1" gives {0, 1}. Any character other than '1' counts as REF.
struct TruthVariant {
    uint32_t pos;  // 0-based
    std::string ref, alt;
    int allele[2];  // per haplotype: 0 REF, 1 ALT
    // True when ALT lists several alleles. Such variants are never put into haplotypes and are
    // phased with a REF group only.
    bool multi;
};

// Owns the REF and ALT text that the record's spans point into. Calls are kept in a deque, so
// adding calls never moves earlier ones and their spans stay valid.
struct OwnedCall {
    std::string ref, alt;
    VCFRecord record;
};

class RegionProbe;

// One shard's output: the path of its temporary haplotype BAM piece, its BED lines and its calls.
// accumulate folds these into the shared outputs.
class RegionResult : public Algo::Result {
public:
    std::string part;
    std::string bed;
    std::deque<OwnedCall> calls;
};

class RegionProbe : public Algo {
public:
    // In help mode the constructor only marks help as supported and parses nothing.
    RegionProbe(AlgoContext& ctx, int argc, char** argv) : Algo(ctx, argv[0]) {
        OptionTable table(kOptions);
        if (ctx.mode == MODE_HELP) {
            supportedModes |= 1u << MODE_HELP;
            return;
        }
        supportedModes |= 1u << MODE_SHARDED;
        int index = -1;
        // A return of 0 means a long option, given by index. Any other return leaves `option`
        // empty and ends in the unknown-option error.
        for (int c; (c = table.parse(argc, argv, &index)) != -1;) {
            const std::string option = c == 0 ? table.name(index) : "";
            if (option == "truth") truthPath = optarg;
            else if (option == "hap_bam") hapPath = optarg;
            else if (option == "regions") bedPath = optarg;
            else if (option == "calls") callsPath = optarg;
            else throw InvalidArgument(formatMessage("%s: unknown option\n", name.c_str()));
        }
    }

    void init() override {
        Algo::init();
        // The truth is loaded before any output is opened, so a missing truth file throws before
        // files are created.
        loadTruth();
        OutputHeaderModel model(&ctx.readCache->header());
        hapWriter = std::make_unique<HapBamWriter>(&ctx.readCache->header(), model, WriterOptions{});
        hapWriter->open(hapPath, ctx.pool);
        bed = IOHandle::open(bedPath, "w");
        calls = IOHandle::open(callsPath, "w");
        const ReadHeader& header = ctx.readCache->header();
        // Falls back to "SAMPLE" when the read header names no samples. The same name heads the
        // VCF column and keys every FORMAT value.
        sample = header.samples.empty() ? "SAMPLE" : header.samples[0];
        // Declares exactly the INFO and FORMAT keys the calls carry.
        std::string text =
            "##fileformat=VCFv4.2\n"
            "##INFO=<ID=Entropy,Number=1,Type=Float,Description=\"Haplotype entropy\">\n"
            "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
            "##FORMAT=<ID=PGT,Number=1,Type=String,Description=\"Physical phasing haplotype\">\n"
            "##FORMAT=<ID=PID,Number=1,Type=String,Description=\"Physical phasing ID\">\n"
            "##FORMAT=<ID=PS,Number=1,Type=Integer,Description=\"Phase set\">\n";
        for (const Contig& c : header.contigs)
            text += std::string("##contig=<ID=") + c.name + ",length=" + std::to_string(c.length) + ">\n";
        text += "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\t" + sample + "\n";
        calls->write(text.data(), text.size());
    }

    void accumulate(const Shard&, std::unique_ptr<Algo::Result> result) override {
        // The result can only come from RegionEngine::end, which makes the static_cast hold.
        auto* r = static_cast<RegionResult*>(result.get());
        // Folds the shard's temporary piece into the shared haplotype BAM. BED lines and calls are
        // written as text for the single sample.
        if (!r->part.empty()) hapWriter->merge(r->part);
        bed->write(r->bed.data(), r->bed.size());
        for (OwnedCall& c : r->calls) c.record.write(*calls, {sample});
    }

    void finish() override {
        hapWriter->close();
        bed->close();
        calls->close();
    }

    Algo::Engine* newEngine(AlgoContext& walkerCtx) override;

    // Only the first sample column is read. Lines with fewer than ten fields are skipped, since
    // they have no sample column. Variants are grouped by CHROM.
    void loadTruth() {
        std::unique_ptr<IOHandle> in = IOHandle::open(truthPath, "r");
        if (!in) throw RuntimeError(formatMessage("Cannot open %s\n", truthPath.c_str()));
        std::string line;
        std::vector<std::string_view> f;
        while (readLine(*in, line)) {
            if (line.empty() || line[0] == '#') continue;
            splitTabFields(line, f);
            if (f.size() < 10) continue;
            TruthVariant v;
            // Converts VCF's 1-based POS to 0-based, so 1001 becomes 1000. std::stoul throws on
            // non-numeric text.
            v.pos = uint32_t(std::stoul(std::string(f[1])) - 1);
            v.ref = std::string(f[3]);
            v.alt = std::string(f[4]);
            v.multi = v.alt.find(',') != std::string::npos;
            v.allele[0] = f[9][0] == '1' ? 1 : 0;
            // The separator is skipped, so "1|0", "1/0" and "1|0:35" all read as {1, 0}.
            v.allele[1] = f[9].size() > 2 && f[9][2] == '1' ? 1 : 0;
            truth[std::string(f[0])].push_back(v);
        }
    }

    std::string truthPath, hapPath, bedPath, callsPath, sample;
    // Filled once in init and only read by the engines afterwards.
    std::map<std::string, std::vector<TruthVariant>> truth;
    // Shared output. Each engine writes its own part through a writer built from this one.
    std::unique_ptr<HapBamWriter> hapWriter;
    std::unique_ptr<IOHandle> bed, calls;
};

class RegionEngine : public Algo::Engine {
public:
    // The entropy annotator is given the "Entropy" INFO name to match the header declared in init.
    RegionEngine(AlgoContext& walkerCtx, RegionProbe& probe)
        : Engine(walkerCtx, probe), probe_(probe), profile_(50, 17.0, 1e-5), part_(*probe.hapWriter),
          entropy_(kEntropyAnnotations, false) {
        entropy_.infoNames.insert("Entropy");
    }

    void begin() override {
        Engine::begin();
        const uint32_t start = ctx.shard.start;
        // Scanning starts one profile extent before the shard, clamped at 0 so the unsigned
        // subtraction cannot wrap. Start 1000 with extent 300 gives 700; start 100 gives 0. The
        // profile itself is reset to the shard start.
        scanStart_ = start < profile_.extent() ? 0 : start - profile_.extent();
        profile_.reset(int(start));
        depth_.reset(scanStart_, kDepthWindow);
        track_.reset(scanStart_);
        first_ = true;
        needStart = scanStart_;
        result_ = std::make_unique<RegionResult>();
        // Each shard writes to its own temporary part. It is closed in end and merged in
        // accumulate.
        result_->part = tempfile(*this, probe_.hapPath, 4);
        part_.open(result_->part);
        auto it = probe_.truth.find(ctx.shard.contig);
        // Null when the contig has no truth. Regions then write only reference-based haplotypes
        // and no calls.
        truth_ = it == probe_.truth.end() ? nullptr : &it->second;
    }

    void exec(uint32_t start, uint32_t end) override {
        // Only the first call scans from scanStart_, covering the lead-in before the shard. Later
        // calls scan just their new range.
        const uint32_t from = first_ ? scanStart_ : start;
        first_ = false;
        scan(from, end);
        uint32_t rs, re;
        while (profile_.popRegion(rs, re, 50, 300)) region(rs, re);
        // Trails the profile's settled point by 400 without going below scanStart_. The guard
        // avoids unsigned underflow: settled 1000 gives 600, settled 300 gives 0 and then
        // scanStart_.
        needStart = std::max(scanStart_, profile_.settled() > 400 ? profile_.settled() - 400 : 0);
    }

    std::unique_ptr<Algo::Result> end() override {
        // Finishing at the shard end releases the regions still held. The part is closed before it
        // is returned for merging.
        profile_.finish(ctx.shard.end);
        uint32_t rs, re;
        while (profile_.popRegion(rs, re, 50, 300)) region(rs, re);
        part_.close();
        // result_ stays empty until the next begin creates a new one.
        return std::move(result_);
    }

private:
    // Counts, for each position in [from, end), reads aligned there, events and deletions.
    // Activity, depth and track values are then handed on for that range. ref_ has one spare byte
    // beyond the range.
    void scan(uint32_t from, uint32_t end) {
        const size_t n = end - from;
        ref_.assign(n + 1, 'N');
        ctx.reference->fetch(ctx.shard.contig, from, end, &ref_[0]);
        depths_.assign(n, 0);
        events_.assign(n, 0);
        deleted_.assign(n, 0);
        reads_.clear();
        ctx.readCache->fetch(from, end, kReadMask, reads_);
        auto inside = [&](int64_t p) { return p >= int64_t(from) && p < int64_t(end); };
        for (const Read* read : reads_) {
            const char* bases = read->getBases();
            const uint8_t* quals = read->getQuals();
            // r is the reference position and q the offset into the read. Both advance only by
            // what each CIGAR operation consumes.
            int64_t r = read->pos, q = 0;
            for (int32_t i = 0; i < read->nCigar; ++i) {
                const uint32_t op = bam_cigar_op(read->cigar[i]);
                const int64_t len = bam_cigar_oplen(read->cigar[i]);
                if (op == BAM_CMATCH || op == BAM_CEQUAL || op == BAM_CDIFF) {
                    for (int64_t k = 0; k < len; ++k) {
                        const int64_t p = r + k;
                        if (!inside(p)) continue;
                        const size_t j = size_t(p - from);
                        ++depths_[j];
                        const char b = bases[q + k], rb = char(toupper(ref_[j]));
                        // A mismatch counts only at base quality 20 or more and where the
                        // reference base is not N. Lowercase reference bases are uppercased first.
                        if (quals[q + k] >= 20 && rb != 'N' && b != rb) ++events_[j];
                    }
                } else if (op == BAM_CDEL) {
                    // A deleted position counts as an event and as deleted, but not as depth.
                    for (int64_t p = r; p < r + len; ++p)
                        if (inside(p)) ++events_[size_t(p - from)], ++deleted_[size_t(p - from)];
                } else if (op == BAM_CINS) {
                    // An insertion is counted at the reference base that follows it.
                    if (inside(r)) ++events_[size_t(r - from)];
                } else if (op == BAM_CSOFT_CLIP) {
                    // A leading clip counts at the read's first aligned base, a later one at its
                    // last aligned base.
                    const int64_t p = i == 0 ? r : r - 1;
                    if (inside(p)) ++events_[size_t(p - from)];
                }
                if (bam_cigar_consumes_ref(op)) r += len;
                if (bam_cigar_consumes_read(op)) q += len;
            }
        }
        activity_.assign(n, 0.0);
        for (size_t j = 0; j < n; ++j)
            if (events_[j] >= 2 && events_[j] * 5 >= depths_[j] + deleted_[j]) activity_[j] = 1.0;
        profile_.add(from, end, activity_.data(), nullptr);
        depth_.set(from, end, depths_.data());
        track_.set(from, end, activity_.data());
    }

    // Which of the two truth haplotypes the read agrees with at more variants; 0 (the
    // reference haplotype) when it tells none of them apart.
    int bestHaplotype(const Read& read, const std::vector<const TruthVariant*>& variants) {
        // score[h] counts the variants where the read shows the allele truth haplotype h carries.
        int score[2] = {0, 0};
        for (const TruthVariant* v : variants) {
            int carries = -1;  // the read's allele: -1 unknown
            const bool snp = v->ref.size() == 1 && v->alt.size() == 1;
            int64_t r = read.pos, q = 0;
            for (int32_t i = 0; i < read.nCigar && carries < 0; ++i) {
                const uint32_t op = bam_cigar_op(read.cigar[i]);
                const int64_t len = bam_cigar_oplen(read.cigar[i]);
                const bool aligned = op == BAM_CMATCH || op == BAM_CEQUAL || op == BAM_CDIFF;
                // For a SNP, the read base under the variant decides the allele. A base matching
                // neither REF nor ALT leaves the allele unknown, and the loop stops either way.
                if (snp && aligned && v->pos >= r && v->pos < r + len) {
                    const char b = read.getBases()[q + (v->pos - r)];
                    carries = b == v->alt[0] ? 1 : b == v->ref[0] ? 0 : -1;
                    break;
                }
                // An indel starting right after the anchor base is ALT only if its signed length
                // equals ALT minus REF length. Any other length stays unknown and the walk goes
                // on.
                if (!snp && (op == BAM_CINS || op == BAM_CDEL) && r == int64_t(v->pos) + 1) {
                    const int64_t change = int64_t(v->alt.size()) - int64_t(v->ref.size());
                    carries = (op == BAM_CINS ? len : -len) == change ? 1 : -1;
                }
                // An aligned block covering both the anchor and the next base shows no indel
                // there, so the read carries REF.
                if (!snp && aligned && int64_t(v->pos) >= r && int64_t(v->pos) + 1 < r + len)
                    carries = 0;
                if (bam_cigar_consumes_ref(op)) r += len;
                if (bam_cigar_consumes_read(op)) q += len;
            }
            if (carries < 0) continue;
            // Truth 0|1 with a read carrying ALT adds to score[1] only.
            for (int h = 0; h < 2; ++h) score[h] += v->allele[h] == carries;
        }
        if (score[0] == score[1]) return 0;
        return score[0] > score[1] ? 1 : 2;
    }

    void addRecord(const Read& read, uint32_t rs, uint32_t re, int hap) {
        BamRecord* b = bam_alloc();
        read.toBam(b);
        char zh[64];
        // Tags the record with its region and haplotype, for example "A1000_1200_H2". The length
        // passed includes the terminating NUL.
        snprintf(zh, sizeof zh, "A%u_%u_H%d", rs, re, hap);
        bam_aux_add(b, "ZH", 'Z', int(strlen(zh) + 1), reinterpret_cast<const uint8_t*>(zh));
        part_.add(b);
    }

    void region(uint32_t rs, uint32_t re) {
        char line[160];
        // The BED line is written even when the region has no reads.
        snprintf(line, sizeof line, "%s\t%u\t%u\t%d\n", ctx.shard.contig, rs, re,
                 depth_.minMeanDepth(rs, re));
        result_->bed += line;
        // Drops the depths and activity values that no window at or after re still needs.
        depth_.advance(re);
        track_.advance(re);

        std::vector<const TruthVariant*> variants;
        // Only variants lying wholly inside the region are used: a 10-base REF at 1195 is left out
        // of a region ending at 1200.
        if (truth_)
            for (const TruthVariant& v : *truth_)
                if (v.pos >= rs && v.pos + v.ref.size() <= re) variants.push_back(&v);

        reads_.clear();
        ctx.readCache->fetch(rs, re, kReadMask, reads_);
        if (reads_.empty()) return;

        // Haplotypes: the reference, then the truth's two.
        std::string refBases(re - rs + 1, 'N');
        ctx.reference->fetch(ctx.shard.contig, rs, re, &refBases[0]);
        // Trimmed so the reference text is exactly re - rs bases long.
        refBases.resize(re - rs);
        for (int h = 0; h < 3; ++h) {
            std::string bases;
            Cigar cigar;
            uint32_t at = rs;
            auto match = [&](uint32_t to) {
                if (to > at) {
                    bases += refBases.substr(at - rs, to - at);
                    cigar.push_back(cigarElement(CIGAR_M, to - at));
                }
                // Never moves backwards, so a variant that starts before the end of one already
                // applied cannot rewind the copy.
                at = std::max(at, to);
            };
            for (const TruthVariant* v : variants) {
                // Haplotype 0 takes no variants. The others skip multi-allelic variants, variants
                // their truth allele leaves REF, and variants overlapping one already applied.
                if (h == 0 || v->multi || v->allele[h - 1] == 0 || v->pos < at) continue;
                match(v->pos);
                // The shared length is aligned, the rest of a longer ALT is inserted, and the rest
                // of a longer REF is deleted: REF "AT" with ALT "A" gives 1M1D, and `at` moves to
                // pos + 2.
                const size_t common = std::min(v->ref.size(), v->alt.size());
                bases += v->alt.substr(0, common);
                cigar.push_back(cigarElement(CIGAR_M, uint32_t(common)));
                if (v->alt.size() > common)
                    cigar.push_back(cigarElement(CIGAR_I, uint32_t(v->alt.size() - common)));
                if (v->ref.size() > common)
                    cigar.push_back(cigarElement(CIGAR_D, uint32_t(v->ref.size() - common)));
                bases += v->alt.substr(common);
                at = v->pos + uint32_t(v->ref.size());
            }
            match(re);
            // The last argument marks haplotype 0 as the reference one.
            Haplotype hap(bases.c_str(), bases.size(), h == 0);
            hap.loc = GenomeLoc(ctx.shard.contig, int(rs), int(re));
            hap.cigar = cigar;
            // The first fetched read serves as the template, which is why the empty-read case
            // returned earlier.
            addRecord(HapRead(hap, *reads_[0]), rs, re, h);
        }

        std::deque<RealignedRead> realigned;
        std::vector<ReadClip> clips;
        for (const Read* read : reads_) {
            ReadClip clip;
            // Reads that clipRead rejects for this region are left out of both the BAM and the
            // clips.
            if (!clipRead(read, rs, re, clip)) continue;
            // The deque keeps each realigned read at a fixed address, which clip.read relies on.
            realigned.emplace_back(false, clip);
            // The haplotype is chosen from the whole read, not from its clipped part.
            realigned.back().hapIndex = bestHaplotype(*read, variants);
            addRecord(realigned.back(), rs, re, realigned.back().hapIndex);
            clip.read = &realigned.back();
            clip.sloc = uint32_t(realigned.back().pos);
            clip.eloc = uint32_t(realigned.back().end);
            clips.push_back(clip);
        }
        part_.flush(int32_t(rs));

        // The truth's calls, phased by the three haplotypes.
        std::vector<VCFRecord> records;
        // Reserved so adding records never moves earlier ones. The phaser and the annotation
        // context hold on to r and r.ALT.
        records.reserve(variants.size());
        // Three haplotypes, with haplotype 0 as the reference.
        BuggyPhaser phaser(3, 0, &records);
        phaser.setWritePhaseSet(true);
        // Two zero entries per clipped read, so every read weighs the same for the entropy
        // annotator.
        std::vector<double> likelihoods(clips.size() * 2, 0.0);
        std::vector<size_t> callIndex;
        for (const TruthVariant* v : variants) {
            result_->calls.emplace_back();
            OwnedCall& call = result_->calls.back();
            call.ref = v->ref;
            call.alt = v->alt;
            records.emplace_back();
            VCFRecord& r = records.back();
            r.CHROM = ctx.shard.contig;
            r.POS = int32_t(v->pos);
            r.end = int32_t(v->pos + v->ref.size());
            // The spans point into the OwnedCall strings, so they stay valid after the record is
            // copied back below.
            r.REF = {call.ref.data(), int32_t(call.ref.size())};
            r.ALT = {{call.alt.data(), int32_t(call.alt.size())}};
            r.addFormatf(probe_.sample.c_str(), "GT", "%d|%d", v->allele[0], v->allele[1]);
            // Lists the haplotypes carrying each allele, with the reference haplotype always under
            // REF. 0|1 gives {{0, 1}, {2}} and 1|1 gives {{0}, {1, 2}}. For multi-allelic variants
            // the ALT list is removed.
            std::vector<std::vector<int>> byAllele(2);
            byAllele[0].push_back(0);
            for (int h = 1; h <= 2; ++h) byAllele[size_t(v->allele[h - 1])].push_back(h);
            if (v->multi) byAllele.resize(1);
            phaser.add(r.ALT, byAllele);
            AnnotationContext context;
            context.pos = int(v->pos);
            context.alts = &r.ALT;
            context.readClips = &clips;
            context.readLikelihoods = likelihoods.data();
            entropy_.annotate(r, context);
        }
        // Writes the phasing keys into every record for the sample, so records are copied into
        // calls only after this.
        phaser.finish(probe_.sample.c_str());
        // This region appended exactly records.size() calls, so k is the first of them: 5 earlier
        // calls plus 3 new ones gives k = 5.
        size_t k = result_->calls.size() - records.size();
        for (VCFRecord& r : records) {
            OwnedCall& call = result_->calls[k++];
            call.record = r;
        }
    }

    RegionProbe& probe_;
    ActivityProfile profile_;
    DepthWindow depth_;
    ActiveProbTrack track_;
    HapBamWriter part_;
    EntropyAnnotator entropy_;
    std::unique_ptr<RegionResult> result_;
    const std::vector<TruthVariant>* truth_ = nullptr;
    uint32_t scanStart_ = 0;
    bool first_ = true;
    // Scratch shared by scan and region, each of which clears it before fetching.
    std::vector<Read*> reads_;
    std::string ref_;
    std::vector<int> depths_, events_, deleted_;
    std::vector<double> activity_;
};

Algo::Engine* RegionProbe::newEngine(AlgoContext& walkerCtx) {
    // Each walker context gets its own engine bound to this probe's settings and shared writers.
    return new RegionEngine(walkerCtx, *this);
}

// Built at program start, which registers the probe so `--algo RegionProbe` can find it.
TemplateAlgoBuilder<RegionProbe> gRegionProbe("RegionProbe");

}  // namespace
