/*
 * Parses the dbgloc list of traced loci, tells each region its trace level and writes the caller's
 * debug output: read clips, assembly inputs with the haplotypes that contain them, and haplotypes
 * ranked by score. haplotyperModule bundles a logger, the shared locations and two process-wide
 * mutexes, all built on first use; tasks without a module of their own use it. parse replaces all
 * earlier state, and every matching locus gets the same single level.
 */
#include "algo/vcall/HaplotyperDebug.h"

#include <algorithm>
#include <cstdlib>
#include <ostream>
#include <string_view>

#include "algo/assembler/AssemblyInput.h"
#include "algo/assembler/FeatureGraphAssembler.h"
#include "algo/assembler/GenomeLoc.h"
#include "algo/assembler/Haplotype.h"
#include "algo/assembler/MultiKmerAssembler.h"
#include "base/Exception.h"
#include "base/Logger.h"
#include "base/TextParse.h"
#include "base/TextUtil.h"
#include "readdata/interval/GenomicInterval.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadClip.h"

void DebugLocations::clear() {
    items_.clear();
    level_ = 0;
}

// Takes comma-separated intervals or "*", optionally followed by "#level" in any base the parser
// accepts; without it the level is 1. Example: "chr1:100-200,*#3" gives two items at level 3.
// Intervals that fail to parse are dropped without error, while a bad level throws.
void DebugLocations::parse(const std::string& text) {
    clear();
    level_ = 1;
    std::string list = text;
    const size_t hash = list.find('#');
    if (hash != std::string::npos) {
        int32_t level = 0;
        if (parseIntegerAnyBase(std::string_view(list).substr(hash + 1), level) != 0)
            throw InvalidArgument("dbgloc: invalid debug level in '" + text + "'");
        level_ = level;
        list.resize(hash);
    }
    std::vector<std::string> pieces;
    splitString(list, ",", pieces);
    for (std::string& piece : pieces) {
        Item item;
        if (piece == "*") {
            item.all = true;
            items_.push_back(item);
            continue;
        }
        GenomicInterval interval;
        if (!parseIntervalString(interval, &piece[0])) continue;
        item.contig = interval.contig;
        item.start = interval.start;
        item.end = interval.end;
        items_.push_back(item);
    }
}

// Items are tried in order, and "*" matches any locus. Overlap is half-open: an item of [100, 200)
// matches a locus of [199, 300) but not one of [200, 300).
int DebugLocations::levelFor(const GenomeLoc& loc) const {
    for (const Item& item : items_) {
        if (item.all) return level_;
        if (loc.contig && item.contig == loc.contig && item.start < uint32_t(loc.end) &&
            uint32_t(loc.start) < item.end)
            return level_;
    }
    return 0;
}

DebugLocations& haplotyperDebugLocations() {
    static DebugLocations locations;
    return locations;
}

std::mutex& haplotyperDebugMutex() {
    static std::mutex mutex;
    return mutex;
}

std::mutex& haplotyperHistogramMutex() {
    static std::mutex mutex;
    return mutex;
}

const CallerModule& haplotyperModule() {
    static const Logger log("Haplotyper");
    static const CallerModule module{log, haplotyperDebugLocations(), haplotyperDebugMutex(),
                                     haplotyperHistogramMutex()};
    return module;
}

// Each clip becomes one line: R and its index, the read name, the 1-based start, the clip's bases
// and, when the read has qualities whose first value is not 0xff, the clip's qualities as
// Phred+33. A negative clip length prints no bases.
void printReadClips(std::ostream& out, const std::vector<ReadClip>& clips) {
    std::vector<uint8_t> scratch;
    std::string line;
    for (size_t i = 0; i < clips.size(); ++i) {
        const ReadClip& clip = clips[i];
        const Read& read = *clip.read;
        const int32_t length = std::max(clip.length(), 0);
        line = "R" + std::to_string(i) + "\t" + read.name + "\t" + std::to_string(clip.sloc + 1) +
               "\t";
        line.append(read.getBases() + clip.soff, size_t(length));
        if (read.quals && length > 0 && read.quals[0] != 0xff) {
            // Sized to the clip: a mate-capped copy is as long as the clip.
            scratch.resize(size_t(length));
            const uint8_t* quals = clip.getQuals(scratch.data());
            line += '\t';
            for (int32_t k = 0; k < length; ++k) line += char(quals[k] + 33);
        }
        line += '\n';
        out.write(line.data(), std::streamsize(line.size()));
    }
}

// Yields name:start-stop:count:bases:flag, with the flag r for reference and - otherwise; the
// bases are empty when stop is not above start.
std::string sequenceDebugString(const AssemblySequence& seq) {
    std::string text = printfString("%s:%d-%d:%d:", seq.name ? seq.name : "", seq.start, seq.stop,
                                    seq.count);
    if (seq.bases && seq.stop > seq.start)
        text.append(seq.bases + seq.start, size_t(seq.stop - seq.start));
    text += ':';
    text += seq.isRef ? 'r' : '-';
    return text;
}

void printAssemblyRegion(std::ostream& out, const GenomeLoc& extRegion, const Haplotype& ref) {
    out << printfString("extened active region %s:%d-%d\n", extRegion.contig,
                        extRegion.start + 1, extRegion.end)
        << "refHaplotype : ";
    ref.print(out, ref, true);
    out << '\n';
}

// Each input line lists an (index, offset) pair for every haplotype containing the input's bases,
// and the totals follow. Then the inputs' coverage ranks the haplotypes, and each ranked haplotype
// is printed by its original index.
void printInputCover(std::ostream& out, const AssemblyInput& input,
                     const std::vector<Haplotype*>& haplotypes, const Haplotype& ref) {
    out << "read clips matching haps:\n";
    int unmatched = 0;
    for (const AssemblySequence& seq : input.sequences) {
        out << sequenceDebugString(seq);
        const std::string_view bases(seq.bases + seq.start,
                                     size_t(std::max(seq.stop - seq.start, 0)));
        bool found = false;
        for (size_t h = 0; h < haplotypes.size(); ++h) {
            const size_t at =
                std::string_view(haplotypes[h]->bases, haplotypes[h]->length).find(bases);
            if (at == std::string_view::npos) continue;
            out << printfString(" (%zu,%ld)", h, long(at));
            found = true;
        }
        unmatched += !found;
        out << '\n';
    }
    out << printfString("Total %d unmatched reads\n", unmatched);

    // The ranking reads terminated strings.
    std::vector<std::string> copies;
    std::vector<const char*> bases;
    for (const Haplotype* h : haplotypes) copies.emplace_back(h->bases, h->length);
    // The pointers are taken only after every copy exists, since growing the vector can move short
    // strings and leave earlier c_str pointers dangling.
    for (const std::string& copy : copies) bases.push_back(copy.c_str());
    std::vector<HapCoverInfo> ranking;
    evaluateHaps(input, bases, ranking);
    out << "p_cover\tp_distinct\to_distinct\to_cover\n";
    for (const HapCoverInfo& info : ranking) {
        out << printfString("%d\t%d\t%d\t%d\t", info.totalCover, info.initialUniqueCover,
                            info.uniqueCover, info.cumulativeUniqueCover);
        haplotypes[size_t(info.hapIndex)]->print(out, ref, true);
        out << '\n';
    }
}

void printHaplotypesByScore(std::ostream& out, const std::vector<Haplotype*>& haplotypes,
                            const Haplotype& ref) {
    std::vector<const Haplotype*> sorted(haplotypes.begin(), haplotypes.end());
    // The stable sort keeps haplotypes with equal scores in their incoming order.
    std::stable_sort(sorted.begin(), sorted.end(), compareHaplotypesByScore);
    out << printfString("haplotype after assembleReads:%zu\n", sorted.size());
    for (size_t i = 0; i < sorted.size(); ++i) {
        out << printfString("%d : ", int(i));
        sorted[i]->print(out, ref, true);
        out << '\n';
    }
}
