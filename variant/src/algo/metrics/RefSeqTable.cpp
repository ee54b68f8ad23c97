/*
 * Parses a tab-separated RefSeq gene table into owned transcript records, links them to their
 * genes and contigs, and answers interval queries. load checks every line, but keeps only
 * transcripts whose coding region is non-empty and marked incomplete or complete at both ends.
 * transcripts_ owns the records, while genes, contig lists and geneList_ hold raw pointers into
 * them that stay valid while the table lives. findTranscripts scans one contig's list linearly,
 * and query turns its hits into genes.
 */
#include "algo/metrics/RefSeqTable.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "base/Exception.h"
#include "base/TextParse.h"

namespace {

// Indexed by the code cdsStat returns: 0 none, 1 unk, 2 incmpl, 3 cmpl. load keeps only codes 2
// and 3.
const char* const kCdsStats[] = {"none", "unk", "incmpl", "cmpl"};

// Builds a parse failure that names the file and the line. It holds path by reference, so it must
// not outlive the string load was given.
class LineError {
public:
    LineError(const std::string& path, long line) : path_(path), line_(line) {}
    [[noreturn]] void fail(const std::string& problem) const {
        throw InvalidArgument(formatMessage("RefSeq file %s, line %ld: %s", path_.c_str(), line_,
                                            problem.c_str()));
    }

private:
    const std::string& path_;
    long line_;
};

// Parses one int32 column. Any text parseInteger rejects fails the line with the column name and
// that text, as in "bad txEnd '12x'".
int32_t number(std::string_view text, const char* column, const LineError& error) {
    int32_t value = 0;
    if (parseInteger<int32_t>(text, value) != 0)
        error.fail(std::string("bad ") + column + " '" + std::string(text) + "'");
    return value;
}

// A comma-separated list; the empty piece after a trailing comma is not an entry.
std::vector<int32_t> numberList(std::string_view text, const char* column,
                                const LineError& error) {
    // An empty column gives an empty list. Every other piece goes through number, including an
    // empty piece between two commas.
    std::vector<int32_t> values;
    while (!text.empty()) {
        const size_t comma = text.find(',');
        values.push_back(number(text.substr(0, comma), column, error));
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
    }
    return values;
}

// Returns the position of text in kCdsStats. An unknown word fails the line, so no return is
// needed after the loop.
int32_t cdsStat(std::string_view text, const LineError& error) {
    for (int32_t i = 0; i < 4; ++i)
        if (text == kCdsStats[i]) return i;
    error.fail("unknown cds stat '" + std::string(text) + "'");
}

}  // namespace

// Tests each exon for half-open overlap. Exon [100, 200) and query [200, 250) do not overlap,
// because 200 > 200 is false.
bool RefSeqTranscript::overlapsExon(int32_t start, int32_t end) const {
    for (int32_t i = 0; i < exonCount; ++i)
        if (exonStarts[size_t(i)] < end && exonEnds[size_t(i)] > start) return true;
    return false;
}

void RefSeqTable::load(const std::string& path) {
    FILE* in = fopen(path.c_str(), "r");
    if (!in)
        throw InvalidArgument(formatMessage("Failed to open RefSeq file %s, %s", path.c_str(),
                                            strerror(errno)));
    // Closer and Freer release the file and the getline buffer on every exit, including throws
    // from LineError. Freer holds a reference because getline may reallocate buffer.
    struct Closer {
        FILE* f;
        ~Closer() { fclose(f); }
    } closer{in};
    char* buffer = nullptr;
    size_t capacity = 0;
    struct Freer {
        char*& p;
        ~Freer() { free(p); }
    } freer{buffer};
    std::vector<std::string_view> fields;
    long lineNumber = 0;
    // getline returns -1 at end of file or on error, which ends the loop; ferror below tells the
    // two apart. lineNumber also counts comment lines, so messages give the line's position in the
    // file.
    for (ssize_t n; (n = getline(&buffer, &capacity, in)) > 0;) {
        ++lineNumber;
        std::string_view line(buffer, size_t(n));
        if (line[0] == '#') continue;
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
        const LineError error(path, lineNumber);
        fields.clear();
        for (std::string_view rest = line;;) {
            const size_t tab = rest.find('\t');
            fields.push_back(rest.substr(0, tab));
            if (tab == std::string_view::npos) break;
            rest.remove_prefix(tab + 1);
        }
        // A blank line splits into one empty field and so fails here as well.
        if (fields.size() < 16) error.fail("expecting at least 16 columns");

        auto t = std::make_unique<RefSeqTranscript>();
        t->bin = number(fields[0], "bin", error);
        t->name = std::string(fields[1]);
        t->forward = fields[3] == "+";
        t->txStart = number(fields[4], "txStart", error);
        t->txEnd = number(fields[5], "txEnd", error);
        t->cdsStart = number(fields[6], "cdsStart", error);
        t->cdsEnd = number(fields[7], "cdsEnd", error);
        t->exonCount = number(fields[8], "exonCount", error);
        if (t->exonCount < 0) error.fail("negative exonCount");
        if (t->txStart > t->txEnd) error.fail("txStart after txEnd");
        if (t->cdsStart > t->cdsEnd) error.fail("cdsStart after cdsEnd");
        t->exonStarts = numberList(fields[9], "exonStarts", error);
        t->exonEnds = numberList(fields[10], "exonEnds", error);
        t->score = number(fields[11], "score", error);
        t->cdsStartStat = cdsStat(fields[13], error);
        t->cdsEndStat = cdsStat(fields[14], error);
        t->exonFrames = numberList(fields[15], "exonFrames", error);
        // Lists longer than exonCount are cut down to it, so extra trailing entries are accepted;
        // shorter lists fail.
        const size_t count = size_t(t->exonCount);
        for (std::vector<int32_t>* list : {&t->exonStarts, &t->exonEnds, &t->exonFrames})
            if (list->size() > count) list->resize(count);
        if (t->exonStarts.size() != count || t->exonEnds.size() != count ||
            t->exonFrames.size() != count)
            error.fail("exon starts or ends or frames count does not match exonCount");
        for (size_t i = 0; i < count; ++i)
            if (t->exonStarts[i] > t->exonEnds[i]) error.fail("exon start after its end");

        // Only coding transcripts complete or incomplete at both ends are kept.
        if (t->cdsStartStat < 2 || t->cdsEndStat < 2 || t->cdsStart == t->cdsEnd) continue;

        // Every check above runs before the coding filter, so a malformed non-coding line still
        // fails the load. operator[] inserts an empty slot for a new gene name (column 12). The
        // gene is built once, and its index is its position in geneList_, which follows the order
        // in which genes first gain a kept transcript.
        std::unique_ptr<RefSeqGene>& gene = genes_[std::string(fields[12])];
        if (!gene) {
            gene = std::make_unique<RefSeqGene>();
            gene->index = int32_t(geneList_.size());
            gene->name = std::string(fields[12]);
            geneList_.push_back(gene.get());
        }
        t->gene = gene.get();
        gene->transcripts.push_back(t.get());
        // The contig pointer refers to the map's key, which does not move as the map grows.
        auto contig = contigs_.try_emplace(std::string(fields[2])).first;
        t->contig = &contig->first;
        contig->second.push_back(t.get());
        transcripts_.push_back(std::move(t));
    }
    if (ferror(in))
        throw InvalidArgument(formatMessage("Failed to read RefSeq file %s, %s", path.c_str(),
                                            strerror(errno)));
}

// Clears out first. Returns false when the contig is unknown or when no transcript overlaps
// [start, end) with both its span and one of its exons.
bool RefSeqTable::findTranscripts(const std::string& contig, int32_t start, int32_t end,
                                  std::vector<const RefSeqTranscript*>& out) const {
    out.clear();
    const auto it = contigs_.find(contig);
    if (it == contigs_.end()) return false;
    for (const RefSeqTranscript* t : it->second)
        if (t->txStart < end && t->txEnd > start && t->overlapsExon(start, end)) out.push_back(t);
    return !out.empty();
}

// Without multiple, a linear scan of out skips genes already listed, so each gene appears once, in
// the order of its first transcript. With multiple, a gene with two hit transcripts appears twice.
bool RefSeqTable::query(const std::string& contig, int32_t start, int32_t end, bool multiple,
                        std::vector<const RefSeqGene*>& out) const {
    out.clear();
    std::vector<const RefSeqTranscript*> found;
    if (!findTranscripts(contig, start, end, found)) return false;
    for (const RefSeqTranscript* t : found) {
        bool listed = false;
        if (!multiple)
            for (const RefSeqGene* g : out) listed = listed || g == t->gene;
        if (!listed) out.push_back(t->gene);
    }
    return !out.empty();
}
