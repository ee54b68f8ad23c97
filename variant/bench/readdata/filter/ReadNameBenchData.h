// Read names for the name-set and name-filter benchmarks: one million names in a
// sequencer's style, and as files the sets load from: a text list and an LMDB database.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "readdata/io/IOHandle.h"
#include "readdata/filter/StringSet.h"

namespace readnamebench {

constexpr int kNames = 1000000;

// Names in the style of a sequencer's read names, kept in one buffer.
class NameList {
public:
    NameList(int count, int lane) {
        char name[64];
        std::vector<size_t> offsets;
        for (unsigned i = 0; i < unsigned(count); ++i) {
            offsets.push_back(text_.size());
            int n = snprintf(name, sizeof name, "A00123:45:HXXXXDSXX:%d:%u:%u:%u", lane,
                             1101 + i % 2000, 1000 + (i * 7919) % 30000, i);
            text_.append(name, size_t(n) + 1);
        }
        for (size_t offset : offsets) names_.push_back(text_.data() + offset);
        // Queries in random order, as a coordinate-sorted read stream asks them.
        std::shuffle(names_.begin(), names_.end(), std::mt19937(lane));
    }
    const std::vector<const char*>& names() const { return names_; }

private:
    std::string text_;
    std::vector<const char*> names_;
};

// The names of `present` as a text list and as a name database, made once per run and
// removed at exit; `absent` holds names in neither.
struct NameFiles {
    NameList present{kNames, 1};
    NameList absent{kNames, 2};
    std::string dir;
    std::string listPath;
    std::string dbPath;

    NameFiles() {
        const char* tmp = getenv("TMPDIR");
        dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/hx_bench_names_XXXXXX";
        if (!mkdtemp(dir.data())) abort();
        listPath = dir + "/names.txt";
        dbPath = dir + "/names.db";
        auto out = IOHandle::open(listPath, "w");
        if (!out) abort();
        StringMdbSet writer(dbPath, "w", StringMdbSet::kDefaultMapSize);
        for (const char* name : present.names()) {
            std::string line = std::string(name) + "\n";
            if (out->write(line.data(), line.size()) != int64_t(line.size())) abort();
            writer.insert(name);
        }
        if (out->close() != 0) abort();
    }
    ~NameFiles() {
        unlink(listPath.c_str());
        unlink(dbPath.c_str());
        rmdir(dir.c_str());
    }
};

inline NameFiles& nameFiles() {
    static NameFiles files;
    return files;
}

}  // namespace readnamebench
