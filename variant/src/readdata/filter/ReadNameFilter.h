// Keeps, drops or marks reads by name. Names come from the parameters or from name lists
// and name databases, and are held in read-name sets shared by all clones of one filter.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "readdata/reads/ReadFilter.h"
#include "readdata/filter/StringSet.h"

// Parameters: groups separated by ";", each a list of key=value pairs separated by ",":
//   exclude=true|false, include=true|false   which side the group's names go to (include
//                                            when neither is given; include wins when both are)
//   mark_dup                                 excluded reads pass with the duplicate flag set
//   read_name=n1|n2...                       names given directly
//   read_name_file=f1|f2...                  name lists; a file ending in ".db" is a name
//                                            database opened read-only
// All names given directly or in lists for one side share one in-memory set; each database
// is a set of its own. A read named in an exclude set is dropped (or marked); otherwise,
// when include sets exist, it passes only when one of them names it.
class ReadNameFilter : public ReadFilter {
public:
    // The map size the name databases are opened with.
    static constexpr uint64_t kDatabaseMapSize = 10485760;

    explicit ReadNameFilter(std::string name) : ReadFilter(std::move(name)) {}

    Read* apply(Read* read) override;
    // Prints one line per fault on standard error and answers false; a name database that
    // cannot be opened throws RuntimeError.
    bool parse(const char* params) override;
    // Shares this filter's sets: they stay alive as long as any clone holds them.
    std::unique_ptr<ReadFilter> clone(FAHandle* reference) const override;

    // The filter is internal and has no help block.
    static void printHelp(const char*) {}

    using SetList = std::vector<std::shared_ptr<StringSetBase>>;
    const SetList& includeSets() const { return include_; }
    const SetList& excludeSets() const { return exclude_; }
    // Bits or-ed into the flag of an excluded read instead of dropping it; 0 drops.
    uint32_t markFlags() const { return markFlags_; }

private:
    // An excluded read with the mark flags set: the same BAMRead, or a new BAMRead in
    // place of any other kind of read.
    Read* mark(Read* read) const;

    SetList include_;
    SetList exclude_;
    uint32_t markFlags_ = 0;
};
