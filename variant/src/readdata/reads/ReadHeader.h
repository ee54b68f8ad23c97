// The merged SAM header of all alignment inputs of a run: one contig numbering, one table of
// read groups and samples, and the program, comment and other lines the outputs carry on.
// Building it validates the inputs and reports every problem before failing once.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "readdata/interval/Contig.h"
#include "readdata/reads/ReadGroupRecord.h"

class BAMHandle;
class ReadHeaderModifier;
struct BamRecord;

// Parses one header line ("@TAG\tKEY:VALUE..."): false when it does not begin with "@" or
// has no tab. A field without ":" is a key with the empty value; a later key wins.
bool parseHeaderLine(std::string_view line, std::string& tag, HeaderAttributeMap& fields);

// "@TAG", then "\tID:value" when there is an ID, then every other field in key order.
std::string buildHeaderLine(const std::string& tag, const HeaderAttributeMap& fields);

class ReadHeader {
public:
    // The union of the first @SQ line of a name (its text) and the fields of all of them.
    struct SqLine {
        std::string text;
        HeaderAttributeMap fields;
    };

    // Merges the headers of the inputs (read here when not read yet), offering every line to
    // the modifiers (may be null). Throws RuntimeError "Invalid input BAM files" followed by
    // one line per problem, each naming its input, once every input was examined; a header
    // that cannot be read throws at once. The handles are borrowed and must outlive the
    // header.
    ReadHeader(const std::vector<BAMHandle*>& inputs,
               const std::vector<std::unique_ptr<ReadHeaderModifier>>* modifiers);
    ~ReadHeader();
    ReadHeader(const ReadHeader&) = delete;
    ReadHeader& operator=(const ReadHeader&) = delete;

    // Index of a contig in contigs; -1 for null or an unknown name.
    int32_t getContigId(const char* name) const;
    // The merged index of input `input`'s contig number tid, or -1 when out of range.
    int32_t translateTid(int input, int32_t tid) const;
    // The read group named by the record's "RG" field. Throws RuntimeError when the record
    // has none or names a group no input header defines.
    const ReadGroupRecord* checkReadGroup(const BamRecord* record, int input) const;

    std::vector<BAMHandle*> inputs;
    // Names point at the keys of contigIndex.
    std::vector<Contig> contigs;
    std::map<std::string, int32_t, std::less<>> contigIndex;
    // Per input: by merged index, the input's own contig number or -1.
    std::vector<std::vector<int32_t>> inputTidOfContig;
    // Per input: by the input's contig number, the merged name.
    std::vector<std::vector<const char*>> contigNameOfInputTid;
    std::map<std::string, std::string> sqChecksums;
    std::map<std::string, SqLine> sqLines;
    std::map<std::string, int32_t, std::less<>> readGroupIndex;
    std::vector<ReadGroupRecord> readGroups;
    std::vector<std::string> rgLines, pgLines, coLines, otherLines;
    // Each @PG line with the index of the input it comes from, in input order.
    std::vector<std::pair<std::string, int>> pgLinesByInput;
    std::map<std::string, int32_t> sampleIndex;
    std::vector<const char*> samples;

private:
    friend int checkContigOrder(ReadHeader& header, const std::vector<Contig>& reference);
    void rebuildInputTables();
};

// Checks the contigs against the reference (names and lengths); on success reorders them to
// the reference's order and returns 0, otherwise logs every mismatch and returns -1.
int checkContigsAgainstReference(std::vector<Contig>& contigs,
                                 const std::vector<Contig>& reference);

// Renumbers the merged contigs in the reference's order and checks that every input lists
// its contigs in that order; logs each problem and returns -1, else 0.
int checkContigOrder(ReadHeader& header, const std::vector<Contig>& reference);
