/*
 * Loads the windows file, then prepares everything an assembler needs for each window: the
 * reference bases and haplotype over the extended window, the mapped reads, their clips and the
 * assembly input. Windows are grouped by contig, so each contig's read cache is advanced once over
 * the span of all its windows and holds those windows' reads for the harness's lifetime. run hands
 * each prepared region to an assembler on a thread pool, trims the result and collects one text
 * line per haplotype, then prints the lines in window order. writeInputs dumps the prepared input
 * sequences as FASTA instead.
 */
#include "RegionHarness.h"

#include <algorithm>
#include <climits>
#include <fstream>
#include <future>
#include <map>
#include <sstream>

#include "algo/assembler/CigarUtils.h"
#include "base/Exception.h"
#include "base/TextFields.h"
#include "base/TextParse.h"
#include "base/ThreadCoop.h"
#include "readdata/bam/BamHandle.h"
#include "readdata/fasta/FAHandle.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadCache.h"

namespace harness {

namespace {

// Secondary, QC-failed, duplicate and unmapped reads.
constexpr uint32_t kDroppedFlags = 0x704;

// Parses one position column; a non-integer or negative value throws with the file, the line and
// the offending text, so a bad windows file fails when it is loaded.
int parseField(std::string_view text, const std::string& path, size_t line) {
    int value = 0;
    if (parseInteger(text, value) != 0 || value < 0)
        throw InvalidArgument(formatMessage("%s line %zu: '%s' is not a position", path.c_str(),
                                            line, std::string(text).c_str()));
    return value;
}

// "pos:ref:alt" per event, VCF style.
std::string eventText(const EventMap& events, const Haplotype& ref) {
    std::string out;
    for (const HaplotypeEvent& e : events) {
        // Offset of the event inside the reference haplotype's bases; e.g. an event at 1050 on a
        // haplotype starting at 1000 reads the reference allele from index 50.
        const int64_t from = e.loc.start - ref.loc.start;
        const std::string refAllele(ref.bases + from, size_t(e.loc.end - e.loc.start));
        // A negative offset gives an alt of only the first reference base, the anchor base VCF
        // keeps; otherwise altBases supplies it.
        std::string alt = e.offset < 0 ? refAllele.substr(0, 1) : e.altBases();
        if (e.type == BREAKEND) continue;  // no VCF allele to compare
        if (!out.empty()) out += ',';
        // Positions are printed 1-based, so a 0-based start of 999 prints as 1000.
        out += std::to_string(e.loc.start + 1) + ":" + refAllele + ":" + alt;
    }
    // An empty list prints '.', which includes a haplotype whose only events are breakends.
    return out.empty() ? "." : out;
}

}  // namespace

// Reads tab-separated lines and skips blank and '#' lines; n counts every line, so an error names
// the file's real line number.
std::vector<Window> loadWindows(const std::string& path) {
    std::ifstream in(path);
    if (!in) throw InvalidArgument(formatMessage("cannot open windows file %s", path.c_str()));
    std::vector<Window> windows;
    std::string line;
    for (size_t n = 1; std::getline(in, line); ++n) {
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string_view> f;
        splitTabFields(line, f);
        // A line needs exactly seven fields and a last field of active or control; anything else
        // throws.
        if (f.size() != 7 || (f[6] != "active" && f[6] != "control"))
            throw InvalidArgument(formatMessage("%s line %zu: expected name, contig, four "
                                                "positions and active|control", path.c_str(), n));
        Window w;
        w.name = std::string(f[0]);
        w.contig = std::string(f[1]);
        w.activeStart = parseField(f[2], path, n);
        w.activeEnd = parseField(f[3], path, n);
        w.extStart = parseField(f[4], path, n);
        w.extEnd = parseField(f[5], path, n);
        w.control = f[6] == "control";
        // Requires extStart <= activeStart < activeEnd <= extEnd; e.g. active 150-200 inside
        // extended 100-250 passes, while an empty active part such as 150-150 throws.
        if (!(w.extStart <= w.activeStart && w.activeStart < w.activeEnd && w.activeEnd <= w.extEnd))
            throw InvalidArgument(formatMessage("%s line %zu: windows must nest", path.c_str(), n));
        windows.push_back(w);
    }
    return windows;
}

// One read cache per contig, so the reads of every window stay alive together.
struct Harness::Reads {
    // Parallel vectors with one entry per contig: caches[i] reads through handles[i]. Both live
    // until the harness is destroyed, so the cached reads stay valid.
    std::vector<std::unique_ptr<BAMHandle>> handles;
    std::vector<std::unique_ptr<ReadCache>> caches;
};

Harness::Harness(const Options& options)
    : options_(options), windows_(loadWindows(options.windows)), reads_(new Reads) {
    FAHandle reference(options.reference);
    std::map<std::string, std::vector<size_t>> byContig;
    // byContig is a std::map, so contigs are visited in name order, but each region is stored at
    // its window's index and keeps the file's order.
    for (size_t i = 0; i < windows_.size(); ++i) byContig[windows_[i].contig].push_back(i);
    regions_.resize(windows_.size());
    for (const auto& [contig, indexes] : byContig) {
        reads_->handles.push_back(BAMHandle::open(options.bam, nullptr, true));
        reads_->caches.emplace_back(
            new ReadCache({reads_->handles.back().get()}, {}));
        ReadCache& cache = *reads_->caches.back();
        if (!cache.setContig(contig.c_str()))
            throw InvalidArgument(formatMessage("%s: no contig %s", options.bam.c_str(), contig.c_str()));
        // lo and hi span every window on this contig; e.g. windows 100-300 and 250-600 advance the
        // cache once over 100-600.
        int lo = INT_MAX, hi = 0;
        for (size_t i : indexes) {
            lo = std::min(lo, windows_[i].extStart);
            hi = std::max(hi, windows_[i].extEnd);
        }
        cache.advance(uint32_t(lo), uint32_t(hi));
        for (size_t i : indexes) {
            const Window& w = windows_[i];
            auto region = std::make_unique<Region>();
            region->window = &w;
            region->active = GenomeLoc(w.contig.c_str(), w.activeStart, w.activeEnd);
            region->extended = GenomeLoc(w.contig.c_str(), w.extStart, w.extEnd);
            // refBases is sized before fetch writes into it; a shorter count means the window runs
            // past the contig's end, and that throws.
            region->refBases.resize(size_t(w.extEnd - w.extStart));
            const int32_t got = reference.fetch(w.contig.c_str(), uint32_t(w.extStart),
                                                uint32_t(w.extEnd), &region->refBases[0]);
            if (got != w.extEnd - w.extStart)
                throw InvalidArgument(formatMessage("%s: window %s lies outside contig %s",
                                                    options.reference.c_str(), w.name.c_str(),
                                                    w.contig.c_str()));
            // The haplotype borrows refBases, so refBases must not be resized or moved while the
            // region lives.
            region->refHaplotype.reset(Haplotype::borrowing(region->refBases.data(),
                                                            region->refBases.size(), true));
            region->refHaplotype->loc = region->extended;
            // One M element of the full length: the reference aligns to itself with no indels.
            region->refHaplotype->cigar = Cigar{cigarElement(CIGAR_M, uint32_t(got))};

            std::vector<Read*> fetched;
            // Reads with any flag in kDroppedFlags are left out, then only reads with mapq of at
            // least minMapQual are kept.
            cache.fetch(uint32_t(w.extStart), uint32_t(w.extEnd), kDroppedFlags, fetched);
            for (Read* r : fetched)
                if (r->mapq >= options.minMapQual) region->reads.push_back(r);
            // Clips are cut to the extended window using minBaseQual, and overlapping clips are
            // then paired.
            clipReadsTrimmed(uint32_t(w.extStart), uint32_t(w.extEnd), options.minBaseQual,
                             region->reads, region->clips, CLIP_SOFT_CLIPS_IN_FRAGMENT);
            pairOverlappingClips(region->clips, 20, 0, 255);

            AssemblyInput& input = region->input;
            input.minClipLength = options.minClipLength;
            input.minBaseQual = int8_t(options.minBaseQual);
            // The reference goes in first, named ref with count 1, so sequences[0] is the
            // reference and writeInputs numbers it 0.
            input.add("ref", kUnnamedSample, region->refBases.data(), 0, got, 1, true);
            std::vector<uint8_t> scratch;
            for (const ReadClip& clip : region->clips) {
                // scratch receives the clip's qualities; a negative length is clamped to 0 so the
                // resize stays valid.
                scratch.resize(size_t(std::max(clip.length(), 0)));
                input.addReadClips(*clip.read, clip.soff, clip.eoff, clip.getQuals(scratch.data()));
            }
            regions_[i] = std::move(region);
        }
    }
}

Harness::~Harness() {
    // Regions point into the caches' reads.
    regions_.clear();
}

// Writes the first stop bytes of each sequence under the name window_n, with n counting from 0
// within each window.
void Harness::writeInputs(std::ostream& out) const {
    for (const auto& region : regions_) {
        size_t n = 0;
        for (const AssemblySequence& s : region->input.sequences)
            out << '>' << region->window->name << '_' << n++ << '\n'
                << std::string(s.bases, size_t(s.stop)) << '\n';
    }
}

void Harness::run(Assembler& assembler, std::ostream& out) const {
    // Each region's task fills only its own slot, so threads never write the same string and the
    // output follows regions_ rather than the order tasks finish.
    std::vector<std::string> lines(regions_.size());
    auto task = [&](size_t i) {
        const Region& region = *regions_[i];
        AssemblyResultSet result;
        assembler.assemble(region, result);
        // Both locations start empty on the window's contig; Trimmer::trim fills them.
        GenomeLoc trimmedActive(region.active.contig, 0, 0), trimmedExt = trimmedActive;
        std::vector<Haplotype*> trimmed;
        // The trim is given an empty EventMap; trimmed receives haplotypes that the loop below
        // deletes after printing them.
        Trimmer::trim(options_.trim, region.active, options_.regionExtension,
                      result.refHaplotype(), result.haplotypes(), EventMap(), trimmedActive,
                      trimmedExt, trimmed, nullptr);
        std::ostringstream text;
        for (Haplotype* h : trimmed) {
            EventMap events;
            // Events are taken against the region's full reference haplotype, so their positions
            // are genomic.
            h->getEvents(*region.refHaplotype, events, 0);
            text << region.window->name << '\t' << (h->isReference ? 1 : 0) << '\t'
                 << h->loc.toString() << '\t' << cigarVectorToString(h->cigar) << '\t'
                 << eventText(events, *region.refHaplotype) << '\t'
                 << std::string(h->bases, h->length) << '\n';
            delete h;
        }
        lines[i] = text.str();
    };
    thread_coop pool;
    // At least one worker is added even when threads is 0 or negative.
    for (int t = 0; t < std::max(1, options_.threads); ++t) pool.addWorker(nullptr);
    std::vector<std::future<void>> done;
    for (size_t i = 0; i < regions_.size(); ++i) done.push_back(pool.async([&task, i] { task(i); }));
    // Waits on every future before rethrowing and keeps only the first exception, so no task is
    // still running when lines and the pool are destroyed.
    std::exception_ptr failure;
    for (auto& f : done) {
        try {
            f.get();
        } catch (...) {
            if (!failure) failure = std::current_exception();
        }
    }
    pool.join();
    if (failure) std::rethrow_exception(failure);
    // Lines are written only after every task has succeeded; if any task fails, nothing is
    // printed.
    for (const std::string& l : lines) out << l;
}

}  // namespace harness
