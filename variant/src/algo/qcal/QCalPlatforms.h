// Sequencing platforms as recalibration knows them: a platform's id selects how cycles
// are counted, and read groups without a supported platform are not recalibrated.
#pragma once

#include <map>
#include <string>

constexpr int kPlatformIllumina = 0;
constexpr int kPlatformSolid = 1;
constexpr int kPlatformPacBio = 2;

// Platform name to id; ids 4 and 7 belong to no name.
extern const std::map<std::string, int> platformIdTable;

// The id of the first table name (in byte order) found anywhere in the upper-cased PL
// value, so "Illumina-HiSeq" is 0; -1 when none occurs.
int lookupPlatform(const std::string& pl);
