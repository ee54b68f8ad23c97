// Unique temporary file names.
#pragma once

#include <string>

// A fresh, unique file for baseName inside directory: directory/<last component of baseName
// with "_XXXXXX" made unique before its last slen characters>. The file is created empty. An
// empty directory returns baseName unchanged (the file then lies next to its output).
// Throws RuntimeError when the file cannot be created.
std::string tempfile(const std::string& directory, const std::string& baseName, int slen);
