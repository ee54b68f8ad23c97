// The command-line words both repeat algos share: the usage printed in help mode and the
// one output path after the options.
#pragma once

#include <string>

class Algo;
class OptionTable;

// In help mode prints the usage and the option help and returns true.
bool printRepeatAlgoUsage(Algo& algo, const OptionTable& table);
// The single word left at firstWord; throws InvalidArgument "<name>: missing output file"
// or "<name>: extra argument after output".
std::string repeatAlgoOutputPath(const std::string& name, int argc, char** argv, int firstWord);
