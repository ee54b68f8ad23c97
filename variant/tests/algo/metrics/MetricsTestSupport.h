// Running the read-metric algos through the driver and reading their tables back.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "readdata/bam/BamFileTestSupport.h"
#include "support/TestSupport.h"

namespace metricstest {

// A table of a report: its column names and its rows, fields split at tabs.
struct Table {
    std::vector<std::string> columns;
    std::vector<std::vector<std::string>> rows;

    int column(const std::string& name) const {
        for (size_t i = 0; i < columns.size(); ++i)
            if (columns[i] == name) return int(i);
        ADD_FAILURE() << "no column " << name;
        return 0;
    }
};

inline std::vector<std::string> splitTabs(const std::string& line) {
    std::vector<std::string> fields;
    std::stringstream in(line);
    for (std::string f; std::getline(in, f, '\t');) fields.push_back(f);
    return fields;
}

// The table whose title line starts with firstColumn: the lines after it up to the next
// empty line.
inline Table readTable(const std::string& text, const std::string& firstColumn) {
    Table table;
    std::stringstream in(text);
    bool inside = false;
    for (std::string line; std::getline(in, line);) {
        if (!inside) {
            if (line.compare(0, firstColumn.size() + 1, firstColumn + "\t") == 0) {
                table.columns = splitTabs(line);
                inside = true;
            }
        } else {
            if (line.empty()) break;
            table.rows.push_back(splitTabs(line));
        }
    }
    EXPECT_TRUE(inside) << "no table starting with " << firstColumn;
    return table;
}

// A report field as a number; "nan" is a NaN.
inline double number(const std::string& text) {
    if (text == "nan") return NAN;
    char* end = nullptr;
    const double v = strtod(text.c_str(), &end);
    EXPECT_TRUE(end && *end == '\0' && !text.empty()) << "not a number: " << text;
    return v;
}

// Runs the driver with driverWords and one or more "--algo" groups; the status and stderr.
inline hxtest::CommandResult runDriver(const std::string& words) {
    return hxtest::run(hxtest::shellQuote(hxtest::driverPath()) + " " + words);
}

// A report without its first line (the command line).
inline std::string withoutCommandLine(const std::string& text) {
    const size_t eol = text.find('\n');
    return eol == std::string::npos ? "" : text.substr(eol + 1);
}

// SAM fixtures over a made-up contig.
constexpr int kContigLength = 1000;

// A fixed pseudo-random contig "c1", so that reads can copy its bases.
inline const std::string& contig() {
    static const std::string bases = [] {
        std::string s;
        uint32_t x = 12345;
        for (int i = 0; i < kContigLength; ++i) {
            x = x * 1103515245u + 12345u;
            s += "ACGT"[(x >> 16) & 3];
        }
        return s;
    }();
    return bases;
}

// The contig's bases at 1-based position pos1, n of them.
inline std::string ref(int pos1, int n) { return contig().substr(size_t(pos1 - 1), size_t(n)); }

struct Sam {
    std::string name;
    int flag;
    std::string rname;
    int pos;
    int mapq;
    std::string cigar;
    std::string rnext;
    int pnext;
    int tlen;
    std::string seq;
    std::string qual;
    std::string tags;
};

class Fixture {
public:
    Fixture() {
        std::string fasta = ">c1\n" + contig() + "\n";
        hxtest::writeFile(dir.file("ref.fa"), fasta);
        bamfile::sh("samtools faidx " + bamfile::q(dir.file("ref.fa")));
    }

    // Sorts and indexes the records; returns the BAM path.
    std::string bam(const std::string& name, const std::vector<Sam>& records) {
        std::string sam = "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:c1\tLN:" +
                          std::to_string(kContigLength) + "\n@RG\tID:g\tSM:s\n";
        for (const Sam& r : records) {
            sam += r.name + "\t" + std::to_string(r.flag) + "\t" + r.rname + "\t" +
                   std::to_string(r.pos) + "\t" + std::to_string(r.mapq) + "\t" + r.cigar + "\t" +
                   r.rnext + "\t" + std::to_string(r.pnext) + "\t" + std::to_string(r.tlen) +
                   "\t" + r.seq + "\t" + r.qual + "\tRG:Z:g" + (r.tags.empty() ? "" : "\t") +
                   r.tags + "\n";
        }
        return bamfile::samToBam(dir, name, sam);
    }

    // Runs the algos (each "Name file" in algos) over the BAM; the report of each file.
    std::string run(const std::string& bam, const std::string& driverWords,
                    const std::vector<std::string>& algos) {
        std::string words = driverWords + " -r " + bamfile::q(dir.file("ref.fa")) + " -i " +
                            bamfile::q(bam);
        for (const std::string& a : algos) words += " --algo " + a;
        hxtest::CommandResult r = metricstest::runDriver(words);
        EXPECT_EQ(r.status, 0) << r.err;
        return r.err;
    }

    std::string report(const std::string& file) {
        return metricstest::withoutCommandLine(hxtest::readFile(dir.file(file)));
    }

    hxtest::TempDir dir;
};

}  // namespace metricstest
