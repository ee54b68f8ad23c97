/*
 * Implements the test-only algo. In help mode the constructor prints usage and option help and
 * returns. Otherwise it parses -d and --label and requires exactly one output word. Each engine
 * counts the windows it executes, and accumulate adds every shard's count into windowsSeen.
 */
#include "ProtocolTestAlgo.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "algo/AlgoRegistry.h"
#include "algo/OptionTable.h"
#include "base/Exception.h"

namespace {

const OptionEntry kOptions[] = {
    {"min_depth", required_argument, 'd', "Minimum depth (default: 10)"},
    {"label", required_argument, 0, "Label written into the output\n(default: none)"},
    {nullptr, 0, 0, nullptr},
};

TemplateAlgoBuilder<ProtocolTestAlgo> gBuilder(ProtocolTestAlgo::kName);

}  // namespace

ProtocolTestAlgo::ProtocolTestAlgo(AlgoContext& ctx, int argc, char** argv) : Algo(ctx, argv[0]) {
    OptionTable table(kOptions);
    if (ctx.mode == MODE_HELP) {
        fprintf(stderr,
                "Usage for %s:\n  driver [driver_options] \\\n         --algo %s [algo_options] "
                "output.txt\n\n",
                name.c_str(), name.c_str());
        table.printHelp(stderr, "Options for %s:\n", name.c_str());
        return;
    }
    int index = -1;
    for (int c; (c = table.parse(argc, argv, &index)) != -1;) {
        if (c == 'd') {
            char* end;
            minDepth = int(strtol(optarg, &end, 10));
            // Refuses both trailing characters such as "5x" and a value with no digits (end ==
            // optarg), so an empty -d value is not taken as 0.
            if (*end || end == optarg)
                throw InvalidArgument(
                    formatMessage("%s: invalid min_depth %s\n", name.c_str(), optarg));
        } else if (c == 0 && strcmp(table.name(index), "label") == 0) {
            label = optarg;
        } else {
            throw InvalidArgument(formatMessage("%s: unknown option\n", name.c_str()));
        }
    }
    // Exactly one word must remain after the options; none or two both throw.
    if (optind != argc - 1)
        throw InvalidArgument(formatMessage("%s: one output file expected\n", name.c_str()));
    output = argv[optind];
}

void ProtocolTestAlgo::accumulate(const Shard&, std::unique_ptr<Algo::Result> result) {
    // The cast relies on every result coming from this algo's Engine, whose end() hands back its
    // window count and resets it to zero.
    windowsSeen += static_cast<Result&>(*result).windows;
}

Algo::Engine* ProtocolTestAlgo::newEngine(AlgoContext& walkerCtx) {
    return new Engine(walkerCtx, *this);
}
