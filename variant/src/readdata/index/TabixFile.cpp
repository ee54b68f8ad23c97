// Loading and saving ".tbi" files: a BGZF stream of the header, the contig names, and per
// contig its bins and linear index. Failures print one line on standard error and return
// false; nothing is thrown.
#include <strings.h>

#include <cstdio>
#include <cstring>

#include "base/Exception.h"
#include "base/TextParse.h"
#include "readdata/bgzf/BGZFHandle.h"
#include "readdata/index/IndexIO.h"
#include "readdata/index/Tabix.h"

using namespace indexio;

// Formats the message and writes it to standard error as is, so each call site supplies its own
// trailing newline.
#define TBI_REPORT(fmt, ...) fputs(formatMessage(fmt, ##__VA_ARGS__), stderr)

namespace {

// The four bytes that open every ".tbi" stream; loading compares them only after the whole fixed
// header is read, so a short file reports truncation rather than a wrong type.
constexpr char kMagic[4] = {'T', 'B', 'I', 1};
// Files this small are always loaded whole.
constexpr int64_t kOnDemandMinimum = 16384;

// The column settings written for one data format; format, colSeq, colBeg, colEnd and meta go
// straight into the header fields of the same names.
struct Preset {
    const char* name;
    int32_t format, colSeq, colBeg, colEnd, meta;
};
constexpr Preset kPresets[] = {
    {"sam", 1, 3, 4, 4, '@'},
    {"vcf", 2, 1, 2, 2, '#'},
    {"bed", 0x10000, 1, 2, 3, '#'},
    {"gff", 0, 1, 4, 5, '#'},
};
// Returned for a preset name not in the table, so an unknown extension still saves, with every
// column field 0.
constexpr Preset kNoPreset = {"", 0, 0, 0, 0, 0};

// A failed read or write with no error code set on the handle means the stream ended early, which
// is reported as truncation.
const char* failureText(const IOHandle& h) {
    return h.errorCode() ? h.errorText() : "file truncated";
}

// The preset named by the data file's extension, a final ".gz" removed first; "vcf" when
// the name has no extension.
std::string presetFromName(const std::string& dataPath) {
    // Only the part after the last '/' is searched, so a dot in a directory name is never taken as
    // an extension.
    std::string name =
        dataPath.substr(dataPath.rfind('/') == std::string::npos ? 0 : dataPath.rfind('/') + 1);
    if (endsWith(name, ".gz")) name.resize(name.size() - 3);
    size_t dot = name.rfind('.');
    // Worked: "out/calls.vcf.gz" becomes "calls.vcf" and then "vcf"; "out/reads" and "x." both
    // fall back to "vcf".
    if (dot == std::string::npos || dot + 1 == name.size()) return "vcf";
    return name.substr(dot + 1);
}

const Preset& findPreset(const std::string& name) {
    for (const Preset& p : kPresets) {
        // Case is ignored, so "VCF" and "vcf" both match.
        if (strcasecmp(p.name, name.c_str()) == 0) return p;
    }
    return kNoPreset;
}

}  // namespace

// Writes the magic, eight 32-bit header fields, the contig names packed by putCString, each
// contig's bins and linear index, then noCoordinate as one 64-bit value; every failure closes the
// stream and returns false.
bool Tabix::save(const std::string& dataPath) {
    std::string tbiPath = dataPath + ".tbi";
    std::unique_ptr<IOHandle> file = IOHandle::open(tbiPath, "w");
    if (!file) {
        TBI_REPORT("Failed to create tabix file %s: %s\n", tbiPath.c_str(),
                   IOHandle::openErrorText(tbiPath));
        return false;
    }
    BGZFHandle out(std::move(file), -1);

    // An explicit preset in param_ wins over the one guessed from the data file's name.
    const Preset& preset =
        findPreset(param_.preset.empty() ? presetFromName(dataPath) : param_.preset);
    // Chunk spans for compaction are measured in compressed bytes when the data file name ends in
    // ".gz", and as plain offset differences otherwise.
    bool gz = endsWith(dataPath, ".gz");
    format = preset.format;
    colSeq = preset.colSeq;
    colBeg = preset.colBeg;
    colEnd = preset.colEnd;
    meta = preset.meta;
    skip = 0;

    std::vector<Index*> indexed;
    std::vector<uint8_t> names;
    // Contigs are written in contigs_ order, and only those with an index in contigMap_; the names
    // blob and the bin sections must share that order because loading pairs them by position.
    for (const Contig& contig : contigs_) {
        auto it = contigMap_.find(contig.name);
        if (it == contigMap_.end() || !it->second) continue;
        Index* index = static_cast<Index*>(it->second.get());
        // A record past the indexable range stops the save before any bins are compacted or
        // written, so no index is produced that would miss that record.
        if (index->beyondLimit) {
            TBI_REPORT(
                "Failed to save indices to tabix file %s: a record on contig %s ends at %u, "
                "beyond the largest position the format can index (%u)\n",
                tbiPath.c_str(), index->name.c_str(), index->beyondLimit, kMaxPosition);
            out.close();
            return false;
        }
        indexed.push_back(index);
        putCString(names, index->name);
    }
    // Compaction happens only after every contig has passed the range check, so a save that fails
    // there leaves the in-memory bins unchanged.
    for (Index* index : indexed) index->compact(compactThreshold_, gz);

    std::vector<uint8_t> header(kMagic, kMagic + 4);
    // Field order: contig count, format, colSeq, colBeg, colEnd, meta, skip, byte length of the
    // names blob; readHeaderAndContigs reads them back in this order.
    for (int32_t field : {int32_t(indexed.size()), format, colSeq, colBeg, colEnd, meta, skip,
                          int32_t(names.size())}) {
        putValue<int32_t>(header, field);
    }
    if (!writeAll(out, header)) {
        TBI_REPORT("Failed to save header to tabix file %s: %s\n", tbiPath.c_str(),
                   failureText(out));
        out.close();
        return false;
    }
    bool ok = writeAll(out, names);
    // Stops at the first contig whose bins fail to write; later contigs are not attempted.
    for (size_t i = 0; ok && i < indexed.size(); ++i) ok = indexed[i]->writeBins(out);
    if (!ok) {
        TBI_REPORT("Failed to save indices to tabix file %s: %s\n", tbiPath.c_str(),
                   failureText(out));
        out.close();
        return false;
    }
    std::vector<uint8_t> trailer;
    // loadIndices accepts a file that ends before this trailer.
    putValue<uint64_t>(trailer, noCoordinate);
    if (!writeAll(out, trailer)) {
        TBI_REPORT("Failed to save trailer to tabix file %s: %s\n", tbiPath.c_str(),
                   failureText(out));
        out.close();
        return false;
    }
    // Closing flushes the last buffered block, so a write error can first show up here.
    if (out.close() < 0) {
        TBI_REPORT("Failed to write to file %s: %s\n", tbiPath.c_str(), failureText(out));
        return false;
    }
    return true;
}

// Reads the fixed header and the contig names, creates one Index per name in file order, then
// reads each contig's bins and linear index straight after the names.
bool Tabix::readHeaderAndContigs(IOHandle& in, const std::string& tbiPath) {
    char magic[4];
    int32_t fields[8];
    bool ok = readAll(in, magic, sizeof magic);
    for (int32_t& field : fields) ok = ok && readValue(in, field);
    if (!ok) {
        TBI_REPORT("Failed to load header from tabix file %s: %s\n", tbiPath.c_str(),
                   failureText(in));
        return false;
    }
    if (memcmp(magic, kMagic, sizeof kMagic) != 0) {
        TBI_REPORT("File %s is not a tabix file\n", tbiPath.c_str());
        return false;
    }
    // nRef and namesLength are not stored; they only check the names read below.
    int32_t nRef = fields[0];
    format = fields[1];
    colSeq = fields[2];
    colBeg = fields[3];
    colEnd = fields[4];
    meta = fields[5];
    skip = fields[6];
    int32_t namesLength = fields[7];

    const char* why = nullptr;
    std::vector<Index*> order;
    int64_t used = 0;
    std::string name;
    // Each name is read with the remaining byte budget as its limit and takes its length plus one
    // terminator byte, e.g. "chr1" and "chr2" use exactly a 10-byte blob.
    while (ok && used < namesLength) {
        ok = readCString(in, name, size_t(namesLength - used));
        if (!ok) break;
        used += int64_t(name.size()) + 1;
        std::unique_ptr<ContigIndex>& slot = slotFor(name);
        // A name that already has a slot, from earlier in this file or from before the call, is
        // rejected as a duplicate.
        if (slot) {
            why = "a contig is named twice";
            ok = false;
            break;
        }
        auto index = std::make_unique<Index>(name);
        // Start from the extremes so readBins can narrow them with min and max over each bin's
        // chunks.
        index->firstOffset = INT64_MAX;
        index->lastOffset = 0;
        order.push_back(index.get());
        slot = std::move(index);
    }
    // Both header totals must match exactly; leftover bytes or a different number of names reject
    // the file.
    if (ok && (used != namesLength || int64_t(order.size()) != nRef)) {
        why = "the contig names disagree with their count or length";
        ok = false;
    }
    for (size_t i = 0; ok && i < order.size(); ++i) {
        // Each contig remembers where its bin section starts in the decompressed stream.
        order[i]->fileOffset = in.seek(0, SEEK_CUR);
        ok = order[i]->fileOffset >= 0 && order[i]->readBins(in);
    }
    if (!ok) {
        TBI_REPORT("Failed to load indices from tabix file %s: %s\n", tbiPath.c_str(),
                   why ? why : failureText(in));
        return false;
    }
    // Totals are summed before unloading, so the record count survives when the bins are dropped.
    total_ = 0;
    for (Index* index : order) total_ += index->count;
    if (onDemand_) {
        for (Index* index : order) index->unload();
    }
    return true;
}

bool Tabix::loadIndices(const std::string& dataPath) {
    std::string tbiPath = dataPath + ".tbi";
    std::unique_ptr<IOHandle> file = IOHandle::open(tbiPath, "r");
    if (!file) {
        TBI_REPORT("Failed to open tabix file %s: %s\n", tbiPath.c_str(),
                   IOHandle::openErrorText(tbiPath));
        return false;
    }
    // Small index files are read whole even when on-demand loading was asked for, and the flag
    // stays off afterwards.
    if (onDemand_ && file->length() <= kOnDemandMinimum) onDemand_ = false;
    BGZFHandle in(std::move(file), -1);
    if (!readHeaderAndContigs(in, tbiPath)) {
        in.close();
        return false;
    }
    uint8_t trailer[8];
    // A short read with no error code means the trailer is absent, and noCoordinate keeps its
    // current value.
    int64_t got = in.read(trailer, sizeof trailer);
    if (got == int64_t(sizeof trailer)) {
        noCoordinate = loadUnaligned<uint64_t>(trailer);
    } else if (in.errorCode() != 0) {
        TBI_REPORT("Failed to load trailer from tabix file %s: %s\n", tbiPath.c_str(),
                   failureText(in));
        in.close();
        return false;
    }
    if (onDemand_) {
        // On-demand mode keeps a second open handle on the same path, with the path in tbiPath_,
        // after this handle closes.
        kept_ = in.openNew(tbiPath, "r");
        if (!kept_) {
            TBI_REPORT("Failed to open tabix file %s: %s\n", tbiPath.c_str(),
                       IOHandle::openErrorText(tbiPath));
            in.close();
            return false;
        }
        tbiPath_ = tbiPath;
    }
    in.close();
    return true;
}
