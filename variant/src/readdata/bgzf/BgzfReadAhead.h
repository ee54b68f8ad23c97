// Inflates the blocks of a BGZF file ahead of its reader on helper threads, so that a
// sequential reader's own work overlaps decompression. The helpers read through their own
// handle (a clone of the reader's underlying one) into a ring of block buffers: each claims
// the next block, reads its compressed bytes in file order and inflates them on its own; the
// reader takes the blocks in file order, swapping buffers instead of copying.
//
// Reading ahead stops at the end of the file and at the first block that cannot be read or
// inflated: the reader then reads that block itself, so every failure is found and reported
// by the reader's own code, with its own texts.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "readdata/bgzf/BgzfBlock.h"

class IOHandle;

class BgzfReadAhead {
public:
    // Nothing starts before the first take: the helpers' own handle on the file is cloned
    // from `origin` then. `origin` must outlive this object's first take.
    BgzfReadAhead(IOHandle& origin, BgzfCodec codec);
    ~BgzfReadAhead();
    BgzfReadAhead(const BgzfReadAhead&) = delete;
    BgzfReadAhead& operator=(const BgzfReadAhead&) = delete;

    // The block at `address` (reading ahead restarts there when it is elsewhere): 1 with its
    // data swapped into `buffer` (room for BGZF_MAX_BLOCK_SIZE bytes), its length and the
    // address of the block after it; 0 when reading ahead stopped there (end of file or a
    // failure): the caller reads it itself.
    int take(int64_t address, std::unique_ptr<uint8_t[]>& buffer, int& length, int64_t& next);

private:
    // Blocks in the ring; a full ring wakes the helpers again only when half of it was
    // taken, and a reader that found it empty waits for kReaderWake blocks: on a busy
    // machine every wake-up may cost a wait for a processor.
    static constexpr int kSlots = 32;
    static constexpr int kReaderWake = 4;
    static constexpr int kHelpers = 2;
    static constexpr size_t kSourceBuffer = 256 << 10;
    // Files read ahead at once in the process: each costs two threads, a second file handle
    // and about 2.4 MB, and a run may hold a cache per input per walker (thousands of
    // inputs in joint genotyping). Readers beyond the budget read every block themselves.
    static constexpr int kMaxActive = 8;

    enum class State : uint8_t { kClaimed, kReady, kFailed };

    struct Slot {
        std::unique_ptr<uint8_t[]> data;
        State state = State::kClaimed;
        int length = 0;
        int64_t address = 0;
        int64_t next = 0;
    };

    // One helper, with its codec and room for one compressed block.
    // Buffers and helper threads: false when they cannot start (the reader then reads every
    // block itself).
    bool start();
    void run(BgzfInflater* inflater, uint8_t* raw);
    // Ends and joins the helpers.
    void stop();
    // Reads the compressed block at `address` into raw: its size, or -1 at the end of the
    // file or a failure. Called under the lock, so that blocks are read in file order.
    int readRaw(uint8_t* raw, int64_t address);
    void restart(std::unique_lock<std::mutex>& lock, int64_t address);

    IOHandle& origin_;
    std::unique_ptr<IOHandle> source_;
    BgzfCodec codec_;
    // This reader holds one of the process's read-ahead places.
    bool counted_ = false;
    std::vector<std::unique_ptr<BgzfInflater>> inflaters_;
    std::vector<std::unique_ptr<uint8_t[]>> raws_;

    std::mutex mutex_;
    std::condition_variable helpersWake_;
    std::condition_variable readerWake_;
    Slot slots_[kSlots];
    // Blocks claimed by the helpers, in file order: [head_, head_ + claimed_), `marked_` of
    // them ready or failed.
    int head_ = 0;
    int claimed_ = 0;
    int marked_ = 0;
    bool readerWaiting_ = false;
    // Reader's side: start() ran, and succeeded.
    bool started_ = false;
    bool usable_ = false;
    // Helpers between claiming a block and marking it.
    int inFlight_ = 0;
    // Where the next block to claim starts, and whether claiming goes on (not stopped at an
    // end or failure, and not before the first take).
    int64_t address_ = -1;
    bool running_ = false;
    bool quit_ = false;
    // The source's position, when known: -1 forces a seek.
    int64_t sourcePosition_ = -1;
    std::vector<std::thread> threads_;
};
