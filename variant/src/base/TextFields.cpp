/*
 * Splits one line into string_view fields after trimming white space, either at every tab (keeping
 * empty fields) or at a single tab or a run of blanks.
 */
#include "base/TextFields.h"

namespace {

bool isSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

std::string_view trimSpace(std::string_view text) {
    while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
    return text;
}

void splitWhitespaceFields(std::string_view line, std::vector<std::string_view>& fields) {
    fields.clear();
    std::string_view text = trimSpace(line);
    size_t at = 0;
    // The loop stops where a field would begin with a tab or blank, so "a\t\tb" yields only "a".
    while (at < text.size() && text[at] != ' ' && text[at] != '\t') {
        size_t end = text.find_first_of(" \t", at);
        if (end == std::string_view::npos) end = text.size();
        fields.push_back(text.substr(at, end - at));
        if (end == text.size()) break;
        at = end + 1;
        // Only blanks collapse into one separator; after a tab the very next character must start
        // a field.
        if (text[end] == ' ') {
            while (at < text.size() && text[at] == ' ') ++at;
        }
    }
}

void splitTabFields(std::string_view line, std::vector<std::string_view>& fields) {
    fields.clear();
    std::string_view text = trimSpace(line);
    for (;;) {
        size_t tab = text.find('\t');
        fields.push_back(text.substr(0, tab));
        if (tab == std::string_view::npos) break;
        text.remove_prefix(tab + 1);
    }
}
