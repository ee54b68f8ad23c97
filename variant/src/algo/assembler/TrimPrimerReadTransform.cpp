/*
 * Connects the read-filter framework to TrimPrimer. parse, init and clone go straight to the
 * trimmer. apply matches each read, trims a BAM copy of it in the trimmer's scratch record and
 * returns a new BAMRead built from that record.
 */
#include "algo/assembler/TrimPrimerReadTransform.h"

#include "algo/assembler/PrimerClip.h"
#include "algo/assembler/ReadLite.h"
#include "readdata/reads/Read.h"
#include "readdata/filter/ReadFilterParams.h"
#include "readdata/filter/ReadFilterRegistry.h"

namespace {

TemplateReadFilterBuilder<TrimPrimerReadTransform> gBuilder("TrimPrimerReadTransform", false);

}  // namespace

TrimPrimerReadTransform::TrimPrimerReadTransform(std::string name)
    : ReadFilter(name), trimmer_(std::make_unique<TrimPrimer>(name)) {}

TrimPrimerReadTransform::TrimPrimerReadTransform(std::string name,
                                                 std::unique_ptr<TrimPrimer> trimmer)
    : ReadFilter(std::move(name)), trimmer_(std::move(trimmer)) {}

bool TrimPrimerReadTransform::parse(const char* params) { return trimmer_->parse(params); }

bool TrimPrimerReadTransform::init(const ReadHeader*, FAHandle* reference, thread_coop*) {
    return trimmer_->init(reference);
}

std::unique_ptr<ReadFilter> TrimPrimerReadTransform::clone(FAHandle* reference) const {
    // Each clone gets its own trimmer clone, so per-thread working state and counts stay apart
    // while the amplicons stay shared.
    return std::make_unique<TrimPrimerReadTransform>(name, trimmer_->clone(reference));
}

void TrimPrimerReadTransform::printHelp(const char* name) {
    printKeyValueFilterHelp(name, "amplicon_table=STRING,trim_base_qual=INT,align_tol=INT");
}

Read* TrimPrimerReadTransform::apply(Read* read) {
    const ReadLiteOnRead view(*read);
    const AmpliconMatch match = trimmer_->matchRead(view);
    if (!match.amplicon) {
        trimmer_->countUnmatched();
        // A null return drops the read; with discard_unmatched=0 the read passes on untouched.
        return trimmer_->options().discardUnmatched ? nullptr : read;
    }
    BamRecord* record = trimmer_->clipScratch().record;
    // The scratch record is overwritten for every read, so it only ever holds the current one.
    read->toBam(record);
    bam1_trim(*trimmer_, *match.amplicon, view, record, match.trimMode, trimmer_->options().clip);
    // The new read keeps the spare room the old one had for later transforms.
    size_t spare = 0;
    if (const auto* loaded = dynamic_cast<const BAMRead*>(read)) {
        // Example: m_data 400, data_len 300 and len 50 leave 50 bytes. A negative result gives 0,
        // and so does a read that is not a BAMRead.
        const int64_t room = int64_t(loaded->bam.m_data) - loaded->bam.data_len - loaded->len;
        spare = room > 0 ? size_t(room) : 0;
    }
    return new BAMRead(record, read->readGroup, spare);
}
