// The reader's side of the score-info file: for each window, the second pass of duplicate
// marking loads the lines filed at the window's positions into a table and asks it, for a
// read whose mate lies far away, for the mate's five numbers (pos5, end, score, flags,
// ordinal). Lines are parsed in parallel chunks into private buffers; names are packed into
// 1 MiB buffers rather than allocated one by one.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "readdata/vcf/VCFEvent.h"

class Read;
class thread_coop;

// One score-info line as the table keeps it.
struct MateScoreRecord {
    int32_t pos;  // POS - 1: the start of the read that looks the line up
    // (name hash << 1) | 1 when the line's read is not the first of its pair.
    int32_t key;
    const char* name;
    int32_t pos5;
    int32_t end;
    int32_t score;
    int32_t flags;
    int32_t ordinal;
};

// h = h * 131 + c over the name's bytes as signed characters, wrapping in 32 bits.
int32_t mateNameHash(const char* name);

// Asks for the score-info numbers of a read's mate.
class MateInfoBase {
public:
    virtual ~MateInfoBase() = default;
    // The mate's record (pos5 onwards), or null when there is none.
    virtual const MateScoreRecord* lookup(const Read& read) const = 0;
};

// The lines of one chunk of a load, parsed into private records and name buffers.
struct ScoreInfoTaskData {
    std::deque<MateScoreRecord> records;
    std::deque<std::unique_ptr<char[]>> buffers;
    size_t bufferUsed = 0;
    // Index of the first line that failed to parse, or -1.
    int64_t malformed = -1;

    void parse(const std::vector<const VCFEvent*>& events, size_t first, size_t end);
};

class MateInfoByVcf : public MateInfoBase {
public:
    // source names the file in messages.
    explicit MateInfoByVcf(std::string source = "") : source_(std::move(source)) {}

    // Rebuilds the table from a window's score-info lines (in file order), parsing chunks on
    // the pool when one is given. A malformed line throws RuntimeError naming the file and
    // the line's CHROM:POS; the table is then empty.
    void load(const std::vector<const VCFEvent*>& events, thread_coop* pool);
    void clear();
    const MateScoreRecord* lookup(const Read& read) const override;
    // The same for a name, a first-of-pair bit and a position.
    const MateScoreRecord* lookup(int32_t pos, const char* name, bool firstOfPair) const;

    size_t size() const { return records_.size(); }
    size_t bufferCount() const { return buffers_.size(); }

private:
    struct RecordOrder {
        bool operator()(const MateScoreRecord& a, const MateScoreRecord& b) const;
    };

    std::string source_;
    std::set<MateScoreRecord, RecordOrder> records_;
    std::deque<std::unique_ptr<char[]>> buffers_;
};
