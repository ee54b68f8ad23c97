#include "readdata/reads/ReadHeader.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>

#include "base/Exception.h"
#include "readdata/bam/BamAux.h"
#include "readdata/bam/BamHandle.h"
#include "readdata/bam/BamRecord.h"
#include "readdata/reads/ReadHeaderModifier.h"

bool parseHeaderLine(std::string_view line, std::string& tag, HeaderAttributeMap& fields) {
    fields.clear();
    if (line.empty() || line[0] != '@') return false;
    size_t tab = line.find('\t');
    if (tab == std::string_view::npos) return false;
    tag.assign(line.substr(1, tab - 1));
    size_t at = tab + 1;
    while (at <= line.size()) {
        size_t next = line.find('\t', at);
        if (next == std::string_view::npos) next = line.size();
        std::string_view token = line.substr(at, next - at);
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
    if (id != fields.end()) line += "\tID:" + id->second;
    for (const auto& [key, value] : fields) {
        if (key == "ID") continue;
        line += "\t" + key + ":" + value;
    }
    return line;
}

namespace {

// Keeps the first of each text, in order.
void removeDuplicateLines(std::vector<std::string>& lines) {
    std::set<std::string> seen;
    size_t kept = 0;
    for (std::string& line : lines) {
        if (!seen.insert(line).second) continue;
        if (&lines[kept] != &line) lines[kept] = std::move(line);
        ++kept;
    }
    lines.resize(kept);
}

const std::string* findField(const HeaderAttributeMap& fields, const char* key) {
    auto it = fields.find(key);
    return it == fields.end() ? nullptr : &it->second;
}

// The state of one merge: what failed and the read-group bookkeeping of step "RG".
struct MergeState {
    bool failed = false;
    std::map<std::string, std::vector<std::string>> pathsOfGroup;
    std::set<std::string> disagreeing;
};

}  // namespace

ReadHeader::ReadHeader(const std::vector<BAMHandle*>& handles,
                       const std::vector<std::unique_ptr<ReadHeaderModifier>>* modifiers)
    : inputs(handles) {
    MergeState state;
    const size_t n = inputs.size();
    std::vector<const BamHeader*> headers(n, nullptr);

    // Contigs, in order of first appearance.
    for (size_t k = 0; k < n; ++k) {
        BAMHandle* input = inputs[k];
        BamHeader* h = input->getHeader();
        if (!h && input->errorCode() != 0) {
            throw RuntimeError(formatMessage("Failed to read %s: %s\n", input->path().c_str(),
                                             input->errorText()));
        }
        if (!h) {
            fprintf(stderr, lookupErrorFormat("Cannot read header from BAM file %s\n"),
                    input->path().c_str());
            state.failed = true;
            continue;
        }
        headers[k] = h;
        for (int32_t t = 0; t < h->n_targets; ++t) {
            auto [it, added] = contigIndex.emplace(h->target_name[t], int32_t(contigs.size()));
            if (added) {
                contigs.push_back({it->first.c_str(), 0, h->target_len[t]});
            } else if (contigs[size_t(it->second)].length != h->target_len[t]) {
                // The input that disagrees is named, so that the user knows which to fix.
                fprintf(stderr,
                        lookupErrorFormat(
                            "Incompatible contig length (%s) among input BAM files: %s\n"),
                        h->target_name[t], input->path().c_str());
                state.failed = true;
                uint32_t& len = contigs[size_t(it->second)].length;
                len = std::max(len, h->target_len[t]);
            }
        }
    }

    // Translation tables.
    inputTidOfContig.assign(n, {});
    contigNameOfInputTid.assign(n, {});
    for (size_t k = 0; k < n; ++k) {
        if (!headers[k]) continue;
        inputTidOfContig[k].assign(contigs.size(), -1);
        for (int32_t t = 0; t < headers[k]->n_targets; ++t) {
            auto it = contigIndex.find(headers[k]->target_name[t]);
            contigNameOfInputTid[k].push_back(it->first.c_str());
            inputTidOfContig[k][size_t(it->second)] = t;
        }
    }

    // Header lines.
    std::vector<HeaderAttributeMap> firstAttributes;
    for (size_t k = 0; k < n; ++k) {
        if (!headers[k]) continue;
        const char* path = inputs[k]->path().c_str();
        const BamHeader* h = headers[k];
        std::string text(h->text ? h->text : "", h->text ? strnlen(h->text, h->l_text) : 0);

        if (modifiers && !modifiers->empty()) {
            HeaderAttributeMap added{{"ID", ""}};
            bool changed = false;
            for (const auto& m : *modifiers) changed |= m->modifyLine("RG", added, int(k));
            if (changed) {
                if (!text.empty() && text.back() != '\n') text += '\n';
                text += buildHeaderLine("RG", added) + "\n";
            }
        }

        bool hasHd = false, hasRg = false;
        std::string tag;
        HeaderAttributeMap fields;
        size_t at = 0;
        while (at < text.size()) {
            size_t eol = text.find('\n', at);
            if (eol == std::string::npos) eol = text.size();
            std::string line = text.substr(at, eol - at);
            at = eol + 1;
            if (!parseHeaderLine(line, tag, fields)) continue;

            if (modifiers && !modifiers->empty()) {
                bool changed = false;
                for (const auto& m : *modifiers) changed |= m->modifyLine(tag, fields, int(k));
                if (changed) {
                    if (fields.empty()) continue;
                    line = buildHeaderLine(tag, fields);
                }
            }

            if (tag == "CO") {
                coLines.push_back(line);
            } else if (tag == "PG") {
                pgLines.push_back(line);
                pgLinesByInput.emplace_back(line, int(k));
            } else if (tag == "HD") {
                hasHd = true;
                const std::string* so = findField(fields, "SO");
                if (!so || *so != "coordinate") {
                    fprintf(stderr, lookupErrorFormat("BAM file %s is not sorted by coordinate\n"),
                            path);
                    state.failed = true;
                }
            } else if (tag == "SQ") {
                const std::string* sn = findField(fields, "SN");
                if (!sn) {
                    fprintf(stderr,
                            lookupErrorFormat("BAM file %s does not have SN at one @SQ line\n"),
                            path);
                    state.failed = true;
                    continue;
                }
                if (const std::string* m5 = findField(fields, "M5")) {
                    auto [stored, fresh] = sqChecksums.emplace(*sn, *m5);
                    if (!fresh && stored->second != *m5) {
                        fprintf(stderr,
                                lookupErrorFormat("BAM file %s @SQ SN:%s M5:%s does not match "
                                                  "M5:%s from previous input files\n"),
                                path, sn->c_str(), m5->c_str(), stored->second.c_str());
                        state.failed = true;
                    }
                }
                auto [entry, fresh] = sqLines.try_emplace(*sn);
                if (fresh) {
                    entry->second.text = line;
                } else {
                    const std::string* ah = findField(fields, "AH");
                    const std::string* seen = findField(entry->second.fields, "AH");
                    if ((ah ? *ah : std::string()) != (seen ? *seen : std::string())) {
                        fprintf(stderr,
                                lookupErrorFormat("Inconsistent AH tag in @SQ lines for SN:%s in "
                                                  "the input headers: %s\n"),
                                sn->c_str(), path);
                        state.failed = true;
                    }
                }
                for (const auto& [key, value] : fields) entry->second.fields.emplace(key, value);
            } else if (tag == "RG") {
                if (fields.erase("PG")) line = buildHeaderLine("RG", fields);
                hasRg = true;
                const std::string* id = findField(fields, "ID");
                if (!id) {
                    fprintf(stderr, lookupErrorFormat("Readgroup from %s does not have ID\n"),
                            path);
                    state.failed = true;
                    continue;
                }
                state.pathsOfGroup[*id].push_back(path);
                auto [slot, fresh] = readGroupIndex.emplace(*id, int32_t(readGroups.size()));
                if (fresh) {
                    ReadGroupRecord record;
                    record.attributes = fields;
                    record.index = slot->second;
                    const std::string* sm = findField(fields, "SM");
                    if (!sm) {
                        fprintf(stderr,
                                lookupErrorFormat("Readgroup %s from BAM file %s has no SM tag\n"),
                                id->c_str(), path);
                        state.failed = true;
                    } else {
                        auto [sample, added] = sampleIndex.emplace(*sm, int32_t(samples.size()));
                        if (added) samples.push_back(sample->first.c_str());
                        record.sampleIndex = sample->second;
                    }
                    readGroups.push_back(std::move(record));
                    rgLines.push_back(line);
                } else if (fields != readGroups[size_t(slot->second)].attributes) {
                    state.disagreeing.insert(*id);
                    state.failed = true;
                }
            } else {
                otherLines.push_back(line);
            }
        }
        if (!hasHd) {
            fprintf(stderr, lookupErrorFormat("The header line (@HD) is missing in BAM file %s\n"),
                    path);
            state.failed = true;
        }
        if (!hasRg) {
            fprintf(stderr, lookupErrorFormat("There is no readgroup (@RG) in BAM file %s\n"),
                    path);
            state.failed = true;
        }
    }

    removeDuplicateLines(pgLines);
    removeDuplicateLines(coLines);
    removeDuplicateLines(otherLines);

    // The records are complete: point their texts into this header's own maps.
    for (const auto& [id, index] : readGroupIndex) {
        ReadGroupRecord& record = readGroups[size_t(index)];
        record.id = id.c_str();
        if (const std::string* sm = findField(record.attributes, "SM"))
            record.sample = sampleIndex.find(*sm)->first.c_str();
        const std::string* v;
        record.platform = (v = findField(record.attributes, "PL")) ? v->c_str() : nullptr;
        record.center = (v = findField(record.attributes, "CN")) ? v->c_str() : nullptr;
        record.library = (v = findField(record.attributes, "LB")) ? v->c_str() : nullptr;
        record.platformUnit = (v = findField(record.attributes, "PU")) ? v->c_str() : nullptr;
        record.owner = this;
        record.contigs = &contigs;
    }

    for (const std::string& id : state.disagreeing) {
        std::string paths;
        for (const std::string& p : state.pathsOfGroup[id]) {
            if (!paths.empty()) paths += ", ";
            paths += p;
        }
        fprintf(stderr,
                "Readgroup %s with different attributes is present in multiple bam files: %s.\n",
                id.c_str(), paths.c_str());
    }
    if (state.failed) throw RuntimeError(lookupErrorFormat("Invalid input BAM files"));
}

ReadHeader::~ReadHeader() = default;

int32_t ReadHeader::getContigId(const char* name) const {
    if (!name) return -1;
    auto it = contigIndex.find(std::string_view(name));
    return it == contigIndex.end() ? -1 : it->second;
}

int32_t ReadHeader::translateTid(int input, int32_t tid) const {
    if (input < 0 || size_t(input) >= contigNameOfInputTid.size() || tid < 0) return -1;
    const std::vector<const char*>& names = contigNameOfInputTid[size_t(input)];
    if (size_t(tid) >= names.size()) return -1;
    return getContigId(names[size_t(tid)]);
}

const ReadGroupRecord* ReadHeader::checkReadGroup(const BamRecord* record, int input) const {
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
        if (inputTidOfContig[k].empty() && contigNameOfInputTid[k].empty()) continue;
        inputTidOfContig[k].assign(contigs.size(), -1);
        for (size_t t = 0; t < contigNameOfInputTid[k].size(); ++t)
            inputTidOfContig[k][size_t(getContigId(contigNameOfInputTid[k][t]))] = int32_t(t);
    }
}

int checkContigsAgainstReference(std::vector<Contig>& contigs,
                                 const std::vector<Contig>& reference) {
    std::map<std::string, size_t> indexOf;
    for (size_t i = 0; i < reference.size(); ++i) indexOf.emplace(reference[i].name, i);
    bool failed = false;
    std::vector<std::pair<size_t, Contig>> ordered;
    for (const Contig& c : contigs) {
        auto it = indexOf.find(c.name);
        if (it == indexOf.end()) {
            fprintf(stderr,
                    lookupErrorFormat("Contig %s from the bam files is not present in the "
                                      "reference\n"),
                    c.name);
            failed = true;
            continue;
        }
        const Contig& ref = reference[it->second];
        if (ref.start != c.start || ref.length != c.length) {
            fprintf(stderr,
                    lookupErrorFormat("Contig %s has different size in the bam files than in "
                                      "the reference\n"),
                    c.name);
            failed = true;
            continue;
        }
        ordered.emplace_back(it->second, c);
    }
    if (failed) return -1;
    std::sort(ordered.begin(), ordered.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    for (size_t i = 0; i < ordered.size(); ++i) contigs[i] = ordered[i].second;
    return 0;
}

int checkContigOrder(ReadHeader& header, const std::vector<Contig>& reference) {
    if (checkContigsAgainstReference(header.contigs, reference) != 0) return -1;
    for (size_t i = 0; i < header.contigs.size(); ++i)
        header.contigIndex.find(header.contigs[i].name)->second = int32_t(i);
    header.rebuildInputTables();
    int result = 0;
    for (size_t k = 0; k < header.inputs.size(); ++k) {
        int32_t previous = -1;
        for (const char* name : header.contigNameOfInputTid[k]) {
            int32_t index = header.getContigId(name);
            if (index <= previous) {
                fprintf(stderr,
                        "Contigs in bam file %s are not in the same order as the reference "
                        "contigs. The input bam file need be sorted in the reference order.\n",
                        header.inputs[k]->path().c_str());
                result = -1;
            }
            previous = index;
        }
    }
    return result;
}
