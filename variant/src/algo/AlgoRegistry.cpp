/*
 * Keeps a name-ordered map of algo builders filled by static registrations, and uses it to create
 * an algo from a group's words, to list the visible algos and to print their help. Builders are
 * held as raw pointers and are never deleted here.
 */
#include "algo/AlgoRegistry.h"

#include <cstdio>
#include <map>

namespace {

// Created by the first registration or lookup, whichever comes first, so static
// initialisers of any translation unit can use it.
std::map<std::string, AlgoBuilder*>& registry() {
    static std::map<std::string, AlgoBuilder*> builders;
    return builders;
}

}  // namespace

AlgoBuilder::~AlgoBuilder() = default;

void registerAlgo(const std::string& name, AlgoBuilder* builder) { registry()[name] = builder; }

AlgoBuilder* findAlgoBuilder(const std::string& name) {
    auto it = registry().find(name);
    return it == registry().end() ? nullptr : it->second;
}

std::unique_ptr<Algo> createAlgo(AlgoContext& ctx, int argc, char** argv) {
    // An empty or null name gives null without a message.
    if (argc < 1 || !argv[0]) return nullptr;
    AlgoBuilder* builder = findAlgoBuilder(argv[0]);
    if (!builder) {
        fprintf(stderr, "Unknown algo %s\n", argv[0]);
        return nullptr;
    }
    return builder->create(ctx, argc, argv);
}

std::vector<std::string> listAlgos() {
    std::vector<std::string> names;
    // Unlisted builders can still be created by name but are left out of this list.
    for (const auto& [name, builder] : registry())
        if (builder->listed()) names.push_back(name);
    return names;
}

void printAlgoHelp(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "\nAvailable algos:\n");
        for (const std::string& name : listAlgos()) fprintf(stderr, "  %s\n", name.c_str());
        fprintf(stderr, "\nFor specific algo help information, type\n");
        fprintf(stderr, "  driver --help algo algo_name\n");
        return;
    }
    for (int i = 1; i < argc; ++i) {
        // Each word gets a fresh help-mode context, so nothing one algo's constructor sets in it
        // carries over to the next.
        AlgoContext ctx = AlgoContext::help();
        char* word[] = {argv[i], nullptr};
        createAlgo(ctx, 1, word);  // the constructor prints the usage; the algo is dropped
    }
}
