#include "readdata/vcf/VcfSorter.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <future>
#include <new>
#include <string_view>

#include "base/Exception.h"
#include "base/TempFile.h"
#include "base/ThreadCoop.h"
#include "readdata/vcf/VCFHeader.h"
#include "readdata/vcf/VCFWriter.h"
#include "readdata/vcf/VcfTextMerge.h"
#include "readdata/vcf/VcfTextRecord.h"

namespace {

constexpr size_t kStreamBuffer = 65536;

bool endsWith(const std::string& text, const char* suffix) {
    size_t n = strlen(suffix);
    return text.size() >= n && text.compare(text.size() - n, n, suffix) == 0;
}

// getline's buffer, freed on every way out.
struct LineBuffer {
    ~LineBuffer() { free(data); }
    char* data = nullptr;
    size_t capacity = 0;
};

void closeOrThrow(FILE* stream, const std::string& name, const std::string& path) {
    if (fclose(stream) != 0) {
        int err = errno;
        throw RuntimeError(formatMessage("%s: Failed to close file %s: %s\n", name.c_str(),
                                         path.c_str(), strerror(err)));
    }
}

}  // namespace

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
        fprintf(stderr, "%s\n", e.what());
    }
}

void VcfSorter::setHeader(const VCFHeader& header) {
    header_ = std::make_unique<VCFHeader>(header);
}

int32_t VcfSorter::findContig(const char* name, size_t length) const {
    auto it = contigMap_.find(std::string_view(name, length));
    return it == contigMap_.end() ? -1 : it->second;
}

void VcfSorter::addPath(const std::string& path) {
    FILE* stream = fopen(path.c_str(), "r");
    if (!stream) {
        int err = errno;
        throw RuntimeError(formatMessage("%s: Cannot not open file %s, %s", name_.c_str(),
                                         path.c_str(), strerror(err)));
    }
    try {
        addFrom(stream, path);
    } catch (...) {
        fclose(stream);
        throw;
    }
    fclose(stream);
}

void VcfSorter::addFile(FILE* stream) { addFrom(stream, "input stream"); }

void VcfSorter::addFrom(FILE* stream, const std::string& label) {
    if (sorted_) {
        throw RuntimeError(formatMessage("%s: Lines added to %s after it was sorted\n",
                                         name_.c_str(), outputPath_.c_str()));
    }
    LineBuffer line;
    int64_t lineNumber = 0, unknown = 0;
    std::string firstUnknown;
    for (;;) {
        ssize_t length = getline(&line.data, &line.capacity, stream);
        if (length <= 0) break;
        ++lineNumber;
        const char* text = line.data;
        if (text[0] == '#' || text[0] == '\n' || (text[0] == '\r' && length <= 2)) continue;
        const char* tab = static_cast<const char*>(memchr(text, '\t', size_t(length)));
        if (!tab) {
            throw RuntimeError(formatMessage("%s: %s is corrupted at line %lld: no tab\n",
                                             name_.c_str(), label.c_str(), (long long)lineNumber));
        }
        // Found now rather than when its group is sorted, so the message names the input.
        if (length >= vcfMaxLen() - 1) {
            throw RuntimeError(formatMessage(
                "%s: %s is corrupted at line %lld: longer than VCF_MAX_LEN (%d bytes)\n",
                name_.c_str(), label.c_str(), (long long)lineNumber, vcfMaxLen()));
        }
        int32_t contig = findContig(text, size_t(tab - text));
        if (contig < 0) {
            if (unknown++ == 0) firstUnknown.assign(text, size_t(tab - text));
            continue;
        }
        std::vector<TempFile>& files = groups_[size_t(contigGroup_[size_t(contig)])];
        if (files.empty()) files.emplace_back();
        if (files.back().lines >= linesPerFile_) {
            FILE* full = files.back().stream;
            files.back().stream = nullptr;
            if (full) closeOrThrow(full, name_, files.back().path);
            files.emplace_back();
        }
        TempFile& file = files.back();
        if (!file.stream) {
            char base[4096];
            snprintf(base, sizeof base, "%s_tmp_%d_%d", outputPath_.c_str(),
                     contigGroup_[size_t(contig)], int(files.size() - 1));
            file.path = tempfile(tempDir_, base, 0);
            file.stream = fopen(file.path.c_str(), "w");
            if (!file.stream) {
                int err = errno;
                throw RuntimeError(formatMessage("%s: Cannot not open file %s, %s", name_.c_str(),
                                                 file.path.c_str(), strerror(err)));
            }
            setvbuf(file.stream, nullptr, _IOFBF, kStreamBuffer);
        }
        if (fwrite(text, 1, size_t(length), file.stream) != size_t(length)) {
            int err = errno;
            throw RuntimeError(formatMessage("%s: Failed to write to file %s: %s\n", name_.c_str(),
                                             file.path.c_str(), strerror(err)));
        }
        file.lines++;
    }
    if (ferror(stream)) {
        int err = errno;
        throw RuntimeError(formatMessage("%s: Failed to read from file %s, %s\n", name_.c_str(),
                                         label.c_str(), strerror(err)));
    }
    if (unknown > 0) {
        throw RuntimeError(formatMessage(
            "%s: %s has %lld lines whose contig is not in the contig list (the first names %s)",
            name_.c_str(), label.c_str(), (long long)unknown, firstUnknown.c_str()));
    }
}

void VcfSorter::sortGroup(Data& data) {
    data.path = tempfile(tempDir_, outputPath_ + "_tmp_" + std::to_string(data.group), 0);
    const int32_t chunkSize = vcfMaxLen();
    std::vector<std::string> sortedPaths;
    int64_t total = 0;
    std::vector<VcfTextRecord> records;
    std::vector<char*> chunks;
    struct ChunkOwner {
        std::vector<char*>& chunks;
        ~ChunkOwner() {
            for (char* chunk : chunks) free(chunk);
        }
    } chunkOwner{chunks};
    LineBuffer line;
    for (TempFile& file : groups_[size_t(data.group)]) {
        if (cancel_) return;
        FILE* in = fopen(file.path.c_str(), "r");
        if (!in) {
            int err = errno;
            throw InvalidArgument(formatMessage("%s: Cannot not open file %s, %s", name_.c_str(),
                                                file.path.c_str(), strerror(err)));
        }
        records.clear();
        int32_t used = chunkSize;
        char* chunk = nullptr;
        for (;;) {
            ssize_t length = getline(&line.data, &line.capacity, in);
            if (length <= 0) break;
            if (line.data[0] == '#') continue;
            int32_t size = int32_t(length) + 1;
            const char* tab = static_cast<const char*>(memchr(line.data, '\t', size_t(length)));
            int32_t contig = tab ? findContig(line.data, size_t(tab - line.data)) : -1;
            if (length >= chunkSize - 1 || contig < 0) {
                fclose(in);
                throw RuntimeError(
                    formatMessage("%s: %s is corrupted", name_.c_str(), file.path.c_str()));
            }
            if (used + size > chunkSize) {
                chunk = static_cast<char*>(malloc(size_t(chunkSize)));
                if (!chunk) {
                    fclose(in);
                    throw std::bad_alloc();
                }
                chunks.push_back(chunk);
                used = 0;
            }
            char* copy = chunk + used;
            memcpy(copy, line.data, size_t(size));
            used += size;
            VcfTextRecord record;
            record.contig = contig;
            record.pos = atoi(tab + 1);
            record.length = int32_t(length);
            record.span = 1;
            record.text = copy;
            records.push_back(record);
        }
        bool readFailed = ferror(in) != 0;
        int readErr = errno;
        fclose(in);
        if (readFailed) {
            throw RuntimeError(formatMessage("%s: Failed to read from file %s, %s\n", name_.c_str(),
                                             file.path.c_str(), strerror(readErr)));
        }
        std::sort(records.begin(), records.end(), VcfTextRecordLess());
        FILE* out = fopen(file.path.c_str(), "w");
        if (!out) {
            int err = errno;
            throw InvalidArgument(formatMessage("%s: Cannot not open file %s, %s", name_.c_str(),
                                                file.path.c_str(), strerror(err)));
        }
        setvbuf(out, nullptr, _IOFBF, kStreamBuffer);
        for (const VcfTextRecord& record : records) {
            if (fwrite(record.text, 1, size_t(record.length), out) != size_t(record.length)) {
                int err = errno;
                fclose(out);
                throw RuntimeError(formatMessage("%s: Failed to write to file %s: %s\n",
                                                 name_.c_str(), file.path.c_str(), strerror(err)));
            }
        }
        closeOrThrow(out, name_, file.path);
        for (char* c : chunks) free(c);
        chunks.clear();
        sortedPaths.push_back(file.path);
        total += file.lines;
    }
    if (total > 0) {
        mergeVcfTextFiles(name_, *contigs_, sortedPaths, groupFile(data), nullptr, 0, nullptr);
    }
    data.count = int32_t(total);
    for (const std::string& path : sortedPaths) unlink(path.c_str());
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
