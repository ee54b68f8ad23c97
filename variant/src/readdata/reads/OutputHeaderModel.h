// The SAM header of an alignment output, made from the merged read header: the owning algo
// fills the model (overriding what it needs), adds its own program record at the end of
// every program chain of the inputs, and builds the BAM header record its writer writes.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "readdata/bam/BamHeader.h"
#include "readdata/interval/Contig.h"
#include "readdata/reads/ReadGroupRecord.h"

class ReadHeader;

// The version every program record of this system names.
inline constexpr const char* kProgramRecordVersion = "halvorix-genomics-202112";

struct OutputHeaderModel {
    explicit OutputHeaderModel(const ReadHeader* header) : header(header) {}

    const ReadHeader* header;  // borrowed
    // Empty means "@HD\tVN:1.5\tSO:coordinate".
    std::string hdLine;
    // Each list below left empty means the header's own.
    std::vector<Contig> contigs;
    std::vector<std::string> rgLines;
    // Always the model's own.
    std::vector<std::string> pgLines;
    std::vector<std::string> coLines;
    std::vector<std::string> otherLines;
    // IDs that pgLines holds, and the IDs no record names as its PP.
    std::set<std::string> usedProgramIds;
    std::set<std::string> programChainEnds;
};

// One input @PG line while the chains are repaired.
struct ProgramRecord {
    HeaderAttributeMap fields;  // without the "@PG" token
    const ProgramRecord* parent = nullptr;
    int32_t referenceCount = 0;
};

// The header record for the model; the caller frees it with bam_header_destroy.
BamHeader* buildSamHeaderText(const OutputHeaderModel& model);

// Validates the inputs' program chains, merges records of the same program step across
// inputs and makes IDs unique; appends the lines to model.pgLines. Throws RuntimeError
// naming the input whose chain is broken.
void fixProgramChain(OutputHeaderModel& model);

// Appends one record for this program after every chain end (repairing the input chains
// first while model.pgLines is empty). The display name, when not empty, is the PN.
void addProgramRecord(OutputHeaderModel& model, const std::string& name,
                      const std::string& commandLine, const std::string& displayName);

// True when a orders before b: by PN, CL, VN and DS (a missing key first), then by parent.
bool compareProgramRecords(const ProgramRecord& a, const ProgramRecord& b);

// True when following PP links from id does not end within limit steps.
bool ppChainHasCycle(const std::map<std::string, const ProgramRecord*>& records,
                     const std::string& id, int limit);
