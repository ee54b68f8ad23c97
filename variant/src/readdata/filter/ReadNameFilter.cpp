/*
 * Builds include and exclude lists of name sets from ";"-separated groups of "key=value" items,
 * then tests each read's name against them. Each group picks its side with include or exclude and
 * takes names from read_name lists, text files or ".db" databases. Direct names and text files on
 * one side share a hash set, while each database gets a set of its own. apply checks exclusion
 * before inclusion, and mark_dup turns exclusion into setting the DUP flag on the read.
 */
#include "readdata/filter/ReadNameFilter.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>

#include "base/Exception.h"
#include "base/TextParse.h"
#include "readdata/bam/BamFlags.h"
#include "readdata/filter/ReadFilterLog.h"
#include "readdata/filter/ReadFilterRegistry.h"
#include "readdata/reads/Read.h"

namespace {

TemplateReadFilterBuilder<ReadNameFilter> gReadNameFilterBuilder("ReadNameFilter", false);

bool isNameDatabase(const std::string& path) {
    return path.size() >= 3 && path.compare(path.size() - 3, 3, ".db") == 0;
}

bool isDirectionKey(const std::string& key) { return key == "exclude" || key == "include"; }

}  // namespace

bool ReadNameFilter::parse(const char* params) {
    if (!params) return true;
    const char* const filter = name.c_str();
    bool ok = true;
    // Shared by all groups, so that one side's direct names all land in one set.
    SetList working[2];  // include, exclude

    std::vector<std::string> groups;
    splitString(params, ";", groups);
    for (const std::string& group : groups) {
        std::map<std::string, std::string> keys;
        parseKeyValueMap(group, ",", "=", keys);

        bool exclude = false;
        // Keys come from a std::map in sorted order, so this first pass settles the side before
        // any names are added. When both keys appear, "include" sorts after "exclude" and decides.
        for (const auto& [key, value] : keys) {
            if (isDirectionKey(key)) {
                bool on;
                if (parseBool(value.c_str(), on) != 0) {
                    readFilterLog().log(Logger::kError,
                                        lookupErrorFormat("%s: Invalid %s value %s"), filter,
                                        key.c_str(), value.c_str());
                    ok = false;
                } else {
                    // Example: "exclude=false" gives (true == false), which is include;
                    // "include=false" gives exclude.
                    exclude = (key == "exclude") == on;
                }
            } else if (key == "mark_dup") {
                markFlags_ = BAM_FDUP;  // whatever its value says
            }
        }

        SetList& list = working[exclude];
        StringHashSet* names = nullptr;
        // Reuses the side's existing hash set, whether created by this group or an earlier one, so
        // names from every group land in one set.
        for (const auto& set : list) {
            if ((names = dynamic_cast<StringHashSet*>(set.get()))) break;
        }
        auto nameSet = [&]() {
            if (!names) {
                auto set = std::make_shared<StringHashSet>();
                names = set.get();
                list.push_back(std::move(set));
            }
            return names;
        };

        for (const auto& [key, value] : keys) {
            if (isDirectionKey(key) || key == "mark_dup") continue;
            if (key != "read_name" && key != "read_name_file") {
                readFilterLog().log(Logger::kError, lookupErrorFormat("%s: Unknown option %s"),
                                    filter, key.c_str());
                ok = false;
                continue;
            }
            std::vector<std::string> items;
            splitString(value, "|", items);
            if (items.empty()) {
                readFilterLog().log(Logger::kError, lookupErrorFormat("%s: Empty %s param"), filter,
                                    key.c_str());
                ok = false;
            }
            if (key == "read_name") {
                StringHashSet* set = nameSet();
                for (const std::string& item : items) set->insert(item.c_str());
                continue;
            }
            for (const std::string& file : items) {
                if (isNameDatabase(file)) {
                    // Each database file becomes a set of its own.
                    list.push_back(std::make_shared<StringMdbSet>(file, "r", kDatabaseMapSize));
                } else if (!nameSet()->load(file)) {
                    // errno is saved before logging, which might overwrite it; the break skips the
                    // remaining files of this key.
                    const int why = errno;
                    readFilterLog().log(Logger::kError,
                                        lookupErrorFormat("%s: Failed to open file %s, %s"), filter,
                                        file.c_str(), strerror(why));
                    ok = false;
                    break;
                }
            }
        }
    }
    // Appends rather than replaces, so a second parse adds to the lists already held.
    include_.insert(include_.end(), working[0].begin(), working[0].end());
    exclude_.insert(exclude_.end(), working[1].begin(), working[1].end());
    return ok;
}

Read* ReadNameFilter::apply(Read* read) {
    if (!read) return nullptr;
    for (const auto& set : exclude_) {
        // Exclusion is checked first, so a name in both lists is excluded or marked.
        if (set->contains(read->name)) return markFlags_ ? mark(read) : nullptr;
    }
    // With no include sets, every read not excluded passes.
    if (include_.empty()) return read;
    for (const auto& set : include_) {
        if (set->contains(read->name)) return read;
    }
    return nullptr;
}

Read* ReadNameFilter::mark(Read* read) const {
    if (auto* own = dynamic_cast<BAMRead*>(read)) {
        own->bam.flag = uint16_t(own->bam.flag | markFlags_);
        // Reinitialising from the record brings the read's fields in line with the new flag.
        own->initFromBam(&own->bam);
        return own;
    }
    BamRecordPtr record(bam_alloc());
    read->toBam(record.get());
    record->flag = uint16_t(record->flag | markFlags_);
    // Other read types are converted to a new BAMRead that carries the same read group and input
    // index.
    auto* marked = new BAMRead(record.get(), read->readGroup, 0);
    marked->inputIndex = read->inputIndex;
    return marked;
}

std::unique_ptr<ReadFilter> ReadNameFilter::clone(FAHandle*) const {
    auto copy = std::make_unique<ReadNameFilter>(name);
    // Copying the set lists copies the set pointers, so the clone uses the same loaded sets.
    copy->include_ = include_;
    copy->exclude_ = exclude_;
    copy->markFlags_ = markFlags_;
    return copy;
}
