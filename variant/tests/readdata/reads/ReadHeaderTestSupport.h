// Inputs for the merged-header tests: handles that carry a header made from SAM header text
// without any file behind them, and small indexed BAM files made with samtools.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "readdata/bam/BamHeader.h"
#include "readdata/bam/BamImpl.h"
#include "support/TestSupport.h"

namespace headertest {

// A BamHeader with the text and the contigs of its @SQ lines.
inline BamHeader* headerFromText(const std::string& text) {
    BamHeader* h = bam_header_alloc();
    std::vector<std::pair<std::string, uint32_t>> sq;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("@SQ\t", 0) != 0) continue;
        std::string name;
        uint32_t len = 0;
        std::istringstream fields(line.substr(4));
        std::string f;
        while (std::getline(fields, f, '\t')) {
            if (f.rfind("SN:", 0) == 0) name = f.substr(3);
            if (f.rfind("LN:", 0) == 0) len = uint32_t(std::stoul(f.substr(3)));
        }
        if (!name.empty()) sq.emplace_back(name, len);
    }
    h->n_targets = int32_t(sq.size());
    h->target_name = static_cast<char**>(calloc(sq.size() + 1, sizeof(char*)));
    h->target_len = static_cast<uint32_t*>(calloc(sq.size() + 1, sizeof(uint32_t)));
    for (size_t i = 0; i < sq.size(); ++i) {
        h->target_name[i] = strdup(sq[i].first.c_str());
        h->target_len[i] = sq[i].second;
    }
    h->text = strdup(text.c_str());
    h->l_text = uint32_t(text.size());
    return h;
}

// Unopened handles named by path, each holding one header text.
class HeaderInputs {
public:
    void add(const std::string& path, const std::string& text) {
        handles_.push_back(std::make_unique<BAMImpl>(path));
        headers_.emplace_back(headerFromText(text), bam_header_destroy);
        handles_.back()->setHeader(headers_.back().get());
    }
    std::vector<BAMHandle*> list() const {
        std::vector<BAMHandle*> out;
        for (const auto& h : handles_) out.push_back(h.get());
        return out;
    }

private:
    std::vector<std::unique_ptr<BamHeader, void (*)(BamHeader*)>> headers_;
    std::vector<std::unique_ptr<BAMImpl>> handles_;
};

// "@HD" plus one @RG line and the given @SQ contigs ("chr1:1000,chr2:500").
inline std::string basicHeader(const std::string& contigs, const std::string& rg = "rg1",
                               const std::string& sample = "s1") {
    std::string text = "@HD\tVN:1.6\tSO:coordinate\n";
    std::istringstream in(contigs);
    std::string c;
    while (std::getline(in, c, ',')) {
        size_t colon = c.find(':');
        text += "@SQ\tSN:" + c.substr(0, colon) + "\tLN:" + c.substr(colon + 1) + "\n";
    }
    if (!rg.empty()) text += "@RG\tID:" + rg + "\tSM:" + sample + "\n";
    return text;
}

// A coordinate-sorted, indexed BAM made from SAM text, without a samtools @PG line.
inline std::string samToIndexedBam(const hxtest::TempDir& dir, const std::string& name,
                                   const std::string& sam) {
    std::string samPath = dir.file(name + ".sam");
    std::string bamPath = dir.file(name + ".bam");
    hxtest::writeFile(samPath, sam);
    hxtest::CommandResult r = hxtest::run(
        "samtools sort --no-PG -o " + hxtest::shellQuote(bamPath) + " " +
        hxtest::shellQuote(samPath) + " && samtools index " + hxtest::shellQuote(bamPath));
    if (r.status != 0) ADD_FAILURE() << r.err;
    return bamPath;
}

}  // namespace headertest
