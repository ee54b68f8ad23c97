/*
 * Checks the merged contigs against a reference contig list and renumbers them in the reference's
 * order. checkContigsAgainstReference matches by name and compares start and length. On success,
 * checkContigOrder rewrites contigIndex, refills the per-input tables and then checks each input's
 * own order. Errors go to one shared "ReadHeader" logger.
 */
#include <algorithm>
#include <map>
#include <string>
#include <utility>

#include "base/Exception.h"
#include "base/Logger.h"
#include "readdata/bam/BamHandle.h"
#include "readdata/reads/ReadHeader.h"

namespace {

const Logger& readHeaderLog() {
    static const Logger log("ReadHeader");
    return log;
}

}  // namespace

int checkContigsAgainstReference(std::vector<Contig>& contigs,
                                 const std::vector<Contig>& reference) {
    const Logger& log = readHeaderLog();
    std::map<std::string, size_t> indexOf;
    // When the reference repeats a name, its first position is used.
    for (size_t i = 0; i < reference.size(); ++i) indexOf.emplace(reference[i].name, i);
    bool failed = false;
    std::vector<std::pair<size_t, Contig>> ordered;
    for (const Contig& c : contigs) {
        auto it = indexOf.find(c.name);
        if (it == indexOf.end()) {
            log.log(Logger::kError,
                    lookupErrorFormat("Contig %s from the bam files is not present in the "
                                      "reference"),
                    c.name);
            failed = true;
            continue;
        }
        const Contig& ref = reference[it->second];
        if (ref.start != c.start || ref.length != c.length) {
            log.log(Logger::kError,
                    lookupErrorFormat("Contig %s has different size in the bam files than in "
                                      "the reference"),
                    c.name);
            failed = true;
            continue;
        }
        ordered.emplace_back(it->second, c);
    }
    // Every mismatch is logged before failing, and on failure contigs is left unchanged.
    if (failed) return -1;
    std::sort(ordered.begin(), ordered.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    // With no failure, ordered holds every contig, so the whole list is overwritten; the names
    // still point at the contigIndex keys.
    for (size_t i = 0; i < ordered.size(); ++i) contigs[i] = ordered[i].second;
    return 0;
}

int checkContigOrder(ReadHeader& header, const std::vector<Contig>& reference) {
    if (checkContigsAgainstReference(header.contigs, reference) != 0) return -1;
    for (size_t i = 0; i < header.contigs.size(); ++i)
        header.contigIndex.find(header.contigs[i].name)->second = int32_t(i);
    header.rebuildInputTables();
    const Logger& log = readHeaderLog();
    int result = 0;
    for (size_t k = 0; k < header.inputs.size(); ++k) {
        int32_t previous = -1;
        for (const char* name : header.contigNameOfInputTid[k]) {
            int32_t index = header.getContigId(name);
            // An input's names must map to strictly increasing merged indices. For example, with
            // reference order chr1, chr2, an input listing chr2 then chr1 gives 1 then 0 and is
            // logged. Each backward step is logged, so one input may log more than once.
            if (index <= previous) {
                log.log(Logger::kError,
                        "Contigs in bam file %s are not in the same order as the reference "
                        "contigs. The input bam file need be sorted in the reference order.",
                        header.inputs[k]->path().c_str());
                result = -1;
            }
            previous = index;
        }
    }
    return result;
}
