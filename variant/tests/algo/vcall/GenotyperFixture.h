// Small worlds for the pileup genotyper run through the driver: a 600-base random contig,
// reads written as SAM and turned into an indexed BAM by samtools, and the records of the
// output as bcftools prints them.
#pragma once

#include <string>
#include <vector>

#include "support/TestSupport.h"

namespace gtfix {

struct SamRead {
    std::string name;
    int flag = 0;
    int pos = 0;  // 0-based
    int mapq = 60;
    std::string cigar;
    std::string seq;
    std::string qual;  // Phred+33, one per base
    int matePos = -1;  // 0-based; -1 for none
    int tlen = 0;
};

class World {
public:
    explicit World(int length = 600);

    const std::string& ref() const { return ref_; }
    // The reference bases of [pos, pos + length).
    std::string bases(int pos, int length) const { return ref_.substr(size_t(pos), size_t(length)); }
    // Any base other than the reference's at pos.
    char otherBase(int pos) const;

    // A read of the reference from pos with an all-match CIGAR, base quality q.
    SamRead plain(const std::string& name, int pos, int length, int q = 30) const;

    // Writes the reads (one sample per call) as a sorted, indexed BAM; returns its path.
    std::string bam(const std::vector<SamRead>& reads, const std::string& sample = "S1");
    // A bgzipped, indexed VCF with the given data lines (CHROM is "ctg").
    std::string vcf(const std::vector<std::string>& lines, int contigLength = 600);

    // Runs the driver with the Genotyper; the output goes to out.vcf.
    hxtest::CommandResult run(const std::vector<std::string>& bams, const std::string& options);
    // The output's records as "POS REF ALT QUAL GT:PL ..." lines.
    std::string records(const std::string& format = "%POS %REF %ALT[ %GT]\\n");
    std::string outPath() const { return dir_.file("out.vcf"); }
    std::string refPath() const { return dir_.file("ref.fa"); }
    const hxtest::TempDir& dir() const { return dir_; }

private:
    hxtest::TempDir dir_;
    std::string ref_;
    int files_ = 0;
};

}  // namespace gtfix
