#include "driver/DriverHelp.h"

#include <getopt.h>

#include <cstdio>

#include "algo/AlgoRegistry.h"
#include "algo/HelpTopics.h"
#include "base/Exception.h"
#include "driver/Driver.h"
#include "driver/DriverOptionParser.h"
#include "readdata/cram/CramOptions.h"
#include "readdata/filter/ReadFilterRegistry.h"
#include "readdata/filter/ReadFlagNames.h"

namespace {

// The topics of "driver --help <topic>" that the driver itself knows.
struct DriverHelpTopics {
    DriverHelpTopics() {
        registerHelpTopic("algo", printAlgoHelp);
        registerHelpTopic("read_filter", printReadFilterHelp);
        registerHelpTopic("read_flag_bits", [](int, char**) { printFlagTable(); });
        registerHelpTopic("cram_read_options", [](int, char**) { printCramOptionsHelp(stderr, false); });
        registerHelpTopic("cram_write_options", [](int, char**) { printCramOptionsHelp(stderr, true); });
    }
} gDriverHelpTopics;

}  // namespace

int runHelpMode(const DriverCommandLine& cl) {
    if (cl.algoGroups.empty()) {
        printUsage(cl.driverWords[0]);
        return 0;
    }
    AlgoContext ctx = AlgoContext::help();
    for (size_t g = 0; g < cl.algoGroups.size(); ++g) {
        if (g) fputc('\n', stderr);
        std::vector<char*> words = cl.algoGroups[g];
        if (words.empty()) {
            fprintf(stderr, "Missing algo name\n");
            continue;
        }
        int argc = int(words.size());
        words.push_back(nullptr);
        optind = 1;
        try {
            createAlgo(ctx, argc, words.data());
        } catch (const Exception& e) {
            printExceptionMessage(e.what());
            return 1;
        }
    }
    return 0;
}
