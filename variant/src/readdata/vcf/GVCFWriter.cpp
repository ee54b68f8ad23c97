/*
 * Joins shard results and partial outputs into one GVCF while repairing reference blocks cut at
 * their borders. A pending block is carried between calls of merge(Result*, IOHandle*): it is
 * merged with the shard's head, replaced by it, then merged with the shard's tail, and any block
 * that comes out normal is written before the shard's records are copied from its temporary file.
 * headScan runs first when the head does not end past the pending block, dropping or absorbing
 * leading shard records the pending block covers. The part-file merge rebuilds head and tail from
 * "#FGQB" lines and calls the same merge for each contig.
 */
#include "readdata/vcf/GVCFWriter.h"

#include <cstdio>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#include "base/Exception.h"
#include "readdata/interval/VcfCoordinates.h"
#include "readdata/io/IOHandle.h"
#include "readdata/vcf/VCFRecord.h"

const char GVCFWriter::kBlockSample[] = "GQBLOCK";

GVCFWriter::GVCFWriter(const std::string& name, const GenomeIndex::Param& param)
    : VCFWriter(name, param) {}

std::unique_ptr<VCFWriter> GVCFWriter::clone() {
    auto writer = std::make_unique<GVCFWriter>(name_, param_);
    initClone(*writer);
    return writer;
}

// A block line goes out even for an empty or inverted block, since it carries the pending state
// into a later join; a GVCF record is written only for a normal block, and any other block is just
// reset. With mode -1 the contig's indexed range restarts at the offset after the line, so the
// line sits before the first indexed record.
void GVCFWriter::writeBlock(GQBlock& block, int mode) {
    const char* contig = current_ ? current_->name.c_str() : contig_.c_str();
    if (mode != 0) {
        if (!writeGQBlock(block, *output_, contig)) checkOutput();
        if (mode == -1 && current_) current_->start(tell());
    } else if (block.isNormal()) {
        thread_local VCFRecord record;
        thread_local const std::vector<std::string> samples = {kBlockSample};
        VCFRecord::fromGQBlock(record, block, contig, kBlockSample);
        record.write(*output_, samples);
        checkOutput();
        indexRecord(record.POS, record.end);
    }
    block.reset();
}

void GVCFWriter::merge(VCFWriter::Result* base, IOHandle* temp) {
    Result* result = dynamic_cast<Result*>(base);
    // A null result marks the final call; a non-null result of another Result type has no head and
    // tail to merge, so it is refused.
    if (base && !result) {
        throw RuntimeError(
            formatMessage("%s: Shard result without reference blocks\n", name_.c_str()));
    }
    GenomeIndex::ContigIndex* ci = result ? result->ci.get() : nullptr;
    if (!ci) {
        // The last call: the pending block ends the output.
        if (!param_.exact) writeBlock(pending_, 0);
        closeContig();
        if (param_.exact) writeBlock(pending_, 1);
        pending_ = GQBlock();
        return;
    }
    // On a new contig the pending block belongs to the old one and is written out; with exact
    // parameters the first block written on the new contig goes out as a line.
    if (!current_ || current_->name != ci->name) {
        writeBlock(pending_, 0);
        closeContig();
        startContig(ci->name);
        contig_ = ci->name;
        headLine_ = param_.exact;
        pending_ = GQBlock();
    }
    GQBlock& head = result->head;
    GQBlock& tail = result->tail;
    // The compares are unsigned. A head ending at or before the pending block's end (or start)
    // means the shard's first records overlap what the pending block covers, so they are trimmed
    // before the blocks join.
    if (ci->count > 0 && (uint32_t(head.end) <= uint32_t(pending_.end) ||
                          uint32_t(head.end) <= uint32_t(pending_.start))) {
        headScan(*result, *temp);
    }
    mergeGQBlock(pending_, head);
    if (pending_.isNormal()) {
        writeBlock(pending_, headLine_ ? -1 : 0);
        headLine_ = false;
    }
    // After the swap, pending holds the head and head holds the reset old pending; the tail is
    // then merged the same way, so each call writes at most two blocks here.
    std::swap(pending_, head);
    mergeGQBlock(pending_, tail);
    if (pending_.isNormal()) {
        writeBlock(pending_, headLine_ ? -1 : 0);
        headLine_ = false;
    }
    if (ci->count > 0) {
        if (headLine_) {
            // An empty block line marks where the contig starts.
            writeBlock(pending_, -1);
            headLine_ = false;
        }
        // The records are copied only after the block writes, so the range start set by
        // writeBlock(-1) and every written block come before the shard's records.
        copy(*temp, *ci);
    }
    // The shard's tail becomes the pending block for the next call, and result->tail receives the
    // old pending value.
    std::swap(pending_, tail);
}

namespace {

// Longer lines are read only up to this length; the array has one more byte for the terminating
// zero.
constexpr size_t kLineSize = 1023;

// One line of a temporary file cut into at most ten tab-separated fields.
struct ScanLine {
    char text[kLineSize + 1];
    std::vector<std::string_view> fields;

    // Trailing newlines and carriage returns are dropped, and at most nine tabs split the line, so
    // the tenth field keeps every sample column with its tabs; for example "a\tb\n" with n 4 gives
    // the fields "a" and "b".
    void split(size_t n) {
        while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r')) --n;
        text[n] = '\0';
        fields.clear();
        size_t from = 0;
        for (;;) {
            const char* tab = fields.size() < 9
                                  ? static_cast<const char*>(memchr(text + from, '\t', n - from))
                                  : nullptr;
            size_t to = tab ? size_t(tab - text) : n;
            fields.emplace_back(text + from, to - from);
            if (!tab) break;
            from = to + 1;
        }
    }
};

// Pads a normal block out to a new end, repeating its last depth and quality.
void extendTo(GQBlock& block, uint32_t end) {
    // Example: a block over [100, 110) extended to 115 gains five '.' bases and five copies of its
    // last GQ and DP; empty value lists stay empty.
    size_t n = end - uint32_t(block.start);
    block.bases.resize(n, '.');
    if (!block.GQs.empty()) block.GQs.resize(n, block.GQs.back());
    if (!block.DPs.empty()) block.DPs.resize(n, block.DPs.back());
    block.end = int32_t(end);
}

}  // namespace

void GVCFWriter::headScan(Result& result, IOHandle& temp) {
    GenomeIndex::ContigIndex& ci = *result.ci;
    GQBlock& P = pending_;
    GQBlock& H = result.head;
    H.reset();
    auto readFailed = [&]() {
        throw RuntimeError(formatMessage("%s: Failed to read from temp file, %s\n", name_.c_str(),
                                         temp.errorCode() ? temp.errorText() : "file truncated"));
    };
    // Where the line being read starts: this reader jumps in by offset.
    int64_t lineStart = 0;
    auto badRecord = [&]() {
        throw RuntimeError(formatMessage(
            "%s: Invalid reference block record in temp file %s at byte offset %lld\n",
            name_.c_str(), tempPath_.c_str(), static_cast<long long>(lineStart)));
    };
    // H over [start, end) from a block record's FORMAT and first sample.
    auto parseInto = [&](const ScanLine& line, uint32_t start, uint32_t end) {
        if (line.fields.size() < 10) badRecord();
        std::string_view sample = line.fields[9].substr(0, line.fields[9].find('\t'));
        H.start = int32_t(start);
        H.end = int32_t(end);
        if (!parseGQBlock(H, line.fields[8], sample)) badRecord();
    };

    if (temp.seek(ci.firstOffset, SEEK_SET) != ci.firstOffset) readFailed();
    // kept is the offset just after the last dropped record; the shard copy later starts there.
    int64_t kept = ci.firstOffset;
    int32_t dropped = 0;
    thread_local ScanLine line;
    for (;;) {
        lineStart = temp.seek(0, SEEK_CUR);
        int64_t n = temp.read_until(line.text, kLineSize, '\n');
        if (n < 0) readFailed();
        if (n == 0) break;
        if (line.text[n - 1] != '\n') {
            // Only the start of a long line matters; pass over the rest.
            char rest[256];
            int64_t m;
            do {
                m = temp.read_until(rest, sizeof rest, '\n');
                if (m < 0) readFailed();
            } while (m > 0 && rest[m - 1] != '\n');
        }
        line.split(size_t(n));
        // Lines with fewer than four fields are passed over without being counted as dropped, and
        // kept moves past them only if a later record is dropped.
        if (line.fields.size() < 4) continue;
        if (line.fields[0] != ci.name) break;
        int64_t pos = 0;
        if (parseVcfPos(line.fields[1], pos) != 0) {
            throwBadVcfValue("POS", line.fields[1], tempPath_, lineStart, true);
        }
        // recEnd is the 0-based exclusive end of the record's REF; for a block record, END
        // replaces it.
        uint32_t pos0 = uint32_t(pos - 1);
        uint32_t recEnd = pos0 + uint32_t(line.fields[3].size());
        // Block records are the ones this writer makes: ALT exactly <NON_REF> and an END.
        bool block = false;
        if (line.fields.size() >= 8 && line.fields[4] == "<NON_REF>") {
            int64_t end = 0;
            if (findVcfInfoEnd(line.fields[7], pos, block, end) != 0) {
                throwBadVcfValue("END", line.fields[7], tempPath_, lineStart, true);
            }
            if (block) recEnd = uint32_t(end);
        }
        // H starts empty at the record's position; only a parse below fills it, and a normal or
        // inverted H ends the scan.
        H.resetAt(int32_t(pos0));
        uint32_t ps = uint32_t(P.start), pe = uint32_t(P.end);
        bool normal = ps < pe;
        // For a record starting before the pending block that reaches past its end, a plain record
        // pads a normal pending block, a block record's part past pe is parsed and appended, and
        // for a pending block that is not normal the record is parsed from ps into H; a record
        // ending sooner is covered and dropped. Example: pending [100, 110) and a plain record at
        // 95 with 20 REF bases give recEnd 115, so pending becomes [100, 115).
        if (pos0 < ps) {
            if (recEnd > ps && recEnd > pe) {
                if (!block) {
                    if (normal) extendTo(P, recEnd);
                } else if (normal) {
                    parseInto(line, pe, recEnd);
                    P.GQs.insert(P.GQs.end(), H.GQs.begin(), H.GQs.end());
                    P.DPs.insert(P.DPs.end(), H.DPs.begin(), H.DPs.end());
                    P.bases += H.bases;
                    P.end = int32_t(recEnd);
                    H.reset();
                } else {
                    parseInto(line, ps, recEnd);
                    if (!P.bases.empty() && !H.bases.empty()) H.bases[0] = P.bases[0];
                }
            }
        } else if (pos0 < pe) {
            P.cutTo(pos0 - ps);
            break;
        } else if (!block || pos0 == ps || normal) {
            break;
        } else {
            parseInto(line, ps, recEnd);
            if (!P.bases.empty() && !H.bases.empty()) H.bases[0] = P.bases[0];
        }
        ++dropped;
        kept = temp.seek(0, SEEK_CUR);
        // Once H holds a block taken from a record, the scan stops so that block becomes the
        // shard's head.
        if (H.isNormal() || H.isInverted()) break;
    }
    if (temp.seek(kept, SEEK_SET) != kept) readFailed();
    // The index loses the counted records, and the contig now starts at kept.
    if (dropped > 0) ci.trimFront(dropped, kept);
}

// The part's first "#FGQB" line, right after its header, belongs to the first contig it names;
// each contig's tail line is read at ci->lastOffset, and a tail line naming another contig is
// carried as that contig's head. o tracks where the previous contig's data ended.
void GVCFWriter::merge(const std::string& partPath) {
    refuseOwnOutput(partPath);
    int64_t o = tell();
    bool first = o == 0;
    // A part without records can still hold a block in its block line.
    std::unique_ptr<GenomeIndex> partIndex = loadPartIndex(partPath, true);
    std::unique_ptr<IOHandle> part = output_->openNew(partPath, "r");
    if (!part) {
        throw RuntimeError(formatMessage("%s: Failed to open file %s, %s\n", name_.c_str(),
                                         partPath.c_str(), IOHandle::openErrorText(partPath)));
    }
    o = readPartHeader(*part, partPath, first, true);
    auto invalid = [&]() {
        throw RuntimeError(formatMessage("%s: Invalid FGQB line format in file %s\n", name_.c_str(),
                                         partPath.c_str()));
    };
    auto inconsistent = [&]() {
        throw RuntimeError(
            formatMessage("%s: Invalid partial output %s: blocks and index disagree\n",
                          name_.c_str(), partPath.c_str()));
    };
    // readGQBlock leaves an empty contig name and the read position unchanged when no "#FGQB" line
    // is there.
    GQBlock F;
    char lineContig[1024];
    if (!readGQBlock(F, *part, lineContig, sizeof lineContig)) invalid();

    for (const Contig& contig : partIndex->contigs()) {
        HeldContig held(*partIndex, contig.name);
        GenomeIndex::ContigIndex* ci = held.ci;
        if (!ci) continue;
        Borrowed<Result> r(ci);
        r.head = GQBlock();
        r.tail = GQBlock();
        // A carried line naming a later contig means this contig must have no records, and it is
        // skipped.
        if (lineContig[0] != '\0') {
            if (ci->name != lineContig) {
                if (ci->count != 0) inconsistent();
                continue;
            }
            r.head = std::move(F);
            F = GQBlock();
            lineContig[0] = '\0';
        }
        int64_t q = ci->lastOffset;
        // Without records the contig has no tail line of its own, so q falls back to where the
        // previous contig ended.
        if (q < ci->firstOffset) {
            if (ci->count != 0) inconsistent();
            q = o;
        }
        if (o < q) {
            if (part->seek(q, SEEK_SET) != q) invalid();
            char tailContig[1024];
            if (!readGQBlock(r.tail, *part, tailContig, sizeof tailContig)) invalid();
            if (tailContig[0] != '\0' && ci->name != tailContig) {
                F = std::move(r.tail);
                memcpy(lineContig, tailContig, sizeof lineContig);
                r.tail = GQBlock();
                r.tail.resetAt(-1);
            } else if (tailContig[0] == '\0') {
                r.tail.resetAt(-1);
            }
        } else {
            // Here the contig's only block is the one from the head line, and it moves to the tail
            // so it stays pending.
            if (o != q || ci->count != 0) inconsistent();
            r.tail = std::move(r.head);
            r.head = GQBlock();
        }
        checkOrder(ci->name, partPath);
        merge(&r, part.get());
        o = q;
    }
    part->close();
}
