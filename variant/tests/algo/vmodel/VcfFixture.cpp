/*
 * Reads VCF text into the fixture. The header goes through an in-memory handle. Each non-empty
 * line that does not start with '#' is then copied, parsed in place into an event, and decoded
 * against the header into the record with the same index.
 */
#include "VcfFixture.h"

#include <gtest/gtest.h>

#include "readdata/io/MemoryIOHandle.h"
#include "readdata/vcf/VCFEventDecode.h"
#include "support/TestSupport.h"

void VcfFixture::load(const std::string& path) { parse(hxtest::readFile(path)); }

void VcfFixture::parse(const std::string& text) {
    MemoryIOHandle in(text.data(), text.size());
    // A header without sample columns reads as incomplete; its lines are kept all the same.
    (void)header.read(in);
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        if (end > start && text[start] != '#') {
            // Lines are held in a deque, so stored lines do not move when another is added; the
            // events and records point into them.
            lines.push_back(text.substr(start, end - start));
            events.emplace_back();
            std::string& line = lines.back();
            ASSERT_EQ(events.back().parse(line.data(), line.size()), 0) << line;
        }
        start = end + 1;
    }
    records.resize(events.size());
    for (size_t i = 0; i < events.size(); ++i) decodeVcfEvent(events[i], header, records[i]);
}

std::string VcfFixture::line(size_t i) const {
    std::string text = lines.at(i);
    // Turns each NUL that parsing left in the kept copy back into a tab, giving the line as read.
    for (char& c : text) c = c == '\0' ? '\t' : c;
    return text;
}
