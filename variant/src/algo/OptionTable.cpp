/*
 * Holds option rows as owned copies and turns them, on the first parse after any change, into the
 * short-option string and the null-terminated long-option array that getopt_long takes. Every add
 * drops the built arrays, because the long-option names point into entries_, and a push_back may
 * move them. printHelp lays out the same entries as aligned help text.
 */
#include "algo/OptionTable.h"

#include <cstdarg>

namespace {
constexpr int kHelpColumn = 24;
}

OptionTable::OptionTable(const struct option* longOptions) {
    // A null array, or one whose first name is null, gives an empty table. No entry made here has
    // a help text, so printHelp prints at most the heading.
    for (const struct option* o = longOptions; o && o->name; ++o)
        add(OptionEntry{o->name, o->has_arg, static_cast<char>(o->val), nullptr});
}

void OptionTable::add(const OptionEntry* rows) {
    for (const OptionEntry* row = rows; row && row->name; ++row) add(*row);
}

void OptionTable::add(const OptionEntry& entry) {
    entries_.push_back(Entry{entry.name, entry.has_arg, entry.letter, entry.help != nullptr,
                             entry.help ? entry.help : ""});
    reset();
}

void OptionTable::reset() {
    built_ = false;
    shortOptions_.clear();
    longOptions_.clear();
}

void OptionTable::build() {
    reset();
    for (const Entry& e : entries_) {
        longOptions_.push_back({e.name.c_str(), e.hasArg, nullptr, e.letter});
        if (!e.letter) continue;
        shortOptions_ += e.letter;
        // For example, a letter 'b' that requires an argument adds "b:", and one with an optional
        // argument adds "b::".
        if (e.hasArg == required_argument) shortOptions_ += ":";
        if (e.hasArg == optional_argument) shortOptions_ += "::";
    }
    longOptions_.push_back({nullptr, 0, nullptr, 0});
    built_ = true;
    // 0 rather than 1 makes glibc also forget the scan state of the previous word list.
    optind = 0;
}

int OptionTable::parse(int argc, char** argv, int* longIndex) {
    if (!built_) build();
    return getopt_long(argc, argv, shortOptions_.c_str(), longOptions_.data(), longIndex);
}

void OptionTable::printHelp(FILE* out, const char* heading, ...) const {
    if (entries_.empty()) return;
    if (heading) {
        va_list ap;
        va_start(ap, heading);
        vfprintf(out, heading, ap);
        va_end(ap);
    }
    for (const Entry& e : entries_) {
        if (!e.hasHelp) continue;
        std::string line =
            e.letter ? std::string("  -") + e.letter + ", --" + e.name : "      --" + e.name;
        // Example: "  -c, --cache" is 13 wide and gets 11 spaces. "      --output_flag_filter" is
        // 26 wide, so its text goes on the next line after 24 spaces.
        size_t column = line.size();
        if (column >= kHelpColumn) {  // too long to share its line with the text
            line += '\n';
            column = 0;
        }
        line.append(kHelpColumn - column, ' ');
        for (char c : e.help) {
            line += c;
            if (c == '\n') line.append(kHelpColumn, ' ');
        }
        line += '\n';
        fputs(line.c_str(), out);
    }
}
