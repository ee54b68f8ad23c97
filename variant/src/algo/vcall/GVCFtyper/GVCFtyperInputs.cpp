// Opening the inputs and merging their headers: sample layout, default ploidies, duplicate
// samples, GVCF-only lines and the annotation set of the joint output.
#include <cstring>
#include <future>
#include <map>

#include "algo/vcall/GVCFtyper/GVCFtyper.h"
#include "base/Exception.h"
#include "base/Logger.h"
#include "base/ThreadCoop.h"
#include "base/Timers.h"
#include "readdata/fasta/FAHandle.h"
#include "readdata/vcf/VCFCache.h"
#include "readdata/vcf/VCFHeader.h"

namespace {

// Created on first use and shared by every call in this file.
const Logger& logger() {
    static const Logger instance("GVCFtyper");
    return instance;
}

// One task's contiguous slice of inputs. header merges only the slice's headers, and ploidies is
// indexed by that header's sample order, with 2 as the default.
struct LoadRange {
    size_t begin = 0, end = 0;
    VCFHeader header;
    std::vector<int> ploidies;
};

// Allele count of a GT value: "." none, otherwise the pieces between '/' and '|'.
int gtPloidy(const char* value, size_t length) {
    // Example: "0/1" gives 2, "1" gives 1 and "0|1|2" gives 3.
    if (length == 1 && value[0] == '.') return 0;
    int count = 1;
    for (size_t i = 0; i < length; ++i) count += value[i] == '/' || value[i] == '|';
    return count;
}

// Sets the ploidy of every sample column from the GT values of the first record.
void firstRecordPloidies(const VCFEvent& event, const std::vector<int>& sampleMap,
                         std::vector<int>& ploidies) {
    if (!event.hasColumn(VCFEvent::kSamples)) return;
    int gtIndex = -1, k = 0;
    // k counts FORMAT keys until GT is found; gtIndex stays -1 if there is no GT.
    for (const char *p = event.column(VCFEvent::kFormat), *colon;; p = colon + 1, ++k) {
        colon = strchr(p, ':');
        const size_t length = colon ? size_t(colon - p) : strlen(p);
        if (length == 2 && memcmp(p, "GT", 2) == 0) {
            gtIndex = k;
            break;
        }
        if (!colon) break;
    }
    if (gtIndex < 0) return;
    for (size_t column = 0; column < sampleMap.size(); ++column) {
        EventFieldIterator it;
        it.init(&event, int(column));
        // Advances to the GT field of this sample column. A column that ends before it stops the
        // walk, and later columns keep their defaults.
        for (int i = 0; it.index >= 0 && i < gtIndex; ++i) it.next();
        if (it.index < 0) break;
        ploidies[size_t(sampleMap[column])] = gtPloidy(it.value, size_t(it.valueLength));
    }
}

// Opens each input of the range and reads its header and first record. It rejects inputs whose
// contigs do not fit the reference, and inputs that lack the NON_REF ALT line, the END INFO line
// or any GVCFBlock meta line. Each header is merged into the range header, and sampleMaps[i]
// receives range-local sample indices.
void loadInputHeaders(const std::vector<std::string>& paths, LoadRange& range,
                      const GenomeIndex::Param& param,
                      std::vector<std::unique_ptr<VCFCache>>& readers,
                      std::vector<std::vector<int>>& sampleMaps, const std::vector<Contig>& contigs,
                      const std::map<std::string, int>& contigIndex) {
    // One read buffer is reused for every input of the range.
    std::vector<char> buffer;
    for (size_t i = range.begin; i < range.end; ++i) {
        const std::string& path = paths[i];
        readers[i] = std::make_unique<VCFCache>(path, param);
        VCFHeader header;
        const VCFEvent* first = readers[i]->readFirstRecord(header, buffer);
        if (!readers[i]->checkContigs(header, contigs, contigIndex, true))
            throw InvalidArgument("contigs in vcf " + path + " are not compatible with the reference");
        unsigned c1 = 0, c2 = 0, c3 = 0;
        bool block = false;
        for (const char* line; (line = header.findMeta(nullptr, c3));)
            block |= strncmp(line, "GVCFBlock", 9) == 0;
        if (!header.findLine("ALT", "NON_REF", c1) || !header.findLine("INFO", "END", c2) || !block)
            throw InvalidArgument("Input file " + path + " is not a gvcf file");
        if (!range.header.merge(header, sampleMaps[i]))
            throw InvalidArgument("Incompatible input file " + path);
        int largest = -1;
        for (int s : sampleMaps[i]) largest = std::max(largest, s);
        // An input with no samples sets no ploidies.
        if (largest < 0) continue;
        range.ploidies.resize(size_t(largest) + 1, 2);
        if (first) firstRecordPloidies(*first, sampleMaps[i], range.ploidies);
    }
}

}  // namespace

void GVCFtyper::mergeVCFHeaders() {
    std::vector<Contig> contigs;
    std::map<std::string, int> contigIndex;
    ctx.reference->getContigs(contigs, contigIndex);
    const size_t n = inputFiles.size();
    inputSampleMaps.assign(n, {});
    inputReaders.clear();
    inputReaders.resize(n);
    GenomeIndex::Param param;
    param.coarse = 1;

    // There is one range per pool worker, or a single range without a pool.
    const size_t tasks = ctx.pool ? std::max<size_t>(ctx.pool->workerCount(), 1) : 1;
    const bool verbose = n > 100;
    auto progress = [&](const char* what) {
        if (verbose)
            logger().log(Logger::kInfo, "%s (mem %ldMB)", what, long(peakMemory() >> 20));
    };
    progress("Preparing input files");
    std::vector<LoadRange> ranges(tasks);
    // The first full ranges take c inputs and the rest take c - 1. Example: 10 inputs over 4 tasks
    // gives c = 3 and full = 2, so the ranges are 0-3, 3-6, 6-8 and 8-10.
    const size_t c = (n + tasks - 1) / tasks;
    const size_t full = n - tasks * (c - 1);  // ranges holding c inputs
    for (size_t r = 0, next = 0; r < tasks; ++r) {
        ranges[r].begin = next;
        next += r < full ? c : c - 1;
        ranges[r].end = std::min(next, n);
        // Each range starts from the current header with no samples, so its sample indices are
        // local to the range.
        ranges[r].header = header;
        ranges[r].header.samples().clear();
    }
    std::vector<std::future<void>> futures;
    for (LoadRange& range : ranges) {
        // Each task writes only its own range and the reader and sample-map slots of its own
        // inputs.
        auto task = [&, rangePtr = &range]() {
            loadInputHeaders(inputFiles, *rangePtr, param, inputReaders, inputSampleMaps, contigs,
                             contigIndex);
        };
        if (ctx.pool && tasks > 1) {
            futures.push_back(ctx.pool->async(task));
        } else {
            // Inline runs keep their outcome in a promise, so their exceptions resurface at the
            // same get as pooled ones.
            std::promise<void> done;
            try {
                task();
                done.set_value();
            } catch (...) {
                done.set_exception(std::current_exception());
            }
            futures.push_back(done.get_future());
        }
    }
    if (ctx.pool && tasks > 1) ctx.pool->help(0);
    // All tasks finish before the first get can rethrow, so none still uses ranges or these locals
    // while the stack unwinds.
    for (std::future<void>& f : futures) f.wait();
    for (std::future<void>& f : futures) f.get();
    progress("Merging input headers");
    // Ranges are merged in order. map turns each range-local sample index into a global one, and
    // the input sample maps and ploidies are rewritten to match.
    for (const LoadRange& range : ranges) {
        std::vector<int> map;
        if (!header.merge(range.header, map))
            throw InvalidArgument(formatMessage("%s: Incompatible input file %s", name.c_str(),
                                                inputFiles[range.begin].c_str()));
        for (size_t i = range.begin; i < range.end; ++i)
            for (int& s : inputSampleMaps[i]) s = map[size_t(s)];
        for (size_t k = 0; k < map.size(); ++k) {
            if (size_t(map[k]) >= ploidies.size()) ploidies.resize(size_t(map[k]) + 1, 2);
            ploidies[size_t(map[k])] = k < range.ploidies.size() ? range.ploidies[k] : 2;
        }
    }
    progress("Input files ready");
    if (header.samples().size() != ploidies.size())
        throw RuntimeError(formatMessage("%s: sample layout out of step", name.c_str()));

    // Duplicate names are an error unless uniquify is set; each duplicate is logged with its input
    // before the throw.
    std::map<std::string, int> counts;
    for (const std::string& sample : header.samples()) ++counts[sample];
    bool duplicates = false;
    for (const auto& entry : counts) duplicates |= entry.second > 1;
    if (duplicates && !uniquify) {
        for (size_t i = 0; i < n; ++i)
            for (int s : inputSampleMaps[i]) {
                const std::string& sample = header.samples()[size_t(s)];
                if (counts[sample] > 1)
                    logger().log(Logger::kError, "%s: sample name %s in %s is a duplicate",
                                 name.c_str(), sample.c_str(), inputFiles[i].c_str());
            }
        throw InvalidArgument(formatMessage("%s: Duplicate sample names", name.c_str()));
    }
    if (duplicates) header.uniquifySamples();

    // The sample list moves out of the header into samples, and each sample starts with
    // sampleIndex -1.
    samples = header.samples();
    header.samples().clear();
    sampleIndex.assign(samples.size(), -1);
    outputIndex.clear();

    // GVCFBlock meta keys are collected in one pass and removed after it.
    std::vector<std::string> blockKeys;
    unsigned cursor = 0;
    for (const char* line; (line = header.findMeta(nullptr, cursor));) {
        const char* eq = strncmp(line, "GVCFBlock", 9) == 0 ? strchr(line + 9, '=') : nullptr;
        if (eq) blockKeys.emplace_back(line, size_t(eq - line));
    }
    for (const std::string& key : blockKeys) header.removeMeta(key.c_str());
    header.removeLine("ALT", "NON_REF");
    header.removeLine("FILTER", "LowQual");
    header.removeInfo("END");

    infoAnnotations.clear();
    formatAnnotations.clear();
    // AC, AF and AN are always added first, then every INFO id and every FORMAT id of the merged
    // header. Explicit annotation arguments are applied last.
    for (const char* id : {"AC", "AF", "AN"}) addInfoAnnotation(id);
    std::vector<std::string> ids;
    cursor = 0;
    for (const VCFHeader::Entry* e; (e = header.findLine("INFO", nullptr, cursor));)
        ids.push_back(e->id);
    for (const std::string& id : ids) addInfoAnnotation(id);
    ids.clear();
    cursor = 0;
    for (const VCFHeader::Entry* e; (e = header.findLine("FORMAT", nullptr, cursor));)
        ids.push_back(e->id);
    for (const std::string& id : ids) addFormatAnnotation(id);
    if (!annotationArgs.empty()) setAnnotations(annotationArgs);
}
