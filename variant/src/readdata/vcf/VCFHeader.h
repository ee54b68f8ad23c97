// The in-memory VCF header: plain "##key=value" lines, the sample names of the "#CHROM" line
// and the structured "<ID=...>" definitions grouped by line type. It holds text only: types,
// numbers and descriptions are never checked, so a header read and written back keeps the
// text of every line. No operation throws.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "readdata/interval/Contig.h"

class IOHandle;

class VCFHeader {
public:
    // One structured line: its ID (empty when the line had none) and the other comma-separated
    // pieces exactly as they stood, quotes ignored, so a description holding commas is split
    // into several pieces that are joined again on output.
    struct Entry {
        std::string id;
        std::vector<std::string> attributes;
    };
    // Line type ("INFO", "FORMAT", "contig", ...) to its entries in order; byte-wise type order.
    using StructuredLines = std::map<std::string, std::vector<Entry>>;

    // Replaces the content with the header read from the handle's position and leaves the
    // handle at the first data line (or the end). True when the handle kept no error and both
    // a fileformat line and a "#CHROM" line with FORMAT and sample columns were seen; what was
    // read stays either way. The handle must tell its position (seek 0, SEEK_CUR) and seek back
    // to it: plain files, memory and BGZF, not plain gzip streams. A ##contig length that is
    // not valid (VcfCoordinates.h) throws, naming `file` and the line.
    bool read(IOHandle& in, const std::string& file = "VCF header");

    // Writes the header text; true when the handle has no error afterwards. Sorts the INFO
    // and FORMAT entries by ID.
    bool write(IOHandle& out);

    // Appends the other header's samples (sampleMap[i] = new index of its sample i), its plain
    // lines that this one lacks and its entries whose (type, ID) this one lacks. False, with
    // the merge stopped there, when the other header names a contig this one lacks.
    bool merge(const VCFHeader& other, std::vector<int>& sampleMap);

    // Renames repeated sample names to "name:n" so that all names differ; the first occurrence
    // of a name and every name that is not repeated keep their text. True when a name changed.
    bool uniquifySamples();

    void addSample(const std::string& name) { samples_.push_back(name); }

    // Appends the plain line "key=value"; lines with the same key stay.
    void addMeta(const char* key, const char* value);

    // Sets the entry of (type, id), appended when missing, to the attributes "key=value" of
    // the C-string pairs that follow, ending with a null key: addLine("INFO", "DP", "Number",
    // "1", ..., nullptr). Values are taken verbatim.
    void addLine(const char* type, const char* id, ...) __attribute__((sentinel));
    // Callers pass descriptions with their double quotes.
    void addInfo(const char* id, const char* number, const char* type, const char* description);
    void addFormat(const char* id, const char* number, const char* type, const char* description);
    // The standard definition of AD, DP, GQ, GT or PL; other IDs add nothing.
    void addStandardFormat(const char* id);

    // Removes every plain line beginning with "key=".
    void removeMeta(const char* key);
    // Removes the entries of the type with that ID, or all of them for a null ID; an emptied
    // type goes away.
    void removeLine(const char* type, const char* id);
    void removeInfo(const char* id) { removeLine("INFO", id); }
    void removeFormat(const char* id) { removeLine("FORMAT", id); }

    // Walks the plain lines from index `cursor` (start at 0, call again for more). With a key:
    // the text after "key=" of the next line with that key. With a null key: the next whole
    // line. Null when the lines are exhausted.
    const char* findMeta(const char* key, unsigned& cursor) const;
    // The same walk over the entries of a type, those with the ID or all for a null ID.
    const Entry* findLine(const char* type, const char* id, unsigned& cursor) const;

    // Points the outputs at the texts after "Number=", "Type=" and "Description=" of the first
    // entry with the ID (null where the piece is missing). The description keeps its opening
    // quote and ends at its first comma. False when there is no such entry.
    bool getInfo(const char* id, const char** number, const char** type,
                 const char** description) const;
    bool getFormat(const char* id, const char** number, const char** type,
                   const char** description) const;

    // The contig lines grouped by their "assembly=" value; a line without one belongs to the
    // assembly of the line before it (the empty name at first). Names point into this header
    // and stay valid while it is not changed.
    std::map<std::string, std::vector<Contig>> getContigs() const;
    // Makes the contig lines exactly the given list, with "length=" (left out for an unknown
    // length) and, when an assembly is given, "assembly=" on every line.
    void setContigs(const std::vector<Contig>& contigs, const char* assembly);

    const std::vector<std::string>& lines() const { return lines_; }
    const std::vector<std::string>& samples() const { return samples_; }
    std::vector<std::string>& samples() { return samples_; }
    const StructuredLines& structured() const { return structured_; }

private:
    void parseMetaLine(const std::string& text, bool& sawFileformat);
    // Throws when the last ##contig entry has a length that is not valid.
    void checkContigLength(const std::string& file, int64_t lineNumber) const;
    bool getDefinition(const char* type, const char* id, const char** number, const char** type_,
                       const char** description) const;

    std::vector<std::string> lines_;
    std::vector<std::string> samples_;
    StructuredLines structured_;
};
