// Reading captured standard error that holds logger lines: the messages without their
// time stamp, tag and level, so tests compare what was said.
#pragma once

#include <regex>
#include <string>

namespace hxtest {

// Each "<date>/<time>.<us> <tag> <LEVEL>:<message>\n" line becomes "<message>\n"; other
// lines stay as they are.
inline std::string logMessages(const std::string& captured) {
    static const std::regex kPrefix(
        R"(^\d{4}-\d{2}-\d{2}/\d{2}:\d{2}:\d{2}\.\d{6} \S+ (ERROR|WARN |INFO |DEBUG|TRACE):)",
        std::regex::multiline);
    return std::regex_replace(captured, kPrefix, "");
}

}  // namespace hxtest
