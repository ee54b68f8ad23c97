// The header and the first data line, read without disturbing the window's position.
#include <algorithm>
#include <cstddef>
#include <new>

#include "base/Exception.h"
#include "readdata/io/IOHandle.h"
#include "readdata/vcf/VCFCache.h"
#include "readdata/vcf/VCFCacheBlock.h"
#include "readdata/vcf/VCFHeader.h"

namespace {

// An event is built with placement new at the start of a char vector's storage, so its alignment
// must not exceed that of max_align_t.
static_assert(alignof(VCFEvent) <= alignof(std::max_align_t), "event placed in a byte buffer");

// Puts the handle back where it was on every way out.
class PositionKeeper {
public:
    PositionKeeper(IOHandle& handle, int64_t position) : handle_(handle), position_(position) {}
    // Runs on normal return and while unwinding from any exception thrown in between; the result
    // of the seek is ignored.
    ~PositionKeeper() { handle_.seek(position_, SEEK_SET); }

private:
    IOHandle& handle_;
    int64_t position_;
};

}  // namespace

void VCFCache::readHeader(VCFHeader& header) {
    PositionKeeper keep(*handle_, tell());
    if (handle_->seek(0, SEEK_SET) < 0) readFailed();
    header.read(*handle_, path_);
}

// One buffer holds the Event object followed by the line's text, so the returned pointer lives in
// `buffer`. The room starts at the block size and doubles when a line overflows.
const VCFCache::Event* VCFCache::readFirstRecord(VCFHeader& header, std::vector<char>& buffer) {
    PositionKeeper keep(*handle_, tell());
    if (handle_->seek(0, SEEK_SET) < 0) readFailed();
    header.read(*handle_, path_);
    int64_t lineStart = tell();

    const VCFCacheSettings& settings = VCFCacheSettings::get();
    uint64_t size = settings.blockSize;
    while (size <= settings.maxRecordSize && size > sizeof(Event) + 1) {
        buffer.resize(size_t(size));
        char* text = buffer.data() + sizeof(Event);
        int64_t room = int64_t(size - sizeof(Event) - 1);
        int64_t n = handle_->read_until(text, size_t(room), '\n');
        if (n < 0) readFailed();
        if (n == 0) return nullptr;
        if (text[n - 1] == '\n') {
            text[n - 1] = '\0';
            // Comment lines after the header are skipped, and lineStart moves past them so that a
            // retry rereads only the data line.
            if (text[0] == '#') {
                lineStart = tell();
                continue;
            }
            Event* event = new (buffer.data()) Event;
            VCFEventFault fault;
            if (event->parse(text, size_t(n - 1), &fault) != 0) badLine(fault, lineStart);
            return event;
        }
        // A line that ends without its newline and did not fill the room means the file ended in
        // the middle of the line.
        if (n < room) {
            throw RuntimeError(formatMessage("Truncated vcf file %s\n", path_.c_str()));
        }
        if (size >= settings.maxRecordSize) {
            throw RuntimeError(formatMessage("Cannot handle vcf lines longer than %d in file %s\n",
                                             int(size - sizeof(Event)), path_.c_str()));
        }
        // Rereads the same line with twice the room. With a block size of 4096 and a maximum of
        // 10000, the sizes tried are 4096, 8192 and 10000.
        if (handle_->seek(lineStart, SEEK_SET) < 0) readFailed();
        size = std::min<uint64_t>(size * 2, settings.maxRecordSize);
    }
    return nullptr;
}
