// Repair of the inputs' @PG chains and the program record of an output.
#include <algorithm>
#include <deque>

#include "base/Exception.h"
#include "base/TextParse.h"
#include "readdata/bam/BamHandle.h"
#include "readdata/reads/OutputHeaderModel.h"
#include "readdata/reads/ReadHeader.h"

namespace {

const std::string* findField(const HeaderAttributeMap& fields, const char* key) {
    auto it = fields.find(key);
    return it == fields.end() ? nullptr : &it->second;
}

// Compares PN, CL, VN and DS in turn, with a missing field ordering before a present one, then
// recurses up the parent chains, with a root before any child. Two records are equal only when
// these fields match all the way up both chains, which is what lets groups merge them.
int compareRecords(const ProgramRecord* a, const ProgramRecord* b) {
    for (const char* key : {"PN", "CL", "VN", "DS"}) {
        const std::string* x = findField(a->fields, key);
        const std::string* y = findField(b->fields, key);
        if (!x && y) return -1;
        if (x && !y) return 1;
        if (x && y) {
            int c = x->compare(*y);
            if (c != 0) return c < 0 ? -1 : 1;
        }
    }
    if (!a->parent && b->parent) return -1;
    if (a->parent && !b->parent) return 1;
    if (a->parent && b->parent) return compareRecords(a->parent, b->parent);
    return 0;
}

struct RecordOrder {
    bool operator()(const ProgramRecord* a, const ProgramRecord* b) const {
        return compareRecords(a, b) < 0;
    }
};

// Records that describe the same program step in one or more inputs.
struct ProgramGroup {
    const ProgramRecord* representative = nullptr;
    std::vector<std::pair<std::string, int>> members;  // (ID, input index)
    std::string finalId;
};

const char* inputPath(const ReadHeader& header, int input) {
    return size_t(input) < header.inputs.size() ? header.inputs[size_t(input)]->path().c_str() : "";
}

}  // namespace

bool compareProgramRecords(const ProgramRecord& a, const ProgramRecord& b) {
    return compareRecords(&a, &b) < 0;
}

bool ppChainHasCycle(const std::map<std::string, const ProgramRecord*>& records,
                     const std::string& id, int limit) {
    std::string at = id;
    // limit bounds the steps, and running out of steps before reaching an unknown ID or a record
    // without PP counts as a cycle. With a->b->c->a and limit 3, the walk reaches limit 0 and
    // returns true.
    for (;; --limit) {
        if (limit <= 0) return true;
        auto it = records.find(at);
        if (it == records.end()) return false;
        const std::string* pp = findField(it->second->fields, "PP");
        if (!pp) return false;
        at = *pp;
    }
}

void fixProgramChain(OutputHeaderModel& model) {
    const ReadHeader& header = *model.header;

    // One list per input; a deque keeps the records where they are while parents link them.
    std::map<int, std::deque<ProgramRecord>> byInput;
    for (const auto& [line, input] : header.pgLinesByInput) {
        ProgramRecord record;
        parseKeyValueMap(line, "\t", ":", record.fields);
        record.fields.erase("@PG");
        byInput[input].push_back(std::move(record));
    }

    for (auto& [input, records] : byInput) {
        const char* path = inputPath(header, input);
        std::map<std::string, ProgramRecord*> byId;
        for (ProgramRecord& r : records) {
            const std::string* id = findField(r.fields, "ID");
            if (!id) {
                throw RuntimeError(formatMessage(
                    "BAM file %s has \"@PG\" line that doesn't contain 'ID'\n", path));
            }
            // IDs must be unique within one input; the same ID in different inputs is allowed and
            // is resolved later.
            if (!byId.emplace(*id, &r).second) {
                throw RuntimeError(formatMessage(
                    "BAM file %s has duplicated \"@PG\" lines for 'ID' %s\n", path, id->c_str()));
            }
        }
        std::map<std::string, const ProgramRecord*> lookup(byId.begin(), byId.end());
        for (const auto& [id, r] : byId) {
            const std::string* pp = findField(r->fields, "PP");
            if (!pp) continue;
            if (!byId.count(*pp)) {
                throw RuntimeError(formatMessage(
                    "BAM file %s has \"@PG\" line that has invalid 'PP' %s\n", path, pp->c_str()));
            }
            // The walk starts at the parent and may take as many steps as the input has records; a
            // longer walk must revisit an ID.
            if (ppChainHasCycle(lookup, *pp, int(records.size()))) {
                throw RuntimeError(formatMessage(
                    "BAM file %s has \"@PG\" lines that contain 'PP' attributes that create a "
                    "cycle\n",
                    path));
            }
        }
        for (ProgramRecord& r : records) {
            if (const std::string* pp = findField(r.fields, "PP")) {
                // Every PP was checked above to name a record of the same input, so parent is
                // never null here.
                ProgramRecord* parent = byId[*pp];
                r.parent = parent;
                ++parent->referenceCount;
            }
        }
    }

    // Groups are keyed through compareRecords, so records from different inputs with equal fields
    // and equal ancestry land in one group.
    std::map<const ProgramRecord*, ProgramGroup, RecordOrder> groups;
    for (auto& [input, records] : byInput) {
        for (const ProgramRecord& r : records) {
            ProgramGroup& g = groups[&r];
            // The first record met, from the lowest input index, represents the group; later
            // members only add their (ID, input) pair.
            if (!g.representative) g.representative = &r;
            g.members.emplace_back(r.fields.at("ID"), input);
        }
    }

    std::set<std::string> usedIds;
    for (auto& [key, g] : groups) {
        std::sort(g.members.begin(), g.members.end());
        // The smallest member ID is tried first; if it is taken, the PN (or that ID) gets _1, _2
        // and so on. Two groups with ID bwa and PN bwa become bwa and bwa_1.
        std::string candidate = g.members.front().first;
        const std::string* pn = findField(g.representative->fields, "PN");
        const std::string base = pn ? *pn : g.members.front().first;
        for (int n = 1; usedIds.count(candidate); ++n) candidate = base + "_" + std::to_string(n);
        usedIds.insert(candidate);
        g.finalId = candidate;
    }

    for (const auto& [key, g] : groups) {
        HeaderAttributeMap fields = g.representative->fields;
        fields["ID"] = g.finalId;
        model.usedProgramIds.insert(g.finalId);
        // Only the representative's reference count decides a chain end: a record is an end when
        // no record of its own input names it as PP.
        if (g.representative->referenceCount == 0) model.programChainEnds.insert(g.finalId);
        if (g.representative->parent)
            fields["PP"] = groups.find(g.representative->parent)->second.finalId;
        model.pgLines.push_back(buildHeaderLine("PG", fields));
    }
}

void addProgramRecord(OutputHeaderModel& model, const std::string& name,
                      const std::string& commandLine, const std::string& displayName) {
    // An empty pgLines means the input chains have not been merged yet. With no input @PG lines,
    // there are no chain ends and no record is appended.
    if (model.pgLines.empty()) fixProgramChain(model);
    HeaderAttributeMap fields;
    fields["PN"] = displayName.empty() ? name : displayName;
    fields["VN"] = kProgramRecordVersion;
    fields["CL"] = commandLine;
    int n = 0;
    // One record is appended per chain end, each with an unused ID. Because n never resets, ends A
    // and B with name unused give the IDs name and name_1.
    for (const std::string& end : model.programChainEnds) {
        std::string candidate = name;
        while (model.usedProgramIds.count(candidate)) candidate = name + "_" + std::to_string(++n);
        model.usedProgramIds.insert(candidate);
        fields["ID"] = candidate;
        fields["PP"] = end;
        model.pgLines.push_back(buildHeaderLine("PG", fields));
    }
}
