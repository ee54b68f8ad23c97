// Runs the driver inside the test program, where the test-only caller is registered.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/Driver.h"
#include "support/TestSupport.h"

namespace hxtest {

// `words` are the driver's arguments without the program name; standard error is captured.
inline CommandResult runDriverInProcess(std::vector<std::string> words) {
    words.insert(words.begin(), "driver");
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    testing::internal::CaptureStderr();
    const int status = runDriver(int(words.size()), argv.data());
    return {status, "", testing::internal::GetCapturedStderr()};
}

}  // namespace hxtest
