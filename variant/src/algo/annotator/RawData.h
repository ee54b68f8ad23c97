// The accumulators that merge one raw GVCF annotation across the inputs of a site: a median
// and a sum of single numbers, per-allele sums of fixed-width number lists, and per-allele
// value histograms. Their texts are a file format: what the callers write into GVCFs and
// what joint genotyping reads back.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "algo/annotator/Annotator.h"

// Upper median of single numbers: the integer when every text was all digits, else "%.3f".
class MedianRawData : public Annotator::RawData {
public:
    explicit MedianRawData(std::string name) : name_(std::move(name)) {}
    void reset() override;
    bool accumulate(const int* alleleMap, size_t alleles, const char* text,
                    size_t length) override;
    bool print(std::string& name, std::string& value) override;

private:
    std::string name_;
    int integral_ = -1;  // -1 nothing seen, 1 every text all digits, 0 otherwise
    std::vector<double> values_;
};

// Sum of single numbers, printed like the median. Integer sums print in full (sums of
// squared mapping qualities pass 2^31 over many samples).
class SumRawData : public Annotator::RawData {
public:
    explicit SumRawData(std::string name) : name_(std::move(name)) {}
    void reset() override;
    bool accumulate(const int* alleleMap, size_t alleles, const char* text,
                    size_t length) override;
    bool print(std::string& name, std::string& value) override;

private:
    std::string name_;
    int integral_ = -1;
    double total_ = 0;
};

// Per merged allele, dim numbers summed across inputs: "a,b|c,d" ('|' between alleles).
template <typename T>
class ASSumRawData : public Annotator::RawData {
public:
    ASSumRawData(std::string name, int dim) : name_(std::move(name)), dim_(dim) {}
    void reset() override { values_.clear(); }
    bool accumulate(const int* alleleMap, size_t alleles, const char* text,
                    size_t length) override;
    bool print(std::string& name, std::string& value) override;

    // dim values per allele; empty until something was accumulated or set.
    std::vector<T>& values() { return values_; }

private:
    std::string name_;
    int dim_;
    std::vector<T> values_;
};

// Per merged allele a histogram of integer values: "key,count,key,count|key,count".
class ASKVRawData : public Annotator::RawData {
public:
    explicit ASKVRawData(std::string name) : name_(std::move(name)) {}
    void reset() override { maps_.clear(); }
    bool accumulate(const int* alleleMap, size_t alleles, const char* text,
                    size_t length) override;
    bool print(std::string& name, std::string& value) override;

    // Gives `alleles` maps (keeping what they hold).
    void resize(size_t alleles);
    std::vector<std::map<int, int>>& maps() { return maps_; }

private:
    std::string name_;
    std::vector<std::map<int, int>> maps_;
};

using RawField = std::pair<const char*, size_t>;
// Cuts [text, text + length) at sep; a trailing sep gives a final empty piece, an empty text
// gives none.
void splitRawFields(const char* text, size_t length, char sep, std::vector<RawField>& fields);
