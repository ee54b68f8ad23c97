/*
 * Processes one walker's windows and turns them into one temporary VCF per shard. begin opens the
 * temporary file for the shard's contig, each exec call scores and writes the records that start
 * in its window, and end closes the contig and hands back the file's path for the merge, so the
 * calls must come in that order. For each window, exec reads records up to kNeighborReach on
 * either side and builds feature rows for all of them. Only the rows inside the window are scored,
 * with one SNP batch and one indel batch. The model and header belong to the algo and are only
 * read here, while the reader, writer and all per-window tables belong to this engine.
 */
#include "algo/vmodel/DNAModelApplyEngine.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>

#include "base/Exception.h"
#include "base/TextUtil.h"
#include "readdata/io/IOHandle.h"
#include "readdata/vcf/VCFCache.h"
#include "readdata/vcf/VCFEventDecode.h"

// Each engine clones the algo's reader and writer, so engines keep separate read positions and
// outputs. The selectors fill their column cache on first use, so each engine holds its own pair.
DNAModelApply::Engine::Engine(AlgoContext& walkerCtx, DNAModelApply& algo)
    : Algo::Engine(walkerCtx, algo),
      apply_(algo),
      model_(algo.model()),
      reader_(algo.reader().clone()),
      writer_(algo.writer().clone()),
      snpSelector_(algo.model().snpFeatures),
      indelSelector_(algo.model().indelFeatures) {}

DNAModelApply::Engine::~Engine() = default;

const char* const DNAModelApply::Engine::kRejected = "MLrejected";

void DNAModelApply::Engine::begin() {
    Algo::Engine::begin();
    reader_->setContig(ctx.shard.contig);
    // The path is kept so that end() can return it in the Result, which the merge appends in shard
    // order.
    tempPath_ = tempfile(*this, apply_.outputPath(), 0);
    writer_->open(tempPath_);
    writer_->beginContig(ctx.shard.contig);
}

void DNAModelApply::Engine::exec(uint32_t start, uint32_t end) {
    // No reads are used: the walker may drop every read before the window's end.
    needStart = end;
    // The context bounds clamp instead of wrapping: with start 500 and a reach of 1000, lo is 0,
    // and an end within 1000 of UINT32_MAX gives hi equal to UINT32_MAX.
    const uint32_t reach = uint32_t(DNAModelData::kNeighborReach);
    const uint32_t lo = start > reach ? start - reach : 0;
    const uint32_t hi = end > UINT32_MAX - reach ? UINT32_MAX : end + reach;
    reader_->fetch(lo, hi);
    events_.clear();
    reader_->getEvents(lo, hi, events_);
    if (events_.empty()) return;

    // Context rows: every record within reach of the window.
    rowEvents_.clear();
    // Records starting more than reach before the window are dropped. For start 5000, a record at
    // 3999 is left out and one at 4000 is kept.
    for (const VCFEvent* event : events_)
        if (int64_t(event->pos) + reach >= int64_t(start)) rowEvents_.push_back(event);
    rows_.resize(rowEvents_.size());
    for (size_t i = 0; i < rowEvents_.size(); ++i) {
        DNAModelData::VariantFeatures& row = rows_[i];
        row = DNAModelData::VariantFeatures();
        decodeVcfEvent(*rowEvents_[i], apply_.header(), record_);
        DNAModelData::extractFeatures(record_, apply_.header(), row);
        // Every row must have the ploidy of the input's first record, which the model stores. The
        // error reports the position 1-based.
        if (row.ploidy != model_.ploidy) {
            throw RuntimeError(apply_.name + ": Inconsistent ploidy at " + row.CHROM + ":" +
                               std::to_string(rowEvents_[i]->pos + 1));
        }
    }
    // DB presence and the neighbour features are computed over all context rows, so a row at the
    // window's edge still sees its neighbours on both sides.
    DNAModelData::setDbPresent(rows_, model_.dbFlag != 0);
    DNAModelData::addNeighborFeatures(rows_);

    // Each row is keyed by its place in the window, so that records sharing a position keep
    // their own predictions.
    snpMatrix_.clear();
    indelMatrix_.clear();
    snpSlots_.clear();
    indelSlots_.clear();
    // Predictions are indexed like rows_. Rows outside the window keep the default Prediction with
    // scored false and are never written.
    predictions_.assign(rows_.size(), Prediction());
    for (size_t i = 0; i < rows_.size(); ++i) {
        const int64_t pos = rowEvents_[i]->pos;
        // Context rows only feed the neighbour features above, so they are neither encoded nor
        // placed in a matrix.
        if (pos < int64_t(start) || pos >= int64_t(end)) continue;
        DNAModelData::VariantFeatures& row = rows_[i];
        DNAModelData::encodeFeatures(row, model_.snpEncoders, model_.indelEncoders);
        if (row.kind == 0) {
            addRow(snpSelector_, row, uint32_t(i), false, snpMatrix_, snpSlots_);
            continue;
        }
        addRow(indelSelector_, row, uint32_t(i), false, indelMatrix_, indelSlots_);
        // addRow has already copied the first allele's values into the matrix, so mirrorRecord may
        // change the row in place. The row is then encoded again, and its mirrored values go in
        // under the same index with second set.
        if (row.kind == 2 && model_.rpa && DNAModelData::mirrorRecord(row)) {
            DNAModelData::encodeFeatures(row, model_.snpEncoders, model_.indelEncoders);
            addRow(indelSelector_, row, uint32_t(i), true, indelMatrix_, indelSlots_);
        }
    }
    // A kind with no rows in this window returns without calling predict.
    score(*model_.snpTrees, snpMatrix_, snpSlots_);
    score(*model_.indelTrees, indelMatrix_, indelSlots_);

    // Records are written in the order the reader returned them, and only those starting in
    // [start, end), so each record reaches exactly one window's output.
    for (size_t i = 0; i < rows_.size(); ++i) {
        const int64_t pos = rowEvents_[i]->pos;
        if (pos >= int64_t(start) && pos < int64_t(end)) writeRecord(*rowEvents_[i], predictions_[i]);
    }
}

// The matrix is flat and row-major: each call appends one row of selected values and one Slot
// naming the window row it belongs to.
void DNAModelApply::Engine::addRow(DNAModelData::FeatureSelector& selector,
                                   const DNAModelData::VariantFeatures& row, uint32_t index, bool second,
                                   std::vector<double>& matrix, std::vector<Slot>& slots) {
    selector.select(row, selected_);
    matrix.insert(matrix.end(), selected_.begin(), selected_.end());
    slots.push_back({index, second});
}

void DNAModelApply::Engine::score(const TreeModel& trees, const std::vector<double>& matrix,
                                  const std::vector<Slot>& slots) {
    if (slots.empty()) return;
    // The column count is derived on the assumption that every row has the same width. That holds
    // because one selector fills every row of a matrix, with either its name count or a whole
    // layout's values.
    const size_t n = slots.size(), columns = matrix.size() / n;
    // The trees give four class probabilities per row. Only class 0's probability is kept as prob,
    // next to the class that classOf picks.
    outputs_.assign(4 * n, 0.0);
    trees.predict(matrix.data(), n, columns, outputs_.data());
    for (size_t r = 0; r < n; ++r) {
        const double* probs = &outputs_[4 * r];
        Prediction& p = predictions_[slots[r].row];
        if (slots[r].second) {
            p.second = true;
            p.cls2 = classOf(probs);
            p.prob2 = probs[0];
        } else {
            p.scored = true;
            p.cls = classOf(probs);
            p.prob = probs[0];
        }
    }
}

// The record is written as read, apart from FILTER, INFO's ML_PROB and the first sample's GT:
// decoding and printing it again would round QUAL and reorder INFO.
void DNAModelApply::Engine::writeRecord(const VCFEvent& event, const Prediction& prediction) {
    // gtValue points into the event's own sample text, so its offset is used below to splice a new
    // GT into the copied samples. A record without GT gives decide an empty genotype.
    const char* gtValue = nullptr;
    int32_t gtLength = 0;
    EventFieldIterator field;
    for (field.init(&event, 0); field.index >= 0; field.next()) {
        if (field.keyLength == 2 && memcmp(field.key, "GT", 2) == 0) {
            gtValue = field.value;
            gtLength = field.valueLength;
            break;
        }
    }
    const std::string genotype = gtValue ? std::string(gtValue, size_t(gtLength)) : std::string();
    const Decision decision = decide(model_.ploidy, genotype, prediction);

    std::string& line = line_;
    line.assign(event.line);
    line += '\t';
    // POS lies between CHROM's end and ID.
    const char* pos = event.line + strlen(event.line) + 1;
    line.append(pos, event.column(VCFEvent::kId) - 1 - pos);
    // Absent columns from ID to QUAL are printed as ".".
    for (int c = VCFEvent::kId; c <= VCFEvent::kQual; ++c) {
        line += '\t';
        line += event.hasColumn(c) ? event.column(c) : ".";
    }
    line += '\t';
    const char* filter = event.hasColumn(VCFEvent::kFilter) ? event.column(VCFEvent::kFilter) : ".";
    bool listed = false;
    // If MLrejected is already listed, the FILTER is kept as it is, so it is never added twice; a
    // listed one also stays when the new decision is not a rejection. A new rejection turns "."
    // into "MLrejected" and "PASS" into "PASS;MLrejected".
    for (const std::string& name : splitAtChar(filter, ';')) listed = listed || name == kRejected;
    if (!decision.rejected || listed) {
        line += filter;
    } else if (strcmp(filter, ".") == 0) {
        line += kRejected;
    } else {
        line += filter;
        line += ';';
        line += kRejected;
    }
    // A record scored before keeps one ML_PROB value, the new one.
    line += '\t';
    const size_t infoStart = line.size();
    // The INFO fields are copied in their original order. The bare "." of an empty INFO and any
    // old ML_PROB are skipped, so the line never gets a stray "." or two ML_PROB values.
    for (field.init(&event, -1); field.index >= 0; field.next()) {
        if (field.keyLength == 1 && field.key[0] == '.' && !field.value) continue;
        if (field.keyLength == 7 && memcmp(field.key, "ML_PROB", 7) == 0) continue;
        if (line.size() > infoStart) line += ';';
        line.append(field.key, size_t(field.keyLength));
        if (field.value) {
            line += '=';
            line.append(field.value, size_t(field.valueLength));
        }
    }
    char prob[32];
    // The separator is added only after an earlier field. A probability of 0.137 prints as
    // ML_PROB=0.14, and on its own when the INFO was empty.
    snprintf(prob, sizeof prob, "%sML_PROB=%.2f", line.size() > infoStart ? ";" : "", decision.mlProb);
    line += prob;
    if (event.hasColumn(VCFEvent::kSamples)) {
        line += '\t';
        line += event.column(VCFEvent::kFormat);
        line += '\t';
        const char* samples = event.column(VCFEvent::kSamples);
        // Everything before the old GT value and everything after it is copied unchanged. With
        // samples "0/1:30" and a new gt of "1/1", the output is "1/1:30".
        if (decision.rewrite && gtValue) {
            line.append(samples, size_t(gtValue - samples));
            line += decision.gt;
            line += gtValue + gtLength;
        } else {
            line += samples;
        }
    }
    line += '\n';

    IOHandle& out = *writer_->output();
    // A short write or any error code on the handle stops the run with the temp file's path in the
    // message.
    if (out.write(line.data(), line.size()) != int64_t(line.size()) || out.errorCode() != 0) {
        throw RuntimeError(formatMessage("%s: failed to write to temp file %s: %s", apply_.name.c_str(),
                                         tempPath_.c_str(), out.errorText()));
    }
    writer_->indexRecord(event.pos, event.end);
}

// endContig fills the writer's part of the Result before close, and tempPath tells the merge which
// file to append.
std::unique_ptr<Algo::Result> DNAModelApply::Engine::end() {
    auto result = std::make_unique<Result>();
    result->tempPath = tempPath_;
    writer_->endContig(*result);
    writer_->close();
    return result;
}
