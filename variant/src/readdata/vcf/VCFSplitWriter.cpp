/*
 * Splits a VCF output into a main file and one file per sample group. open creates a VCFWriter per
 * group and records which group owns each sample position; writeHeader gives the main file no
 * samples and each group its own. Each contig shard is then read back line by line. The main file
 * gets CHROM to FILTER plus INFO prefixed with RECID, and each group gets CHROM, POS, RECID,
 * FORMAT and its samples, so RECID ties one record's lines together. Problems are logged as found
 * and end in one RuntimeError; GVCF reference blocks are refused.
 */
#include "readdata/vcf/VCFSplitWriter.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "base/Exception.h"
#include "base/Logger.h"
#include "readdata/interval/VcfCoordinates.h"
#include "readdata/io/IOHandle.h"
#include "readdata/io/ReadLine.h"
#include "readdata/vcf/VCFHeader.h"
#include "readdata/vcf/VcfLineSpan.h"

namespace {

// Reports one problem of a split (a formatted message) through the logger: the split then
// fails as a whole, after every problem was told.
void logSplitError(const char* message) {
    static const Logger logger("vcf");
    // The messages built by formatMessage end with '\n', which is stripped before logging.
    std::string text(message);
    while (!text.empty() && text.back() == '\n') text.pop_back();
    logger.log(Logger::kError, "%s", text.c_str());
}
constexpr int kInfoField = 7;
constexpr int kFormatField = 8;
constexpr int kFirstSampleField = 9;

void appendInt(std::string& out, int32_t value) {
    char text[16];
    int n = snprintf(text, sizeof text, "%d", value);
    out.append(text, size_t(n));
}

// True only when the handle took every byte. A short write leaves the record unindexed and
// surfaces later through the handle's error code.
bool writeAll(IOHandle& out, const std::string& text) {
    return out.write(text.data(), text.size()) == int64_t(text.size());
}

}  // namespace

VCFSplitWriter::VCFSplitWriter(const std::string& name, const GenomeIndex::Param& param)
    : GVCFWriter(name, param) {}

VCFSplitWriter::~VCFSplitWriter() = default;

void VCFSplitWriter::open(const std::string& path, const Groups& groups) {
    VCFWriter::open(path);
    for (const auto& [groupPath, samples] : groups) {
        // A group's index is its position in groupOutputs_ and groupPaths_, which both grow in the
        // order of groups.
        const int32_t index = int32_t(groupOutputs_.size());
        auto output = std::make_unique<VCFWriter>(name_);
        output->open(groupPath);
        groupOutputs_.push_back(std::move(output));
        int last = -1;
        for (int p : samples) {
            if (p < 0) {
                throw InvalidArgument(formatMessage("%s: Invalid sample position %d in group %s\n",
                                                    name_.c_str(), p, groupPath.c_str()));
            }
            // sampleGroup_ grows to the highest position seen and fills new slots with -1. A
            // position left at -1 belongs to no group.
            if (size_t(p) >= sampleGroup_.size()) sampleGroup_.resize(size_t(p) + 1, -1);
            // A position already assigned throws, so each sample lands in at most one group.
            if (sampleGroup_[size_t(p)] >= 0) {
                throw InvalidArgument(
                    formatMessage("%s: Sample %d is in more than one group\n", name_.c_str(), p));
            }
            sampleGroup_[size_t(p)] = index;
            last = std::max(last, p);
        }
        // Flags the group's highest sample position; readers get the group index back by masking
        // the flag away.
        if (last >= 0) sampleGroup_[size_t(last)] |= kLastSampleBit;
        groupPaths_.push_back(groupPath);
    }
    // One reusable line buffer per group, parallel to groupOutputs_.
    groupLines_.assign(groupOutputs_.size(), std::string());
    recordId_ = 0;
}

void VCFSplitWriter::writeHeader(VCFHeader& header) {
    // Works on a copy, so the caller's header keeps its samples while the main file is written
    // with none.
    VCFHeader copy = header;
    copy.samples().clear();
    VCFWriter::writeHeader(copy);
    for (size_t i = 0; i < groupOutputs_.size(); ++i) {
        copy.samples().clear();
        // Group samples keep the header's order. Header positions beyond sampleGroup_ belong to no
        // group.
        for (size_t s = 0; s < header.samples().size() && s < sampleGroup_.size(); ++s) {
            if ((sampleGroup_[s] & ~kLastSampleBit) == int32_t(i) && sampleGroup_[s] >= 0)
                copy.samples().push_back(header.samples()[s]);
        }
        groupOutputs_[i]->writeHeader(copy);
    }
}

void VCFSplitWriter::setAsync(thread_coop* pool) {
    for (auto& output : groupOutputs_) output->setAsync(pool);
    VCFWriter::setAsync(pool);
}

void VCFSplitWriter::endGroupContig(VCFWriter& group) {
    Result result;
    group.endContig(result);
    // A contig index is added only when the group indexed at least one record in that contig.
    if (result.ci && result.ci->count > 0) group.index()->addContigIndex(std::move(result.ci));
}

void VCFSplitWriter::close() {
    VCFWriter::close();
    for (auto& output : groupOutputs_) output->close();
    groupOutputs_.clear();
    groupPaths_.clear();
    sampleGroup_.clear();
}

void VCFSplitWriter::merge(VCFWriter::Result* result, IOHandle* temp) {
    auto* blocks = dynamic_cast<GVCFWriter::Result*>(result);
    // A non-GVCF result goes straight to the base merge. A GVCF result is refused when its head or
    // tail block is a normal reference block.
    if (blocks && (blocks->head.isNormal() || blocks->tail.isNormal())) {
        throw InvalidArgument(
            formatMessage("%s: Output split by sample groups cannot hold GVCF reference blocks\n",
                          name_.c_str()));
    }
    GVCFWriter::merge(result, temp);
}

bool VCFSplitWriter::routeLine(const char* line, size_t length, const std::string& contig,
                               int64_t offset) {
    const char* end = line + length;
    const long long at = offset;
    // CHROM ends at the first tab and POS at the second, so a line needs at least three columns to
    // be routed.
    const char* tab = static_cast<const char*>(memchr(line, '\t', length));
    if (!tab) {
        logSplitError(
            formatMessage("%s: corrupted temp file, no POS column at record %d, byte offset %lld\n",
                          name_.c_str(), recordId_, at));
        return false;
    }
    const char* posEnd = static_cast<const char*>(memchr(tab + 1, '\t', size_t(end - tab - 1)));
    std::string_view posText(tab + 1, size_t((posEnd ? posEnd : end) - tab - 1));
    int64_t pos = 0;
    // A nonzero result from parseVcfPos is a failure; the logged POS text is cut to 64 bytes.
    if (!posEnd || parseVcfPos(posText, pos) != 0) {
        logSplitError(
            formatMessage("%s: corrupted temp file, invalid POS column at record %d: '%.*s' at "
                          "byte offset %lld\n",
                          name_.c_str(), recordId_, int(std::min<size_t>(posText.size(), 64)),
                          posText.data(), at));
        return false;
    }
    // The CHROM column must equal the copied contig exactly, not merely begin with it.
    if (contig.compare(0, std::string::npos, line, size_t(tab - line)) != 0) {
        logSplitError(formatMessage(
            "%s: corrupted temp file, record %d is not on contig %s, byte offset %lld\n",
            name_.c_str(), recordId_, contig.c_str(), at));
        return false;
    }
    // POS 100 gives the 0-based start 99.
    const int64_t start = pos - 1;
    int64_t recordEnd = vcfLineEnd(line, length, start);
    if (recordEnd < 0) {
        logSplitError(
            formatMessage("%s: corrupted temp file, invalid END at record %d, byte offset %lld\n",
                          name_.c_str(), recordId_, at));
        return false;
    }
    // For example, start 99 with end 99 becomes end 100, so the record still covers one base in
    // the index.
    if (recordEnd <= start) recordEnd = start + 1;  // an empty REF still has a place

    // Main: CHROM to FILTER, then RECID joined to INFO. Groups: CHROM, POS, five ".", RECID,
    // then FORMAT and the group's samples.
    mainLine_.clear();
    for (std::string& g : groupLines_) g.clear();
    const char* field = line;
    int k = 0;
    bool sawInfo = false;
    for (;; ++k) {
        const char* stop = static_cast<const char*>(memchr(field, '\t', size_t(end - field)));
        const char* fieldEnd = stop ? stop : end;
        const size_t n = size_t(fieldEnd - field);
        // The main line takes columns 0 to 6. Groups copy CHROM and POS and put "." for ID, REF,
        // ALT, QUAL and FILTER.
        if (k < kInfoField) {
            mainLine_.append(field, n).push_back('\t');
            for (std::string& g : groupLines_) {
                if (k < 2) {
                    g.append(field, n).push_back('\t');
                } else {
                    g.append(".\t");
                }
            }
        } else if (k == kInfoField) {
            sawInfo = true;
            mainLine_.append("RECID=");
            appendInt(mainLine_, recordId_);
            // For record 5, INFO DP=3 becomes RECID=5;DP=3 and INFO "." becomes RECID=5. Group
            // lines carry only RECID=5.
            if (!(n == 1 && field[0] == '.')) mainLine_.append(";").append(field, n);
            for (std::string& g : groupLines_) {
                g.append("RECID=");
                appendInt(g, recordId_);
            }
        } else if (k == kFormatField) {
            // FORMAT goes only to the groups; the main line never has sample columns.
            for (std::string& g : groupLines_) g.append("\t").append(field, n);
        } else {
            size_t sample = size_t(k - kFirstSampleField);
            // Column k holds sample k - 9. A sample in no group, or beyond the mapped positions,
            // is dropped.
            if (sample < sampleGroup_.size() && sampleGroup_[sample] >= 0) {
                groupLines_[size_t(sampleGroup_[sample] & ~kLastSampleBit)].append("\t").append(
                    field, n);
            }
        }
        // A short line stops here with k at its last column index. A three-column line stops at k
        // = 2, and the loop below then adds "." for columns 3 to 6.
        if (!stop) break;
        field = stop + 1;
    }
    // Short lines still get every column up to INFO, so RECID links them.
    for (; !sawInfo && k < kInfoField - 1; ++k) {
        mainLine_.append(".\t");
        for (std::string& g : groupLines_) g.append(".\t");
    }
    if (!sawInfo) {
        mainLine_.append("RECID=");
        appendInt(mainLine_, recordId_);
        for (std::string& g : groupLines_) {
            g.append("RECID=");
            appendInt(g, recordId_);
        }
    }
    mainLine_.push_back('\n');
    for (std::string& g : groupLines_) g.push_back('\n');

    // Each output indexes the record only after writing its line in full, and every output uses
    // the same 0-based span.
    if (writeAll(*output_, mainLine_)) indexRecord(int32_t(start), int32_t(recordEnd));
    for (size_t i = 0; i < groupOutputs_.size(); ++i) {
        VCFWriter& group = *groupOutputs_[i];
        if (writeAll(*group.output(), groupLines_[i]))
            group.indexRecord(int32_t(start), int32_t(recordEnd));
    }
    // Only open resets recordId_, so RECIDs keep counting across contigs.
    ++recordId_;
    return true;
}

void VCFSplitWriter::copy(IOHandle& temp, GenomeIndex::ContigIndex& ci) {
    // The main writer must already be inside the shard's contig. Each group follows it, ending its
    // previous contig first.
    if (!current_ || current_->name != ci.name) {
        throw RuntimeError(formatMessage("%s: Shard of contig %s copied into contig %s\n",
                                         name_.c_str(), ci.name.c_str(),
                                         current_ ? current_->name.c_str() : "(none)"));
    }
    for (auto& group : groupOutputs_) {
        if (group->currentContig() && group->currentContig()->name == ci.name) continue;
        if (group->currentContig()) endGroupContig(*group);
        group->beginContig(ci.name);
    }

    bool corrupt = false, readFailed = false;
    std::string line;
    // A failed seek counts as a read failure and skips the loop.
    if (temp.seek(ci.firstOffset, SEEK_SET) != ci.firstOffset) readFailed = true;
    for (int64_t at = ci.firstOffset; !readFailed && !corrupt && at < ci.lastOffset;) {
        const int64_t lineStart = at;
        if (!readLine(temp, line)) {
            readFailed = true;
            break;
        }
        // The handle's position after each line drives the loop, which stops once the position
        // reaches lastOffset. lineStart only labels error messages.
        at = temp.seek(0, SEEK_CUR);
        if (line.back() == '\n') line.pop_back();
        // Lines starting with '#' go to the main file only. A failed write stops the copy and is
        // reported below through the handle's error code.
        if (!line.empty() && line[0] == '#') {
            line.push_back('\n');
            if (!writeAll(*output_, line)) break;
        } else if (!routeLine(line.data(), line.size(), ci.name, lineStart)) {
            // The first corrupt line stops the loop; routeLine has already logged the reason.
            corrupt = true;
        }
    }

    bool failed = corrupt;
    // A failed read with no error code is reported as "truncated".
    if (readFailed) {
        logSplitError(formatMessage("%s: Failed to read from temp file, %s\n", name_.c_str(),
                                    temp.errorCode() ? temp.errorText() : "truncated"));
        failed = true;
    }
    // Every group and then the main file are checked, so all write errors are logged before the
    // single throw.
    for (size_t i = 0; i < groupOutputs_.size(); ++i) {
        IOHandle* out = groupOutputs_[i]->output();
        if (out->errorCode() != 0) {
            logSplitError(formatMessage("%s: Failed to write to file %s, %s\n", name_.c_str(),
                                        groupPaths_[i].c_str(), out->errorText()));
            failed = true;
        }
    }
    if (output_->errorCode() != 0) {
        logSplitError(formatMessage("%s: Failed to write to file %s, %s\n", name_.c_str(),
                                    path_.c_str(), output_->errorText()));
        failed = true;
    }
    if (failed) throw RuntimeError(formatMessage("%s: Error splitting output", name_.c_str()));
}
