/*
 * Carries out the merged header's lookups: header lines are parsed into a tag and a key-ordered
 * field map and rebuilt with ID first, contigs and read groups are found by name, and an input's
 * own contig numbers are translated to merged ones. Construction hands all filling to
 * ReadHeaderMerge. The per-input tables read here are the ones the merge builds, or that
 * rebuildInputTables refills after checkContigOrder renumbers contigIndex.
 */
#include "readdata/reads/ReadHeader.h"

#include "base/Exception.h"
#include "readdata/bam/BamAux.h"
#include "readdata/bam/BamHandle.h"
#include "readdata/bam/BamRecord.h"
#include "readdata/reads/ReadHeaderMerge.h"
#include "readdata/reads/ReadHeaderModifier.h"

bool parseHeaderLine(std::string_view line, std::string& tag, HeaderAttributeMap& fields) {
    fields.clear();
    if (line.empty() || line[0] != '@') return false;
    size_t tab = line.find('\t');
    if (tab == std::string_view::npos) return false;
    // The tag is the text between "@" and the first tab, so "@SQ\tSN:chr1\tLN:10" gives tag "SQ"
    // and fields LN=10, SN=chr1.
    tag.assign(line.substr(1, tab - 1));
    size_t at = tab + 1;
    // Using "<=" lets a trailing tab yield one more, empty token, which is stored as the empty key
    // with an empty value.
    while (at <= line.size()) {
        size_t next = line.find('\t', at);
        if (next == std::string_view::npos) next = line.size();
        std::string_view token = line.substr(at, next - at);
        // Only the first colon splits, so a value may itself contain colons.
        size_t colon = token.find(':');
        if (colon == std::string_view::npos)
            fields[std::string(token)].clear();
        else
            fields[std::string(token.substr(0, colon))] = std::string(token.substr(colon + 1));
        at = next + 1;
    }
    return true;
}

std::string buildHeaderLine(const std::string& tag, const HeaderAttributeMap& fields) {
    std::string line = "@" + tag;
    auto id = fields.find("ID");
    // ID goes first and the map's order places every other key after it, e.g. {CN, ID, SM} becomes
    // "@RG\tID:…\tCN:…\tSM:…".
    if (id != fields.end()) line += "\tID:" + id->second;
    for (const auto& [key, value] : fields) {
        if (key == "ID") continue;
        line += "\t" + key + ":" + value;
    }
    return line;
}

ReadHeader::ReadHeader(const std::vector<BAMHandle*>& handles,
                       const std::vector<std::unique_ptr<ReadHeaderModifier>>* modifiers)
    : inputs(handles) {
    ReadHeaderMerge(*this, modifiers).run();
}

ReadHeader::~ReadHeader() = default;

int32_t ReadHeader::getContigId(const char* name) const {
    if (!name) return -1;
    auto it = contigIndex.find(std::string_view(name));
    return it == contigIndex.end() ? -1 : it->second;
}

int32_t ReadHeader::translateTid(int input, int32_t tid) const {
    // The number is turned into a name and looked up again, so the answer follows contigIndex
    // after checkContigOrder renumbers it.
    if (input < 0 || size_t(input) >= contigNameOfInputTid.size() || tid < 0) return -1;
    const std::vector<const char*>& names = contigNameOfInputTid[size_t(input)];
    if (size_t(tid) >= names.size()) return -1;
    return getContigId(names[size_t(tid)]);
}

const ReadGroupRecord* ReadHeader::checkReadGroup(const BamRecord* record, int input) const {
    // An input number outside inputs only leaves the path empty in the messages.
    const char* path = size_t(input) < inputs.size() ? inputs[size_t(input)]->path().c_str() : "";
    const char* value = bam_aux_as_string(bam_aux_find(record, "RG"));
    if (!value) {
        throw RuntimeError(
            formatMessage("Read %s from %s has no readgroup\n", bam_qname(record), path));
    }
    auto it = readGroupIndex.find(std::string_view(value));
    if (it == readGroupIndex.end()) {
        throw RuntimeError(
            formatMessage("Read %s from %s has a readgroup %s not present in the BAM header\n",
                          bam_qname(record), path, value));
    }
    return &readGroups[size_t(it->second)];
}

void ReadHeader::rebuildInputTables() {
    for (size_t k = 0; k < inputTidOfContig.size(); ++k) {
        // Inputs whose header could not be read have both tables empty and keep them so.
        if (inputTidOfContig[k].empty() && contigNameOfInputTid[k].empty()) continue;
        // Refills the merged-index table from the input's own names, since contigIndex now gives
        // new merged positions.
        inputTidOfContig[k].assign(contigs.size(), -1);
        for (size_t t = 0; t < contigNameOfInputTid[k].size(); ++t)
            inputTidOfContig[k][size_t(getContigId(contigNameOfInputTid[k][t]))] = int32_t(t);
    }
}
