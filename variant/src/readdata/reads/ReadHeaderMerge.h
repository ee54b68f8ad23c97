// The steps that merge the SAM headers of the inputs into one ReadHeader: contigs first, then
// every header line by its tag. Each problem is kept with the input it comes from, so that
// one exception names them all once every input was examined.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "readdata/reads/ReadHeader.h"

struct BamHeader;

class ReadHeaderMerge {
public:
    ReadHeaderMerge(ReadHeader& header,
                    const std::vector<std::unique_ptr<ReadHeaderModifier>>* modifiers);

    // Fills the header. Throws RuntimeError "Invalid input BAM files" followed by one line
    // per problem; a header that cannot be read throws at once.
    void run();

private:
    // The state of one input's lines.
    struct InputLines {
        size_t index;
        const char* path;
        bool hasHd = false;
        bool hasRg = false;
    };

    void mergeContigs();
    void buildTranslationTables();
    std::string headerText(size_t input) const;
    void mergeLines(size_t input);
    bool modifyLine(const std::string& tag, HeaderAttributeMap& fields, size_t input,
                    std::string& line) const;
    void addHdLine(const HeaderAttributeMap& fields, InputLines& in);
    void addSqLine(const std::string& line, const HeaderAttributeMap& fields, InputLines& in);
    void addRgLine(std::string& line, HeaderAttributeMap& fields, InputLines& in);
    void removeDuplicateLines();
    void linkReadGroupRecords();
    void reportDisagreeingReadGroups();
    // Keeps one problem: a whole line of text ending in "\n".
    void problem(const char* text) { problems_ += text; }

    ReadHeader& header_;
    const std::vector<std::unique_ptr<ReadHeaderModifier>>* modifiers_;
    std::vector<const BamHeader*> headers_;
    std::string problems_;
    // Read-group bookkeeping: the inputs that list each ID, and the IDs whose lines differ.
    std::map<std::string, std::vector<std::string>> pathsOfGroup_;
    std::set<std::string> disagreeing_;
};
