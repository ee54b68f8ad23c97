// The output header text and record built from an OutputHeaderModel.
#include <cstdlib>
#include <cstring>
#include <new>

#include "base/TextParse.h"
#include "readdata/reads/OutputHeaderModel.h"
#include "readdata/reads/ReadHeader.h"

namespace {

// Copies the text with its terminating NUL into malloc'd memory and throws std::bad_alloc instead
// of returning null; the header built below takes this pointer as its text.
char* copyText(const std::string& text) {
    char* copy = static_cast<char*>(malloc(text.size() + 1));
    if (!copy) throw std::bad_alloc();
    memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

// @PG lines that did not come from the chain repair: the second and later lines sharing an
// ID get "ID-1", "ID-2"... (repeated while the candidate is an ID already read).
std::vector<std::string> uniqueProgramIds(const std::vector<std::string>& lines) {
    // order keeps each ID in the order it was first seen, and byId collects the parsed fields of
    // every line with that ID, so renamed lines stay next to their first occurrence.
    std::vector<std::string> order;
    std::map<std::string, std::vector<HeaderAttributeMap>> byId;
    for (const std::string& line : lines) {
        HeaderAttributeMap fields;
        parseKeyValueMap(line, "\t", ":", fields);
        fields.erase("@PG");
        auto id = fields.find("ID");
        // A line with no ID key is dropped from the output altogether.
        if (id == fields.end()) continue;
        auto [slot, fresh] = byId.try_emplace(id->second);
        if (fresh) order.push_back(id->second);
        slot->second.push_back(std::move(fields));
    }
    std::vector<std::string> out;
    for (const std::string& id : order) {
        std::vector<HeaderAttributeMap>& maps = byId[id];
        for (size_t i = 0; i < maps.size(); ++i) {
            if (i > 0) {
                const std::string suffix = "-" + std::to_string(i);
                std::string candidate = id + suffix;
                while (byId.count(candidate)) candidate += suffix;
                maps[i]["ID"] = candidate;
            }
            out.push_back(buildHeaderLine("PG", maps[i]));
        }
    }
    return out;
}

}  // namespace

// For each section, the model's lines replace the read header's lines when the model has any. The
// @PG lines always come from the model, and the contigs come from the model unless its list is
// empty.
BamHeader* buildSamHeaderText(const OutputHeaderModel& model) {
    const ReadHeader& header = *model.header;
    const std::vector<Contig>& contigs = model.contigs.empty() ? header.contigs : model.contigs;

    std::string text = model.hdLine.empty() ? "@HD\tVN:1.5\tSO:coordinate" : model.hdLine;
    text += '\n';
    for (const Contig& c : contigs) {
        text += "@SQ\tSN:";
        text += c.name;
        text += "\tLN:" + std::to_string(c.length);
        auto sq = header.sqLines.find(c.name);
        if (sq != header.sqLines.end()) {
            for (const auto& [key, value] : sq->second.fields) {
                // SN and LN were already written from the contig, so copying them from the
                // original @SQ line would duplicate them.
                if (key == "SN" || key == "LN") continue;
                text += "\t" + key + ":" + value;
            }
        }
        text += '\n';
    }
    auto addLines = [&text](const std::vector<std::string>& lines) {
        for (const std::string& line : lines) text += line + "\n";
    };
    addLines(model.rgLines.empty() ? header.rgLines : model.rgLines);
    // IDs are renamed only when the model records no used program IDs and there is more than one
    // @PG line to clash.
    if (model.usedProgramIds.empty() && model.pgLines.size() > 1)
        addLines(uniqueProgramIds(model.pgLines));
    else
        addLines(model.pgLines);
    addLines(model.coLines.empty() ? header.coLines : model.coLines);
    addLines(model.otherLines.empty() ? header.otherLines : model.otherLines);

    BamHeader* h = bam_header_alloc();
    if (!h) throw std::bad_alloc();
    h->n_targets = int32_t(contigs.size());
    // calloc zeroes both arrays, so any slot not yet filled holds a null name and a zero length.
    h->target_name = static_cast<char**>(calloc(contigs.size() + 1, sizeof(char*)));
    h->target_len = static_cast<uint32_t*>(calloc(contigs.size() + 1, sizeof(uint32_t)));
    if (!h->target_name || !h->target_len) {
        bam_header_destroy(h);
        throw std::bad_alloc();
    }
    for (size_t i = 0; i < contigs.size(); ++i) {
        h->target_name[i] = strdup(contigs[i].name);
        if (!h->target_name[i]) {
            bam_header_destroy(h);
            throw std::bad_alloc();
        }
        h->target_len[i] = contigs[i].length;
    }
    h->text = copyText(text);
    // l_text counts the characters without the NUL that copyText adds.
    h->l_text = uint32_t(text.size());
    return h;
}
