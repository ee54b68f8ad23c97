// A merge of VcfHandles read ahead on a thread of its own: the reader fills batches of
// records while the consumer writes, and hands them over through two queues.
#pragma once

#include <exception>
#include <memory>
#include <vector>

#include "base/BoundedQueue.h"
#include "base/ThreadCoop.h"
#include "readdata/vcf/VcfRecordStream.h"

class AsyncAggregateVcfRecordStream : public VcfRecordStream {
public:
    // A batch of records; it owns the texts of all its slots.
    struct RecordBuffer {
        static constexpr int32_t kCapacity = 5120;
        static constexpr int64_t kByteBudget = 20971520;

        RecordBuffer() : records(kCapacity) {}
        virtual ~RecordBuffer();
        RecordBuffer(const RecordBuffer&) = delete;
        RecordBuffer& operator=(const RecordBuffer&) = delete;

        int32_t capacity = kCapacity;
        int32_t count = 0;
        int32_t index = 0;
        int64_t byteBudget = kByteBudget;
        // Sum of length + 24 over the filled records.
        int64_t bytes = 0;
        std::vector<VcfTextRecord> records;
    };

    // Merges the handles (not owned; they must outlive the stream) and starts the reader
    // thread. The handles' first windows are read on the calling thread.
    explicit AsyncAggregateVcfRecordStream(const std::vector<VcfHandle*>& handles);
    // Stops the reader thread, even while input remains, and frees the buffers.
    ~AsyncAggregateVcfRecordStream() override;

    // Hands over a record by exchanging it with *out, without copying text. An error of the
    // reader thread is raised here once the records read before it have been delivered.
    bool next(VcfTextRecord** out) override;

private:
    static constexpr int kBufferCount = 3;

    void start();
    // The reader thread's body.
    void run();

    thread_coop pool_;
    RecordBuffer* consuming_ = nullptr;
    BoundedQueue full_;
    BoundedQueue free_;
    std::unique_ptr<AggregateVcfRecordStream> aggregate_;
    // Set by the reader thread before it closes the full queue.
    std::exception_ptr error_;
};
