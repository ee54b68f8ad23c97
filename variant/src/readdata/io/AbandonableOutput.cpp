/*
 * Wraps an owned output handle and forwards each call to it, except that once abandon() sets the
 * atomic flag, write and flush fail with ECANCELED before reaching the inner handle. Close, seek
 * and length still pass through. Reading and cloning fail here with EBADF.
 */
#include "readdata/io/AbandonableOutput.h"

#include <cerrno>

AbandonableOutput::AbandonableOutput(std::unique_ptr<IOHandle> inner)
    : IOHandle(true), inner_(std::move(inner)) {}

AbandonableOutput::~AbandonableOutput() = default;

std::unique_ptr<IOHandle> AbandonableOutput::clone() {
    fail(EBADF);
    return nullptr;
}

std::unique_ptr<IOHandle> AbandonableOutput::openNew(const std::string& url, const char* mode) {
    return inner_->openNew(url, mode);
}

int AbandonableOutput::close() { return inner_->close(); }

int AbandonableOutput::setBufferSize(size_t size) { return inner_->setBufferSize(size); }

int64_t AbandonableOutput::read(void*, size_t) { return fail(EBADF); }

int64_t AbandonableOutput::write(const void* src, size_t count) {
    if (abandoned()) return fail(ECANCELED);
    return inner_->write(src, count);
}

int64_t AbandonableOutput::seek(int64_t offset, int whence) { return inner_->seek(offset, whence); }

int64_t AbandonableOutput::read_until(void*, size_t, int) { return fail(EBADF); }

int AbandonableOutput::flush() {
    if (abandoned()) return fail(ECANCELED);
    return inner_->flush();
}

int64_t AbandonableOutput::length() { return inner_->length(); }

// A code recorded here, such as ECANCELED or EBADF, is reported ahead of whatever the inner handle
// holds; errorText follows the same choice.
int AbandonableOutput::errorCode() const { return errorCode_ ? errorCode_ : inner_->errorCode(); }

const char* AbandonableOutput::errorText() const {
    return errorCode_ ? IOHandle::errorText() : inner_->errorText();
}
