/*
 * Builds the per-window table of score-info records. Each chunk of kLinesPerTask lines is parsed
 * into its own records and name buffers, either on the pool or one chunk after another. The first
 * malformed line, in chunk order, throws; otherwise all records go into one ordered set, and the
 * buffers are kept so that the records' name pointers stay valid. Lookups probe the set by
 * position, then by name hash with a pair bit, then by name.
 */
#include "algo/preprocess/MateInfoByVcf.h"

#include <algorithm>
#include <cstring>
#include <future>
#include <string_view>

#include "base/Exception.h"
#include "base/TextParse.h"
#include "base/ThreadCoop.h"
#include "readdata/reads/Read.h"

namespace {

constexpr size_t kNameBufferBytes = 1048576;
constexpr size_t kLinesPerTask = 20000;

// Reads pos5;end;score;flags;ordinal;name. Only pos5 may be negative; every number must fit
// 32 bits. False for anything else.
bool parseScoreInfoColumn(const char* info, int32_t values[5], const char*& name) {
    const char* at = info;
    for (int i = 0; i < 5; ++i) {
        const char* stop = strchr(at, ';');
        if (!stop) return false;
        const std::string_view text(at, size_t(stop - at));
        // Rejects a leading minus on end, score, flags and ordinal before parsing.
        if (i > 0 && !text.empty() && text[0] == '-') return false;
        if (parseInteger(text, values[i]) != 0) return false;
        at = stop + 1;
    }
    // The name is the rest of the column after the fifth semicolon, possibly empty.
    name = at;
    return true;
}

}  // namespace

int32_t mateNameHash(const char* name) {
    uint32_t h = 0;
    // Each byte is sign-extended first, so bytes above 0x7F add negative values modulo 2^32.
    for (const char* c = name; *c; ++c) h = h * 131u + uint32_t(int32_t(static_cast<signed char>(*c)));
    return int32_t(h);
}

void ScoreInfoTaskData::parse(const std::vector<const VCFEvent*>& events, size_t first,
                              size_t end) {
    for (size_t i = first; i < end; ++i) {
        const VCFEvent& event = *events[i];
        int32_t values[5];
        const char* name = nullptr;
        if (!event.hasColumn(VCFEvent::kInfo) ||
            !parseScoreInfoColumn(event.column(VCFEvent::kInfo), values, name)) {
            malformed = int64_t(i);
            return;
        }
        const size_t length = strlen(name) + 1;
        // A name longer than a buffer gets a buffer of its own length, and the previous buffer's
        // tail is left unused.
        if (buffers.empty() || bufferUsed + length > kNameBufferBytes) {
            buffers.push_back(std::make_unique<char[]>(std::max(length, kNameBufferBytes)));
            bufferUsed = 0;
        }
        char* copy = buffers.back().get() + bufferUsed;
        memcpy(copy, name, length);
        bufferUsed += length;
        // The stored bit is 1 when the line's read lacks 0x40. This matches the bit a
        // first-of-pair read sets in lookup, so a read finds its mate's line.
        const int32_t secondOfPair = (values[3] & 0x40) ? 0 : 1;
        records.push_back({event.pos, int32_t(uint32_t(mateNameHash(copy)) << 1) | secondOfPair,
                           copy, values[0], values[1], values[2], values[3], values[4]});
    }
}

bool MateInfoByVcf::RecordOrder::operator()(const MateScoreRecord& a,
                                            const MateScoreRecord& b) const {
    // Positions compare as unsigned, so a negative pos sorts after all others.
    if (a.pos != b.pos) return uint32_t(a.pos) < uint32_t(b.pos);
    if (a.key != b.key) return a.key < b.key;
    return strcmp(a.name, b.name) < 0;
}

void MateInfoByVcf::clear() {
    records_.clear();
    buffers_.clear();
}

void MateInfoByVcf::load(const std::vector<const VCFEvent*>& events, thread_coop* pool) {
    clear();
    const size_t n = events.size();
    // There is always at least one task, so an empty load runs one empty parse. For example, 45000
    // lines give three tasks of 20000, 20000 and 5000 lines.
    const size_t taskCount = n == 0 ? 1 : (n - 1) / kLinesPerTask + 1;
    std::vector<ScoreInfoTaskData> tasks(taskCount);
    auto range = [&](size_t k) {
        return std::make_pair(k * kLinesPerTask, std::min(n, (k + 1) * kLinesPerTask));
    };
    if (pool) {
        std::vector<std::future<void>> done;
        done.reserve(taskCount);
        for (size_t k = 0; k < taskCount; ++k) {
            const auto r = range(k);
            ScoreInfoTaskData* data = &tasks[k];
            done.push_back(pool->async([data, &events, r] { data->parse(events, r.first, r.second); }));
        }
        for (std::future<void>& f : done) {
            pool->help(0);
            f.wait();
        }
        // Calling get in a separate loop rethrows a task's exception only after every task has
        // been waited for.
        for (std::future<void>& f : done) f.get();
    } else {
        for (size_t k = 0; k < taskCount; ++k) tasks[k].parse(events, range(k).first, range(k).second);
    }
    for (const ScoreInfoTaskData& task : tasks) {
        if (task.malformed < 0) continue;
        const VCFEvent& bad = *events[size_t(task.malformed)];
        // POS is shown one-based. records_ stays empty, since clear ran first and nothing has been
        // inserted yet.
        throw RuntimeError("Dedup: score info fie is in incorrect format or corrupted: " +
                           source_ + " at " + bad.line + ":" + std::to_string(int64_t(bad.pos) + 1));
    }
    // In task and line order, so that of equal records the first one stays.
    for (ScoreInfoTaskData& task : tasks) {
        for (const MateScoreRecord& record : task.records) records_.insert(record);
        // Moving the unique_ptrs leaves the name bytes in place, so the records' name pointers
        // stay valid.
        for (auto& buffer : task.buffers) buffers_.push_back(std::move(buffer));
    }
}

const MateScoreRecord* MateInfoByVcf::lookup(int32_t pos, const char* name,
                                             bool firstOfPair) const {
    MateScoreRecord probe{};
    probe.pos = pos;
    probe.key = int32_t(uint32_t(mateNameHash(name)) << 1) | (firstOfPair ? 1 : 0);
    probe.name = name;
    auto found = records_.find(probe);
    return found == records_.end() ? nullptr : &*found;
}

const MateScoreRecord* MateInfoByVcf::lookup(const Read& read) const {
    // A read without a name is looked up as the empty name.
    return lookup(read.pos, read.name ? read.name : "", (read.flag & 0x40) != 0);
}
