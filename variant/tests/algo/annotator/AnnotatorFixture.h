// Builds an annotator through the registries, serving the given names, and a site context
// the tests fill in.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "algo/annotator/AnnotationContext.h"
#include "algo/annotator/AnnotatorRegistry.h"
#include "readdata/vcf/VCFHeader.h"
#include "readdata/vcf/VCFRecord.h"

// The annotator that wins the first name, serving every INFO name (FORMAT when registered
// only there) of the list, after its header renames.
inline std::unique_ptr<Annotator> makeAnnotator(std::initializer_list<const char*> names,
                                                bool gvcf, VCFHeader* header = nullptr) {
    std::set<std::string> info, format;
    for (const char* name : names)
        (infoBuilders().count(name) ? info : format).insert(name);
    std::vector<std::unique_ptr<Annotator>> made;
    VCFHeader scratch;
    createAnnotators(info, format, nullptr, gvcf, header ? *header : scratch, made);
    EXPECT_EQ(made.size(), 1u);
    return made.empty() ? nullptr : std::move(made[0]);
}

// A site with its own storage for the borrowed lists.
struct SiteFixture {
    std::string refText = "A";
    std::vector<std::string> altTexts = {"C"};
    std::vector<AlleleSpan> alts;
    std::vector<SampleLikelihoods> likelihoods;
    std::vector<std::string> samples;
    std::vector<int> sampleIndex, outputIndex;
    AlleleCount alleleCount;
    AnnotationContext context;
    VCFRecord record;

    // Points the context at the storage; call after filling it.
    AnnotationContext& sync() {
        alts.clear();
        for (const std::string& alt : altTexts)
            alts.push_back({alt.data(), int32_t(alt.size())});
        context.contig = "chr1";
        context.ref = {refText.data(), int32_t(refText.size())};
        context.alts = &alts;
        context.sampleLikelihoods = &likelihoods;
        context.samples = &samples;
        context.sampleIndex = &sampleIndex;
        context.outputIndex = &outputIndex;
        context.alleleCount = &alleleCount;
        record.REF = context.ref;
        return context;
    }

    // Adds n samples with the same likelihoods and called allele counts.
    void addSamples(int n, std::vector<double> log10Likelihoods, std::vector<int> counts,
                    int ploidy = 2) {
        for (int k = 0; k < n; ++k) {
            const int index = int(samples.size());
            samples.push_back("S" + std::to_string(index));
            sampleIndex.push_back(index);
            outputIndex.push_back(index);
            likelihoods.push_back({ploidy, log10Likelihoods});
            context.alleleCounts.push_back(counts);
        }
    }

    std::string info(const char* key) const {
        auto it = record.INFO.find(key);
        if (it == record.INFO.end()) return "<absent>";
        std::string text;
        for (const std::string& v : it->second) text += (text.empty() ? "" : ",") + v;
        return text;
    }
    std::string format(size_t sample, const char* key) const {
        auto s = record.FORMAT.find(samples[sample]);
        if (s == record.FORMAT.end() || !s->second.count(key)) return "<absent>";
        std::string text;
        for (const std::string& v : s->second.at(key)) text += (text.empty() ? "" : ",") + v;
        return text;
    }
};
