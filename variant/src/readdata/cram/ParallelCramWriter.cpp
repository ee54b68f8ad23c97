/*
 * Builds one CRAM file from the parts CramWriter wrote in part mode. open stages the output and
 * its index and writes the header; mergePart appends one part's containers and moves their index
 * entries to the new offsets; close ends the file and publishes both names. A failure at any step
 * sets failed_, after which mergePart throws and close abandons the output.
 */
#include "readdata/cram/ParallelCramWriter.h"

#include <cerrno>
#include <cstring>

#include "base/Exception.h"
#include "base/TemporaryFiles.h"
#include "readdata/cram/CramContainer.h"
#include "readdata/cram/CramFd.h"
#include "readdata/cram/CramSlice.h"
#include "readdata/cram/CramImpl.h"
#include "readdata/cram/CramParts.h"
#include "readdata/cram/CramWriter.h"
#include "readdata/io/ioh.h"

namespace {

struct PartHandle {
    IOHandle* io = nullptr;
    // Closes the part file on every exit from mergePart, including a throw.
    ~PartHandle() {
        if (io) ioh_close(io);
    }
};

}  // namespace

ParallelCramWriter::ParallelCramWriter(const std::string& path, FAHandle* reference,
                                       const WriterOptions& options)
    : ParallelReadWriter(path, options), reference_(reference) {
    // Container size is fixed by the parts, so this option is not passed on.
    options_.erase("bases_per_container");
    auto it = options_.find("output_index_file");
    if (it != options_.end()) {
        indexName_ = it->second;
        hasIndexName_ = true;
        options_.erase(it);
    }
}

ParallelCramWriter::~ParallelCramWriter() {
    if (out_) abandon();
}

void ParallelCramWriter::abandon() {
    failed_ = true;
    if (out_) out_->abandon();
    out_.reset();
    index_.reset();
    staged_.discard();
    stagedIndex_.discard();
}

void ParallelCramWriter::open(BamHeader* header) {
    if (!reference_) throw InvalidArgument("CramWriter: cram output requires reference");
    // Any throw from here on leaves failed_ set, so mergePart refuses the writer.
    failed_ = true;  // until the output is started
    staged_.stage(outputPath_);
    const std::string& writePath = staged_.path();
    index_ = openCramOutputIndex(writePath, outputPath_, header ? header->n_targets : 0,
                                 hasIndexName_ ? &indexName_ : nullptr, staged_, stagedIndex_);
    try {
        out_ = openCramOutput(writePath, reference_, options_, header, true);
    } catch (...) {
        abandon();
        throw;
    }
    failed_ = false;
}

void ParallelCramWriter::mergePart(std::unique_ptr<ReadWriterPart> part) {
    if (failed_ || !out_) {
        throw RuntimeError(formatMessage("Cannot append %s to %s: the output is not open\n",
                                         part->path.c_str(), outputPath_.c_str()));
    }
    // Only a part written by CramWriter carries CramData; anything else fails the merge rather
    // than losing its reads.
    auto* data = dynamic_cast<CramData*>(part->data.get());
    if (!data) {
        failed_ = true;
        throw RuntimeError(formatMessage("Failed to merge tmp file %s, %s\n", part->path.c_str(),
                                         "it is not a CRAM part"));
    }
    cram_fd* fd = out_->descriptor();
    try {
        PartHandle in;
        errno = 0;
        in.io = ioh_open(part->path.c_str(), "r");
        if (!in.io) {
            throw RuntimeError(formatMessage("Failed to open file %s, %s\n", part->path.c_str(),
                                             strerror(errno ? errno : ENOENT)));
        }
        size_t cursor = 0;
        for (size_t i = 0; i < data->containers.size(); ++i) {
            // A container's body offset in the part both locates its body for the copy and matches
            // its index entries, which store it as their container.
            const int64_t key = data->offsets[i];
            // The output offset before appending becomes the container's new offset.
            const int64_t position = ioh_tell(fd->fp);
            if (cram_append_part_container(fd, data->containers[i], key, in.io) < 0) {
                throw RuntimeError(formatMessage("Failed to merge tmp file %s, %s\n",
                                                 part->path.c_str(), fd->err_msg.c_str()));
            }
            // The entries of this container move to where it landed.
            const cram_container* c = data->containers[i];
            // Entries are in container order, so a single cursor walks them once across all
            // containers.
            for (; cursor < data->entries.size() && data->entries[cursor].container == key;
                 ++cursor) {
                CraiEntry e = data->entries[cursor];
                const size_t s = size_t(e.slice);
                e.container = position;
                // Slice offsets and sizes are read from the container after it was appended; a
                // slice number past its slices keeps the part's values.
                if (s < c->landmarks.size()) e.sliceOffset = c->landmarks[s];
                if (s < c->slices.size())
                    e.sliceSize = int32_t(c->slices[s]->hdr_size + c->slices[s]->body_size);
                if (index_) index_->addEntry(e);
            }
        }
    } catch (...) {
        failed_ = true;
        throw;
    }
    // Removed only after every container was appended; on failure the part file stays.
    removeTemporaryPath(part->path);
}

void ParallelCramWriter::close() {
    if (!out_) return;
    // A failed merge has already thrown its error, so closing only abandons the output.
    if (failed_) {
        abandon();
        return;
    }
    try {
        if (out_->close() < 0) {
            throw RuntimeError(formatMessage("Failed to write to %s: %s\n", outputPath_.c_str(),
                                             out_->errorText()));
        }
        out_.reset();
        // The index is finished only after the output is closed, and both are renamed last.
        if (index_) index_->finish();
        index_.reset();
        staged_.publish();
        stagedIndex_.publish();
    } catch (...) {
        abandon();
        throw;
    }
}
