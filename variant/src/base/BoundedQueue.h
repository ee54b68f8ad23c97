// A blocking queue of pointers with back-pressure between producer and consumer threads.
// Pushing null closes it: what was queued before is still delivered, then pop returns null.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>

class BoundedQueue {
public:
    explicit BoundedQueue(size_t capacity);
    BoundedQueue(const BoundedQueue&) = delete;
    BoundedQueue& operator=(const BoundedQueue&) = delete;

    // Queues item, waiting while the queue is full; a null item closes the queue. Returns
    // false when the queue is (or becomes, while waiting) closed: item was not queued.
    bool push(void* item);

    // The oldest item, waiting while the queue is empty and open; null once it is closed
    // and drained. Items still queued at destruction are not freed.
    void* pop();

private:
    std::mutex mutex_;
    std::condition_variable notFull_;
    std::condition_variable notEmpty_;
    std::deque<void*> items_;
    size_t capacity_;
    bool closed_ = false;
};
