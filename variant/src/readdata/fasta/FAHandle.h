// The FASTA reference: bases of any range of any contig, read through the `.fai` index next
// to the FASTA file. The index is never built here; a FASTA file without one is an error.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "readdata/interval/Contig.h"
#include "readdata/interval/ContigTable.h"
#include "readdata/io/IOHandle.h"

// One line of a `.fai` file: where a contig's bases start and how its lines are laid out.
struct FaiEntry {
    int32_t index;       // the contig's line in the `.fai` file, 0-based
    uint32_t length;     // bases
    uint32_t lineBases;  // bases per full line
    uint32_t lineWidth;  // bytes per full line, line terminator included
    uint64_t offset;     // file offset of the first base
};

using FaiTable = ContigTable<FaiEntry>;

// One handle per thread: the file position is the handle's own. Clones share the contig table
// (read-only) and must not outlive the handle they were cloned from.
class FAHandle {
public:
    // Opens the FASTA file and loads its index; throws InvalidArgument on any failure.
    explicit FAHandle(const std::string& path);
    ~FAHandle();
    FAHandle(const FAHandle&) = delete;
    FAHandle& operator=(const FAHandle&) = delete;

    // A handle on the same file with its own position, sharing this handle's contig table.
    // Throws RuntimeError when the file cannot be cloned.
    std::unique_ptr<FAHandle> clone();

    // Copies the bases of [start, end) of a contig, clipped to its length, upper-cased and
    // without a terminator. Returns the number of bases: 0 when start >= end or start is at
    // or past the contig's end, -1 for an unknown contig or a failed read (a message is
    // logged). Never throws.
    int32_t fetch(const char* name, uint32_t start, uint32_t end, char* buffer);

    // Appends a Contig for every contig of the table, in `.fai` order, whose name is not yet in
    // `indexOf`, and records its position in `contigs` there. Names point into the table.
    void getContigs(std::vector<Contig>& contigs, std::map<std::string, int>& indexOf) const;

    // Reads a `.fai` file into an empty table; throws InvalidArgument "Invalid input file"
    // naming the file, with the cause and line after it.
    static void loadIndex(FaiTable& table, const std::string& indexPath);
    // Writes a table as a `.fai` file in contig order; throws RuntimeError naming the file.
    static void writeIndex(const FaiTable& table, const std::string& indexPath);

    const std::string& path() const { return path_; }

    // Called as a handle (not a clone) closes, so caches keyed by it are dropped with it.
    static void setCloseHook(void (*hook)(FAHandle*));
    const FaiTable& contigTable() const { return *contigs_; }

private:
    FAHandle(const FAHandle& source, std::unique_ptr<IOHandle> file);

    void checkHeader();
    std::string findIndexPath() const;

    std::string path_;
    const FaiTable* contigs_ = nullptr;
    std::unique_ptr<IOHandle> file_;
    // Set in clones, which do not own the table.
    bool borrowed_ = false;
};
