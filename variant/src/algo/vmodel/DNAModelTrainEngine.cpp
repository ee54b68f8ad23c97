/*
 * Runs once per walker. begin() points the cloned VCF readers at the shard's contig and creates
 * twelve fresh matrix files under a new prefix. exec() reads each call set over the window widened
 * by the neighbour reach, labels its calls from INFO LABEL or from the paired truth VCF, adds
 * database and neighbour features, and buffers rows for labelled calls inside the window. end()
 * flushes and closes the files and hands their names to the merge; files never handed over are
 * removed by the next begin() or by the destructor.
 */
#include "algo/vmodel/DNAModelTrainEngine.h"

#include <unistd.h>

#include <algorithm>
#include <climits>

#include "base/TemporaryFiles.h"
#include "base/TextUtil.h"
#include "readdata/vcf/VCFCache.h"
#include "readdata/vcf/VCFEventDecode.h"

namespace {

// A sample's FORMAT value as text: "." when the sample or key is absent or empty, the values
// joined with "," when there are several.
std::string formatValue(const VCFRecord& record, const VCFHeader& header, size_t sample, const char* key) {
    if (sample >= header.samples().size()) return ".";
    const auto values = record.FORMAT.find(header.samples()[sample]);
    if (values == record.FORMAT.end()) return ".";
    const auto value = values->second.find(key);
    if (value == values->second.end() || value->second.empty()) return ".";
    return value->second.size() == 1 ? value->second[0] : joinStrings(value->second, ',');
}

// Overwrites ref and refills alts with the record's ALT texts in order, so the reused vectors hold
// only this record's alleles.
void fillAlleles(const VCFRecord& record, std::string& ref, std::vector<std::string>& alts) {
    ref = alleleToString(record.REF);
    alts.clear();
    for (const AlleleSpan& allele : record.ALT) alts.push_back(alleleToString(allele));
}

// Half-open window [start, end); a negative position is never inside.
bool inWindow(int32_t pos, uint32_t start, uint32_t end) {
    return pos >= 0 && uint32_t(pos) >= start && uint32_t(pos) < end;
}

}  // namespace

// The engine works on its own clones of the algo's readers, since begin() and exec() move them to
// contigs and ranges; the selectors fix the column order of SNP and INDEL rows from the feature
// lists.
DNAModelTrain::Engine::Engine(AlgoContext& walkerCtx, DNAModelTrain& algo)
    : Algo::Engine(walkerCtx, algo),
      train_(algo),
      snpSelector_(algo.snpFeatures()),
      indelSelector_(algo.indelFeatures()) {
    for (const auto& reader : algo.truthReaders()) truthReaders_.push_back(reader->clone());
    for (const auto& reader : algo.trainingReaders()) trainingReaders_.push_back(reader->clone());
}

// After end() the file list is empty, so this deletes only files of a shard whose end() was never
// reached.
DNAModelTrain::Engine::~Engine() { removeShardFiles(); }

// Files of a shard that never reached the merge.
void DNAModelTrain::Engine::removeShardFiles() {
    // The prefix is removed only when begin() registered it as a file; otherwise it is just a name
    // and only the twelve matrix files go.
    removeTrainingFiles(files_, prefixIsFile_ ? prefix_ : std::string());
    files_.clear();
    prefix_.clear();
}

void DNAModelTrain::Engine::begin() {
    Algo::Engine::begin();
    for (auto& reader : trainingReaders_) reader->setContig(ctx.shard.contig);
    for (auto& reader : truthReaders_) reader->setContig(ctx.shard.contig);
    removeShardFiles();
    prefix_ = tempfile(*this, train_.outputPath(), 0);
    // Without a temporary directory the prefix is only a name beside the output.
    prefixIsFile_ = !ctx.tempDir.empty();
    if (prefixIsFile_) registerTemporaryPath(prefix_);
    // A matrix and a weight file for each of SNP/INDEL by train/valid/test; create() opens them
    // all and registers each as temporary.
    files_ = trainingFileNames(prefix_);
    output_.create(train_.name, files_, true);
}

void DNAModelTrain::Engine::exec(uint32_t start, uint32_t end) {
    // No reads are used: the walker may drop every read before the window's end.
    needStart = end;
    // Calls up to the reach outside the window are read so neighbour features of edge calls see
    // their context. With a reach of 50 and window [30, 200), lo clamps to 0 and hi is 250; hi
    // saturates at UINT32_MAX instead of wrapping.
    const uint32_t reach = uint32_t(DNAModelData::kNeighborReach);
    const uint32_t lo = start > reach ? start - reach : 0;
    const uint32_t hi = end > UINT32_MAX - reach ? UINT32_MAX : end + reach;
    for (size_t vcf = 0; vcf < trainingReaders_.size(); ++vcf) {
        records_.clear();
        // Truth readers pair with training readers by index, so each call set is labelled against
        // its own comparison.
        if (truthReaders_.empty()) {
            labelWindowFromInfo(vcf, lo, hi, start, end);
        } else {
            labelWindowFromTruth(vcf, lo, hi, start, end);
        }
        if (records_.empty()) continue;
        // Both steps need the whole widened list, unlabelled records included.
        DNAModelData::setDbPresent(records_, train_.dbFlags()[vcf] != 0);
        DNAModelData::addNeighborFeatures(records_);
        writeRows(vcf, start, end);
    }
    // Only buffers past the spill size are written now; smaller ones keep collecting rows across
    // windows.
    output_.spill();
}

void DNAModelTrain::Engine::labelWindowFromInfo(size_t vcf, uint32_t lo, uint32_t hi, uint32_t start, uint32_t end) {
    VCFCache& reader = *trainingReaders_[vcf];
    const VCFHeader& header = train_.trainingHeaders()[vcf];
    reader.fetch(lo, hi);
    events_.clear();
    reader.getEvents(lo, hi, events_);
    for (const VCFEvent* event : events_) {
        // Events starting before lo are skipped, so each record of the widened range enters once.
        if (event->pos < 0 || uint32_t(event->pos) < lo) continue;
        decodeVcfEvent(*event, header, record_);
        // Every event gets a record, labelled or not (label -1), so it can still serve as a
        // neighbour.
        records_.emplace_back();
        DNAModelData::VariantFeatures& features = records_.back();
        DNAModelData::extractFeatures(record_, header, features);
        const auto label = record_.INFO.find("LABEL");
        const bool hasValue = label != record_.INFO.end() && !label->second.empty();
        const CallLabels labels = ::labelFromInfo(hasValue ? &label->second[0] : nullptr);
        features.label = labels.first;
        // Counting only inside the window means a call read by several windows through their
        // margins is counted once, by the window that holds it.
        if (labels.problem != LabelProblem::kNone && inWindow(event->pos, start, end))
            train_.noteLabelProblem(labels.problem, reader.path(), features.CHROM, event->pos);
    }
}

void DNAModelTrain::Engine::labelWindowFromTruth(size_t vcf, uint32_t lo, uint32_t hi, uint32_t start,
                                           uint32_t end) {
    // Truth and call events are merged into one sorted list; a truth record precedes a call with
    // the same position and end.
    tagged_.clear();
    for (int source = 0; source < 2; ++source) {
        VCFCache& reader = source == 0 ? *truthReaders_[vcf] : *trainingReaders_[vcf];
        reader.fetch(lo, hi);
        events_.clear();
        reader.getEvents(lo, hi, events_);
        for (const VCFEvent* event : events_) tagged_.push_back({source, event});
    }
    std::sort(tagged_.begin(), tagged_.end(), compareTaggedEvents);
    pending_.clear();
    for (const TaggedEvent& tagged : tagged_) {
        const VCFEvent& event = *tagged.event;
        if (event.pos < 0 || uint32_t(event.pos) < lo) continue;
        // pending_ holds the truth events at the current position; a later position discards them,
        // so a call is compared only with truth records at its own position that sorted before it.
        if (!pending_.empty() && pending_.front()->pos < event.pos) pending_.clear();
        if (tagged.source == 0) {
            pending_.push_back(&event);
        } else if (!pending_.empty()) {
            labelCall(vcf, event, inWindow(event.pos, start, end));
        }
    }
}

void DNAModelTrain::Engine::labelCall(size_t vcf, const VCFEvent& call, bool inside) {
    const VCFHeader& truthHeader = train_.truthHeaders()[vcf];
    truths_.resize(pending_.size());
    for (size_t i = 0; i < pending_.size(); ++i) {
        decodeVcfEvent(*pending_[i], truthHeader, truthRecord_);
        TruthRecord& truth = truths_[i];
        truth.decision = formatValue(truthRecord_, truthHeader, 1, "BD");
        truth.gt = formatValue(truthRecord_, truthHeader, 0, "GT");
        fillAlleles(truthRecord_, truth.ref, truth.alts);
    }
    const VCFHeader& header = train_.trainingHeaders()[vcf];
    decodeVcfEvent(call, header, record_);
    std::string ref;
    fillAlleles(record_, ref, alts_);
    const CallLabels labels =
        ::labelFromTruth(ref, alts_, formatValue(record_, header, 0, "GT"), truths_, train_.rpa());

    records_.emplace_back();
    DNAModelData::extractFeatures(record_, header, records_.back());
    records_.back().label = labels.first;
    if (labels.problem != LabelProblem::kNone && inside)
        train_.noteLabelProblem(labels.problem, trainingReaders_[vcf]->path(), records_.back().CHROM, call.pos);
    // In rpa mode a labelled two-ALT call also gets a mirrored copy carrying the second allele's
    // label; if mirrorRecord returns false only the first row is kept.
    if (labels.first < 0 || alts_.size() != 2 || !train_.rpa()) return;
    DNAModelData::VariantFeatures mirrored = records_.back();
    if (!DNAModelData::mirrorRecord(mirrored)) return;
    mirrored.label = labels.second;
    records_.push_back(std::move(mirrored));
}

void DNAModelTrain::Engine::writeRows(size_t vcf, uint32_t start, uint32_t end) {
    // Every row of a call set carries that VCF's weight, one line in the weight buffer right after
    // the matrix's, so the two files stay aligned row for row.
    const float weight = train_.weights()[vcf];
    for (DNAModelData::VariantFeatures& record : records_) {
        // Unlabelled and margin records only fed neighbour features.
        if (record.label < 0 || !inWindow(record.POS, start, end)) continue;
        DNAModelData::encodeFeatures(record, train_.snpEncoders(), train_.indelEncoders());
        const bool snp = record.kind == 0;
        (snp ? snpSelector_ : indelSelector_).select(record, row_);
        // Example: an INDEL at POS 1234 off the holdout chromosome has 34 < 80, so set 0, matrix
        // index 6, weights in buffer 7.
        const int index = trainingMatrixIndex(snp, record.CHROM, record.POS, train_.holdout());
        formatTrainingRow(record.label, row_, output_.buffer(index));
        std::string& weights = output_.buffer(index + 1);
        appendStreamNumber(weights, double(weight));
        weights += '\n';
    }
}

std::unique_ptr<Algo::Result> DNAModelTrain::Engine::end() {
    // close() can throw; files_ then still lists the files and the next begin() or the destructor
    // removes them.
    output_.close();
    auto result = std::make_unique<Result>();
    // The prefix goes to the result only when it is a file; moving the names out keeps this engine
    // from deleting files the merge still needs.
    if (prefixIsFile_) result->prefix = prefix_;
    result->files = std::move(files_);
    prefix_.clear();
    files_.clear();
    return result;
}
