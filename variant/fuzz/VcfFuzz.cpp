// VCF text: the header, then every data line through the span reader, the event cutter, the
// INFO and FORMAT walks and the whole-record decoder, and the decoded record written back.
#include <cstring>
#include <memory>

#include "FuzzTargets.h"
#include "readdata/io/MemoryIOHandle.h"
#include "readdata/vcf/VCFEvent.h"
#include "readdata/vcf/VCFEventDecode.h"
#include "readdata/vcf/VCFHeader.h"
#include "readdata/vcf/VCFRecord.h"
#include "readdata/vcf/VcfLineSpan.h"

namespace {

void walkFields(const VCFEvent& event, int sample) {
    EventFieldIterator it;
    for (it.init(&event, sample); it.index >= 0; it.next()) {
    }
}

}  // namespace

void fuzzVcf(const uint8_t* data, size_t size) {
    MemoryIOHandle in(data, size);
    VCFHeader header;
    (void)header.read(in);
    (void)header.getContigs();
    MallocIOHandle out;
    (void)header.write(out);

    int64_t at = in.seek(0, SEEK_CUR);
    const char* p = reinterpret_cast<const char*>(data) + (at > 0 ? at : 0);
    const char* end = reinterpret_cast<const char*>(data) + size;
    VCFRecord record;
    while (p < end) {
        const char* newline = static_cast<const char*>(memchr(p, '\n', size_t(end - p)));
        size_t length = size_t((newline ? newline : end) - p);
        // Exactly the line and its NUL, so that reading past it is caught.
        std::unique_ptr<char[]> line(new char[length + 1]);
        memcpy(line.get(), p, length);
        line[length] = '\0';
        p += length + 1;

        (void)vcfLineEnd(line.get(), length, 0);
        VCFEvent event;
        if (event.parse(line.get()) != 0) continue;
        walkFields(event, -1);
        for (size_t s = 0; s <= header.samples().size(); ++s) walkFields(event, int(s));
        decodeVcfEvent(event, header, record);
        record.write(out, header.samples());
    }
}
