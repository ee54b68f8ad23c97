/*
 * Fills a ReadHeader from its inputs' BAM headers in fixed steps: first the contigs and their
 * per-input translation tables, then every text line of every readable header, sorted by tag into
 * the header's lists and maps, and finally deduplication and the linking of read-group records.
 * Modifiers may rewrite or drop each line and may add one @RG line per input. Most problems are
 * appended to problems_ and thrown together at the end of run. Only a header whose handle reports
 * an error throws at once.
 */
#include "readdata/reads/ReadHeaderMerge.h"

#include <algorithm>
#include <cstring>

#include "base/Exception.h"
#include "readdata/bam/BamHandle.h"
#include "readdata/reads/ReadHeaderModifier.h"

namespace {

// Keeps the first of each text, in order.
void keepFirstOfEach(std::vector<std::string>& lines) {
    std::set<std::string> seen;
    size_t kept = 0;
    for (std::string& line : lines) {
        // A line equal to an earlier one is skipped; the others are moved down over the gaps, so
        // the order of first appearances is kept.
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

bool hasModifiers(const std::vector<std::unique_ptr<ReadHeaderModifier>>* modifiers) {
    return modifiers && !modifiers->empty();
}

}  // namespace

ReadHeaderMerge::ReadHeaderMerge(ReadHeader& header,
                                 const std::vector<std::unique_ptr<ReadHeaderModifier>>* modifiers)
    : header_(header), modifiers_(modifiers), headers_(header.inputs.size(), nullptr) {}

void ReadHeaderMerge::run() {
    // Order matters: the translation tables are sized by the complete contig list, and the records
    // are linked only after mergeLines has pushed every one of them.
    mergeContigs();
    buildTranslationTables();
    // Unreadable inputs have a null entry, so they add no lines and no missing-@HD or missing-@RG
    // problems.
    for (size_t k = 0; k < headers_.size(); ++k)
        if (headers_[k]) mergeLines(k);
    removeDuplicateLines();
    linkReadGroupRecords();
    reportDisagreeingReadGroups();
    // Problems about disagreeing read groups come last in the message, after every problem met
    // while reading lines.
    if (!problems_.empty()) {
        throw RuntimeError(std::string(lookupErrorFormat("Invalid input BAM files")) + "\n" +
                           problems_);
    }
}

// Contigs in order of first appearance; an input that disagrees on a length is named, so
// that the user knows which to fix.
void ReadHeaderMerge::mergeContigs() {
    for (size_t k = 0; k < headers_.size(); ++k) {
        BAMHandle* input = header_.inputs[k];
        BamHeader* h = input->getHeader();
        // A handle error throws immediately, while a header that is simply absent is recorded as a
        // problem, and later steps skip that input.
        if (!h && input->errorCode() != 0) {
            throw RuntimeError(formatMessage("Failed to read %s: %s\n", input->path().c_str(),
                                             input->errorText()));
        }
        if (!h) {
            problem(formatMessage("Cannot read header from BAM file %s\n", input->path().c_str()));
            continue;
        }
        headers_[k] = h;
        for (int32_t t = 0; t < h->n_targets; ++t) {
            auto [it, added] =
                header_.contigIndex.emplace(h->target_name[t], int32_t(header_.contigs.size()));
            if (added) {
                // The name points at the map key, which stays in place as the map grows; the
                // merged contig starts at 0.
                header_.contigs.push_back({it->first.c_str(), 0, h->target_len[t]});
                continue;
            }
            uint32_t& length = header_.contigs[size_t(it->second)].length;
            if (length != h->target_len[t]) {
                problem(formatMessage("Incompatible contig length (%s) among input BAM files: %s\n",
                                      h->target_name[t], input->path().c_str()));
                // The merged length becomes the largest seen, e.g. 100 and then 120 gives 120,
                // with one problem naming the later input.
                length = std::max(length, h->target_len[t]);
            }
        }
    }
}

void ReadHeaderMerge::buildTranslationTables() {
    const size_t n = headers_.size();
    header_.inputTidOfContig.assign(n, {});
    header_.contigNameOfInputTid.assign(n, {});
    for (size_t k = 0; k < n; ++k) {
        if (!headers_[k]) continue;
        header_.inputTidOfContig[k].assign(header_.contigs.size(), -1);
        for (int32_t t = 0; t < headers_[k]->n_targets; ++t) {
            // The find cannot miss, because mergeContigs inserted every name of every readable
            // header.
            auto it = header_.contigIndex.find(headers_[k]->target_name[t]);
            header_.contigNameOfInputTid[k].push_back(it->first.c_str());
            header_.inputTidOfContig[k][size_t(it->second)] = t;
        }
    }
}

// The input's header text, with the @RG line the modifiers add to an input (an empty old ID).
std::string ReadHeaderMerge::headerText(size_t input) const {
    const BamHeader* h = headers_[input];
    // strnlen keeps the copy within l_text even when the text has no terminating NUL.
    std::string text(h->text ? h->text : "", h->text ? strnlen(h->text, h->l_text) : 0);
    if (!hasModifiers(modifiers_)) return text;
    // A blank @RG with an empty ID is offered to each modifier. Only if some modifier reports a
    // change is it appended as an extra line, after a newline if the text lacks one.
    HeaderAttributeMap added{{"ID", ""}};
    bool changed = false;
    // Using "|=" lets every modifier see the line even after an earlier one has changed it.
    for (const auto& m : *modifiers_) changed |= m->modifyLine("RG", added, int(input));
    if (changed) {
        if (!text.empty() && text.back() != '\n') text += '\n';
        text += buildHeaderLine("RG", added) + "\n";
    }
    return text;
}

// Offers the line to the modifiers; false when they dropped it.
bool ReadHeaderMerge::modifyLine(const std::string& tag, HeaderAttributeMap& fields, size_t input,
                                 std::string& line) const {
    if (!hasModifiers(modifiers_)) return true;
    bool changed = false;
    for (const auto& m : *modifiers_) changed |= m->modifyLine(tag, fields, int(input));
    if (!changed) return true;
    // A change that leaves no fields drops the line; otherwise the line text is rebuilt with ID
    // first.
    if (fields.empty()) return false;
    line = buildHeaderLine(tag, fields);
    return true;
}

void ReadHeaderMerge::mergeLines(size_t input) {
    InputLines in{input, header_.inputs[input]->path().c_str()};
    const std::string text = headerText(input);
    std::string tag;
    HeaderAttributeMap fields;
    size_t at = 0;
    while (at < text.size()) {
        size_t eol = text.find('\n', at);
        if (eol == std::string::npos) eol = text.size();
        std::string line = text.substr(at, eol - at);
        at = eol + 1;
        // Lines that are not of the form "@TAG\t…" are skipped without a problem.
        if (!parseHeaderLine(line, tag, fields)) continue;
        if (!modifyLine(tag, fields, input, line)) continue;

        if (tag == "CO") {
            header_.coLines.push_back(line);
        } else if (tag == "PG") {
            header_.pgLines.push_back(line);
            header_.pgLinesByInput.emplace_back(line, int(input));
        } else if (tag == "HD") {
            addHdLine(fields, in);
        } else if (tag == "SQ") {
            addSqLine(line, fields, in);
        } else if (tag == "RG") {
            addRgLine(line, fields, in);
        } else {
            header_.otherLines.push_back(line);
        }
    }
    // Checked once per readable input, after all of its lines.
    if (!in.hasHd)
        problem(formatMessage("The header line (@HD) is missing in BAM file %s\n", in.path));
    if (!in.hasRg) problem(formatMessage("There is no readgroup (@RG) in BAM file %s\n", in.path));
}

// @HD lines are checked, not kept.
void ReadHeaderMerge::addHdLine(const HeaderAttributeMap& fields, InputLines& in) {
    in.hasHd = true;
    const std::string* so = findField(fields, "SO");
    // A missing SO field counts as unsorted.
    if (!so || *so != "coordinate")
        problem(formatMessage("BAM file %s is not sorted by coordinate\n", in.path));
}

void ReadHeaderMerge::addSqLine(const std::string& line, const HeaderAttributeMap& fields,
                                InputLines& in) {
    const std::string* sn = findField(fields, "SN");
    if (!sn) {
        problem(formatMessage("BAM file %s does not have SN at one @SQ line\n", in.path));
        return;
    }
    if (const std::string* m5 = findField(fields, "M5")) {
        // The first M5 of a name is kept, and each later input is compared against that one, not
        // against the others.
        auto [stored, fresh] = header_.sqChecksums.emplace(*sn, *m5);
        if (!fresh && stored->second != *m5) {
            problem(formatMessage(
                "BAM file %s @SQ SN:%s M5:%s does not match M5:%s from previous input files\n",
                in.path, sn->c_str(), m5->c_str(), stored->second.c_str()));
        }
    }
    auto [entry, fresh] = header_.sqLines.try_emplace(*sn);
    if (fresh) {
        entry->second.text = line;
    } else {
        const std::string* ah = findField(fields, "AH");
        // The comparison is against the fields gathered so far. These keep the first value of each
        // key, so this is the first AH seen, and both being absent counts as equal.
        const std::string* seen = findField(entry->second.fields, "AH");
        if ((ah ? *ah : std::string()) != (seen ? *seen : std::string())) {
            problem(formatMessage(
                "Inconsistent AH tag in @SQ lines for SN:%s in the input headers: %s\n",
                sn->c_str(), in.path));
        }
    }
    // emplace never overwrites, so the union keeps the first input's value for a shared key.
    for (const auto& [key, value] : fields) entry->second.fields.emplace(key, value);
}

void ReadHeaderMerge::addRgLine(std::string& line, HeaderAttributeMap& fields, InputLines& in) {
    // A PG field is stripped from the @RG line, and its text rebuilt, before the fields are
    // compared or stored.
    if (fields.erase("PG")) line = buildHeaderLine("RG", fields);
    in.hasRg = true;
    const std::string* id = findField(fields, "ID");
    if (!id) {
        problem(formatMessage("Readgroup from %s does not have ID\n", in.path));
        return;
    }
    // Recorded before the duplicate check, so every input listing the ID is named in the later
    // message, repeats included.
    pathsOfGroup_[*id].push_back(in.path);
    auto [slot, fresh] = header_.readGroupIndex.emplace(*id, int32_t(header_.readGroups.size()));
    if (!fresh) {
        // Only the first line of an ID makes a record. A later line with any differing field marks
        // the ID; either way, the later line is not kept.
        if (fields != header_.readGroups[size_t(slot->second)].attributes) disagreeing_.insert(*id);
        return;
    }
    ReadGroupRecord record;
    record.attributes = fields;
    record.index = slot->second;
    if (const std::string* sm = findField(fields, "SM")) {
        // Samples are numbered in order of first appearance, and samples holds pointers to the map
        // keys.
        auto [sample, added] = header_.sampleIndex.emplace(*sm, int32_t(header_.samples.size()));
        if (added) header_.samples.push_back(sample->first.c_str());
        record.sampleIndex = sample->second;
    } else {
        problem(
            formatMessage("Readgroup %s from BAM file %s has no SM tag\n", id->c_str(), in.path));
    }
    header_.readGroups.push_back(std::move(record));
    header_.rgLines.push_back(line);
}

void ReadHeaderMerge::removeDuplicateLines() {
    keepFirstOfEach(header_.pgLines);
    keepFirstOfEach(header_.coLines);
    keepFirstOfEach(header_.otherLines);
}

// The records are complete: point their texts into the header's own maps.
void ReadHeaderMerge::linkReadGroupRecords() {
    // Runs after every record has been pushed, so the pointers are set on the records in their
    // final places.
    for (const auto& [id, index] : header_.readGroupIndex) {
        ReadGroupRecord& record = header_.readGroups[size_t(index)];
        record.id = id.c_str();
        if (const std::string* sm = findField(record.attributes, "SM"))
            record.sample = header_.sampleIndex.find(*sm)->first.c_str();
        const std::string* v;
        record.platform = (v = findField(record.attributes, "PL")) ? v->c_str() : nullptr;
        record.center = (v = findField(record.attributes, "CN")) ? v->c_str() : nullptr;
        record.library = (v = findField(record.attributes, "LB")) ? v->c_str() : nullptr;
        record.platformUnit = (v = findField(record.attributes, "PU")) ? v->c_str() : nullptr;
        record.owner = &header_;
        record.contigs = &header_.contigs;
    }
}

void ReadHeaderMerge::reportDisagreeingReadGroups() {
    for (const std::string& id : disagreeing_) {
        std::string paths;
        for (const std::string& p : pathsOfGroup_[id]) {
            if (!paths.empty()) paths += ", ";
            paths += p;
        }
        // For example: "Readgroup rg1 with different attributes is present in multiple bam files:
        // a.bam, b.bam."
        problems_ += "Readgroup " + id +
                     " with different attributes is present in multiple bam "
                     "files: " +
                     paths + ".\n";
    }
}
