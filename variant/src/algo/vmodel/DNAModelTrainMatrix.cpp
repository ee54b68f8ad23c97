/*
 * Names, fills and merges the twelve matrix files of a run: for SNP and INDEL, a train, validation
 * and test matrix, each with a weight file of one line per row. Rows are formatted as
 * comma-separated text into per-file buffers that TrainingFileSet writes when they pass the spill
 * size, before a shard file is appended, or at close. Every write, read and close failure throws
 * with the algo name and path.
 */
#include "algo/vmodel/DNAModelTrainMatrix.h"

#include <charconv>
#include <cmath>

#include "base/Exception.h"
#include "base/TemporaryFiles.h"
#include "readdata/io/IOHandle.h"

namespace {

// The nesting of these tables fixes file indices: kind*6 + set*2 for a matrix, plus 1 for its
// weights.
const char* const kKinds[] = {".SNP", ".INDEL"};
const char* const kSets[] = {".train", ".valid", ".test"};
constexpr size_t kSpillBytes = size_t(1) << 16;
constexpr size_t kCopyBlock = 4096;

}  // namespace

// With prefix p, index 0 is p.SNP.train, 1 p.SNP.train.weight and 11 p.INDEL.test.weight.
std::vector<std::string> trainingFileNames(const std::string& prefix) {
    std::vector<std::string> names;
    for (const char* kind : kKinds) {
        for (const char* set : kSets) {
            names.push_back(prefix + kind + set);
            names.push_back(names.back() + ".weight");
        }
    }
    return names;
}

int trainingMatrixIndex(bool snp, const std::string& chrom, int32_t pos, const std::string& holdout) {
    // The holdout chromosome goes to test; elsewhere positions whose last two digits are 80 to 99
    // go to validation and the rest to training. Example: a SNP at 1285 has 85, so set 1, index 2.
    const int set = !holdout.empty() && chrom == holdout ? 2 : pos % 100 >= 80 ? 1 : 0;
    return (snp ? 0 : 6) + 2 * set;
}

void appendStreamNumber(std::string& out, double value) {
    // A stream prints NaN without its sign bit.
    if (std::isnan(value)) {
        out += "nan";
        return;
    }
    // General format with 6 significant digits is printf's %g, without its cost.
    char text[32];
    // Example: 0.1234567 becomes 0.123457 and 12345678 becomes 1.23457e+07.
    const std::to_chars_result r = std::to_chars(text, text + sizeof text, value, std::chars_format::general, 6);
    out.append(text, size_t(r.ptr - text));
}

void formatTrainingRow(int32_t label, const std::vector<double>& values, std::string& out) {
    char text[16];
    // Sixteen bytes hold any int32 in decimal.
    out.append(text, size_t(std::to_chars(text, text + sizeof text, label).ptr - text));
    for (double value : values) {
        out += ',';
        appendStreamNumber(out, value);
    }
    out += '\n';
}

TrainingFileSet::TrainingFileSet() = default;

// Closes handles still open after a failure, without checking for errors.
TrainingFileSet::~TrainingFileSet() {
    for (auto& file : files_)
        if (file) file->close();
}

void removeTrainingFiles(const std::vector<std::string>& files, const std::string& prefix) {
    for (const std::string& file : files) removeTemporaryPath(file);
    if (!prefix.empty()) removeTemporaryPath(prefix);
}

void TrainingFileSet::create(const std::string& algoName, const std::vector<std::string>& paths,
                             bool temporary) {
    algoName_ = algoName;
    paths_ = paths;
    buffers_.assign(paths.size(), std::string());
    files_.clear();
    for (const std::string& path : paths) {
        std::unique_ptr<IOHandle> file = IOHandle::open(path, "w");
        if (!file) {
            throw RuntimeError(algoName + ": failed to create output file " + path + ": " +
                               IOHandle::openErrorText(path));
        }
        if (temporary) registerTemporaryPath(path);
        files_.push_back(std::move(file));
    }
}

void TrainingFileSet::write(size_t index) {
    // The buffer is cleared only after a full write; a short write or error throws first.
    std::string& text = buffers_[index];
    IOHandle& file = *files_[index];
    if (!text.empty() &&
        (file.write(text.data(), text.size()) != int64_t(text.size()) || file.errorCode() != 0)) {
        throw RuntimeError(algoName_ + ": Failed to write to file " + paths_[index] + ": " +
                           file.errorText());
    }
    text.clear();
}

void TrainingFileSet::spill() {
    for (size_t i = 0; i < buffers_.size(); ++i)
        if (buffers_[i].size() >= kSpillBytes) write(i);
}

void TrainingFileSet::appendFile(int index, const std::string& source) {
    // This file's buffered rows are flushed first so they precede the appended shard's bytes.
    write(size_t(index));
    std::unique_ptr<IOHandle> in = IOHandle::open(source, "r");
    if (!in) {
        throw RuntimeError(algoName_ + ": Failed to open tmp file " + source + ": " +
                           IOHandle::openErrorText(source));
    }
    IOHandle& out = *files_[size_t(index)];
    char block[kCopyBlock];
    int64_t n;
    while ((n = in->read(block, sizeof block)) > 0) {
        if (out.write(block, size_t(n)) != n || out.errorCode() != 0) {
            throw RuntimeError(algoName_ + ": Failed to write to file " + paths_[size_t(index)] + ": " +
                               out.errorText());
        }
    }
    // A negative read ends the loop like end of file, so it is told apart here.
    if (n < 0 || in->errorCode() != 0) {
        throw RuntimeError(algoName_ + ": Failed to read tmp file " + source + ": " + in->errorText());
    }
    if (in->close() != 0)
        throw RuntimeError(algoName_ + ": Failed to close file " + source + ": " + in->errorText());
}

void TrainingFileSet::close() {
    for (size_t i = 0; i < files_.size(); ++i) {
        write(i);
        const bool closed = files_[i]->close() == 0;
        const std::string reason = closed ? std::string() : files_[i]->errorText();
        // The handle is released before any throw; files after it stay in files_ for the
        // destructor to close.
        files_[i].reset();
        if (!closed) throw RuntimeError(algoName_ + ": Failed to close file " + paths_[i] + ": " + reason);
    }
    files_.clear();
}
