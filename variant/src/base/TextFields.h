// Cutting one text line into fields without copying: blank trimming, blank- or tab-separated
// fields and tab-separated fields. The fields point into the line.
#pragma once

#include <string_view>
#include <vector>

// The text without leading and trailing white space (blank, tab, line ends, form feed).
std::string_view trimSpace(std::string_view text);

// Fields of the trimmed line separated by a single tab or by a run of blanks. The split ends
// at the first empty field (a tab or blank where a field should begin).
void splitWhitespaceFields(std::string_view line, std::vector<std::string_view>& fields);

// Fields of the trimmed line between every tab, empty ones kept.
void splitTabFields(std::string_view line, std::vector<std::string_view>& fields);
