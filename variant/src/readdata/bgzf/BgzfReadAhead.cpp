/*
 * Each object draws on one process-wide counter that caps how many readers run helpers at once,
 * and starts its helpers lazily on the first take. The helpers and the reader share the ring state
 * under one mutex: helpers claim slots past the claimed region, mark them ready or failed and wake
 * the reader, and the reader consumes from the head and wakes the helpers. A take for an
 * unexpected address drains in-flight work through restart before the ring is reused.
 */
#include "readdata/bgzf/BgzfReadAhead.h"

#include <atomic>
#include <cstdio>
#include <exception>
#include <utility>

#include "readdata/io/IOHandle.h"

namespace {

// Shared by every BgzfReadAhead in the process; a place is held from a successful count in start()
// until stop().
std::atomic<int> gActiveReadAheads{0};

}  // namespace

BgzfReadAhead::BgzfReadAhead(IOHandle& origin, BgzfCodec codec) : origin_(origin), codec_(codec) {}

bool BgzfReadAhead::start() {
    // fetch_add returns the old value: with kMaxActive 8 the ninth caller sees 8, undoes its own
    // increment and is refused.
    if (gActiveReadAheads.fetch_add(1) >= kMaxActive) {
        gActiveReadAheads.fetch_sub(1);
        return false;
    }
    // Set before anything below can fail, so that each failure path's stop() gives the place back.
    counted_ = true;
    try {
        source_ = origin_.clone();
        if (!source_) {
            stop();
            return false;
        }
        // Large reads: a clone starts with a small buffer.
        source_->setBufferSize(kSourceBuffer);
        // Every slot owns a full-size buffer; take swaps it with the caller's, so the ring always
        // holds kSlots buffers of this size.
        for (Slot& slot : slots_) slot.data.reset(new uint8_t[BGZF_MAX_BLOCK_SIZE]);
        for (int i = 0; i < kHelpers; ++i) {
            inflaters_.push_back(std::make_unique<BgzfInflater>(codec_));
            raws_.emplace_back(new uint8_t[BGZF_MAX_BLOCK_SIZE]);
            // A codec that could not start: the reader reads every block itself.
            if (!inflaters_.back()->ready()) {
                stop();
                return false;
            }
        }
        // Threads start only after every inflater and raw buffer exists, so a failure above leaves
        // no thread to join; each helper keeps its own inflater and raw buffer.
        for (int i = 0; i < kHelpers; ++i) {
            threads_.emplace_back([this, inflater = inflaters_[i].get(), raw = raws_[i].get()] {
                run(inflater, raw);
            });
        }
    } catch (const std::exception&) {
        stop();
        return false;
    }
    return true;
}

BgzfReadAhead::~BgzfReadAhead() { stop(); }

// quit_ is set under the lock so a helper inside its wait sees it; a second call finds no threads
// and counted_ false and does nothing more.
void BgzfReadAhead::stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        quit_ = true;
    }
    helpersWake_.notify_all();
    for (std::thread& thread : threads_) thread.join();
    threads_.clear();
    source_.reset();
    if (counted_) {
        counted_ = false;
        gActiveReadAheads.fetch_sub(1);
    }
}

int BgzfReadAhead::readRaw(uint8_t* raw, int64_t address) {
    // Consecutive blocks skip the seek: after reading the block at 1000 of size 500 the position
    // is 1500, and a claim at 1500 reads at once.
    if (sourcePosition_ != address) {
        sourcePosition_ = -1;
        if (source_->seek(address, SEEK_SET) != address) return -1;
    }
    // Cleared before reading so that a short or failed read forces the next call to seek.
    sourcePosition_ = -1;
    if (source_->read(raw, kBgzfHeaderSize) != kBgzfHeaderSize) return -1;
    const int size = bgzfBlockSize(raw);
    // A negative size from the header ends reading ahead at this block.
    if (size < 0) return -1;
    const int64_t rest = size - kBgzfHeaderSize;
    if (source_->read(raw + kBgzfHeaderSize, size_t(rest)) != rest) return -1;
    sourcePosition_ = address + size;
    return size;
}

void BgzfReadAhead::run(BgzfInflater* inflater, uint8_t* raw) {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        // Helpers sleep while the ring is full (claimed_ == kSlots) or claiming is stopped.
        helpersWake_.wait(lock, [this] { return quit_ || (running_ && claimed_ < kSlots); });
        if (quit_) return;
        // The claimed region is [head_, head_ + claimed_) modulo kSlots; with head_ 30 and
        // claimed_ 3 the next slot is 1.
        Slot& slot = slots_[(head_ + claimed_) % kSlots];
        ++claimed_;
        ++inFlight_;
        slot.state = State::kClaimed;
        slot.address = address_;
        // The compressed bytes are read in file order, under the lock; inflating is not.
        const int size = readRaw(raw, address_);
        int length = -1;
        if (size > 0) {
            slot.next = address_ + size;
            address_ = slot.next;
            lock.unlock();
            length = inflater->inflate(raw, size, slot.data.get());
            lock.lock();
        }
        slot.length = length;
        slot.state = length < 0 ? State::kFailed : State::kReady;
        // Nothing is claimed beyond a block that failed.
        if (length < 0) running_ = false;
        --inFlight_;
        ++marked_;
        // The reader can go on once the head slot is marked.
        const bool headMarked = claimed_ > 0 && slots_[head_].state != State::kClaimed;
        // The reader is woken only if it waits, the head is usable and either kReaderWake blocks
        // are marked or no more will come; restart is woken once claiming stopped and no helper is
        // mid-block.
        if ((readerWaiting_ && headMarked && (marked_ >= kReaderWake || !running_)) ||
            (!running_ && inFlight_ == 0)) {
            readerWake_.notify_all();
        }
    }
}

// Called with the lock held; it waits on readerWake_ for inFlight_ to reach 0, which run signals
// once running_ is false.
void BgzfReadAhead::restart(std::unique_lock<std::mutex>& lock, int64_t address) {
    // Blocks being inflated land in slots that are about to be reused: let them finish.
    running_ = false;
    readerWake_.wait(lock, [this] { return inFlight_ == 0; });
    head_ = 0;
    claimed_ = 0;
    marked_ = 0;
    address_ = address;
    running_ = true;
    helpersWake_.notify_all();
}

int BgzfReadAhead::take(int64_t address, std::unique_ptr<uint8_t[]>& buffer, int& length,
                        int64_t& next) {
    // Threads and buffers only for a reader that reads: many never do.
    if (!started_) {
        // start() runs at most once; its result decides every later take.
        started_ = true;
        usable_ = start();
    }
    if (!usable_) return 0;
    std::unique_lock<std::mutex> lock(mutex_);
    // With blocks claimed the head must be the requested block; with none, the next claim must
    // start there and no helper may be mid-block.
    const bool expected =
        claimed_ > 0 ? slots_[head_].address == address : address_ == address && inFlight_ == 0;
    if (!expected) restart(lock, address);
    for (;;) {
        if (claimed_ > 0 && slots_[head_].state != State::kClaimed) break;
        // Nothing claimed and claiming stopped: end of file or failure, so the caller reads the
        // block.
        if (claimed_ == 0 && !running_) return 0;
        readerWaiting_ = true;
        readerWake_.wait(lock);
        readerWaiting_ = false;
    }
    Slot& slot = slots_[head_];
    // A failed head stays in place, so later takes at this address keep returning 0 until another
    // address restarts the ring.
    if (slot.state == State::kFailed) return 0;
    // The caller's old buffer becomes the slot's buffer for a later block: no copy and no
    // allocation.
    std::swap(buffer, slot.data);
    length = slot.length;
    next = slot.next;
    head_ = (head_ + 1) % kSlots;
    --marked_;
    // Helpers are woken only when claimed_ drops to exactly 16, so a full ring refills in batches.
    if (--claimed_ == kSlots / 2) helpersWake_.notify_all();
    return 1;
}
