/*
 * Holds a name-ordered map of help topic printers and sends a --help word to its printer, listing
 * the topics when the word is unknown.
 */
#include "algo/HelpTopics.h"

#include <cstdio>
#include <map>

namespace {

std::map<std::string, HelpTopicPrinter>& topics() {
    static std::map<std::string, HelpTopicPrinter> printers;
    return printers;
}

}  // namespace

void registerHelpTopic(const std::string& name, HelpTopicPrinter printer) {
    topics()[name] = printer;
}

HelpTopicPrinter findHelpTopic(const std::string& name) {
    auto it = topics().find(name);
    return it == topics().end() ? nullptr : it->second;
}

std::vector<std::string> listHelpTopics(bool all) {
    std::vector<std::string> names;
    for (const auto& entry : topics())
        if (all || entry.first.empty() || entry.first[0] != '_') names.push_back(entry.first);
    return names;
}

void printHelpTopicList() {
    fprintf(stderr, "\nFor algo or other help information, type\n");
    for (const std::string& name : listHelpTopics())
        fprintf(stderr, "  driver --help %s\n", name.c_str());
}

int printHelpTopic(int argc, char** argv) {
    // A missing or null first word looks up the empty name. A found printer gets every word, topic
    // included, and 0 is returned; an unknown word returns 1 after the list.
    const char* word = argc > 0 && argv[0] ? argv[0] : "";
    if (HelpTopicPrinter printer = findHelpTopic(word)) {
        printer(argc, argv);
        return 0;
    }
    fprintf(stderr, "Unknown --help %s\n", word);
    printHelpTopicList();
    return 1;
}
