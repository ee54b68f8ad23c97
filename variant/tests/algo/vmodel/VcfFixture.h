// A whole small VCF file decoded in memory for the feature tests: the header and one record
// per data line, whose alleles point into lines the fixture keeps.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "readdata/vcf/VCFEvent.h"
#include "readdata/vcf/VCFHeader.h"
#include "readdata/vcf/VCFRecord.h"

struct VcfFixture {
    // Reads `path`; fails the calling test on a malformed file.
    void load(const std::string& path);
    // Decodes VCF text given directly.
    void parse(const std::string& text);
    // Data line i as it was read (parsing cuts the kept copy in place).
    std::string line(size_t i) const;

    VCFHeader header;
    std::deque<std::string> lines;
    std::deque<VCFEvent> events;
    std::vector<VCFRecord> records;
};
