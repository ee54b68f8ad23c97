/*
 * Keeps a map from filter names to builders, which filter sources fill while their static objects
 * are constructed. Texts "Name" or "Name,params" become filters by looking up the name and calling
 * the builder's create. Listing and the help topic read the same map, and listing skips builders
 * whose tag marks them internal unless asked for all.
 */
#include "readdata/filter/ReadFilterRegistry.h"

#include <cstdio>
#include <map>

#include "readdata/filter/ReadFilterLog.h"

namespace {

// A function-local static is built on its first call, so builders registering from static
// initialisers of other sources find the map ready whatever order those sources initialise in. The
// map stores builders without owning them.
std::map<std::string, ReadFilterBuilder*>& registry() {
    static std::map<std::string, ReadFilterBuilder*> builders;
    return builders;
}

}  // namespace

ReadFilter::~ReadFilter() = default;
RawReadFilter::~RawReadFilter() = default;
ReadFilterBuilder::~ReadFilterBuilder() = default;

void registerReadFilter(const std::string& name, ReadFilterBuilder* builder) {
    registry()[name] = builder;
}

ReadFilterBuilder* findReadFilterBuilder(const std::string& name) {
    auto it = registry().find(name);
    return it == registry().end() ? nullptr : it->second;
}

std::unique_ptr<ReadFilter> createReadFilter(const std::string& text) {
    size_t comma = text.find(',');
    std::string name = text.substr(0, comma);
    ReadFilterBuilder* builder = findReadFilterBuilder(name);
    if (!builder) {
        readFilterLog().log(Logger::kError, "Unknown ReadFilter %s", name.c_str());
        return nullptr;
    }
    // "Name," does not take this branch, so it passes an empty, non-null parameter text.
    if (comma == std::string::npos) return builder->create(name, nullptr);
    std::string params = text.substr(comma + 1);
    return builder->create(name, params.c_str());
}

std::vector<std::string> listReadFilters(bool all) {
    std::vector<std::string> names;
    for (const auto& [name, builder] : registry())
        if (all || builder->listed()) names.push_back(name);
    return names;
}

void printReadFilterHelp(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "\nAvailable read filters:\n");
        for (const std::string& name : listReadFilters()) fprintf(stderr, "  %s\n", name.c_str());
        fprintf(stderr, "\nFor specific read filter help information, type\n");
        fprintf(stderr, "  driver --help read_filter read_filter_name\n");
        return;
    }
    // Names with no registered builder print nothing.
    for (int i = 1; i < argc; ++i)
        if (ReadFilterBuilder* builder = findReadFilterBuilder(argv[i])) builder->help(argv[i]);
}
