/*
 * Parses a QualCal filter's parameters into either a loaded table or a use_oq restore mode, and
 * records each filter's model and flags in one process-wide registry. parse adds one registry slot
 * per filter, in parse order. init then, once per process, assigns each header read group to the
 * single table that knows it. apply and extraSpace look a read's group up in that assignment, so
 * only the filter holding that table edits the read. recalibrateRecord does the edit itself: it
 * grows the block, adds missing BI, BD and OQ tags, and hands bases and quality arrays to the
 * model.
 */
#include "algo/qcal/QualCalFilter.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <new>

#include "algo/qcal/QCalCovariates.h"
#include "algo/qcal/ReadQualCal.h"
#include "base/Exception.h"
#include "base/TextParse.h"
#include "readdata/bam/BamAux.h"
#include "readdata/bam/BamBases.h"
#include "readdata/bam/BamRecordOps.h"
#include "readdata/filter/ReadFilterLog.h"
#include "readdata/filter/ReadFilterParams.h"
#include "readdata/filter/ReadFilterRegistry.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadGroupRecord.h"
#include "readdata/reads/ReadHeader.h"

namespace {

// Registers this filter type under the name QualCalFilter at static initialisation.
TemplateReadFilterBuilder<QualCalFilter> gQualCalFilterBuilder("QualCalFilter", true);

// Bytes of one appended text tag of len characters: tag, type, text, terminator.
inline int64_t tagBytes(int len) { return int64_t(len) + 4; }

// Which table recalibrates each input read group; shared by every filter instance, so that a
// read group is recalibrated by one table only.
struct QualCalRegistry {
    // A read group's assignment, indexed by the header's read group index.
    struct Entry {
        int32_t table = -1;       // index into models, -1 none
        int32_t modelIndex = -1;  // the read group inside that model, -1 not recalibrated
    };
    std::vector<std::unique_ptr<ReadQualCal>> models;  // null for a use_oq filter
    // flags[t] holds the flags of the filter whose model is models[t]; parse grows both vectors
    // together, one slot per filter instance.
    std::vector<int32_t> flags;
    // Sized to the header's read groups by init; empty before init.
    std::vector<Entry> entries;
    // Set on the first init call, so later filter instances reuse the first header's assignment.
    bool initialised = false;

    bool init(const ReadHeader& header, thread_coop* pool);
    // Returns null for a read without a group, or whose index lies outside the entries that init
    // sized, including every read seen before init ran.
    const Entry* entryOf(const ReadGroupRecord* group) const {
        if (!group || group->index < 0 || size_t(group->index) >= entries.size()) return nullptr;
        return &entries[size_t(group->index)];
    }
};

// One registry per process, built on first call and shared by every QualCalFilter and its clones.
QualCalRegistry& registry() {
    static QualCalRegistry instance;
    return instance;
}

bool QualCalRegistry::init(const ReadHeader& header, thread_coop* pool) {
    // Only the first call does work; a later header leaves the assignment as the first call made
    // it.
    if (initialised) return true;
    initialised = true;
    const Logger& log = readFilterLog();
    // Every read group starts unassigned. Groups without an id or platform stay that way, and so
    // does every group when no filter registered a slot.
    entries.assign(header.readGroups.size(), Entry{});
    int conflicts = 0, applicable = 0;
    for (size_t g = 0; g < header.readGroups.size(); ++g) {
        const ReadGroupRecord& group = header.readGroups[g];
        Entry& entry = entries[g];
        if (!group.id || !group.platform || models.empty()) continue;
        for (size_t t = 0; t < models.size(); ++t) {
            // A use_oq slot (null model) is passed over, as is a table whose lookup by id alone,
            // with a null platform, finds nothing.
            if (!models[t] || models[t]->getReadGroupIndex(group.id, nullptr) < 0) continue;
            // A second table that knows the same id is logged and counted; it still overwrites
            // entry.table, and init fails after the loop.
            if (entry.table >= 0) {
                log.log(Logger::kError, "read group %s is in more than one QualCal tables", group.id);
                ++conflicts;
            }
            entry.table = int32_t(t);
        }
        if (entry.table < 0) continue;
        // The second lookup passes the group's platform and gives the group's index inside the
        // chosen model.
        entry.modelIndex = models[size_t(entry.table)]->getReadGroupIndex(group.id, group.platform);
        if (entry.modelIndex < 0) {
            log.log(Logger::kWarn,
                    "read group %s has an unknown platform %s, quality correction will not be applied",
                    group.id, group.platform);
            // Resetting to Entry{} clears the table too, so apply and extraSpace leave this
            // group's reads alone.
            entry = Entry{};
        } else {
            ++applicable;
        }
    }
    // Conflicts are reported only after every group was examined, so each duplicated id is logged
    // first; no model is prepared in that case.
    if (conflicts > 0) {
        log.log(Logger::kError, "Conflicting QualCal tables");
        return false;
    }
    bool prepared = false;
    // Each loaded model is prepared with the thread pool; use_oq slots have no model to prepare.
    for (const auto& model : models) {
        if (!model) continue;
        model->prepare(pool);
        prepared = true;
    }
    if (applicable == 0 && prepared)
        log.log(Logger::kWarn, "none of the QualCal tables is applicable to the input BAM files");
    return true;
}

// The text value of a tag, null when absent; a tag that is not text of len characters is
// an error naming the read.
char* textTag(BamRecord* record, const char* tag, int len) {
    // The returned text points into the record's data block, which is why callers fetch it again
    // after tags are appended.
    uint8_t* field = bam_aux_find(record, tag);
    if (!field) return nullptr;
    const char* value = bam_aux_as_string(field);
    // A value that is absent as text, or whose length differs from the read's length, throws.
    if (!value || strlen(value) != size_t(len))
        throw RuntimeError(formatMessage("Read %s has %s length not consistent with seq length\n", bam_qname(record), tag));
    // The const_cast lets recalibration write indel qualities straight into the tag text.
    return const_cast<char*>(value);
}

void appendTextTag(BamRecord* record, const char* tag, const char* text, int len) {
    // A thread_local buffer serves every read on its thread; it supplies the trailing NUL that the
    // tag length len + 1 counts.
    thread_local std::string value;
    value.assign(text, size_t(len));
    value.push_back('\0');
    // A non-zero return from bam_aux_add is reported as allocation failure.
    if (bam_aux_add(record, tag, 'Z', len + 1, reinterpret_cast<const uint8_t*>(value.data())) != 0)
        throw std::bad_alloc();
}

void removeTag(BamRecord* record, const char* tag) {
    if (uint8_t* field = bam_aux_find(record, tag)) bam_aux_remove(record, field);
}

}  // namespace

void recalibrateRecord(const ReadQualCal* model, int modelIndex, int32_t flags, BamRecord* record) {
    // l_qseq is the read length, which every BI, BD and OQ value must match.
    const int len = record->l_qseq;
    // Without a model only use_oq acts: the OQ text, Phred+33, is copied back over the qualities,
    // so 'I' (73) becomes quality 40.
    if (!model) {
        if (!(flags & QualCalFilter::kUseOq)) return;
        if (const char* oq = textTag(record, "OQ", len)) {
            uint8_t* quals = bam_qual(record);
            for (int i = 0; i < len; ++i) quals[i] = uint8_t(oq[i] - 33);
            if (flags & QualCalFilter::kRemoveOq) removeTag(record, "OQ");
        }
        if (flags & QualCalFilter::kRemoveBiBd) {
            removeTag(record, "BI");
            removeTag(record, "BD");
        }
        return;
    }
    const bool indel = !(flags & QualCalFilter::kNoIndel);
    const bool keepOq = flags & QualCalFilter::kKeepOq;
    bool hasBi = false, hasBd = false, hasOq = false;
    // Existing tags are probed first, so only the missing ones are reserved for and appended; a
    // wrong-length tag throws before the record is changed.
    if (indel) {
        hasBi = textTag(record, "BI", len) != nullptr;
        hasBd = textTag(record, "BD", len) != nullptr;
    }
    if (keepOq) hasOq = textTag(record, "OQ", len) != nullptr;
    // Room for the tags, and behind them for the bases the read decodes at the block's end.
    const int64_t grown = int64_t(record->data_len) + len + (indel && !hasBi ? tagBytes(len) : 0) +
                          (indel && !hasBd ? tagBytes(len) : 0) + (keepOq && !hasOq ? tagBytes(len) : 0);
    // The reservation is taken once, before any append. For example, a 100-base read lacking all
    // three wanted tags reserves data_len + 100 + 3 x 104.
    if (!bam_reserve(record, grown)) throw std::bad_alloc();

    // One thread buffer holds, in turn, the default indel string, the OQ text and the decoded
    // bases.
    thread_local std::string text;
    // A read without qualities (stored as 0xFF) keeps them missing.
    uint8_t* quals = len > 0 && bam_qual(record)[0] != 0xFF ? bam_qual(record) : nullptr;
    if (indel) {
        // Missing BI and BD start as a run of the default indel quality slot character; they are
        // later handed to the model as the indel qualities.
        text.assign(size_t(len), char(kDefaultIndelQualitySlot));
        if (!hasBi) appendTextTag(record, "BI", text.data(), len);
        if (!hasBd) appendTextTag(record, "BD", text.data(), len);
    }
    // OQ is written from the qualities before recalibration, and only when the read has qualities;
    // for example, quality 40 is stored as 'I'.
    if (keepOq && !hasOq && quals) {
        text.resize(size_t(len));
        for (int i = 0; i < len; ++i) text[size_t(i)] = char(quals[i] + 33);
        appendTextTag(record, "OQ", text.data(), len);
    }
    // Appending can move the data block, so the quality, BI and BD pointers are fetched again here
    // instead of being reused from before.
    quals = quals ? bam_qual(record) : nullptr;
    char* ins = indel ? textTag(record, "BI", len) : nullptr;
    char* del = indel ? textTag(record, "BD", len) : nullptr;
    text.resize(size_t(len));
    bam_seq_to_text(len, bam_seq(record), text.data(), false);
    // Flag bits 0x10, 0x1 and 0x80 pass reverse strand, paired and second of pair.
    model->recalibrateBases(modelIndex, len, text.data(), record->flag & 0x10, record->flag & 0x1,
                            record->flag & 0x80, quals, ins, del);
}

// Both forms go through the shared key/value help printer; the use_oq form follows after a blank
// line.
void QualCalFilter::printHelp(const char* name) {
    // The second form of the filter follows the first one's line.
    const std::string forms = std::string("table=qctable_file,prior=FLOAT,min_qual=INT,indel=true/false,"
                                          "levels=l1/l2/l3,rounding_down=true/false,keep_oq=true/false\n\n"
                                          "  --read_filter ") +
                              name + ",use_oq=true";
    printKeyValueFilterHelp(name, forms.c_str());
}

// Null parameters succeed without adding a registry slot.
bool QualCalFilter::parse(const char* params) {
    if (!params) return true;
    std::map<std::string, std::string> items;
    // std::map visits keys in sorted order, so the flag keys are applied alphabetically rather
    // than in the order they were written.
    parseKeyValueMap(params, ",", "=", items);
    const char* const filter = name.c_str();
    const Logger& log = readFilterLog();
    bool failed = false;
    auto complain = [&](const char* what, const std::string& key, const std::string& value) {
        log.log(Logger::kError, "%s: %s %s val %s", filter, what, key.c_str(), value.c_str());
        failed = true;
    };
    std::string table;
    bool hasTable = false;
    for (const auto& [key, value] : items) {
        bool on = false;
        if (key == "table") {
            table = value;
            hasTable = true;
        } else if (key == "prior" || key == "min_qual" || key == "levels" || key == "rounding_down" ||
                   key == "remove_bi_bd" || key == "remove_oq") {
            // Used once the mode is known.
        } else if (key == "indel" || key == "keep_oq" || key == "use_oq") {
            // parseBool returns non-zero for an unreadable value; that key is reported and
            // skipped.
            if (parseBool(value.c_str(), on) != 0) {
                complain("Unknown", key, value);
                continue;
            }
            // use_oq=true also turns on both removal bits, which remove_bi_bd and remove_oq may
            // clear later; use_oq=false clears all three.
            const int32_t bits = key == "indel" ? kNoIndel : key == "keep_oq" ? kKeepOq : kUseOq | kRemoveBiBd | kRemoveOq;
            // indel=false sets its bit, the others set theirs when true.
            if ((key == "indel") != on)
                flags_ |= bits;
            else
                flags_ &= ~bits;
        } else {
            log.log(Logger::kError, "%s: Unknown param %s", filter, key.c_str());
            failed = true;
        }
    }
    // These keys are handled after the loop because the use_oq check needs every flag parsed. A
    // removal key without use_oq is an error, but its value is still parsed and applied.
    for (const char* key : {"remove_bi_bd", "remove_oq"}) {
        auto found = items.find(key);
        if (found == items.end()) continue;
        if (!(flags_ & kUseOq)) {
            log.log(Logger::kError, "%s: %s should be used with use_oq=true", filter, key);
            failed = true;
        }
        bool on = false;
        if (parseBool(found->second.c_str(), on) != 0) {
            complain("Unknown", key, found->second);
            continue;
        }
        const int32_t bit = strcmp(key, "remove_bi_bd") == 0 ? kRemoveBiBd : kRemoveOq;
        flags_ = on ? flags_ | bit : flags_ & ~bit;
    }
    // These two checks return at once, without running the model checks below.
    if (hasTable && (flags_ & kUseOq)) {
        log.log(Logger::kError, "%s: table and use_oq cannot be used together", filter);
        return false;
    }
    if (!hasTable && !(flags_ & kUseOq)) {
        log.log(Logger::kError, "%s: missing param table", filter);
        return false;
    }
    QualCalRegistry& reg = registry();
    // A use_oq filter registers a null model slot with its flags, and model_ stays null.
    if (!hasTable) {
        if (failed) return false;
        reg.models.push_back(nullptr);
        reg.flags.push_back(flags_);
        return true;
    }

    // The model's settings are checked even after another fault, so every bad key is named.
    auto model = std::make_unique<ReadQualCal>(table, false);
    // A second pass over the same map. Flag keys are ignored here, and the model's settings take
    // only values that parse.
    for (const auto& [key, value] : items) {
        if (key == "prior") {
            double prior = 0;
            if (parseReal(value, prior) != 0) complain("Invalid", key, value);
            else model->args.prior = static_cast<float>(prior);
        } else if (key == "min_qual") {
            int minQual = 0;
            if (parseInteger(value, minQual) != 0) complain("Invalid", key, value);
            else model->args.min_qual = minQual;
        } else if (key == "levels") {
            // For example, levels=8/16/32 splits into three values. Each must be an integer in
            // 0..kMaxStaticLevel; one bad piece drops the whole list and fails the filter.
            std::vector<std::string> pieces;
            splitString(value, "/", pieces);
            std::vector<int> levels;
            bool levelsOk = true;
            for (const std::string& piece : pieces) {
                int level = 0;
                if (parseInteger(piece, level) != 0) {
                    complain("Invalid", key, value);
                    levelsOk = false;
                } else if (level < 0) {
                    log.log(Logger::kError, "%s: Negative level %s", filter, piece.c_str());
                    levelsOk = false;
                } else if (level > kMaxStaticLevel) {
                    log.log(Logger::kError, "%s: Level %s is above %d", filter, piece.c_str(), kMaxStaticLevel);
                    levelsOk = false;
                } else {
                    levels.push_back(level);
                }
            }
            failed = failed || !levelsOk;
            if (levelsOk) model->setStaticQuantization(levels);
        } else if (key == "rounding_down") {
            bool on = false;
            if (parseBool(value.c_str(), on) != 0) complain("Unknown", key, value);
            else model->roundingDown = on;
        }
    }
    // Any fault, in a flag key or a model key, fails before load, so a rejected filter never opens
    // its table.
    if (failed) return false;
    model->load(true);
    // model_ keeps a non-owning pointer while the registry takes ownership; the registry slot
    // index pairs the model with flags_.
    model_ = model.get();
    reg.models.push_back(std::move(model));
    reg.flags.push_back(flags_);
    return true;
}

bool QualCalFilter::init(const ReadHeader* header, FAHandle*, thread_coop* pool) {
    // Without a header the registry's entries stay empty, so apply passes every read through
    // unchanged.
    if (!header) return true;
    return registry().init(*header, pool);
}

size_t QualCalFilter::extraSpace(const ReadGroupRecord* readGroup, const BamRecord* record) const {
    const QualCalRegistry& reg = registry();
    const QualCalRegistry::Entry* entry = reg.entryOf(readGroup);
    // Returns 0 unless this filter's own model owns the read's group; a use_oq filter, having no
    // model, never asks for space.
    if (!model_ || !entry || entry->table < 0 || reg.models[size_t(entry->table)].get() != model_) return 0;
    // The flags come from the owning table's registry slot, the same values that apply passes to
    // recalibrateRecord.
    const int32_t flags = reg.flags[size_t(entry->table)];
    const int len = record->l_qseq;
    int64_t extra = 0;
    if (!(flags & kNoIndel)) {
        // Each missing BI, BD or wanted OQ tag adds 4 + len bytes, matching the tag part of the
        // reservation in recalibrateRecord.
        if (!bam_aux_find(record, "BI")) extra += tagBytes(len);
        if (!bam_aux_find(record, "BD")) extra += tagBytes(len);
    }
    if ((flags & kKeepOq) && !bam_aux_find(record, "OQ")) extra += tagBytes(len);
    return size_t(extra);
}

Read* QualCalFilter::apply(Read* read) {
    const QualCalRegistry& reg = registry();
    const QualCalRegistry::Entry* entry = reg.entryOf(read->readGroup);
    // Reads without a registered group pass unchanged in either mode.
    if (!entry) return read;
    int modelIndex = -1;
    // With a model, only reads whose group is assigned to that exact model are edited. A use_oq
    // filter (model_ null) edits every read with a registered group, passing modelIndex -1.
    if (model_) {
        // Another instance owns the read groups of its own table.
        if (entry->table < 0 || reg.models[size_t(entry->table)].get() != model_) return read;
        modelIndex = entry->modelIndex;
    }
    if (BAMRead* bamRead = dynamic_cast<BAMRead*>(read)) {
        BamRecord& record = bamRead->bam;
        // The block's address and capacity are noted first, to tell afterwards whether the record
        // moved or grew.
        const uint8_t* data = record.data;
        const int32_t capacity = record.m_data;
        recalibrateRecord(model_, modelIndex, flags_, &record);
        bamRead->biOffset = bamRead->bdOffset = 0;
        if (record.data != data || record.m_data != capacity) {
            // The block moved or grew: the read's pointers and its decoded bases are stale.
            const uint16_t flag = read->flag;
            const int32_t tid = read->tid, mtid = read->mtid;
            read->initFromBam(&record);
            read->flag = flag;
            read->tid = tid;
            read->mtid = mtid;
        }
        return read;
    }
    // A read not backed by a BAM record is converted into a fresh record, edited there, and
    // returned as a new BAMRead; the input read is not freed here.
    BamRecordPtr record(bam_alloc());
    read->toBam(record.get());
    recalibrateRecord(model_, modelIndex, flags_, record.get());
    return new BAMRead(record.get(), read->readGroup, 0);
}

// A clone shares the registry-owned model and its flags without adding a slot, so it resolves
// reads to the same table as the original.
std::unique_ptr<ReadFilter> QualCalFilter::clone(FAHandle*) const {
    auto copy = std::make_unique<QualCalFilter>(name);
    copy->model_ = model_;
    copy->flags_ = flags_;
    return copy;
}
