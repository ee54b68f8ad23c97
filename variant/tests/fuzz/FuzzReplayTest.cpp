// Every committed fuzz input (variant/tests/data/fuzz/<target>/) run through its target without
// libFuzzer: the seeds stay clean and each crash or leak found once stays fixed. Under
// `make sanitize` a memory fault or leak in any of them fails the run.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "FuzzTargets.h"
#include "support/TestSupport.h"

namespace {

std::vector<std::string> targetNames() {
    std::vector<std::string> names;
    for (const FuzzTarget* t = kFuzzTargets; t->name; ++t) names.push_back(t->name);
    return names;
}

class FuzzReplay : public testing::TestWithParam<std::string> {};

TEST_P(FuzzReplay, EveryCommittedInputRunsCleanly) {
    const FuzzTarget* target = findFuzzTarget(GetParam().c_str());
    ASSERT_NE(target, nullptr);
    const std::filesystem::path dir = hxtest::dataPath("fuzz/" + GetParam());
    ASSERT_TRUE(std::filesystem::is_directory(dir)) << dir << " holds no inputs";
    for (const auto& file : std::filesystem::directory_iterator(dir)) {
        SCOPED_TRACE(file.path().string());
        const std::string bytes = hxtest::readFile(file.path());
        // A buffer of exactly the input's size, so that reading past it is caught.
        std::unique_ptr<uint8_t[]> data(new uint8_t[bytes.size()]);
        memcpy(data.get(), bytes.data(), bytes.size());
        runFuzzTarget(*target, data.get(), bytes.size());
    }
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzReplay, testing::ValuesIn(targetNames()),
                         [](const auto& info) { return info.param; });

}  // namespace
