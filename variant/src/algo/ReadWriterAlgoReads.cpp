// ReadWriterAlgo's uses of the merged read stream: the merged header for the output filters
// and the output header, and the reads each engine writes.
//
// The read stream (ReadCache, its merged header and the output header model) is not part of
// this build yet; the constructor of every read-writing algo refuses a run without a read
// cache, so none of these is reached before it lands.
#include "algo/ReadWriterAlgo.h"
#include "base/Exception.h"

namespace {

[[noreturn]] void noReadStream(const std::string& algo) {
    throw RuntimeError(
        formatMessage("%s: reading the inputs' reads is not supported yet\n", algo.c_str()));
}

}  // namespace

void ReadWriterAlgo::initOutputFilters() {
    if (!outputFilters_.empty()) noReadStream(name);
}

BamHeader* ReadWriterAlgo::buildOutputHeader() { noReadStream(name); }

void ReadWriterAlgo::addProgramLine(OutputHeaderModel& model) {
    (void)model;
    noReadStream(name);
}

void ReadWriterAlgo::Engine::fetchReads(uint32_t start, uint32_t end, std::vector<Read*>& reads) {
    (void)start;
    (void)end;
    (void)reads;
    noReadStream(rwAlgo.name);
}

void ReadWriterAlgo::Engine::collectUnplaced(std::vector<Read*>& reads) {
    (void)reads;
    noReadStream(rwAlgo.name);
}
