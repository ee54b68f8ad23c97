// Read filters and transforms: small objects that see each read as it is loaded and pass
// it, drop it, or hand back a changed read in its place.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

class Read;
class ReadHeader;
class FAHandle;
class thread_coop;
struct BamRecord;
struct ReadGroupRecord;

// A filter or transform on decoded reads. Every message it prints begins with its name and
// ": ". Filters report bad parameters by printing and returning false; they do not throw.
class ReadFilter {
public:
    explicit ReadFilter(std::string name) : name(std::move(name)) {}
    virtual ~ReadFilter();

    // The same read (passed), another read that takes its place (transformed), or null
    // (dropped). The caller deletes a read that was replaced.
    virtual Read* apply(Read* read) = 0;
    // The parameter text after the filter name; null when none was given.
    virtual bool parse(const char* params) { return true; }
    // Binds the filter to the merged header, the reference (may be null) and the pool.
    virtual bool init(const ReadHeader* header, FAHandle* reference, thread_coop* pool) {
        return true;
    }
    // Spare bytes the filter needs at the end of the buffer of the read built from record,
    // whose read group is readGroup.
    virtual size_t extraSpace(const ReadGroupRecord* readGroup, const BamRecord* record) const {
        return 0;
    }
    // A copy for another thread, bound to that thread's reference; needs no second init.
    virtual std::unique_ptr<ReadFilter> clone(FAHandle* reference) const = 0;

    std::string name;
};

// A filter or transform on raw records, applied before a read is decoded. The read cache
// builds these itself (read-group rewriting); they do not go through the registry.
class RawReadFilter {
public:
    explicit RawReadFilter(std::string name) : name(std::move(name)) {}
    virtual ~RawReadFilter();

    // The same record, a replacement, or null (dropped); inputIndex is the record's file.
    virtual BamRecord* apply(BamRecord* record, int inputIndex) = 0;
    virtual bool parse(const char* params) { return true; }
    virtual bool init(const ReadHeader* header, FAHandle* reference, thread_coop* pool) {
        return true;
    }
    virtual std::unique_ptr<RawReadFilter> clone() const = 0;

    std::string name;
};
