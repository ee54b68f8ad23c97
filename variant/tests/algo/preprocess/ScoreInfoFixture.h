// Read pairs that exercise the score-info file: mates on another contig (whose name is far
// longer than any line buffer), exactly at the distance threshold and one base short of it,
// both orientations, a negative 5' position, a mate without a contig. Written as SAM text and
// turned into an indexed BAM by samtools.
#pragma once

#include <string>
#include <vector>

#include "support/TestSupport.h"

namespace hxtest {

// One read of the fixture with the score-info numbers it must get (when it has a far mate).
struct FixtureRead {
    std::string name;
    int flag;
    std::string contig;  // "c1" or "long"
    int pos;             // 1-based
    std::string cigar;
    std::string mateContig;  // "=", "*" or the other contig
    int matePos;             // 1-based, 0 for none
    int pos5;                // 0-based unclipped 5' position
    int end;                 // 0-based exclusive alignment end
    bool farMate;            // a score-info line is expected for this read (reduce off)
};

inline std::string longContigName() { return std::string(3000, 'x') + "_long"; }

inline const std::vector<FixtureRead>& fixtureReads() {
    static const std::vector<FixtureRead> reads = {
        // Coordinate order; every read is 50 bases of quality 40 (score 2000).
        {"neg", 97, "c1", 1, "5S45M", "long", 5001, -5, 45, true},
        {"other", 97, "c1", 1001, "50M", "long", 2001, 1000, 1050, true},
        {"at600", 81, "c1", 3001, "50M", "=", 3601, 3049, 3050, true},
        {"at600", 161, "c1", 3601, "50M", "=", 3001, 3600, 3650, true},
        {"short", 97, "c1", 5001, "50M", "=", 5600, 5000, 5050, false},
        {"short", 145, "c1", 5600, "50M", "=", 5001, 5648, 5649, false},
        {"nomate", 65, "c1", 6001, "50M", "*", 0, 6000, 6050, false},
        {"ff", 65, "c1", 7001, "5H10S40M", "=", 8001, 6990, 7040, true},
        {"ff", 129, "c1", 8001, "40M10S", "=", 7001, 8000, 8040, true},
        {"other", 145, "long", 2001, "50M", "c1", 1001, 2049, 2050, true},
        {"neg", 145, "long", 5001, "45M5S", "c1", 1, 5049, 5045, true},
    };
    return reads;
}

// Writes the fixture as SAM and BAM (sorted, indexed) into dir; returns the BAM path.
inline std::string writeFixtureBam(const TempDir& dir) {
    std::string sam = "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:c1\tLN:10000\n@SQ\tSN:" +
                      longContigName() + "\tLN:10000\n@RG\tID:g\tSM:s\tLB:l\n";
    for (const FixtureRead& r : fixtureReads()) {
        const std::string contig = r.contig == "long" ? longContigName() : r.contig;
        const std::string mate = r.mateContig == "long" ? longContigName() : r.mateContig;
        sam += r.name + "\t" + std::to_string(r.flag) + "\t" + contig + "\t" +
               std::to_string(r.pos) + "\t60\t" + r.cigar + "\t" + mate + "\t" +
               std::to_string(r.matePos) + "\t0\t" + std::string(50, 'A') + "\t" +
               std::string(50, 'I') + "\tRG:Z:g\n";
    }
    writeFile(dir.file("fixture.sam"), sam);
    const std::string bam = dir.file("fixture.bam");
    CommandResult r = run("samtools view -b -o " + shellQuote(bam) + " " +
                          shellQuote(dir.file("fixture.sam")) + " && samtools index " +
                          shellQuote(bam));
    if (r.status != 0) return "";
    return bam;
}

}  // namespace hxtest
