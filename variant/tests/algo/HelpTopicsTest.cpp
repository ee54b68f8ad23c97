/*
 * Checks the help-topic registry. A registered topic's printer gets every word from the topic on.
 * listHelpTopics(true) also returns the underscore-named topic, sorted first. An unknown topic
 * returns 1, and its hint names "probe" but not "_hidden".
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "algo/HelpTopics.h"

namespace {

// Holds the words the probe printer last received, so the test can see what printHelpTopic passed
// on, topic word included.
std::vector<std::string> gProbeWords;

void probePrinter(int argc, char** argv) {
    gProbeWords.assign(argv, argv + argc);
    fprintf(stderr, "probe help\n");
}

TEST(HelpTopicsTest, TopicRunsItsPrinterAndUnknownTopicListsTheOthers) {
    registerHelpTopic("probe", probePrinter);
    registerHelpTopic("_hidden", probePrinter);

    char topic[] = "probe", word[] = "x";
    char* argv[] = {topic, word, nullptr};
    testing::internal::CaptureStderr();
    EXPECT_EQ(printHelpTopic(2, argv), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "probe help\n");
    EXPECT_EQ(gProbeWords, (std::vector<std::string>{"probe", "x"}));

    EXPECT_EQ(listHelpTopics(true), (std::vector<std::string>{"_hidden", "probe"}));
    char unknown[] = "nope";
    char* bad[] = {unknown, nullptr};
    testing::internal::CaptureStderr();
    EXPECT_EQ(printHelpTopic(1, bad), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Unknown --help nope\n"
              "\nFor algo or other help information, type\n"
              "  driver --help probe\n");
}

}  // namespace
