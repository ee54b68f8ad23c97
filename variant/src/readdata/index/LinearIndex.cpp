// Loading and saving ".idx" files. Failures print one line on standard error and return
// false; nothing is thrown.
#include "readdata/index/LinearIndex.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/Exception.h"
#include "base/Logger.h"
#include "base/TextParse.h"
#include "readdata/index/ChrIndex.h"
#include "readdata/index/IndexIO.h"

using namespace indexio;

// The ## drops the comma when a report passes nothing beyond the format.
#define IDX_REPORT(fmt, ...) fputs(formatMessage(fmt, ##__VA_ARGS__), stderr)

namespace {

const Logger& indexLogger() {
    static const Logger logger("index");
    return logger;
}

constexpr int32_t kFineBinWidth = 8000;
constexpr int32_t kCoarseBinWidth = 128000;
// This header flag marks older files that list the contig dictionary as name and length pairs.
// readHeader turns those pairs into DICT: properties and clears the flag.
constexpr int32_t kOldDictionaryFlag = 0x8000;
constexpr char kDictPrefix[] = "DICT:";
constexpr size_t kDictPrefixLength = sizeof kDictPrefix - 1;

// A key shorter than the prefix compares unequal, so it is not a dictionary key.
bool isDictKey(const std::string& key) {
    return key.compare(0, kDictPrefixLength, kDictPrefix) == 0;
}

// The handle's reason for a failed transfer; a short read at the end has none.
const char* failureText(const IOHandle& h) {
    return h.errorCode() ? h.errorText() : "file truncated";
}

std::unique_ptr<ChrIndex> newChrIndex(int32_t type, const std::string& name, int32_t binWidth) {
    if (type == LinearIndex::kIntervalTreeType) return std::make_unique<IntervalTreeChrIndex>(name);
    return std::make_unique<LinearChrIndex>(name, binWidth);
}

}  // namespace

// The variable is read once, on the first call. Unset, or any whole number other than 2, gives the
// linear type. Text that is not a whole number throws, which leaves the static uninitialised, so
// the next call reads the variable again.
int32_t LinearIndex::defaultType() {
    static const int32_t type = [] {
        const char* text = getenv("VCF_INDEX_TYPE");
        if (!text) return kLinearType;
        int32_t value = 0;
        if (parseInteger(text, value) != 0) {
            throw InvalidArgument(
                formatMessage("Invalid VCF_INDEX_TYPE '%s': not a whole number", text));
        }
        return value == kIntervalTreeType ? kIntervalTreeType : kLinearType;
    }();
    return type;
}

// A threshold of 0 makes LinearChrIndex::optimize compute a factor of 0, so exact outputs keep
// their bin width.
LinearIndex::LinearIndex(const Param& param)
    : GenomeIndex(param),
      type(defaultType()),
      binWidth(param.coarse ? kCoarseBinWidth : kFineBinWidth),
      threshold(param.exact ? 0.0 : 100.0) {}

// Returns an empty index with this one's header fields and contig names but no contig indexes. For
// the linear type it takes the bin width of the first linear contig index in contigMap_. save may
// have widened that width, and LinearChrIndex::merge throws on differing widths.
std::unique_ptr<GenomeIndex> LinearIndex::create() const {
    auto index = std::make_unique<LinearIndex>(Param());
    index->setContigNames(contigs_);
    index->version = version;
    index->magic = magic;
    index->type = type;
    index->indexedFile = indexedFile;
    index->indexedFileSize = indexedFileSize;
    index->indexedFileTime = indexedFileTime;
    index->checksum = checksum;
    index->flags = flags;
    index->properties = properties;
    index->binWidth = binWidth;
    index->threshold = threshold;
    if (type == kLinearType) {
        // An optimised contig index may have widened its bins; joined parts must match it.
        for (const auto& entry : contigMap_) {
            if (auto* linear = dynamic_cast<const LinearChrIndex*>(entry.second.get())) {
                index->binWidth = linear->binWidth;
                break;
            }
        }
    }
    return index;
}

std::unique_ptr<GenomeIndex::ContigIndex> LinearIndex::newContigIndex(
    const std::string& name) const {
    return newChrIndex(type, name, binWidth);
}

bool LinearIndex::readHeader(IOHandle& in, const std::string& idxPath) {
    bool ok = readValue(in, magic);
    // The type is read only once the magic matches. A short read of the magic skips the check
    // below and ends in the header-failure report.
    if (ok && magic == kMagic) ok = readValue(in, type);
    if (ok && (magic != kMagic || (type != kLinearType && type != kIntervalTreeType))) {
        IDX_REPORT("File %s is not an index file\n", idxPath.c_str());
        return false;
    }
    ok = ok && readValue(in, version) && readCString(in, indexedFile) &&
         readValue(in, indexedFileSize) && readValue(in, indexedFileTime) &&
         readCString(in, checksum) && readValue(in, flags);
    // Version 3 and later keep key/value pairs. Older files with the dictionary flag keep
    // name/length pairs, which become DICT: properties. The version is then raised, so a later
    // save writes the version 3 layout.
    if (ok && version >= 3) {
        int32_t n;
        ok = readValue(in, n) && n >= 0;
        for (int32_t i = 0; ok && i < n; ++i) {
            std::string key, value;
            ok = readCString(in, key) && readCString(in, value);
            if (ok) properties.emplace_back(std::move(key), std::move(value));
        }
    } else if (ok && (flags & kOldDictionaryFlag)) {
        int32_t n;
        ok = readValue(in, n) && n >= 0;
        for (int32_t i = 0; ok && i < n; ++i) {
            std::string contig;
            int32_t length;
            ok = readCString(in, contig) && readValue(in, length);
            if (ok) properties.emplace_back(kDictPrefix + contig, std::to_string(length));
        }
        flags &= ~kOldDictionaryFlag;
        version = kVersion;
    }
    if (!ok) {
        IDX_REPORT("Failed to load header from index file %s: %s\n", idxPath.c_str(),
                   failureText(in));
    }
    return ok;
}

bool LinearIndex::loadIndices(const std::string& dataPath) {
    std::string idxPath = dataPath + ".idx";
    std::unique_ptr<IOHandle> in = IOHandle::open(idxPath, "r");
    if (!in) {
        IDX_REPORT("Failed to open index file %s: %s\n", idxPath.c_str(),
                   IOHandle::openErrorText(idxPath));
        return false;
    }
    // Reset so that a failed read of the magic leaves 0, not the constructor's kMagic.
    magic = 0;
    if (!readHeader(*in, idxPath)) {
        in->close();
        return false;
    }

    if (std::unique_ptr<IOHandle> data = IOHandle::open(dataPath, "q")) {
        int64_t length = data->length();
        int64_t time = data->modifiedTime();
        // A known size that differs from the data file's size rejects the index, while a recorded
        // time later than the file's only warns. If the data file cannot be opened, both checks
        // are skipped.
        if (length >= 0 && indexedFileSize != kUnknown && length != indexedFileSize) {
            IDX_REPORT("File size mismatch in index header %s\n", idxPath.c_str());
            in->close();
            return false;
        }
        // Compared in whole seconds: other writers store the time to the millisecond.
        if (time >= 0 && indexedFileTime != kUnknown && indexedFileTime / 1000 > time)
            indexLogger().log(Logger::kWarn, "outdated index file %s", idxPath.c_str());
    }

    for (const auto& [key, value] : properties) {
        // slotFor is called for each dictionary contig, prefix stripped, before any block is read.
        if (isDictKey(key)) slotFor(key.substr(kDictPrefixLength));
    }

    int32_t n;
    bool ok = readValue(*in, n) && n >= 0;
    const char* why = nullptr;
    for (int32_t i = 0; ok && i < n; ++i) {
        // Each block is read into a fresh contig index of the header's type, and read fills in its
        // name. A second block for a name that already holds a slot fails the load.
        std::unique_ptr<ChrIndex> contig = newChrIndex(type, std::string(), binWidth);
        ok = contig->read(*in);
        if (!ok) break;
        std::unique_ptr<ContigIndex>& slot = slotFor(contig->name);
        if (slot) {
            why = "a contig has two blocks";
            ok = false;
            break;
        }
        total_ += contig->count;
        slot = std::move(contig);
    }
    if (!ok) {
        IDX_REPORT("Failed to load indices from index file %s: %s\n", idxPath.c_str(),
                   why ? why : failureText(*in));
        in->close();
        return false;
    }
    in->close();
    return true;
}

bool LinearIndex::save(const std::string& dataPath) {
    // -1 marks a value the handle could not give, and it is stored as kUnknown. Times are kept in
    // milliseconds, so second 1000 is stored as 1000000.
    int64_t length = -1, time = -1;
    if (std::unique_ptr<IOHandle> data = IOHandle::open(dataPath, "q")) {
        length = data->length();
        time = data->modifiedTime();
    }
    indexedFile = dataPath;
    indexedFileSize = length >= 0 ? length : kUnknown;
    indexedFileTime = time >= 0 ? time * 1000 : kUnknown;
    // Clearing flags means the old dictionary flag is never written. The dictionary goes out as
    // DICT: properties rebuilt from contigs_, while other properties keep their order.
    flags = 0;

    std::vector<std::pair<std::string, std::string>> kept;
    for (auto& property : properties) {
        if (!isDictKey(property.first)) kept.push_back(std::move(property));
    }
    properties.swap(kept);
    for (const Contig& contig : contigs_)
        properties.emplace_back(kDictPrefix + std::string(contig.name),
                                std::to_string(contig.length));

    // Each contig index is optimised with the index's threshold right before writing, so the saved
    // bins may be wider than the ones that were built.
    for (auto& entry : contigMap_) {
        if (auto* chr = dynamic_cast<ChrIndex*>(entry.second.get())) chr->optimize(threshold);
    }

    std::string idxPath = dataPath + ".idx";
    std::unique_ptr<IOHandle> out = IOHandle::open(idxPath, "w");
    if (!out) {
        IDX_REPORT("Failed to create index file %s: %s\n", idxPath.c_str(),
                   IOHandle::openErrorText(idxPath));
        return false;
    }
    std::vector<uint8_t> header;
    putValue<int32_t>(header, magic);
    putValue<int32_t>(header, type);
    putValue<int32_t>(header, version);
    putCString(header, indexedFile);
    putValue<int64_t>(header, indexedFileSize);
    putValue<int64_t>(header, indexedFileTime);
    putCString(header, checksum);
    putValue<int32_t>(header, flags);
    putValue<int32_t>(header, int32_t(properties.size()));
    for (const auto& [key, value] : properties) {
        putCString(header, key);
        putCString(header, value);
    }
    if (!writeAll(*out, header)) {
        IDX_REPORT("Failed to save header to index file %s: %s\n", idxPath.c_str(),
                   failureText(*out));
        out->close();
        return false;
    }

    // Blocks go out in contigs_ order, skipping contigs with no index, and the count written first
    // is the number kept. The cast holds because newContigIndex and loadIndices create only
    // ChrIndex objects.
    std::vector<const ChrIndex*> blocks;
    for (const Contig& contig : contigs_) {
        auto it = contigMap_.find(contig.name);
        if (it != contigMap_.end() && it->second)
            blocks.push_back(static_cast<const ChrIndex*>(it->second.get()));
    }
    std::vector<uint8_t> count;
    putValue<int32_t>(count, int32_t(blocks.size()));
    bool ok = writeAll(*out, count);
    for (size_t i = 0; ok && i < blocks.size(); ++i) ok = blocks[i]->write(*out);
    if (!ok) {
        IDX_REPORT("Failed to save indices to index file %s: %s\n", idxPath.c_str(),
                   failureText(*out));
        out->close();
        return false;
    }
    // A failed close fails the save too; unlike the other failures, it goes to the logger.
    if (out->close() < 0) {
        indexLogger().log(Logger::kError, "Failed to close file %s: %s", idxPath.c_str(),
                          failureText(*out));
        return false;
    }
    return true;
}
