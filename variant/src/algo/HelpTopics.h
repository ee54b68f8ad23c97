// The topics of "driver --help <topic> [words]": a registry from topic name to printer.
#pragma once

#include <string>
#include <vector>

// Prints a topic to standard error; argv[0] is the topic word, the rest its arguments.
using HelpTopicPrinter = void (*)(int argc, char** argv);

// Sets the printer of a topic; a later registration replaces the earlier.
void registerHelpTopic(const std::string& name, HelpTopicPrinter printer);

// The printer of a topic, or null.
HelpTopicPrinter findHelpTopic(const std::string& name);

// Topic names in ascending order; without `all`, names beginning with "_" are left out.
std::vector<std::string> listHelpTopics(bool all = false);

// Prints "  driver --help <topic>" for each listed topic.
void printHelpTopicList();

// Runs the printer of the topic argv[0] and returns exit status 0; an unknown topic prints
// "Unknown --help <word>" and the topic list, and returns status 1.
[[nodiscard]] int printHelpTopic(int argc, char** argv);
