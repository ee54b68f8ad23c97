// Shared by the index and VCF writer tests: random sorted VCF records with known spans, and
// region queries answered by brute force or by reading the chunks an index gives.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "readdata/index/GenomeIndex.h"

class IOHandle;

namespace vcftest {

struct Rec {
    std::string contig;
    // 0-based [beg, end): POS - 1 to POS - 1 + length of REF, or to INFO END.
    uint32_t beg;
    uint32_t end;
    // The data line with its newline.
    std::string line;
};

using ContigSizes = std::vector<std::pair<std::string, uint32_t>>;

// Sorted records: SNVs, short deletions, clusters at one position and a few long records
// with INFO END (which the linear index must look back across).
std::vector<Rec> randomRecords(uint32_t seed, const ContigSizes& contigs, int perContig);

// A VCF header with one sample and contig lines of the given lengths.
std::string headerText(const ContigSizes& contigs);

// The lines of records overlapping [beg, end) of the contig, in file order.
std::vector<std::string> overlapping(const std::vector<Rec>& records, const std::string& contig,
                                     uint32_t beg, uint32_t end);

// The span a data line covers, as the writers index it.
void lineSpan(const std::string& line, std::string& contig, uint32_t& beg, uint32_t& end);

// Builds an index over data already written: start/add/finish/addContigIndex per contig with
// the byte offsets of the lines, as a writer of plain text does.
void indexPlainText(GenomeIndex& index, const std::string& header, const std::vector<Rec>& records);

// The lines of records overlapping [beg, end), found by reading the chunks the index gives
// from the data handle (plain byte offsets or BGZF virtual offsets), in file order.
std::vector<std::string> queryThroughIndex(GenomeIndex& index, IOHandle& data,
                                           const std::string& contig, uint32_t beg, uint32_t end);

// The data lines of a VCF text, without the header.
std::vector<std::string> dataLines(const std::string& text);

}  // namespace vcftest
