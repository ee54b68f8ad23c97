/*
 * Builds throwaway genotyper inputs in one temporary directory: a fixed pseudo-random contig
 * indexed by samtools, sorted and indexed BAMs made from SamRead lists, and bgzipped,
 * tabix-indexed VCFs of given lines. It then runs the driver's Genotyper and reads the output back
 * through bcftools query. The files_ counter gives each BAM and VCF its own name, while out.vcf is
 * one fixed path that every run overwrites. Tool failures are reported through EXPECT, so a test
 * carries on with whatever was written.
 */
#include "GenotyperFixture.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace gtfix {

World::World(int length) {
    // A linear congruential step from a fixed seed makes every World's contig the same; bits 16
    // and 17 of each state pick the base.
    uint32_t state = 12345;
    for (int i = 0; i < length; ++i) {
        state = state * 1103515245u + 12345u;
        ref_ += "ACGT"[(state >> 16) & 3];
    }
    std::string fasta = ">ctg\n";
    for (size_t i = 0; i < ref_.size(); i += 60) fasta += ref_.substr(i, 60) + "\n";
    hxtest::writeFile(refPath(), fasta);
    const hxtest::CommandResult r = hxtest::run("samtools faidx " + hxtest::shellQuote(refPath()));
    EXPECT_EQ(r.status, 0) << r.err;
}

char World::otherBase(int pos) const {
    const char base = ref_[size_t(pos)];
    // Each base's transition partner, A with G and C with T; any other character gives C.
    return base == 'A' ? 'G' : base == 'C' ? 'T' : base == 'G' ? 'A' : 'C';
}

SamRead World::plain(const std::string& name, int pos, int length, int q) const {
    SamRead read;
    read.name = name;
    read.pos = pos;
    read.cigar = std::to_string(length) + "M";
    read.seq = bases(pos, length);
    // Phred+33: the default q of 30 writes '?' for every base.
    read.qual.assign(size_t(length), char(33 + q));
    return read;
}

std::string World::bam(const std::vector<SamRead>& reads, const std::string& sample) {
    const std::string stem = dir_.file("in" + std::to_string(files_++));
    // The sample names both the read group ID (rg plus sample) and its SM, and every read is
    // tagged with that ID.
    std::string sam = "@HD\tVN:1.6\tSO:unsorted\n@SQ\tSN:ctg\tLN:" + std::to_string(ref_.size()) +
                      "\n@RG\tID:rg" + sample + "\tSM:" + sample + "\tPL:ILLUMINA\n";
    for (const SamRead& r : reads) {
        // POS and PNEXT are written 1-based; a matePos of -1 gives RNEXT * and PNEXT 0.
        sam += r.name + "\t" + std::to_string(r.flag) + "\tctg\t" + std::to_string(r.pos + 1) +
               "\t" + std::to_string(r.mapq) + "\t" + r.cigar + "\t" +
               (r.matePos >= 0 ? "=\t" + std::to_string(r.matePos + 1) : "*\t0") + "\t" +
               std::to_string(r.tlen) + "\t" + r.seq + "\t" + r.qual + "\tRG:Z:rg" + sample + "\n";
    }
    hxtest::writeFile(stem + ".sam", sam);
    // The header says unsorted because reads come in any order; samtools sort orders them, and the
    // index is built only if sorting succeeded.
    const hxtest::CommandResult r =
        hxtest::run("samtools sort -o " + stem + ".bam " + stem + ".sam && samtools index " + stem +
                    ".bam");
    EXPECT_EQ(r.status, 0) << r.err;
    return stem + ".bam";
}

std::string World::vcf(const std::vector<std::string>& lines, int contigLength) {
    const std::string path = dir_.file("given" + std::to_string(files_++) + ".vcf");
    std::string text = "##fileformat=VCFv4.2\n##contig=<ID=ctg,length=" +
                       std::to_string(contigLength) +
                       ">\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n";
    for (const std::string& line : lines) text += line + "\n";
    hxtest::writeFile(path, text);
    const hxtest::CommandResult r = hxtest::run("bgzip -f " + path + " && tabix -p vcf " + path + ".gz");
    EXPECT_EQ(r.status, 0) << r.err;
    return path + ".gz";
}

hxtest::CommandResult World::run(const std::vector<std::string>& bams, const std::string& options) {
    std::string command = hxtest::driverPath() + " -r " + hxtest::shellQuote(refPath());
    for (const std::string& bam : bams) command += " -i " + hxtest::shellQuote(bam);
    command += " --algo Genotyper " + options + " " + hxtest::shellQuote(outPath());
    return hxtest::run(command);
}

std::string World::records(const std::string& format) {
    const hxtest::CommandResult r =
        hxtest::run("bcftools query -f '" + format + "' " + hxtest::shellQuote(outPath()));
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
}

}  // namespace gtfix
