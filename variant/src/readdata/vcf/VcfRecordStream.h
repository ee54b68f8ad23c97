// Ordered streams of VcfTextRecords: the abstract stream, a consumer's cursor on one, and the
// merge of any number of VcfHandles into one stream in record order.
#pragma once

#include <exception>
#include <queue>
#include <vector>

#include "readdata/vcf/VcfHandle.h"
#include "readdata/vcf/VcfTextRecord.h"

class VcfRecordStream {
public:
    class FetchState;
    using iterator = FetchState*;

    virtual ~VcfRecordStream() = default;

    // Delivers the next record into *out (allocated first when *out is null); the record's
    // text is malloc memory that the caller then owns, and the text *out held before is freed
    // or recycled by the stream. False at the end of the stream. A call that throws leaves
    // *out as it was.
    virtual bool next(VcfTextRecord** out) = 0;
};

// A consumer's cursor on one stream; it owns the record it holds.
class VcfRecordStream::FetchState {
public:
    explicit FetchState(VcfRecordStream* stream) : stream_(stream) {}
    virtual ~FetchState();
    FetchState(const FetchState&) = delete;
    FetchState& operator=(const FetchState&) = delete;

    // Frees the record; the cursor then holds nothing and fetches nothing.
    virtual void release();
    // The stream's next record into current(); false (nothing else changed) at its end.
    virtual bool fetch();
    // fetch, releasing the cursor at the end of the stream.
    virtual void next();

    // The record held, or null before the first fetch and after release.
    const VcfTextRecord* current() const { return current_; }

private:
    VcfRecordStream* stream_;
    VcfTextRecord* current_ = nullptr;
};

// True when a must come after b: a holds no record while b holds one, or b's record comes
// first. A priority queue with this comparator yields the smallest record first.
bool vcf_record_stream_iterator_cmp(VcfRecordStream::iterator a, VcfRecordStream::iterator b);

// Merges handles, in record order; it reads them on the calling thread and does not own them.
class AggregateVcfRecordStream : public VcfRecordStream {
public:
    // Reads the first window of every handle.
    explicit AggregateVcfRecordStream(const std::vector<VcfHandle*>& handles);
    ~AggregateVcfRecordStream() override;

    // Copies the text of the record delivered (strdup). A bad line met while reading ahead
    // fails the call after the one delivering the record before it, and every later call.
    bool next(VcfTextRecord** out) override;

private:
    std::priority_queue<VcfHandle::iterator, std::vector<VcfHandle::iterator>> queue_;
    std::exception_ptr failure_;
};
