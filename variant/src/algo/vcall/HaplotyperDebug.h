// Per-region debugging of the haplotype caller, switched on by the environment variable
// "dbgloc": a comma-separated list of intervals ("*" for every region), optionally followed
// by "#" and a level whose bits choose what is traced. All traces go to standard error under
// one lock, so the text of different regions never interleaves.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <mutex>
#include <string>
#include <vector>

class Haplotype;
class Logger;
struct AssemblyInput;
struct AssemblySequence;
struct GenomeLoc;
struct ReadClip;

class DebugLocations {
public:
    enum : int {
        kRegionHeaders = 1,
        kReadClips = 2,
        kAssemblyTrace = 4,
    };

    // Replaces the list from the text; unparsable items are skipped. Level 1 unless "#N"
    // sets another.
    void parse(const std::string& text);
    void clear();
    // The level when loc overlaps a listed interval (or "*" is listed), else 0.
    int levelFor(const GenomeLoc& loc) const;
    int level() const { return level_; }
    bool empty() const { return items_.empty(); }

private:
    struct Item {
        std::string contig;
        uint32_t start = 0;
        uint32_t end = 0;
        bool all = false;
    };
    std::vector<Item> items_;
    int level_ = 0;
};

// The process-wide list of the haplotype caller and its two locks: one held by every
// traced region, one around the assembly histograms.
DebugLocations& haplotyperDebugLocations();
std::mutex& haplotyperDebugMutex();
std::mutex& haplotyperHistogramMutex();

// What a caller built on the haplotype engine keeps per process: its log, traced loci and
// locks, and the engine steps that differ between those callers.
struct CallerModule {
    const Logger& log;
    DebugLocations& debug;
    std::mutex& debugMutex;
    std::mutex& histogramMutex;
    // The trimmer widens the haplotype region over the longest deletion.
    bool extendOverDeletions = false;
    // Traced regions report indels longer than 100 bases after the first assembly.
    bool warnLongIndels = false;
};
const CallerModule& haplotyperModule();

// One line per clip: "R<index>\t<name>\t<1-based start>\t<bases>[\t<qualities + 33>]".
void printReadClips(std::ostream& out, const std::vector<ReadClip>& clips);

// The verbose trace of one assembly, written while the region's debug lock is held.
// "name:start-stop:count:bases:" and 'r' for the reference or '-'.
std::string sequenceDebugString(const AssemblySequence& seq);
// "extened active region ..." and the reference haplotype against itself.
void printAssemblyRegion(std::ostream& out, const GenomeLoc& extRegion, const Haplotype& ref);
// Which haplotypes contain each input sequence, how many contain none, and the haplotypes
// ranked by the input they explain.
void printInputCover(std::ostream& out, const AssemblyInput& input,
                     const std::vector<Haplotype*>& haplotypes, const Haplotype& ref);
// The assembled haplotypes, reference first and then by score.
void printHaplotypesByScore(std::ostream& out, const std::vector<Haplotype*>& haplotypes,
                            const Haplotype& ref);
