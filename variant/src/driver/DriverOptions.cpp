/*
 * Keeps the progress level, derives thread limits from the hardware, and cuts argv into the
 * driver's words and one word group per --algo, with redacted joined text for printing.
 */
#include "driver/DriverOptions.h"

#include <cstring>
#include <thread>

#include "base/Url.h"

int progressLevel = 1;

int hardwareThreads() {
    unsigned n = std::thread::hardware_concurrency();
    // hardware_concurrency reports 0 when it cannot tell, so 1 keeps the -t limit at 4 or more.
    return n ? int(n) : 1;
}

int maxThreadCount() { return kThreadsPerCore * hardwareThreads(); }

DriverCommandLine splitCommandLine(int argc, char** argv) {
    DriverCommandLine cl;
    std::vector<char*>* words = &cl.driverWords;
    for (int i = 0; i < argc; ++i) {
        if (i) cl.fullText += ' ';
        // Printed and stored in output headers: a URL's password stays hidden.
        cl.fullText += redactUrlsIn(argv[i]);
        // The --algo word itself joins no group: prog -r x --algo A y --algo B gives driver words
        // {prog, -r, x} and groups {A, y} and {B}.
        if (strcmp(argv[i], "--algo") == 0) {
            cl.algoGroups.emplace_back();
            words = &cl.algoGroups.back();
            continue;
        }
        words->push_back(argv[i]);
        if (words == &cl.driverWords) {
            if (i) cl.driverText += ' ';
            cl.driverText += redactUrlsIn(argv[i]);
        }
    }
    return cl;
}
