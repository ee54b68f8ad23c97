// The algo registry: every algo source registers a builder under its name from a static
// initialiser, and the driver creates each --algo group's algo by that name.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "algo/Algo.h"

class AlgoBuilder {
public:
    virtual ~AlgoBuilder();
    // The new algo built from the group's words (algo name first), or null.
    virtual std::unique_ptr<Algo> create(AlgoContext& ctx, int argc, char** argv) = 0;
    // Whether the "algo" help topic shows the algo.
    virtual bool listed() const = 0;
};

// Sets the builder of a name; a later registration of the same name replaces the earlier.
void registerAlgo(const std::string& name, AlgoBuilder* builder);

// The builder registered under the name, or null.
AlgoBuilder* findAlgoBuilder(const std::string& name);

// Looks argv[0] up: an unknown name prints "Unknown algo <name>" on standard error and
// gives null; otherwise the builder's algo. May throw what the algo's constructor throws.
std::unique_ptr<Algo> createAlgo(AlgoContext& ctx, int argc, char** argv);

// The names of the listed algos, in ascending byte order.
std::vector<std::string> listAlgos();

// The "algo" help topic; argv[0] is the topic word. Without more words it lists the algos;
// otherwise it builds each named algo in help mode, so that it prints its usage.
void printAlgoHelp(int argc, char** argv);

// The builder of algo class X, registering itself under a name when constructed. Declare
// one static instance per algo name in the algo's source file.
template <typename X>
class TemplateAlgoBuilder : public AlgoBuilder {
public:
    explicit TemplateAlgoBuilder(const char* name, bool listed = true) : listed_(listed) {
        registerAlgo(name, this);
    }
    std::unique_ptr<Algo> create(AlgoContext& ctx, int argc, char** argv) override {
        return std::make_unique<X>(ctx, argc, argv);
    }
    bool listed() const override { return listed_; }

private:
    bool listed_;
};
