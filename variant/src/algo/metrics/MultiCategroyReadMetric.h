// Splits a metric by pair category: every read is counted into a scratch metric, which is
// then merged into FIRST_OF_PAIR or SECOND_OF_PAIR and PAIR for a paired read, or into
// UNPAIRED.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "algo/metrics/ReadMetrics.h"
#include "base/Exception.h"
#include "readdata/bam/BamFlags.h"
#include "readdata/reads/Read.h"

// Metric is the concrete metric class the builder makes; category casts a slot back to it.
template <typename Metric, typename Builder>
class MultiCategroyReadMetric : public ReadMetrics {
public:
    enum { UNPAIRED = 0, FIRST_OF_PAIR = 1, SECOND_OF_PAIR = 2, PAIR = 3 };

    // Makes five metrics from one builder: four category slots, plus a scratch that holds one read
    // at a time.
    explicit MultiCategroyReadMetric(const Builder& builder) {
        for (std::unique_ptr<ReadMetrics>& c : categories_) c = builder.create();
        scratch_ = builder.create();
    }

    void handleRead(const BAMRead& read, const std::string& reference,
                    int32_t refStart) override {
        // Emptied before each read, so the scratch carries only this read's contribution into the
        // merges below.
        scratch_->reset();
        scratch_->handleRead(read, reference, refStart);
        if (read.flag & BAM_FPAIRED) {
            // A paired read without the READ1 bit counts as second of pair. Every paired read is
            // also merged into PAIR, so PAIR receives both mates.
            categories_[(read.flag & BAM_FREAD1) ? FIRST_OF_PAIR : SECOND_OF_PAIR]->merge(*scratch_);
            categories_[PAIR]->merge(*scratch_);
        } else {
            categories_[UNPAIRED]->merge(*scratch_);
        }
    }
    // Categories merge slot by slot. The scratch is left alone because it only ever holds the last
    // read.
    void merge(const ReadMetrics& other) override {
        const auto& o = dynamic_cast<const MultiCategroyReadMetric&>(other);
        for (size_t i = 0; i < categories_.size(); ++i) categories_[i]->merge(*o.categories_[i]);
    }
    void reset() override {
        // The scratch is not reset here, since handleRead resets it before each use.
        for (std::unique_ptr<ReadMetrics>& c : categories_) c->reset();
    }
    void finalize() override {
        for (std::unique_ptr<ReadMetrics>& c : categories_) c->finalize();
    }
    int getNumTypes() const override { return categories_[UNPAIRED]->getNumTypes(); }
    // Each paired read is in PAIR once and in one mate slot, so UNPAIRED plus PAIR counts each
    // read once.
    int64_t getCount() const override {
        return categories_[UNPAIRED]->getCount() + categories_[PAIR]->getCount();
    }
    const Metric& category(int index) const {
        return static_cast<const Metric&>(*categories_[size_t(index)]);
    }

    void getTitles(std::vector<std::string>& titles) const override {
        const size_t n = size_t(getNumTypes());
        std::vector<std::string> inner;
        categories_[UNPAIRED]->getTitles(inner);
        // Each inner title gains a leading CATEGORY column.
        if (inner.size() != n) throw RuntimeError(formatMessage("(int)inTitles.size() == nType"));
        for (const std::string& t : inner) titles.push_back("CATEGORY\t" + t);
    }

    void getTextOutputs(std::vector<std::vector<std::string>>& lines) const override {
        static const char* const kLabels[] = {"UNPAIRED", "FIRST_OF_PAIR", "SECOND_OF_PAIR",
                                              "PAIR"};
        const size_t n = size_t(getNumTypes());
        std::array<std::vector<std::vector<std::string>>, 4> inner;
        for (size_t c = 0; c < inner.size(); ++c) {
            categories_[c]->getTextOutputs(inner[c]);
            if (inner[c].size() != n)
                throw RuntimeError(formatMessage("(int)inTextOutput[i].size() == nType"));
        }
        // One output section per inner section. Each line carries its category label as the first
        // column.
        lines.assign(n, {});
        auto append = [&](size_t c) {
            for (size_t i = 0; i < n; ++i)
                for (const std::string& line : inner[c][i])
                    lines[i].push_back(std::string(kLabels[c]) + "\t" + line);
        };
        // Paired data is judged by FIRST_OF_PAIR alone; when it has reads, the three paired
        // categories print before UNPAIRED.
        const bool paired = categories_[FIRST_OF_PAIR]->getCount() > 0;
        if (paired)
            for (size_t c : {FIRST_OF_PAIR, SECOND_OF_PAIR, PAIR}) append(c);
        // UNPAIRED prints when it has reads or when nothing is paired, so a run with no reads
        // still gives UNPAIRED lines.
        if (categories_[UNPAIRED]->getCount() > 0 || !paired) append(UNPAIRED);
    }

private:
    std::array<std::unique_ptr<ReadMetrics>, 4> categories_;
    std::unique_ptr<ReadMetrics> scratch_;
};
