// Shared by the block-cached reader's tests: indexed VCF fixtures written from text, the text
// of the events a cache returns, and tabix as the oracle of region queries.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "readdata/vcf/VcfIndexTestUtil.h"
#include "readdata/vcf/VCFCache.h"

namespace vcfcachetest {

// Writes header + record lines to `path` and saves an ".idx" of the given type beside it.
void writePlainIndexed(const std::string& path, const std::string& header,
                       const std::vector<vcftest::Rec>& records, int32_t indexType);

// Writes header + records through VCFWriter, which builds the index the path's name calls for
// (".tbi" for ".gz", else ".idx").
void writeWithVcfWriter(const std::string& path, const std::string& header,
                        const std::vector<vcftest::Rec>& records);

// bgzip and tabix: `vcfPath`.gz with its ".tbi". False when the tools are missing.
bool compressAndTabix(const std::string& vcfPath, const std::string& gzPath);

// The event's line as it stood in the file, tabs restored.
std::string eventText(const VCFEvent& event);

// Fetches [beg, end) and returns the lines of the events overlapping it.
std::vector<std::string> windowLines(VCFCache& cache, uint32_t beg, uint32_t end);

struct Window {
    std::string contig;
    uint32_t beg;
    uint32_t end;
};

// Windows moving forward through each contig in turn: mostly adjacent, some overlapping,
// some after a short gap and some after a long one, of sizes up to maxSize.
std::vector<Window> forwardWindows(uint32_t seed, const vcftest::ContigSizes& contigs, int count,
                                   uint32_t maxSize);

// What `tabix file.vcf.gz region` prints for every window, for a VCF text: the data lines of
// each, without newlines. Empty when the tools are missing.
std::vector<std::vector<std::string>> tabixLines(const std::string& text,
                                                 const std::vector<Window>& windows);

// The message of the RuntimeError the call throws, or "" when it throws none.
template <typename F>
std::string errorOf(F&& call);

}  // namespace vcfcachetest

#include "base/Exception.h"

template <typename F>
std::string vcfcachetest::errorOf(F&& call) {
    try {
        call();
    } catch (const RuntimeError& e) {
        return e.what();
    }
    return std::string();
}
