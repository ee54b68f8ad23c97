// What the region-harness tests share: the committed 30x slice, the harness scripts and a
// command runner that fails the test when the command fails.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "support/TestSupport.h"

namespace harness {

struct Slice {
    std::string ref = hxtest::dataPath("sim30/ref.fa");
    std::string bam = hxtest::dataPath("sim30/SIM001.bam");
    std::string truth = hxtest::dataPath("sim30/germline.truth.vcf.gz");
    std::string bed = hxtest::dataPath("sim30/confident.bed");
};

inline std::string script(const char* name) {
    return std::string("/usr/bin/python3 ") + HX_REGION_HARNESS_SCRIPTS + "/" + name;
}

inline std::string mustRun(const std::string& command) {
    const hxtest::CommandResult r = hxtest::run(command);
    EXPECT_EQ(r.status, 0) << command << "\n" << r.err;
    return r.out;
}

}  // namespace harness
