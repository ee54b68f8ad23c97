/*
 * Cuts the work list into shards of shardSize bases in produce, which the scheduler calls under
 * mutex_, and records for each group the range of indexes cut from it. Walkers hand results to
 * shardDone. It files them in finished_ by {group, index} and moves the merge cursor across every
 * consecutive finished key. popReady gives the merge thread everything before the cursor.
 * memoryInUse_ rises in shardDone and falls in releaseMemory. ready_ wakes the merge thread, and
 * room_ wakes held-back walkers. All of this state is guarded by the inherited mutex_.
 */
#include "driver/Sharder.h"

#include <algorithm>
#include <cstdio>

#include "base/Timers.h"
#include "driver/DriverOptions.h"
#include "driver/WorkList.h"

namespace {

// The integer part of 80 % of a limit.
template <typename T>
T eightyPercent(T limit) {
    // eightyPercent(1000000) is 800000.
    return T(0.8 * double(limit));
}

}  // namespace

Sharder::Sharder(std::vector<Shard> workList, const DriverOptions& options)
    : ShardScheduler(options.threadCount, options.groupRefLen, options.groupRefGap,
                     options.intraPolicy, options.interPolicy),
      entries_(std::move(workList)),
      shardSize_(std::max<uint32_t>(options.shardSize, 1)),  // the option parser refuses 0
      active_(std::max(options.threadCount, 1)),
      capacity_(uint64_t(std::max(options.schedulerCapacity, 0))),
      capacity80_(eightyPercent(capacity_)),
      memoryCapacity_(options.schedulerMemoryCapacity),
      memoryCapacity80_(eightyPercent(memoryCapacity_)),
      totalBases_(workListBases(entries_)),
      startTime_(wallClockSeconds()) {
    if (entries_.empty()) return;
    const int32_t n = int32_t(entries_.size());
    int32_t noCoor = n;
    while (noCoor > 0 && isNoCoor(entries_[size_t(noCoor) - 1].contig)) --noCoor;
    current_ = 0;
    // A list with no NO_COOR entry, or one made only of NO_COOR, is cut from entry 0, and the
    // cursor starts at index 0.
    if (noCoor > 0 && noCoor < n) {
        // Unplaced reads first; nothing can be merged before the coordinate shards are cut.
        firstNoCoor_ = noCoor;
        current_ = noCoor;
        // With cursorIndex_ -1, no key matches the cursor and popReady takes nothing. The room
        // check also lets every walker through until produce wraps round.
        cursorIndex_ = -1;
    }
    listSize_ = n;
    position_ = entries_[size_t(current_)].start;
    currentGroup_ = entries_[size_t(current_)].group;
    cursorGroup_ = entries_[0].group;
    // groups_ is sized by the last entry's group, which relies on groups not decreasing.
    groups_.assign(size_t(entries_.back().group) + 1, GroupRange());
    for (const Shard& e : entries_) groups_[size_t(e.group)].present = true;
}

Sharder::~Sharder() = default;

bool Sharder::next(Shard& out, int walker) {
    std::lock_guard<std::mutex> lock(mutex_);
    // active_ counts walkers that are not inside shardDone.
    return nextLocked(out, active_ < 2 ? -1 : walker);
}

void Sharder::switchGroup(int32_t group) {
    if (group == currentGroup_) return;
    // The old group's range ends, and the new one begins, at the next index to be cut.
    groups_[size_t(currentGroup_)].end = nextIndex_;
    groups_[size_t(group)].first = nextIndex_;
    currentGroup_ = group;
}

bool Sharder::produce(Shard& out) {
    if (current_ < 0) return false;
    const Shard& entry = entries_[size_t(current_)];
    out = entry;
    out.start = uint32_t(position_);
    out.index = nextIndex_++;
    // 64 bits: a shard near the end of a 4 Gb contig must not wrap round.
    uint64_t end = position_ + shardSize_;
    position_ = end;
    if (end < entry.end) {
        out.end = uint32_t(end);
        return true;
    }
    out.end = entry.end;

    if (current_ + 1 < listSize_) {
        ++current_;
        position_ = entries_[size_t(current_)].start;
        switchGroup(entries_[size_t(current_)].group);
    } else if (firstNoCoor_ == 0) {
        current_ = -1;
        groups_[size_t(currentGroup_)].end = nextIndex_;
        ready_.notify_one();
    } else {
        // The unplaced reads were cut first: wrap round to the coordinate entries, whose
        // first shard is the first one the merge may take.
        listSize_ = firstNoCoor_;
        firstNoCoor_ = 0;
        current_ = 0;
        position_ = entries_[0].start;
        switchGroup(entries_[0].group);
        cursorGroup_ = currentGroup_;
        cursorIndex_ = groups_[size_t(currentGroup_)].first;
    }
    return true;
}

void Sharder::advanceCursor() {
    ++cursorIndex_;
    // A group's end is -1 while it is still being cut, and the cursor never equals -1, so the
    // cursor stays in that group.
    if (cursorIndex_ != groups_[size_t(cursorGroup_)].end) return;
    // Group numbers are consecutive; skipping a number no entry carries keeps the merge from
    // waiting for a group that never gets a shard.
    int32_t group = cursorGroup_ + 1;
    while (size_t(group) < groups_.size() && !groups_[size_t(group)].present) ++group;
    if (size_t(group) < groups_.size()) {
        cursorGroup_ = group;
        cursorIndex_ = groups_[size_t(group)].first;
    } else {
        cursorGroup_ = -1;
    }
}

void Sharder::shardDone(const Shard& shard, std::vector<std::unique_ptr<Algo::Result>> results,
                        const ShardStatistics& stats) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The walker counts as inactive while it is here, both for next and for the room check. It
    // counts as active again on return.
    --active_;
    for (const std::unique_ptr<Algo::Result>& r : results)
        if (r) memoryInUse_ += int64_t(r->size());
    userTime_ += stats.user;
    sysTime_ += stats.sys;
    reportProgress(shard);

    const Key key(shard.group, shard.index);
    // A second shard with the same key replaces the first.
    auto it = finished_.insert_or_assign(key, FinishedShard{shard, std::move(results)}).first;
    if (cursorGroup_ >= 0 && key == Key(cursorGroup_, cursorIndex_)) {
        advanceCursor();
        // Finished shards right after the cursor are passed over at once. Example: with the cursor
        // at 5 and shards 6 and 7 already waiting, the arrival of 5 moves the cursor to 8.
        for (++it; it != finished_.end() && cursorGroup_ >= 0 &&
                   it->first == Key(cursorGroup_, cursorIndex_);
             ++it)
            advanceCursor();
        ready_.notify_one();
    }

    // Only a walker ahead of the merge waits, and never the last active one, so the shard
    // the merge needs is always being worked on.
    room_.wait(lock, [&] {
        // The walker goes on when no other walker is active, everything is merged, NO_COOR is
        // still being cut first, its shard is not ahead of the cursor, or both limits hold.
        return active_ <= 0 || cursorGroup_ < 0 || cursorIndex_ < 0 ||
               shard.index <= cursorIndex_ ||
               (finished_.size() <= capacity_ && memoryInUse_ <= memoryCapacity_);
    });
    ++active_;
}

bool Sharder::popReady(std::vector<FinishedShard>& out) {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        bool took = false;
        while (!finished_.empty()) {
            auto it = finished_.begin();
            // Keys are ordered, so taking stops at the first shard not before the cursor. Once the
            // cursor group is -1, everything left is taken.
            if (cursorGroup_ >= 0 && !(it->first < Key(cursorGroup_, cursorIndex_))) break;
            out.push_back(std::move(it->second));
            finished_.erase(it);
            took = true;
        }
        if (took) return true;
        // Returns false only after cutting has ended and the cursor has passed the last group.
        if (current_ < 0 && cursorGroup_ < 0) return false;
        ready_.wait(lock);
    }
}

void Sharder::releaseMemory(int64_t bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    memoryInUse_ -= bytes;
    // Walkers are woken only once both limits fall to 80 %, not on every small release.
    if (finished_.size() <= capacity80_ && memoryInUse_ <= memoryCapacity80_) room_.notify_all();
}

void Sharder::reportProgress(const Shard& shard) {
    if (progressLevel == 0) return;
    // Progress moves in 5 % steps. Example: with 1000 total bases and 140 done, the level is 2. A
    // 20-base shard makes 160, or 16 %, which is level 3, so a line is printed. With no total
    // bases, nothing is printed.
    const int64_t oldLevel = totalBases_ ? doneBases_ * 100 / totalBases_ / 5 : 20;
    if (shard.end > shard.start) doneBases_ += int64_t(shard.end) - int64_t(shard.start);
    const int64_t percent = totalBases_ ? doneBases_ * 100 / totalBases_ : 100;
    if (oldLevel >= percent / 5) return;
    double elapsed = wallClockSeconds() - startTime_;
    fprintf(stderr,
            "progress %d%% @%s:%u, elapsed %.1fs, est remaining %.1fs, peak mem %dMB, user "
            "%.1fs, sys %.1fs, output queue size %d\n",
            int(percent), shard.contig, shard.start + 1, elapsed,
            double(100 - percent) * elapsed / double(percent), int(peakMemory() >> 20),
            double(userTime_) / 1e6, double(sysTime_) / 1e6, int(finished_.size()));
}
