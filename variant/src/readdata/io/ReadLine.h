// Reading text files line by line through an IOHandle, whatever the line length.
#pragma once

#include <string>

#include "readdata/io/IOHandle.h"

// Reads one line of any length into `line`, newline included when there is one. False at
// the end of the data or on a read error (the handle keeps the error).
bool readLine(IOHandle& in, std::string& line);
