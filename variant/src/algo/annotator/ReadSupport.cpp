/*
 * Implements the context helpers the annotators share: genotype lookups that give a neutral answer
 * when a sample or allele lies outside the context's tables, the mapping between reads and output
 * samples, adapter read-through narrowing of a read's span, and the per-thread list of pileup
 * reads at the site. pileupSiteReads builds that list once per context and adds bases only on the
 * first request that wants them, through findSiteBase and readOffsetInBlocks. bestAllele underlies
 * both supported-allele rules. The record accessors turn absent or empty INFO/FORMAT entries into
 * null and unparsable value texts into 0.
 */
#include "algo/annotator/ReadSupport.h"

#include <algorithm>
#include <cstdlib>

#include "base/TextParse.h"
#include "readdata/bam/BamRecord.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadBlockIterator.h"
#include "readdata/reads/ReadGroupRecord.h"
#include "readdata/vcf/VCFRecord.h"

bool isHomRef(const AnnotationContext& c, size_t s) {
    // The bounds checks make a sample with no allele-count row read as not hom-ref instead of
    // indexing past the table; a diploid 0/0 has counts[0] == 2 == ploidy.
    return isCalled(c, s) && s < c.alleleCounts.size() && !c.alleleCounts[s].empty() &&
           c.alleleCounts[s][0] == samplePloidy(c, s);
}

int calledCopies(const AnnotationContext& c, size_t s, size_t a) {
    // A sample or allele past the count tables counts as 0 copies, so callers may ask about any
    // allele of the site.
    if (s >= c.alleleCounts.size() || a >= c.alleleCounts[s].size()) return 0;
    return c.alleleCounts[s][a];
}

int outputSampleOf(const AnnotationContext& c, const Read& read) {
    if (!read.readGroup || !c.outputIndex) return -1;
    const int index = read.readGroup->sampleIndex;
    // The read group's input sample index is mapped through outputIndex and the stored entry is
    // returned as it is.
    if (index < 0 || size_t(index) >= c.outputIndex->size()) return -1;
    return (*c.outputIndex)[size_t(index)];
}

bool readOfSample(const AnnotationContext& c, const Read& read, size_t s) {
    // This goes the other way from outputSampleOf: output sample s is looked up in sampleIndex and
    // compared with the read group's input index.
    return read.readGroup && c.sampleIndex && s < c.sampleIndex->size() &&
           read.readGroup->sampleIndex == (*c.sampleIndex)[s];
}

void adapterNarrowedSpan(const Read& read, int32_t& start, int32_t& end) {
    start = read.pos;
    // A read whose end is not past its start still gets a one-base span.
    end = read.end > read.pos ? read.end : read.pos + 1;
    const int32_t t = read.isize;
    // Narrowing applies only to a paired read with both mates mapped (bit 0x1 set, 0x4 and 0x8
    // clear) and a non-zero insert size no greater than 100.
    if (t == 0 || t > 100 || (read.flag & 0xD) != 0x1) return;
    const bool reverse = (read.flag & 0x10) != 0;
    const bool mateReverse = (read.flag & 0x20) != 0;
    if (reverse == mateReverse) return;
    if (!reverse) {
        // A forward read is cut to |t| bases from its start: pos 1000, end 1150, mpos 1000, t 80
        // gives end 1080. The sum is formed in 64 bits so mpos + t cannot overflow.
        if (int64_t(start) <= int64_t(read.mpos) + t) end = std::min(end, start + std::abs(t));
    } else if (read.mpos + 1 < end) {
        // A reverse read whose mate starts inside it loses the bases before the mate's start: pos
        // 1000, end 1150, mpos 1070 gives start 1070.
        start = std::max(start, read.mpos);
    }
}

bool pileupCovers(const Read& read, int32_t pos) {
    int32_t start = 0, end = 0;
    adapterNarrowedSpan(read, start, end);
    return start <= pos && pos < end;
}

namespace {

// The site's read offset, base and quality of a read that spans and covers the site.
void findSiteBase(const AnnotationContext& c, PileupSiteRead& r) {
    const Read* read = r.read;
    int32_t offset = 0;
    bool found = false;
    // Most reads align as one match block: the offset needs no walk.
    if (read->nCigar == 1 && readBlockKind(bam_cigar_op(read->cigar[0])) == READ_BLOCK_MATCH) {
        // The only caller passes reads that span and cover the site, and narrowing never moves
        // start below pos, so this offset is never negative.
        offset = c.pos - read->pos;
        found = offset < int32_t(bam_cigar_oplen(read->cigar[0]));
    } else {
        int32_t start = 0, end = 0;
        uint32_t kind = 0;
        // Other CIGARs are walked only inside the narrowed span, so a site in the adapter part
        // finds no offset.
        adapterNarrowedSpan(*read, start, end);
        found = readOffsetInBlocks(*read, c.pos, start, end, READ_BLOCK_MATCH, offset, kind);
    }
    // A miss keeps the offset -1 and zero base and quality set at push time; the len check keeps
    // both reads inside the read's arrays.
    if (found && offset < read->len) {
        r.offset = offset;
        r.quality = read->getQuals()[offset];
        r.base = read->getBases()[offset];
    }
}

}  // namespace

const std::vector<PileupSiteRead>& pileupSiteReads(const AnnotationContext& c, bool withBases) {
    // One buffer per thread, kept from site to site; it names the context it holds.
    static thread_local struct {
        const AnnotationContext* owner = nullptr;
        std::vector<PileupSiteRead> reads;
    } buffer;
    std::vector<PileupSiteRead>& reads = buffer.reads;
    // The fill flags live on the context but the buffer is per thread, so a context already filled
    // by one thread is still rebuilt when another thread asks for it.
    if (!c.pileupReadsFilled || buffer.owner != &c) {
        buffer.owner = &c;
        c.pileupReadsFilled = true;
        c.pileupBasesFilled = false;
        reads.clear();
        for (size_t k = 0; c.pileup && k < c.pileup->size(); ++k) {
            const Read* read = (*c.pileup)[k];
            // The scan stops at the first read starting after the site, which relies on the pileup
            // being in start order.
            if (read->pos > c.pos) break;
            const bool spans = c.pos < read->end;
            int32_t start = 0, end = 0;
            adapterNarrowedSpan(*read, start, end);
            const bool covers = start <= c.pos && c.pos < end;
            // A read enters if either its alignment or its narrowed span holds the site, so a read
            // whose narrowing cut the site off still appears, with covers false.
            if (spans || covers) reads.push_back({read, -1, 0, 0, spans, covers});
        }
    }
    // Bases are found at most once per fill and only for reads that both span and cover; the rest
    // keep offset -1.
    if (withBases && !c.pileupBasesFilled) {
        c.pileupBasesFilled = true;
        for (PileupSiteRead& r : reads)
            if (r.spans && r.covers) findSiteBase(c, r);
    }
    return reads;
}

int bestAllele(const AnnotationContext& c, const double* row, bool emittedOnly, double& margin) {
    const size_t n = altCount(c) + 1;
    int best = -1;
    for (size_t a = 0; a < n; ++a) {
        if (emittedOnly && !isEmittedAllele(c, a)) continue;
        // Strict > keeps the first of tied alleles.
        if (best < 0 || row[a] > row[best]) best = int(a);
    }
    // With no other allele in the choice, second stays -INFINITY and a finite best gives an
    // infinite margin.
    double second = -INFINITY;
    for (size_t a = 0; a < n; ++a) {
        if (int(a) == best || (emittedOnly && !isEmittedAllele(c, a))) continue;
        second = std::max(second, row[a]);
    }
    // Row {-1.0, -0.5, -3.0} gives best 1, second -1.0, margin 0.5.
    margin = best < 0 ? 0 : row[best] - second;
    return best;
}

int supportedAllele(const AnnotationContext& c, const double* row) {
    double margin = 0;
    const int best = bestAllele(c, row, false, margin);
    // A dropped alternate that wins makes this -1 rather than passing to the next allele: row
    // {-2.0, -0.5, -1.0} with alternate 1 dropped gives -1 here, while supportedEmittedAllele
    // gives 2 with margin 1.0.
    return best >= 0 && margin > kInformativeMargin && isEmittedAllele(c, size_t(best)) ? best
                                                                                        : -1;
}

int supportedEmittedAllele(const AnnotationContext& c, const double* row) {
    double margin = 0;
    const int best = bestAllele(c, row, true, margin);
    return best >= 0 && margin > kInformativeMargin ? best : -1;
}

bool readOffsetInBlocks(const Read& read, int32_t pos, int32_t start, int32_t end,
                        uint32_t mask, int32_t& offset, uint32_t& kind) {
    if (start >= end || pos < start || pos >= end) return false;
    ReadBlockIterator it;
    ReadBlockIterator::init(read, it, uint32_t(start), uint32_t(end), mask);
    while (ReadBlockIterator::next(read, it)) {
        // Blocks come in reference order, so a block starting past pos means pos lies between the
        // kept blocks.
        if (int32_t(it.refStart) > pos) return false;
        // With refStart <= pos already checked, this places pos in the current block: refStart
        // 100, queryStart 20, pos 103 gives offset 23.
        if (pos < int32_t(it.refPos)) {
            kind = it.kind;
            offset = it.kind == READ_BLOCK_DELETION ? it.queryStart
                                                    : it.queryStart + (pos - int32_t(it.refStart));
            return true;
        }
    }
    return false;
}

const std::vector<std::string>* infoValues(const VCFRecord& record, const char* key) {
    auto it = record.INFO.find(key);
    // A key present with no values counts as absent, so callers may read [0] of any non-null
    // result.
    return it == record.INFO.end() || it->second.empty() ? nullptr : &it->second;
}

const std::vector<std::string>* formatValues(const VCFRecord& record, const std::string& sample,
                                             const char* key) {
    auto s = record.FORMAT.find(sample);
    if (s == record.FORMAT.end()) return nullptr;
    auto it = s->second.find(key);
    return it == s->second.end() || it->second.empty() ? nullptr : &it->second;
}

void removeFormatKey(VCFRecord& record, const std::string& sample, const char* key) {
    auto s = record.FORMAT.find(sample);
    if (s != record.FORMAT.end()) s->second.erase(key);
}

int64_t valueInt(const std::string& text) {
    int64_t value = 0;
    // Integer text is tried first so large counts keep full precision; real text is truncated
    // toward zero ("3.7" gives 3), and a magnitude of 9e18 or more gives 0 instead of an
    // out-of-range conversion.
    if (parseInteger(text, value) == 0) return value;
    double real = 0;
    return parseReal(text, real) == 0 && std::abs(real) < 9e18 ? int64_t(real) : 0;
}

double valueDouble(const std::string& text) {
    double value = 0;
    return parseReal(text, value) == 0 ? value : 0;
}
