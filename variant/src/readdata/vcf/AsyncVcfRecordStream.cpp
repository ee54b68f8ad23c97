/*
 * Runs an AggregateVcfRecordStream on a worker thread. The worker fills RecordBuffers taken from
 * the free queue and pushes them to the full queue. next drains the current buffer by swapping
 * records out and returns each spent buffer to the free queue. Three buffers circulate, so the
 * reader is at most three batches ahead. A null on the full queue marks the end of input or an
 * error, and a null on the free queue stops the reader.
 */
#include "readdata/vcf/AsyncVcfRecordStream.h"

#include <cstdint>
#include <cstdlib>

namespace {

constexpr size_t kUnbounded = 2147483647;
// Bytes a record costs in a batch beside its text.
constexpr int64_t kRecordOverhead = 24;

}  // namespace

AsyncAggregateVcfRecordStream::RecordBuffer::~RecordBuffer() {
    for (VcfTextRecord& record : records) free(record.text);
}

AsyncAggregateVcfRecordStream::AsyncAggregateVcfRecordStream(const std::vector<VcfHandle*>& handles)
    : full_(kUnbounded), free_(kUnbounded) {
    aggregate_ = std::make_unique<AggregateVcfRecordStream>(handles);
    start();
}

void AsyncAggregateVcfRecordStream::start() {
    consuming_ = nullptr;
    for (int i = 0; i < kBufferCount; ++i) free_.push(new RecordBuffer());
    pool_.addWorker([this](int) { run(); });
}

void AsyncAggregateVcfRecordStream::run() {
    try {
        while (RecordBuffer* buffer = static_cast<RecordBuffer*>(free_.pop())) {
            buffer->count = 0;
            buffer->bytes = 0;
            // A batch ends at 5120 records or once 20 MiB is reached; the record that crosses the
            // budget stays in the batch.
            while (buffer->bytes < buffer->byteBudget && buffer->count < buffer->capacity) {
                VcfTextRecord* slot = &buffer->records[size_t(buffer->count)];
                bool more;
                try {
                    more = aggregate_->next(&slot);
                } catch (...) {
                    // The records filled so far still go to the consumer, the error after them.
                    full_.push(buffer);
                    throw;
                }
                if (!more) {
                    full_.push(buffer);
                    // After the last partial batch, a null tells next that the input has ended.
                    full_.push(nullptr);
                    return;
                }
                buffer->count++;
                buffer->bytes += slot->length + kRecordOverhead;
            }
            full_.push(buffer);
        }
    } catch (...) {
        error_ = std::current_exception();
    }
    full_.push(nullptr);
}

bool AsyncAggregateVcfRecordStream::next(VcfTextRecord** out) {
    while (!consuming_ || consuming_->index >= consuming_->count) {
        if (consuming_) free_.push(consuming_);
        consuming_ = static_cast<RecordBuffer*>(full_.pop());
        if (!consuming_) {
            if (error_) std::rethrow_exception(error_);
            return false;
        }
        consuming_->index = 0;
    }
    if (!*out) *out = new VcfTextRecord();
    // The swap hands the record to the caller and leaves the caller's previous record in the slot,
    // where the buffer owns its text.
    std::swap(**out, consuming_->records[size_t(consuming_->index++)]);
    return true;
}

AsyncAggregateVcfRecordStream::~AsyncAggregateVcfRecordStream() {
    // The null ends the reader's pop loop, and join waits for the reader to finish before the
    // queues are drained.
    free_.push(nullptr);
    pool_.join();
    while (void* buffer = free_.pop()) delete static_cast<RecordBuffer*>(buffer);
    // A null is pushed so that draining the full queue stops after the remaining buffers.
    full_.push(nullptr);
    while (void* buffer = full_.pop()) delete static_cast<RecordBuffer*>(buffer);
    delete consuming_;
}
