// External sort of VCF data lines arriving in any order and amount: lines are spread by contig
// into contig groups, each group's lines go to temporary files of bounded line count, every
// file is sorted in memory on its own, each group's sorted files are merged into an indexed
// group file (compressed when the output is), and the group files are appended to the output
// in group order. Groups are sorted in parallel when a pool is given.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "readdata/interval/Contig.h"

class VCFHeader;
class VCFWriter;
class thread_coop;

class VcfSorter {
public:
    // One group's job in sortAll.
    struct Data {
        virtual ~Data() = default;
        int32_t group = 0;
        // Lines of the group.
        int32_t count = 0;
        // The group file.
        std::string path;
    };

    // The contig list is borrowed; outputPath is also the stem of every temporary name. Each
    // temporary file takes at most linesPerFile lines; groupCount must be at least 1.
    VcfSorter(const std::string& name, const std::vector<Contig>* contigs,
              const std::string& outputPath, int32_t linesPerFile, int32_t groupCount);
    // finish(); a failure is printed on standard error, and the temporary files are removed.
    virtual ~VcfSorter();
    VcfSorter(const VcfSorter&) = delete;
    VcfSorter& operator=(const VcfSorter&) = delete;

    // The header written to the output (a copy is kept).
    virtual void setHeader(const VCFHeader& header);
    // Takes every data line of the stream; the caller closes it. Lines naming contigs outside
    // the list are counted and reported once the stream ends.
    virtual void addFile(FILE* stream);
    virtual void addPath(const std::string& path);
    // Writes the output with its index. On failure every temporary file is removed.
    virtual void sortAll();
    // sortAll once; later calls do nothing.
    virtual void finish();

    // Group sorts run as tasks of the pool (not owned) when it has worker threads.
    void setPool(thread_coop* pool) { pool_ = pool; }
    // Temporary and group files go there, with unique names; empty: next to the output.
    void setTempDir(const std::string& dir) { tempDir_ = dir; }

    // The group of each contig, by contig index.
    const std::vector<int32_t>& contigGroups() const { return contigGroup_; }

private:
    struct TempFile {
        FILE* stream = nullptr;
        std::string path;
        int32_t lines = 0;
    };

    void addFrom(FILE* stream, const std::string& label);
    void sortGroup(Data& data);
    void appendGroup(VCFWriter& writer, Data& data);
    // The file a group is merged into: compressed, with its ".tbi", for a ".gz" output.
    std::string groupFile(const Data& data) const;
    // Closes and deletes every temporary file and the files of the groups' jobs.
    void removeTemporaries(const std::vector<std::unique_ptr<Data>>& jobs);
    int32_t findContig(const char* name, size_t length) const;

    std::string name_;
    const std::vector<Contig>* contigs_;
    std::string outputPath_;
    std::vector<std::vector<TempFile>> groups_;
    std::vector<int32_t> contigGroup_;
    std::map<std::string, int32_t, std::less<>> contigMap_;
    int32_t linesPerFile_;
    std::unique_ptr<VCFHeader> header_;
    thread_coop* pool_ = nullptr;
    std::string tempDir_;
    bool sorted_ = false;
    // Set when a group fails: the group sorts not yet started are skipped.
    std::atomic<bool> cancel_{false};
    // Exceptions in flight at construction: more at destruction means the owner is failing.
    int uncaught_;
};

// Sorts the data lines of all inputs into the output (BGZF with ".tbi" for a ".gz" name, else
// plain with ".idx"), with the given header or that of the first input.
void sortVcfTextFile(const std::string& name, const std::vector<Contig>& contigs,
                     const std::vector<std::string>& inputs, const std::string& outputPath,
                     const std::string& tempDir, VCFHeader* header, thread_coop* pool);
