#include "algo/vcall/GVCFtyper/ShardOrderGate.h"

#include <algorithm>

#include "base/Exception.h"

void ShardOrderGate::started(int32_t index) {
    std::lock_guard<std::mutex> lock(mutex_);
    begun_.insert(index);
}

void ShardOrderGate::pass(int32_t index) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (begun_.count(index)) {
        // A shard that later shards overtook before it began is the one the merge thread
        // needs first: holding it to the bound would wait for results that cannot be taken.
        changed_.wait(lock, [&] {
            return stopped_ || (*begun_.begin() == index &&
                                (inFlight_ < maxInFlight_ || index < highestPassed_));
        });
        begun_.erase(index);
    }
    if (stopped_) throw RuntimeError("streaming stopped after an error elsewhere in the run");
    ++inFlight_;
    highestPassed_ = std::max(highestPassed_, index);
    changed_.notify_all();
}

void ShardOrderGate::received() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (inFlight_ > 0) --inFlight_;
    changed_.notify_all();
}

void ShardOrderGate::stop() {
    std::lock_guard<std::mutex> lock(mutex_);
    stopped_ = true;
    changed_.notify_all();
}

uint32_t ShardOrderGate::inFlight() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return inFlight_;
}
