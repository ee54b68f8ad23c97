// The coding transcripts of a RefSeq gene table (UCSC refGene layout: a bin column and the
// extended genePred columns), by contig and by gene, queried by interval.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

struct RefSeqGene;

struct RefSeqTranscript {
    int32_t bin = 0;
    std::string name;
    const std::string* contig = nullptr;
    bool forward = true;
    int32_t txStart = 0, txEnd = 0;
    int32_t cdsStart = 0, cdsEnd = 0;
    int32_t exonCount = 0;
    std::vector<int32_t> exonStarts, exonEnds;
    int32_t score = 0;
    RefSeqGene* gene = nullptr;
    int32_t cdsStartStat = 0, cdsEndStat = 0;
    std::vector<int32_t> exonFrames;

    // Whether an exon overlaps the 0-based half-open [start, end).
    bool overlapsExon(int32_t start, int32_t end) const;
};

struct RefSeqGene {
    int32_t index = -1;
    std::string name;
    std::vector<const RefSeqTranscript*> transcripts;
};

class RefSeqTable {
public:
    // Reads the whole file. Throws InvalidArgument naming the file, the line number and the
    // problem; the table is then unusable.
    void load(const std::string& path);

    // The contig's transcripts with an exon overlapping [start, end), in file order.
    bool findTranscripts(const std::string& contig, int32_t start, int32_t end,
                         std::vector<const RefSeqTranscript*>& out) const;
    // The genes of those transcripts: once each, or once per transcript when multiple.
    bool query(const std::string& contig, int32_t start, int32_t end, bool multiple,
               std::vector<const RefSeqGene*>& out) const;

    size_t geneCount() const { return geneList_.size(); }
    const RefSeqGene& gene(size_t index) const { return *geneList_[index]; }

private:
    std::vector<std::unique_ptr<RefSeqTranscript>> transcripts_;
    std::map<std::string, std::vector<const RefSeqTranscript*>> contigs_;
    std::map<std::string, std::unique_ptr<RefSeqGene>> genes_;
    std::vector<const RefSeqGene*> geneList_;
};
