// ReadWriterAlgo's uses of the merged read stream: the merged header for the output filters
// and the output header, and the reads each engine writes.
#include "algo/ReadWriterAlgo.h"
#include "base/Exception.h"
#include "readdata/reads/OutputHeaderModel.h"
#include "readdata/reads/ReadCache.h"
#include "readdata/reads/ReadHeader.h"

void ReadWriterAlgo::initOutputFilters() {
    const ReadHeader* header = &ctx.readCache->header();
    bool ok = true;
    // Every filter is bound, so that each one reports its own problem.
    for (const std::unique_ptr<ReadFilter>& filter : outputFilters_)
        ok = filter->init(header, ctx.reference, ctx.pool) && ok;
    if (!ok)
        throw RuntimeError(formatMessage("%s: failed to initialize read filters\n", name.c_str()));
}

BamHeader* ReadWriterAlgo::buildOutputHeader() {
    OutputHeaderModel model(&ctx.readCache->header());
    addProgramLine(model);
    return buildSamHeaderText(model);
}

void ReadWriterAlgo::addProgramLine(OutputHeaderModel& model) {
    addProgramRecord(model, "halvorix-" + name, commandLine_, "");
}

void ReadWriterAlgo::Engine::fetchReads(uint32_t start, uint32_t end, std::vector<Read*>& reads) {
    ctx.readCache->fetch(start, end, rwAlgo.readFlagMask(), reads);
}

void ReadWriterAlgo::Engine::collectUnplaced(std::vector<Read*>& reads) {
    ctx.readCache->collectReads(rwAlgo.readFlagMask(), reads);
}
