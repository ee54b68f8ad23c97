// The output of a multi-sample call written as one main file of sites (CHROM to INFO) plus one
// file per group of samples (CHROM, POS, placeholders, FORMAT and the group's samples). An
// INFO key RECID, counting records in output order from 0, links a site to its group lines.
// Workers still write full records through clones (plain GVCFWriters); the split happens as
// the merge thread copies their temporary files. Every file gets its own index.
//
// Reference blocks have no place in a sample-less main file: a shard carrying one is refused.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "readdata/vcf/GVCFWriter.h"

class VCFSplitWriter : public GVCFWriter {
public:
    // Group path -> positions of the group's samples in the header's sample list.
    using Groups = std::map<std::string, std::vector<int>>;

    VCFSplitWriter(const std::string& name, const GenomeIndex::Param& param);
    ~VCFSplitWriter() override;

    using GVCFWriter::open;
    // Opens the main output and one output per group (named by its path), in map order. Each
    // sample belongs to one group at most; the caller has checked the positions.
    void open(const std::string& path, const Groups& groups);
    // The main output gets the header without samples, each group output the header with its
    // own samples in header order.
    void writeHeader(VCFHeader& header) override;
    void setAsync(thread_coop* pool) override;
    // Closes the main output, then every group output, each saving its index.
    void close() override;

protected:
    void merge(VCFWriter::Result* result, IOHandle* temp) override;
    // Routes the records of ci's range of the temporary file into the outputs.
    void copy(IOHandle& temp, GenomeIndex::ContigIndex& ci) override;

private:
    // Ends a group output's contig index: installed when it has records.
    static void endGroupContig(VCFWriter& group);
    // Routes one data line (no newline) read at `offset` of the temporary file; false for a
    // corrupt line (logged with its record and offset).
    bool routeLine(const char* line, size_t length, const std::string& contig, int64_t offset);

    static constexpr int32_t kLastSampleBit = 0x40000000;

    std::vector<std::string> groupPaths_;
    // By sample position: the sample's group index, or -1; the group's last sample also
    // carries kLastSampleBit.
    std::vector<int32_t> sampleGroup_;
    std::vector<std::unique_ptr<VCFWriter>> groupOutputs_;
    int32_t recordId_ = 0;
    // Per group output, the line being built.
    std::vector<std::string> groupLines_;
    std::string mainLine_;
};
