// Primer trimming for amplicon sequencing: finds the amplicon a read was sequenced from and
// removes or masks the bases of its PCR primers. One TrimPrimer is initialised before the
// walk; every walker thread works through its own clone, which shares the amplicons, the
// index and the contig list read-only and adds its match counts to the first object's
// when it is destroyed. The first object prints the report when it is destroyed.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "algo/assembler/Amplicon.h"
#include "algo/assembler/Cigar.h"
#include "algo/assembler/SmithWaterman.h"
#include "readdata/interval/Contig.h"

class FAHandle;
class ReadLite;
struct BamRecord;

// How primer bases are removed.
enum PrimerClipMethod : int32_t {
    kPrimerClipLowBaseQual = 0,  // bases and alignment kept, qualities lowered
    kPrimerClipSoft = 1,
    kPrimerClipHard = 2,
};

// End modes of an amplicon search, also trim modes: bit 1 the left primer (the fragment's
// start), bit 2 the right primer (its end).
enum : int32_t { kAmpliconStartEnd = 1, kAmpliconEndEnd = 2, kAmpliconBothEnds = 3 };

struct TrimPrimerOptions {
    std::string ampliconTable;
    std::string metrics;
    std::string ampliconTag = "ZA";
    int32_t trimBaseQual = 0;
    int32_t alignTol = 5;
    int32_t matchMode = 1;  // 1: only a fragment match counts; 0: one end is enough
    int32_t trimMode = 1;   // 1: both primers of a matched amplicon; 0: the side matched
    int32_t discardUnmatched = 1;
    int32_t advancedMatch = 1;
    int32_t clip = kPrimerClipLowBaseQual;
    int32_t calcStat = 1;
};

// The amplicon a read was matched to (null for none) and which primers to trim.
struct AmpliconMatch {
    const Amplicon* amplicon = nullptr;
    int32_t trimMode = kAmpliconBothEnds;
};

// The single-end tests of a read: the amplicon found at the read's own end, the one found
// at the other end of its fragment, and a mode saying which ends were tested or found.
struct AmpliconEndsMatch {
    const Amplicon* first = nullptr;
    const Amplicon* second = nullptr;
    int32_t mode = 0;
};

// Reusable buffers of primer clipping, so that trimming allocates nothing per read.
struct PrimerClipScratch {
    PrimerClipScratch();
    ~PrimerClipScratch();
    PrimerClipScratch(const PrimerClipScratch&) = delete;
    PrimerClipScratch& operator=(const PrimerClipScratch&) = delete;

    BamRecord* record;     // the read being trimmed
    BamRecord* assembled;  // the trimmed record before it takes the read's place
    std::vector<uint32_t> cigar;
    std::string bases;
    std::string text;
};

class TrimPrimer {
public:
    // The defaults, no amplicons, the Smith-Waterman set-up of the rescue.
    explicit TrimPrimer(std::string name);
    virtual ~TrimPrimer();
    TrimPrimer(const TrimPrimer&) = delete;
    TrimPrimer& operator=(const TrimPrimer&) = delete;

    // The copy for another walker thread: options, amplicons, index and contig list are
    // shared; working state and counts start empty. Needs no init.
    virtual std::unique_ptr<TrimPrimer> clone(FAHandle* reference) const;
    // The key=value parameter text; null keeps the defaults. Faults are printed on
    // standard error; false when there was any.
    virtual bool parse(const char* params);
    // Loads the amplicon table and reads each amplicon's reference bases. False, after a
    // message, without a reference, with a faulty table or an amplicon contig missing from
    // the reference.
    virtual bool init(FAHandle* reference);

    // Reads and checks the table, appends its amplicons and builds the index. False, after
    // one message per fault, when there was any.
    bool loadAmpliconTable(const std::string& path);

    // The amplicon of a read and the primers to trim; counts the outcome.
    AmpliconMatch matchRead(const ReadLite& read);
    // The amplicon whose ends lie nearest [lo, hi) within align_tol: endMode 1 compares lo
    // with PCR starts, 2 hi with PCR ends, 3 both; with advanced, a fragment that fits at one
    // end only may be rescued by aligning the read's clipped bases to the other primer.
    // Positions outside 0..4294967295 find nothing.
    const Amplicon* findAmplicon(const ReadLite& read, int64_t lo, int64_t hi, int32_t endMode,
                                 bool advanced);
    AmpliconEndsMatch matchReadEnds(const ReadLite& read, bool bothEnds);

    // Counting of match outcomes (all no-ops with calc_stat off).
    void countMatch(const Amplicon* first, const Amplicon* second, int32_t mode);
    void countUnmatched();
    // Adds this clone's counts to the first object's, under the process-wide lock.
    void mergeStats();
    // The summary; detailed adds the per-amplicon lines and the cross-matched pairs.
    void printStats(FILE* out, bool detailed) const;

    const std::string& name() const { return name_; }
    const TrimPrimerOptions& options() const { return options_; }
    const AmpliconList& amplicons() const { return *amplicons_; }
    const AmpliconIndex& index() const { return *index_; }
    const AmpliconStats& stats() const { return *stats_; }
    bool isClone() const { return isClone_; }
    // The rescue chosen for the current read; its amplicon is null when there was none.
    const RescuedInsert& chosenInsert() const { return chosen_; }
    PrimerClipScratch& clipScratch() { return scratch_; }

private:
    struct ReferenceContigs {
        std::vector<Contig> contigs;
        std::map<std::string, int> indexOf;
    };

    // Aligns the read's clipped bases on one side to that primer of a; true, with the
    // candidate filled in, when they agree.
    bool tryRescue(const ReadLite& read, const Amplicon& a, bool startSide, uint32_t ds,
                   uint32_t de);
    const AmpliconPositions* positionsOf(const char* contig);
    void report();

    std::string name_;
    bool isClone_ = false;
    TrimPrimerOptions options_;
    std::shared_ptr<const ReferenceContigs> contigs_;
    std::shared_ptr<AmpliconList> amplicons_;
    std::shared_ptr<const AmpliconIndex> index_;
    std::shared_ptr<const SMITHWATERMAN::SWParameters> swParams_;
    int32_t swStrategy_ = SMITHWATERMAN::ClipEnds;
    std::shared_ptr<AmpliconStats> stats_;
    std::shared_ptr<AmpliconStats> parentStats_;  // null in the first object
    bool statsReady_ = false;                     // set by a successful init

    // Working state of the thread that owns this object.
    const char* currentContig_ = nullptr;
    bool haveLookedUp_ = false;
    std::string lookedUpContig_;
    const AmpliconPositions* lookedUpPositions_ = nullptr;
    RescuedInsert chosen_;
    RescuedInsert candidate_;
    Cigar swCigar_;
    std::string primer_;
    PrimerClipScratch scratch_;
};
