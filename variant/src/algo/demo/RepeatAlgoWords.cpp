/*
 * Shared command-line steps of the repeat algos: printing the usage in help mode, and checking
 * that exactly one output word follows the options.
 */
#include "algo/demo/RepeatAlgoWords.h"

#include <cstdio>

#include "algo/Algo.h"
#include "algo/OptionTable.h"
#include "base/Exception.h"

bool printRepeatAlgoUsage(Algo& algo, const OptionTable& table) {
    if (algo.ctx.mode != MODE_HELP) return false;
    // Help is flagged as a supported mode before the usage goes to standard error.
    algo.supportedModes |= 1u << MODE_HELP;
    const std::string& name = algo.name;
    const std::string usage = "Usage for " + name +
                              ":\n  driver -i input.bam [driver_options] \\\n         --algo " +
                              name + " [algo_options]\n\n";
    fputs(usage.c_str(), stderr);
    table.printHelp(stderr, "Options for %s:\n", name.c_str());
    return true;
}

std::string repeatAlgoOutputPath(const std::string& name, int argc, char** argv, int firstWord) {
    // firstWord must be the last argument: a missing word and an extra word after it both throw.
    if (firstWord >= argc)
        throw InvalidArgument(formatMessage("%s: missing output file", name.c_str()));
    if (firstWord + 1 < argc)
        throw InvalidArgument(formatMessage("%s: extra argument after output", name.c_str()));
    return argv[firstWord];
}
