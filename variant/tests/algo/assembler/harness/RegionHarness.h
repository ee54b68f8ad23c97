// The region harness: every assembler checks itself on simulated reads before the callers
// exist. For each window of a windows file it reads the reads with the project's BAM reader,
// clips them as the callers do, builds the reference haplotype and the assembly input, runs
// a pluggable assembler on the pool, trims the result and writes one line per haplotype.
#pragma once

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "algo/assembler/AssemblyInput.h"
#include "algo/assembler/AssemblyResultSet.h"
#include "algo/assembler/Trimmer.h"
#include "readdata/reads/ReadClip.h"

class Read;

namespace harness {

// One line of the windows file: name, contig, active start/end, extended start/end (0-based,
// end exclusive), kind ("active" or "control").
struct Window {
    std::string name;
    std::string contig;
    int activeStart = 0, activeEnd = 0;
    int extStart = 0, extEnd = 0;
    bool control = false;
};

// Throws InvalidArgument naming the file and line on a malformed line.
std::vector<Window> loadWindows(const std::string& path);

// What an assembler gets for one window.
struct Region {
    const Window* window = nullptr;
    GenomeLoc active;
    GenomeLoc extended;
    std::string refBases;
    // Points into refBases; loc = extended, one M.
    std::unique_ptr<Haplotype> refHaplotype;
    std::vector<Read*> reads;  // owned by the harness's read cache
    std::vector<ReadClip> clips;
    // The reference ("ref", count 1) then the clip runs, as the read-threading assembler
    // collects them.
    AssemblyInput input;
};

// A pluggable assembler. assemble runs on pool threads, one region per call; it adds the
// reference haplotype and its candidates to result.
class Assembler {
public:
    virtual ~Assembler() = default;
    virtual void assemble(const Region& region, AssemblyResultSet& result) = 0;
};

struct Options {
    std::string reference;
    std::string bam;
    std::string windows;
    int threads = 1;
    int minMapQual = 20;
    int minBaseQual = 10;
    // Shortest read run kept: the smallest k-mer size.
    int minClipLength = 10;
    int regionExtension = 100;
    TrimParams trim;
};

class Harness {
public:
    // Opens the reference and the reads and prepares every window; throws on bad input.
    explicit Harness(const Options& options);
    ~Harness();

    const std::vector<Window>& windows() const { return windows_; }
    const std::vector<std::unique_ptr<Region>>& regions() const { return regions_; }

    // Runs the assembler over every window on a pool of options.threads workers and writes
    // "window\tisRef\tloc\tcigar\tevents\tbases" lines in window order; events are
    // "pos:ref:alt" (VCF style, 1-based, with the anchor base) joined by ','.
    void run(Assembler& assembler, std::ostream& out) const;

    // Every window's assembly inputs as FASTA records "<window>_<n>" (n 0 the reference):
    // each sequence from position 0 to its stop, the bytes kmerize reads.
    void writeInputs(std::ostream& out) const;

private:
    struct Reads;
    Options options_;
    std::vector<Window> windows_;
    std::unique_ptr<Reads> reads_;
    std::vector<std::unique_ptr<Region>> regions_;
};

}  // namespace harness
