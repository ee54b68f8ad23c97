/*
 * Generates random, position-sorted VCF records whose spans are known, and answers region queries
 * in two ways: by scanning those records, or through a GenomeIndex. indexPlainText feeds an index
 * contig by contig, calling start, add, finish and addContigIndex in that order, with the byte
 * offset after each line. queryThroughIndex seeks to each chunk the index returns and reads lines
 * up to the chunk's end. It then filters them by the span lineSpan computes, so extra lines in a
 * chunk do not spoil a comparison with overlapping. dataLines strips a text's header for the same
 * kind of comparison.
 */
#include "readdata/vcf/VcfIndexTestUtil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <sstream>

#include "readdata/io/IOHandle.h"

namespace vcftest {

// Per contig, draws perContig starts, sorts them, then picks a kind per record: 0 to 2 of 100 give
// an END deletion, 3 to 19 a REF of 1 to 40 bases, the rest one base.
std::vector<Rec> randomRecords(uint32_t seed, const ContigSizes& contigs, int perContig) {
    std::mt19937 rng(seed);
    std::vector<Rec> records;
    for (const auto& [contig, length] : contigs) {
        std::vector<uint32_t> starts;
        // The upper bound of length - 2 leaves at least two bases after each start, so every REF
        // below keeps at least one base.
        std::uniform_int_distribution<uint32_t> anywhere(0, length - 2);
        for (int i = 0; i < perContig; ++i) {
            // About one draw in twenty repeats the previous start; as it is an equal value, it
            // stays next to its twin after sorting, making positions with several records.
            bool cluster = !starts.empty() && rng() % 20 == 0;
            starts.push_back(cluster ? starts.back() : anywhere(rng));
        }
        std::sort(starts.begin(), starts.end());
        for (uint32_t beg : starts) {
            int kind = int(rng() % 100);
            Rec r;
            r.contig = contig;
            r.beg = beg;
            char text[256];
            if (kind < 3) {
                // A long deletion given by END, reaching far ahead.
                uint32_t span = 1000 + rng() % 60000;
                // Clamped to the contig end: with length 16569, beg 16000 and span 5000, end
                // becomes 16569.
                r.end = std::min(length, beg + span);
                // POS is beg + 1 because VCF is 1-based, and END is written as r.end, whose
                // 0-based exclusive value equals the 1-based last base.
                snprintf(text, sizeof text,
                         "%s\t%u\t.\tN\t<DEL>\t.\tPASS\tEND=%u;SVTYPE=DEL\tGT\t0/1\n",
                         contig.c_str(), beg + 1, r.end);
            } else {
                uint32_t refLength = kind < 20 ? 1 + rng() % 40 : 1;
                // Keeps REF inside the contig: beg = length - 2 with a drawn length of 40 gives 2.
                refLength = std::min(refLength, length - beg);
                r.end = beg + refLength;
                std::string ref(refLength, 'A');
                snprintf(text, sizeof text, "%s\t%u\trs%u\t%s\tC\t%u.5\tPASS\tDP=%u\tGT\t0/1\n",
                         contig.c_str(), beg + 1, beg, ref.c_str(), uint32_t(rng() % 100),
                         uint32_t(rng() % 60));
            }
            r.line = text;
            records.push_back(std::move(r));
        }
    }
    return records;
}

// Declares every INFO key, ALT, FORMAT and the one sample column that randomRecords' lines use,
// with a contig line per entry.
std::string headerText(const ContigSizes& contigs) {
    std::string text = "##fileformat=VCFv4.2\n";
    for (const auto& [contig, length] : contigs)
        text += "##contig=<ID=" + contig + ",length=" + std::to_string(length) + ">\n";
    text +=
        "##INFO=<ID=DP,Number=1,Type=Integer,Description=\"Depth\">\n"
        "##INFO=<ID=END,Number=1,Type=Integer,Description=\"End\">\n"
        "##INFO=<ID=SVTYPE,Number=1,Type=String,Description=\"Type\">\n"
        "##ALT=<ID=DEL,Description=\"Deletion\">\n"
        "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
        "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tS1\n";
    return text;
}

// Half-open overlap: a record [10, 11) matches the query [10, 11) but not [11, 20).
std::vector<std::string> overlapping(const std::vector<Rec>& records, const std::string& contig,
                                     uint32_t beg, uint32_t end) {
    std::vector<std::string> lines;
    for (const Rec& r : records) {
        if (r.contig == contig && r.beg < end && r.end > beg) lines.push_back(r.line);
    }
    return lines;
}

// f[i] is the offset where field i starts, so the line needs at least eight fields. The end is beg
// plus the REF length, f[4] - 1 - f[3], unless END is present. For
// "chr2\t7\t.\tA\tC\t.\t.\tEND=20", beg is 6, REF gives 7, and END overrides it to 20.
void lineSpan(const std::string& line, std::string& contig, uint32_t& beg, uint32_t& end) {
    size_t f[8];
    f[0] = 0;
    for (int i = 1; i < 8; ++i) f[i] = line.find('\t', f[i - 1]) + 1;
    contig = line.substr(0, f[1] - 1);
    beg = uint32_t(strtoul(line.c_str() + f[1], nullptr, 10)) - 1;
    end = beg + uint32_t(f[4] - 1 - f[3]);
    const char* info = line.c_str() + f[7];
    // END counts only at the start of INFO or after a ';', so keys such as XEND are not taken.
    const char* at = strncmp(info, "END=", 4) == 0 ? info : strstr(info, ";END=");
    if (at) end = uint32_t(strtoul(at + (at == info ? 4 : 5), nullptr, 10));
}

// Records must be grouped by contig: each change of contig finishes the current contig index and
// starts a new one at the offset of its first line. An empty list adds nothing.
void indexPlainText(GenomeIndex& index, const std::string& header,
                    const std::vector<Rec>& records) {
    int64_t offset = int64_t(header.size());
    std::unique_ptr<GenomeIndex::ContigIndex> current;
    for (const Rec& r : records) {
        if (!current || current->name != r.contig) {
            if (current) {
                current->finish();
                index.addContigIndex(std::move(current));
            }
            current = index.newContigIndex(r.contig);
            current->start(offset);
        }
        // The offset is advanced before add, so each record is added with the offset just past its
        // line.
        offset += int64_t(r.line.size());
        current->add(r.beg, r.end, offset);
    }
    if (current) {
        current->finish();
        index.addContigIndex(std::move(current));
    }
}

// A contig the index lacks gives no lines. The contig index is released right after the query,
// since only the chunk list is needed to read.
std::vector<std::string> queryThroughIndex(GenomeIndex& index, IOHandle& data,
                                           const std::string& contig, uint32_t beg, uint32_t end) {
    std::vector<std::string> lines;
    GenomeIndex::ContigIndex* ci = index.getContigIndex(contig);
    if (!ci) return lines;
    GenomeIndex::Chunks chunks;
    bool any = ci->query(beg, end, chunks);
    index.releaseContigIndex(ci);
    // The query's result must agree with whether it produced chunks.
    EXPECT_EQ(any, !chunks.empty());
    std::vector<char> buffer(1 << 16);
    for (const auto& [from, to] : chunks) {
        EXPECT_EQ(data.seek(from, SEEK_SET), from);
        // Each step reads one line and takes the handle's own position as the next offset, so the
        // loop works on plain byte offsets and BGZF virtual offsets alike.
        for (int64_t at = from; at < to; at = data.seek(0, SEEK_CUR)) {
            int64_t n = data.read_until(buffer.data(), buffer.size(), '\n');
            if (n <= 0) break;
            std::string line(buffer.data(), size_t(n));
            // A chunk may start in the header, and may hold lines outside the region, so both are
            // skipped here.
            if (line[0] == '#') continue;
            std::string c;
            uint32_t b, e;
            lineSpan(line, c, b, e);
            if (c == contig && b < end && e > beg) lines.push_back(line);
        }
    }
    return lines;
}

// Drops empty and '#' lines and restores the newline getline removed, so the lines compare equal
// to Rec::line.
std::vector<std::string> dataLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line[0] != '#') lines.push_back(line + "\n");
    }
    return lines;
}

}  // namespace vcftest
