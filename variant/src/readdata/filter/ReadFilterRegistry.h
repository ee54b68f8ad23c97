// The read-filter registry: each filter's source registers a builder under the filter's
// name from a static initialiser; filters are created from texts "Name" or "Name,params".
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "readdata/reads/ReadFilter.h"

class ReadFilterBuilder {
public:
    // A tag beginning with "_" keeps the filter out of the list of available filters.
    explicit ReadFilterBuilder(std::string listingTag) : listingTag(std::move(listingTag)) {}
    virtual ~ReadFilterBuilder();

    // The new filter, or null when its parameters are refused (it has printed why).
    virtual std::unique_ptr<ReadFilter> create(const std::string& name, const char* params) = 0;
    // Prints the filter's help block to standard error, with name substituted.
    virtual void help(const char* name) const = 0;
    bool listed() const { return listingTag.empty() || listingTag[0] != '_'; }

    std::string listingTag;
};

// The listing tag of filters kept out of the list.
inline constexpr const char* kInternalReadFilterTag = "__INTERNAL__";

// Inserts or replaces the builder of a name.
void registerReadFilter(const std::string& name, ReadFilterBuilder* builder);

// Exact, case-sensitive lookup; null when absent.
ReadFilterBuilder* findReadFilterBuilder(const std::string& name);

// Creates a filter from "Name" (parameters null) or "Name,params" (everything after the
// first comma, possibly empty). An unknown name prints "Unknown ReadFilter <name>" on
// standard error and gives null.
std::unique_ptr<ReadFilter> createReadFilter(const std::string& text);

// Registered names in byte order; without `all`, only the listed ones.
std::vector<std::string> listReadFilters(bool all = false);

// The "read_filter" help topic; argv[0] is the topic word, further words name filters.
void printReadFilterHelp(int argc, char** argv);

// The builder of filter class X, registering itself when constructed. X is constructed
// from its name with its defaults and provides `static void printHelp(const char* name)`.
template <typename X>
class TemplateReadFilterBuilder : public ReadFilterBuilder {
public:
    TemplateReadFilterBuilder(const char* name, bool listed)
        : ReadFilterBuilder(listed ? name : kInternalReadFilterTag) {
        registerReadFilter(name, this);
    }
    std::unique_ptr<ReadFilter> create(const std::string& name, const char* params) override {
        auto filter = std::make_unique<X>(name);
        if (!filter->parse(params)) return nullptr;
        return filter;
    }
    void help(const char* name) const override { X::printHelp(name); }
};
