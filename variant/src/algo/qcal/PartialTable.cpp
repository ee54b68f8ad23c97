// The partial table of a sharded run: the raw counts of every read-group key with the
// arguments and layout they were counted under, framed by a magic, a version, the payload
// length and a CRC-32, so that a merge run refuses a cut, damaged or foreign file instead of
// silently adding less.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "algo/qcal/AlignQualBase.h"
#include "base/Crc32.h"
#include "base/Exception.h"
#include "readdata/io/StagedOutput.h"

namespace {

// The head is the magic (8 bytes), the version (4) and the payload length (8), 20 bytes in all;
// the tail is the payload's CRC-32 (4).
constexpr char kMagic[8] = {'H', 'X', 'Q', 'C', 'P', 'A', 'R', 'T'};
constexpr uint32_t kVersion = 1;
constexpr size_t kFrameHead = sizeof kMagic + 4 + 8;
constexpr size_t kFrameTail = 4;

// Appends the raw in-memory bytes of each value to a string. text writes a uint32 length and then
// the characters, with no terminator.
class Writer {
public:
    explicit Writer(std::string& out) : out_(out) {}
    template <typename T>
    void put(T value) {
        out_.append(reinterpret_cast<const char*>(&value), sizeof value);
    }
    void text(const std::string& s) {
        put(static_cast<uint32_t>(s.size()));
        out_.append(s);
    }
    void bytes(const void* data, size_t n) { out_.append(static_cast<const char*>(data), n); }

private:
    std::string& out_;
};

// Reads fields of a payload whose every length is checked against what is left.
class Reader {
public:
    // Keeps a reference to path, so the string must outlive the Reader. at_ only moves forward.
    Reader(const std::string& path, const char* data, size_t size) : path_(path), at_(data), end_(data + size) {}
    template <typename T>
    T get() {
        T value;
        take(&value, sizeof value);
        return value;
    }
    std::string text() {
        // The length is checked against the remaining bytes before the string is built.
        const uint32_t n = get<uint32_t>();
        need(n);
        std::string s(at_, n);
        at_ += n;
        return s;
    }
    void take(void* into, size_t n) {
        need(n);
        memcpy(into, at_, n);
        at_ += n;
    }
    // Compares n with the bytes left instead of advancing the pointer first, so a huge length from
    // a damaged file fails here.
    void need(size_t n) const {
        if (n > static_cast<size_t>(end_ - at_)) fail("a length runs past the end of the file");
    }
    bool atEnd() const { return at_ == end_; }
    [[noreturn]] void fail(const char* problem) const {
        throw RuntimeError(formatMessage("Partial table %s is damaged: %s\n", path_.c_str(), problem));
    }

private:
    const std::string& path_;
    const char* at_;
    const char* end_;
};

// The order and widths of these fields are the format. readArguments must read them in exactly the
// same order, so any change here needs a new kVersion. Flags are stored as one byte.
void writeArguments(Writer& w, const QCalArguments& a) {
    w.put<int32_t>(a.maxQualityScore);
    w.text(a.binary_tag_name);
    w.put(static_cast<uint32_t>(a.covariate.size()));
    for (const std::string& c : a.covariate) w.text(c);
    w.text(a.default_platform);
    w.put<int8_t>(a.deletions_default_quality);
    w.text(a.force_platform);
    w.put<int32_t>(a.indels_context_size);
    w.put<int8_t>(a.insertions_default_quality);
    w.put<int8_t>(a.low_quality_tail);
    w.put<int32_t>(a.maximum_cycle_value);
    w.put<int32_t>(a.mismatches_context_size);
    w.put<int8_t>(a.mismatches_default_quality);
    w.put<uint8_t>(a.no_standard_covs);
    w.put<int32_t>(a.quantizing_levels);
    w.put<double>(a.prior);
    w.put<uint8_t>(a.run_without_dbsnp);
    w.put<int32_t>(a.min_qual);
    w.put<int32_t>(a.useTableQuantization);
    w.put<int8_t>(a.contextLowQualityTail);
}

QCalArguments readArguments(Reader& r) {
    QCalArguments a;
    a.maxQualityScore = r.get<int32_t>();
    a.binary_tag_name = r.text();
    const uint32_t covariates = r.get<uint32_t>();
    // Each covariate name needs at least its 4-byte length, so a damaged huge count fails before
    // the loop starts.
    r.need(static_cast<size_t>(covariates) * 4);
    for (uint32_t i = 0; i < covariates; ++i) a.covariate.push_back(r.text());
    a.default_platform = r.text();
    a.deletions_default_quality = r.get<int8_t>();
    a.force_platform = r.text();
    a.indels_context_size = r.get<int32_t>();
    a.insertions_default_quality = r.get<int8_t>();
    a.low_quality_tail = r.get<int8_t>();
    a.maximum_cycle_value = r.get<int32_t>();
    a.mismatches_context_size = r.get<int32_t>();
    a.mismatches_default_quality = r.get<int8_t>();
    a.no_standard_covs = r.get<uint8_t>() != 0;
    a.quantizing_levels = r.get<int32_t>();
    a.prior = r.get<double>();
    a.run_without_dbsnp = r.get<uint8_t>() != 0;
    a.min_qual = r.get<int32_t>();
    a.useTableQuantization = r.get<int32_t>();
    a.contextLowQualityTail = r.get<int8_t>();
    return a;
}

// The arguments and the dimensions, the part every table of one merge must share.
std::string layoutBytes(const AlignQualBase& t) {
    std::string out;
    Writer w(out);
    writeArguments(w, t.args);
    w.put<int32_t>(t.qualityCount);
    for (int e = 0; e < kEventTypes; ++e) w.put<int32_t>(t.eventCells[e]);
    w.put<int32_t>(t.minBaseQuality);
    w.put<int32_t>(t.mismatchContextCells);
    w.put<int32_t>(t.indelContextCells);
    w.put<int32_t>(t.minCycle);
    w.put<int32_t>(t.maxCycle);
    return out;
}

// Reads the whole file into memory, sized by fstat. Non-regular files are refused, since their
// size is not known in advance. A short read without a stream error is reported as the file
// shrinking.
std::string readWholeFile(const std::string& path) {
    std::unique_ptr<FILE, int (*)(FILE*)> file(fopen(path.c_str(), "rb"), fclose);
    if (!file) throw RuntimeError(formatMessage("Failed to open file %s: %s\n", path.c_str(), strerror(errno)));
    struct stat st;
    if (fstat(fileno(file.get()), &st) != 0 || !S_ISREG(st.st_mode))
        throw RuntimeError(formatMessage("Partial table %s is not a regular file\n", path.c_str()));
    std::string data(static_cast<size_t>(st.st_size), '\0');
    if (!data.empty() && fread(&data[0], 1, data.size(), file.get()) != data.size())
        throw RuntimeError(formatMessage("Failed to read file %s: %s\n", path.c_str(),
                                         ferror(file.get()) ? strerror(errno) : "file shrank while read"));
    return data;
}

}  // namespace

// The payload is built completely in memory first, because its length goes into the head and its
// CRC into the tail.
void AlignQualBase::writePartialTable(const std::string& path) {
    std::string payload;
    Writer w(payload);
    // Writer w appends to the same string, so its fields follow the layout bytes in order.
    payload += layoutBytes(*this);
    w.put(static_cast<uint32_t>(cellArrays.size()));
    for (size_t i = 0; i < cellArrays.size(); ++i) {
        const QCalCellArray& cells = cellArrays[i];
        // Empty arrays are written as a count of 0 plus their key, so the slot count and order
        // match cellArrays.
        w.put(static_cast<uint32_t>(cells.size()));
        // Every key is stored, so that a merge keeps the read groups' order.
        w.text(readGroupKeys[i].key);
        w.bytes(cells.data(), cells.size() * sizeof(QCalDataUnit));
    }
    w.put(static_cast<uint32_t>(keyReadGroups.size()));
    for (const auto& entry : keyReadGroups) {
        w.text(entry.first);
        w.put(static_cast<uint32_t>(entry.second.size()));
        for (const std::string& id : entry.second) w.text(id);
    }

    if (access(directoryOf(path).c_str(), W_OK) != 0)
        throw InvalidArgument(formatMessage("Failed to open file %s: %s\n", path.c_str(), strerror(errno)));
    // The file is written to the staged path and published under path only after every write and
    // the close succeed; any exception before publish leaves path unpublished.
    StagedOutput staged;
    staged.stage(path);
    std::unique_ptr<FILE, int (*)(FILE*)> file(fopen(staged.path().c_str(), "wb"), fclose);
    if (!file) throw InvalidArgument(formatMessage("Failed to open file %s: %s\n", path.c_str(), strerror(errno)));
    std::string frame;
    Writer f(frame);
    f.bytes(kMagic, sizeof kMagic);
    f.put(kVersion);
    f.put(static_cast<uint64_t>(payload.size()));
    const uint32_t crc = crc32Dispatch(0, payload.data(), payload.size());
    bool written = fwrite(frame.data(), 1, frame.size(), file.get()) == frame.size() &&
                   fwrite(payload.data(), 1, payload.size(), file.get()) == payload.size() &&
                   fwrite(&crc, 1, sizeof crc, file.get()) == sizeof crc;
    // errno is saved right after the writes, because fclose may change it. A failed write reports
    // its own errno; otherwise fclose's errno is reported.
    const int writeErrno = errno;
    // release hands the FILE to fclose so the unique_ptr does not close it a second time.
    if (fclose(file.release()) != 0 || !written) {
        const int err = written ? errno : writeErrno;
        throw RuntimeError(formatMessage("Failed to write to file %s: %s\n", path.c_str(), strerror(err)));
    }
    staged.publish();
}

void AlignQualBase::addPartialTable(const std::string& path) {
    const std::string data = readWholeFile(path);
    Reader frame(path, data.data(), data.size());
    // At least 24 bytes (head plus tail) are required before any field is read; this also keeps
    // the subtractions below from wrapping.
    if (data.size() < kFrameHead + kFrameTail || memcmp(data.data(), kMagic, sizeof kMagic) != 0)
        throw RuntimeError(formatMessage("File %s is not a partial recalibration table\n", path.c_str()));
    char magic[sizeof kMagic];
    frame.take(magic, sizeof magic);
    const uint32_t version = frame.get<uint32_t>();
    if (version != kVersion)
        throw RuntimeError(formatMessage("Partial table %s has version %u; this program reads version %u\n",
                                         path.c_str(), version, kVersion));
    const uint64_t length = frame.get<uint64_t>();
    // The stored length must equal what the file holds: a 100-byte file must declare 76 payload
    // bytes. A larger value means truncation, a smaller one trailing bytes.
    if (length != data.size() - kFrameHead - kFrameTail)
        frame.fail(length > data.size() - kFrameHead - kFrameTail ? "the file is truncated" : "trailing bytes");
    const char* payload = data.data() + kFrameHead;
    uint32_t stored;
    // The CRC sits right after the payload at an arbitrary alignment, so it is copied out rather
    // than read in place.
    memcpy(&stored, payload + length, sizeof stored);
    if (crc32Dispatch(0, payload, length) != stored) frame.fail("checksum mismatch");

    Reader r(path, payload, length);
    const QCalArguments record = readArguments(r);
    int32_t dims[9];
    r.take(dims, sizeof dims);

    // The first table sets the arguments and the layout; later ones must match them.
    if (partialLayout_.empty()) {
        // Ranges are checked before these values size the cycle table and the layout; for example,
        // m is limited to 2^20.
        const int m = record.maximum_cycle_value;
        if (m < 1 || m > (1 << 20) || record.mismatches_context_size < 1 || record.mismatches_context_size > 8 ||
            record.indels_context_size < 1 || record.indels_context_size > 8)
            r.fail("arguments out of range");
        args = record;
        minCycle = -m;
        maxCycle = m;
        cycleSlots = buildCycleSlotTable(m, minCycle, maxCycle);
        computeLayout();
        // The stored bytes come from this object's computed layout, so the comparison below also
        // checks that the first file's dimensions agree with its own arguments.
        partialLayout_ = layoutBytes(*this);
    }
    {
        std::string seen;
        Writer w(seen);
        writeArguments(w, record);
        for (int32_t d : dims) w.put(d);
        if (seen != partialLayout_)
            throw RuntimeError(formatMessage(
                "Partial table %s was counted with other arguments or dimensions than the first table of the "
                "merge\n",
                path.c_str()));
    }

    // Parse everything before adding anything.
    const uint32_t slots = r.get<uint32_t>();
    // Each slot takes at least 8 bytes (cell count and key length), so a damaged count fails
    // before the vectors are sized.
    r.need(static_cast<size_t>(slots) * 8);
    std::vector<std::string> keys(slots);
    std::vector<QCalCellArray> arrays(slots);
    for (uint32_t i = 0; i < slots; ++i) {
        const uint32_t cells = r.get<uint32_t>();
        keys[i] = r.text();
        // A zero-cell slot still keeps its key, so the key order survives into this object.
        if (cells == 0) continue;
        if (cells != static_cast<uint32_t>(cellsPerReadGroup)) r.fail("a cell array of the wrong size");
        r.need(static_cast<size_t>(cells) * sizeof(QCalDataUnit));
        arrays[i].resize(cells);
        r.take(arrays[i].data(), static_cast<size_t>(cells) * sizeof(QCalDataUnit));
    }
    const uint32_t lists = r.get<uint32_t>();
    // Each list takes at least 8 bytes (key length and ID count).
    r.need(static_cast<size_t>(lists) * 8);
    std::vector<std::pair<std::string, std::vector<std::string>>> idLists(lists);
    for (auto& list : idLists) {
        list.first = r.text();
        const uint32_t ids = r.get<uint32_t>();
        r.need(static_cast<size_t>(ids) * 4);
        for (uint32_t j = 0; j < ids; ++j) list.second.push_back(r.text());
    }
    // Because all parsing finishes before anything is added, a damaged file throws without
    // changing these tables.
    if (!r.atEnd()) r.fail("trailing bytes after the last field");

    // Slots are matched by key: the same key sums, a new key is appended.
    for (uint32_t i = 0; i < slots; ++i) {
        // New keys are registered with platform id -1.
        const int index = addReadGroupKey(keys[i], -1);
        if (arrays[i].empty()) continue;
        // A vector sized index + 1 puts the array at its table index for addTables; the other
        // entries are empty and add nothing.
        std::vector<QCalCellArray> one(static_cast<size_t>(index) + 1);
        one[index].swap(arrays[i]);
        addTables(one);
    }
    for (auto& list : idLists) {
        // Read-group IDs are merged per key without duplicates, in first-seen order.
        std::vector<std::string>& into = keyReadGroups[list.first];
        for (std::string& id : list.second)
            if (std::find(into.begin(), into.end(), id) == into.end()) into.push_back(std::move(id));
    }
}
