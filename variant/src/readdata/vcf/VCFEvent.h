// One VCF data line as the block-cached reader keeps it: the line's own text, cut into columns
// in place, with its span on the contig. The reader names this type VCFCache::Event.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

// Why VCFEvent::parse refused a line: the column ("POS" or "END") and its text, or a null
// field for a line with no tab after CHROM or none after POS.
struct VCFEventFault {
    const char* field = nullptr;
    std::string_view value;
};

struct VCFEvent {
    // Column indexes into `offsets`.
    enum Column : int {
        kId = 0,
        kRef = 1,
        kAlt = 2,
        kQual = 3,
        kFilter = 4,
        kInfo = 5,
        kFormat = 6,
        kSamples = 7,
        kLineEnd = 8,
    };

    // Cuts a line (no newline) in place: the tabs ending CHROM to FORMAT become NUL bytes; the
    // sample columns stay one tab-separated string. text[length] must be the line's NUL: no
    // byte past it is read. 0, or -1 when the line is not a data line (no tab after CHROM or
    // after POS), when POS is neither empty nor valid, or when INFO's END is not valid (the
    // rules of VcfCoordinates.h); `fault`, when given, then says which.
    int parse(char* text, size_t length, VCFEventFault* fault = nullptr);
    int parse(char* text) { return parse(text, strlen(text)); }

    // The text of a column (kId to kSamples); only columns below fieldCount exist.
    const char* column(int index) const { return line + offsets[index]; }
    bool hasColumn(int index) const { return uint32_t(index) < fieldCount; }

    // CHROM, NUL-terminated; the bytes live in the reader's block.
    char* line;
    // POS - 1, or -1 for an empty POS column.
    int32_t pos;
    // Exclusive end: the INFO END value, else pos plus the length of REF.
    int32_t end;
    // Offsets from `line` of ID, REF, ALT, QUAL, FILTER, INFO, FORMAT, the first sample and one
    // past the line's final NUL; a missing column also holds one past the final NUL.
    uint32_t offsets[9];
    // How many of offsets[0..7] the line has (1 to 8).
    uint32_t fieldCount;
};

// A cursor over the INFO pairs of an event or the FORMAT pairs of one sample, pointing into
// the line (keys and values are not NUL-terminated). Valid while the event lives:
//     for (it.init(event, -1); it.index >= 0; it.next()) use(it.key, it.value);
struct EventFieldIterator {
    // INFO for a negative sample, else the sample column of that index (0 = first).
    void init(const VCFEvent* event, int sample);
    // Moves to the next pair; index becomes -1 after the last.
    void next();

    const VCFEvent* event;
    int32_t sample;
    // 1 for the first pair, counting up; -1 when there is none left.
    int32_t index;
    // End of the selected sample column (its tab or the line's end); unused for INFO.
    const char* sampleEnd;
    const char* key;
    int32_t keyLength;
    // Null for an INFO flag without "=". For a sample with fewer values than FORMAT has keys,
    // the remaining keys get empty values at the column's end.
    const char* value;
    int32_t valueLength;

private:
    void nextInfo();
    void nextFormat();
};
