/*
 * Guards a deque with one mutex and two condition variables: push waits on notFull_ and wakes
 * notEmpty_, pop does the reverse, and closing wakes every waiter on both.
 */
#include "base/BoundedQueue.h"

// A zero capacity becomes 1, so push can always make progress.
BoundedQueue::BoundedQueue(size_t capacity) : capacity_(capacity > 0 ? capacity : 1) {}

bool BoundedQueue::push(void* item) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (closed_) return false;
    if (!item) {
        closed_ = true;
        // Producers waiting for room must learn that their items will never be taken.
        notEmpty_.notify_all();
        notFull_.notify_all();
        return true;
    }
    notFull_.wait(lock, [this] { return closed_ || items_.size() < capacity_; });
    if (closed_) return false;
    items_.push_back(item);
    notEmpty_.notify_one();
    return true;
}

void* BoundedQueue::pop() {
    std::unique_lock<std::mutex> lock(mutex_);
    notEmpty_.wait(lock, [this] { return closed_ || !items_.empty(); });
    // Empty only once closed, because queued items drain before null is returned.
    if (items_.empty()) return nullptr;
    void* item = items_.front();
    items_.pop_front();
    notFull_.notify_one();
    return item;
}
