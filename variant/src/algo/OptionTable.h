// The option table that the driver and every algo parse their words with and print their
// option help from.
#pragma once

#include <getopt.h>

#include <cstdio>
#include <string>
#include <vector>

// One row of a static option table; a table ends with a row whose name is null.
struct OptionEntry {
    const char* name;  // long name, without "--"
    int has_arg;       // no_argument, required_argument or optional_argument
    char letter;       // short letter, or 0 for a long-only option
    const char* help;  // help text, "\n" starting continuation lines; null hides the option
};

class OptionTable {
public:
    OptionTable() = default;
    explicit OptionTable(const OptionEntry* rows) { add(rows); }
    // A table from a standard long-option array (val taken as letter), without help texts.
    explicit OptionTable(const struct option* longOptions);
    ~OptionTable() { reset(); }
    OptionTable(const OptionTable&) = delete;
    OptionTable& operator=(const OptionTable&) = delete;

    // Appends rows up to the terminating row, or one entry. The next parse rebuilds.
    void add(const OptionEntry* rows);
    void add(const OptionEntry& entry);

    // getopt_long over the words. The first call after a change builds the arrays and
    // restarts the scan at the first word after argv[0]. Returns the letter of an option
    // that has one, 0 for a long-only option (entry(*longIndex) names it), '?' for an
    // unknown option or a missing argument, -1 after the last option.
    int parse(int argc, char** argv, int* longIndex);

    // Help lines of every entry with a help text, each text starting at column 24, after
    // the heading (a printf format, may be null). A table without entries prints nothing.
    void printHelp(FILE* out, const char* heading, ...) const __attribute__((format(printf, 3, 4)));

    // Drops the built arrays.
    void reset();

    size_t size() const { return entries_.size(); }
    const char* name(int index) const { return entries_.at(size_t(index)).name.c_str(); }
    char letter(int index) const { return entries_.at(size_t(index)).letter; }

private:
    struct Entry {
        std::string name;
        int hasArg;
        char letter;
        bool hasHelp;
        std::string help;
    };
    void build();

    std::vector<Entry> entries_;
    std::string shortOptions_;
    std::vector<struct option> longOptions_;
    bool built_ = false;
};
