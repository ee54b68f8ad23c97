// The training matrices: for SNPs and indels, a train, a valid and a test matrix, each with a
// weight file holding one line per row. A matrix line is the label, then a comma and a value
// per feature of the kind's list; numbers print as a stream prints them (6 significant digits).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class IOHandle;

constexpr int kTrainingFileCount = 12;

// prefix + ".SNP"/".INDEL" + ".train"/".valid"/".test" (+ ".weight"), in that nesting order.
std::vector<std::string> trainingFileNames(const std::string& prefix);

// Index of the matrix a row goes to (its weight file is the next one): the test set on the
// holdout contig, else the valid set when the 0-based POS modulo 100 is 80 or more.
int trainingMatrixIndex(bool snp, const std::string& chrom, int32_t pos, const std::string& holdout);

// Appends a double as a default-formatted stream writes it ("0.333333", "1e-07", "nan").
void appendStreamNumber(std::string& out, double value);
// Appends one matrix line: the label, the values, a newline.
void formatTrainingRow(int32_t label, const std::vector<double>& values, std::string& out);

// Removes temporary files and forgets them.
void removeTrainingFiles(const std::vector<std::string>& files, const std::string& prefix);

// Buffered writers of twelve files. Every failure throws RuntimeError naming the file.
class TrainingFileSet {
public:
    TrainingFileSet();
    ~TrainingFileSet();
    TrainingFileSet(const TrainingFileSet&) = delete;
    TrainingFileSet& operator=(const TrainingFileSet&) = delete;

    // Creates (or empties) the files; `algoName` starts the messages. Temporary files are
    // remembered so that a run that ends early removes them.
    void create(const std::string& algoName, const std::vector<std::string>& paths, bool temporary);
    std::string& buffer(int index) { return buffers_[size_t(index)]; }
    // Writes out buffers that have grown large.
    void spill();
    // Appends a whole file to file `index`, in 4096-byte blocks.
    void appendFile(int index, const std::string& source);
    // Writes everything out and closes the files.
    void close();
    bool isOpen() const { return !files_.empty(); }

private:
    void write(size_t index);

    std::string algoName_;
    std::vector<std::string> paths_;
    std::vector<std::unique_ptr<IOHandle>> files_;
    std::vector<std::string> buffers_;
};
