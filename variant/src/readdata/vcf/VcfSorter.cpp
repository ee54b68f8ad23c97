// The orchestration of a VcfSorter: contig groups, the output, the group sorts (in parallel
// when a pool is given) and the removal of every temporary file on failure. Spilling the input
// is in VcfSorterSpill.cpp, one group's sort in VcfSorterGroup.cpp.
#include "readdata/vcf/VcfSorter.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <future>
#include <string_view>

#include "base/Exception.h"
#include "base/Logger.h"
#include "base/TextParse.h"
#include "base/ThreadCoop.h"
#include "readdata/vcf/VCFHeader.h"
#include "readdata/vcf/VCFWriter.h"
#include "readdata/vcf/VcfTextMerge.h"

VcfSorter::VcfSorter(const std::string& name, const std::vector<Contig>* contigs,
                     const std::string& outputPath, int32_t linesPerFile, int32_t groupCount)
    : name_(name),
      contigs_(contigs),
      outputPath_(outputPath),
      linesPerFile_(linesPerFile),
      uncaught_(std::uncaught_exceptions()) {
    const int32_t c = int32_t(contigs->size());
    const int32_t n = std::max(groupCount, 1);
    for (int32_t i = 0; i < c; ++i) contigMap_[(*contigs)[size_t(i)].name] = i;
    // The first c mod n groups take one contig more than the others, in contig order.
    const int32_t q = c / n, r = c % n;
    contigGroup_.resize(size_t(c));
    int32_t contig = 0;
    for (int32_t g = 0; g < n && contig < c; ++g) {
        for (int32_t k = 0; k < q + (g < r ? 1 : 0); ++k) contigGroup_[size_t(contig++)] = g;
    }
    groups_.resize(size_t(n));
}

VcfSorter::~VcfSorter() {
    if (std::uncaught_exceptions() > uncaught_) {
        // The owner is failing: what was collected must not become an output.
        removeTemporaries({});
        return;
    }
    try {
        finish();
    } catch (const std::exception& e) {
        // A destructor must not throw: the failure is logged instead.
        static const Logger logger("vcfsort");
        logger.log(Logger::kError, "%s", e.what());
    }
}

void VcfSorter::setHeader(const VCFHeader& header) {
    header_ = std::make_unique<VCFHeader>(header);
}

int32_t VcfSorter::findContig(const char* name, size_t length) const {
    auto it = contigMap_.find(std::string_view(name, length));
    return it == contigMap_.end() ? -1 : it->second;
}

std::string VcfSorter::groupFile(const Data& data) const {
    // A compressed output takes the group's BGZF blocks as they are: the group file is
    // written compressed, on the group's own thread.
    return endsWith(outputPath_, ".gz") ? data.path + ".gz" : data.path;
}

void VcfSorter::appendGroup(VCFWriter& writer, Data& data) {
    const std::string file = groupFile(data);
    if (data.count > 0) writer.merge(file);
    unlink(data.path.c_str());
    unlink(file.c_str());
    unlink((file + (file == data.path ? ".idx" : ".tbi")).c_str());
}

void VcfSorter::removeTemporaries(const std::vector<std::unique_ptr<Data>>& jobs) {
    for (std::vector<TempFile>& files : groups_) {
        for (TempFile& file : files) {
            if (file.stream) fclose(file.stream);
            file.stream = nullptr;
            if (!file.path.empty()) unlink(file.path.c_str());
        }
    }
    groups_.clear();
    for (const std::unique_ptr<Data>& job : jobs) {
        if (job->path.empty()) continue;
        for (const char* suffix : {"", ".idx", ".gz", ".gz.tbi"}) {
            unlink((job->path + suffix).c_str());
        }
    }
}

void VcfSorter::sortAll() {
    sorted_ = true;
    std::vector<std::unique_ptr<Data>> jobs;
    std::vector<std::future<void>> tasks;
    try {
        VCFWriter writer(name_);
        writer.open(outputPath_);
        if (header_) writer.writeHeader(*header_);
        writer.index()->setContigNames(*contigs_);
        for (std::vector<TempFile>& files : groups_) {
            for (TempFile& file : files) {
                FILE* stream = file.stream;
                file.stream = nullptr;
                if (stream && fclose(stream) != 0) {
                    int err = errno;
                    throw RuntimeError(formatMessage("Failed to close file %s: %s\n",
                                                     file.path.c_str(), strerror(err)));
                }
            }
        }
        for (size_t g = 0; g < groups_.size(); ++g) {
            jobs.push_back(std::make_unique<Data>());
            jobs.back()->group = int32_t(g);
        }
        if (pool_ && pool_->workerCount() > 0) {
            for (const std::unique_ptr<Data>& job : jobs) {
                Data* data = job.get();
                tasks.push_back(pool_->async([this, data] {
                    if (!cancel_) sortGroup(*data);
                }));
            }
            for (size_t g = 0; g < jobs.size(); ++g) {
                pool_->help(0);
                tasks[g].get();
                appendGroup(writer, *jobs[g]);
            }
        } else {
            for (const std::unique_ptr<Data>& job : jobs) {
                sortGroup(*job);
                appendGroup(writer, *job);
            }
        }
        writer.close();
    } catch (...) {
        cancel_ = true;
        // Every task must be over before its files go and its job is freed.
        for (std::future<void>& task : tasks) {
            if (!task.valid()) continue;
            pool_->help(0);
            task.wait();
        }
        removeTemporaries(jobs);
        throw;
    }
    groups_.clear();
}

void VcfSorter::finish() {
    if (!groups_.empty()) sortAll();
    header_.reset();
}

void sortVcfTextFile(const std::string& name, const std::vector<Contig>& contigs,
                     const std::vector<std::string>& inputs, const std::string& outputPath,
                     const std::string& tempDir, VCFHeader* header, thread_coop* pool) {
    VcfSorter sorter(name, &contigs, outputPath, 1000000, 256);
    if (header) {
        sorter.setHeader(*header);
    } else if (!inputs.empty()) {
        VCFHeader fileHeader;
        readVcfHeaderFile(inputs.front(), fileHeader);
        sorter.setHeader(fileHeader);
    }
    sorter.setTempDir(tempDir);
    sorter.setPool(pool);
    for (const std::string& path : inputs) sorter.addPath(path);
    sorter.finish();
}
