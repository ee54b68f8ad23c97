/*
 * Keeps a cursor on a record stream and merges VcfHandles in record order.
 * AggregateVcfRecordStream holds one filled FetchState per handle in a priority queue. It hands
 * out a malloc copy of the smallest current record, then advances that handle and pushes it back
 * while it has records.
 */
#include "readdata/vcf/VcfRecordStream.h"

#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>

VcfRecordStream::FetchState::~FetchState() {
    if (current_) {
        // The text is malloc memory handed over by the stream, so it goes with free and the record
        // with delete.
        free(current_->text);
        delete current_;
    }
}

void VcfRecordStream::FetchState::release() {
    if (current_) {
        free(current_->text);
        delete current_;
        current_ = nullptr;
    }
    stream_ = nullptr;
}

bool VcfRecordStream::FetchState::fetch() {
    if (!stream_) return false;
    return stream_->next(&current_);
}

void VcfRecordStream::FetchState::next() {
    if (stream_ && !fetch()) release();
}

bool vcf_record_stream_iterator_cmp(VcfRecordStream::iterator a, VcfRecordStream::iterator b) {
    const VcfTextRecord* ra = a->current();
    const VcfTextRecord* rb = b->current();
    // A cursor with no record sorts below any cursor with one, so exhausted cursors come last; two
    // empty cursors compare equal.
    if (!rb) return false;
    if (!ra) return true;
    return vcfTextRecordLess(*rb, *ra);
}

AggregateVcfRecordStream::AggregateVcfRecordStream(const std::vector<VcfHandle*>& handles) {
    for (VcfHandle* handle : handles) {
        VcfHandle::iterator it{std::make_shared<VcfHandle::FetchState>(handle)};
        // A handle with no records is released and left out; a throw from fill leaves the
        // constructor.
        if (!it.state->fill()) {
            it.state->release();
            continue;
        }
        queue_.push(std::move(it));
    }
}

AggregateVcfRecordStream::~AggregateVcfRecordStream() = default;

bool AggregateVcfRecordStream::next(VcfTextRecord** out) {
    if (failure_) std::rethrow_exception(failure_);
    if (queue_.empty()) return false;
    if (!*out) {
        *out = new VcfTextRecord();
    } else {
        free((*out)->text);
        (*out)->text = nullptr;
    }
    VcfHandle::iterator top = queue_.top();
    const VcfTextRecord& record = *top.state->current();
    char* text = static_cast<char*>(malloc(size_t(record.length) + 1));
    if (!text) throw std::bad_alloc();
    // The text must be copied before the state advances, because a refill clears the arena it
    // lives in; length + 1 takes the terminator too.
    memcpy(text, record.text, size_t(record.length) + 1);
    **out = record;
    (*out)->text = text;
    queue_.pop();
    // The record is delivered whole; a bad line behind it fails the next call, which then
    // hands out nothing the caller could lose.
    try {
        top.state->next();
    } catch (...) {
        // The failed handle is not pushed back, and the stored failure is rethrown on the next
        // call.
        failure_ = std::current_exception();
        return true;
    }
    if (top.state->current()) queue_.push(std::move(top));
    return true;
}
