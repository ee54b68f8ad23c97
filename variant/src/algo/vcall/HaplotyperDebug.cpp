#include "algo/vcall/HaplotyperDebug.h"

#include <algorithm>
#include <cstdlib>
#include <ostream>

#include "algo/assembler/GenomeLoc.h"
#include "base/Exception.h"
#include "base/TextParse.h"
#include "readdata/interval/GenomicInterval.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadClip.h"

void DebugLocations::clear() {
    items_.clear();
    level_ = 0;
}

void DebugLocations::parse(const std::string& text) {
    clear();
    level_ = 1;
    std::string list = text;
    const size_t hash = list.find('#');
    if (hash != std::string::npos) {
        int32_t level = 0;
        if (parseIntegerAnyBase(std::string_view(list).substr(hash + 1), level) != 0)
            throw InvalidArgument("dbgloc: invalid debug level in '" + text + "'");
        level_ = level;
        list.resize(hash);
    }
    std::vector<std::string> pieces;
    splitString(list, ",", pieces);
    for (std::string& piece : pieces) {
        Item item;
        if (piece == "*") {
            item.all = true;
            items_.push_back(item);
            continue;
        }
        GenomicInterval interval;
        if (!parseIntervalString(interval, &piece[0])) continue;
        item.contig = interval.contig;
        item.start = interval.start;
        item.end = interval.end;
        items_.push_back(item);
    }
}

int DebugLocations::levelFor(const GenomeLoc& loc) const {
    for (const Item& item : items_) {
        if (item.all) return level_;
        if (loc.contig && item.contig == loc.contig && item.start < uint32_t(loc.end) &&
            uint32_t(loc.start) < item.end)
            return level_;
    }
    return 0;
}

DebugLocations& haplotyperDebugLocations() {
    static DebugLocations locations;
    return locations;
}

std::mutex& haplotyperDebugMutex() {
    static std::mutex mutex;
    return mutex;
}

std::mutex& haplotyperHistogramMutex() {
    static std::mutex mutex;
    return mutex;
}

void printReadClips(std::ostream& out, const std::vector<ReadClip>& clips) {
    std::vector<uint8_t> scratch;
    std::string line;
    for (size_t i = 0; i < clips.size(); ++i) {
        const ReadClip& clip = clips[i];
        const Read& read = *clip.read;
        const int32_t length = std::max(clip.length(), 0);
        line = "R" + std::to_string(i) + "\t" + read.name + "\t" + std::to_string(clip.sloc + 1) +
               "\t";
        line.append(read.getBases() + clip.soff, size_t(length));
        if (read.quals && length > 0 && read.quals[0] != 0xff) {
            // Sized to the clip: a mate-capped copy is as long as the clip.
            scratch.resize(size_t(length));
            const uint8_t* quals = clip.getQuals(scratch.data());
            line += '\t';
            for (int32_t k = 0; k < length; ++k) line += char(quals[k] + 33);
        }
        line += '\n';
        out.write(line.data(), std::streamsize(line.size()));
    }
}
