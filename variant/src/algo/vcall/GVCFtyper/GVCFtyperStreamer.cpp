// The merge-thread side of streaming: contigs, gaps and shard windows become tasks; queued
// tasks are written in genomic order; close flushes what is pending.
#include <algorithm>
#include <exception>

#include "algo/vcall/GVCFtyper/GVCFtyperStream.h"
#include "base/Exception.h"
#include "readdata/fasta/FAHandle.h"
#include "readdata/index/GenomeIndex.h"
#include "readdata/interval/IntervalList.h"
#include "readdata/io/IOHandle.h"
#include "readdata/vcf/VCFCache.h"
#include "readdata/vcf/VCFWriter.h"

GVCFtyper::Streamer::Streamer(AlgoContext& ctx, GVCFtyper& algo)
    : ctx_(ctx),
      algo_(algo),
      genoPool_(std::make_unique<thread_coop>()),
      ioPool_(std::make_unique<thread_coop>()) {
    const size_t walkers = ctx.pool ? std::max<size_t>(ctx.pool->workerCount(), 1) : 1;
    // Default queue depth is the walker count, which is at least 1.
    if (algo.ioQueueDepth <= 0) algo.ioQueueDepth = int32_t(walkers);
    if (algo.ioWindowSize <= 0) algo.ioWindowSize = 1000000;
    if (algo.ioMinSkip <= 0) algo.ioMinSkip = 2000;
    if (ctx.intervals) ctx.intervals->toContigMap(intervals_);
    reference_ = ctx.reference->clone();
    // Taken before the handlers exist, so that they clone no readers of their own.
    output_ = std::move(algo.output);
    dbsnp_ = std::move(algo.dbsnp);
    given_ = std::move(algo.given);
    // Adds one handler per genotyping worker, matching thread_coop::workerIndex() in
    // submitLoading.
    for (size_t w = 0; w < walkers; ++w) {
        handlers_.push_back(std::make_unique<StreamHandler>(ctx, algo, intervals_));
        genoPool_->addWorker(nullptr);
    }
    // I/O workers number ioThreads, at least 1, and at most the number of inputs.
    const size_t readers = std::min<size_t>(size_t(std::max(algo.ioThreads, 1)),
                                            std::max<size_t>(algo.inputReaders.size(), 1));
    for (size_t w = 0; w < readers; ++w) ioPool_->addWorker(nullptr);
    if (output_) output_->setAsync(ioPool_.get());
}

GVCFtyper::Streamer::~Streamer() { stopPools(); }

// The order matters: stopping the gate frees waiting walkers, and joining genotyping ends all
// writeRecord calls. Output is then made synchronous before the I/O pool that ran its async work
// is joined.
void GVCFtyper::Streamer::stopPools() {
    gate_.stop();
    if (genoPool_) genoPool_->join();
    if (output_) {
        try {
            output_->setAsync(nullptr);
        } catch (const std::exception&) {
            // The run already failed; the unclosed output is removed with its writer.
        }
    }
    if (ioPool_) ioPool_->join();
    // Give the readers and the writer back: the algo owns and releases them.
    if (output_) algo_.output = std::move(output_);
    if (dbsnp_) algo_.dbsnp = std::move(dbsnp_);
    if (given_) algo_.given = std::move(given_);
}

void GVCFtyper::Streamer::submit(const Shard& shard, std::vector<uint32_t>& steps) {
    // Frees one in-flight slot, so a waiting walker may pass.
    gate_.received();
    try {
        submitShard(shard, steps);
    } catch (...) {
        gate_.stop();  // walkers waiting for the merge thread must not wait forever
        throw;
    }
}

void GVCFtyper::Streamer::submitShard(const Shard& shard, std::vector<uint32_t>& steps) {
    if (loading_) submitLoading();
    // On a new contig, claimed ranges of the old one are loaded and everything queued is written
    // before its index is closed.
    if (shard.contig != contig_) {
        if (contig_) {
            while (nextStart_ < loadedEnd_) loadAndSubmit(loadedEnd_);
            writeAll();
            endContig();
        }
        beginContig(shard.contig);
        nextStart_ = loadedEnd_ = shard.start;
    }
    if (steps.empty()) return;
    if (loadedEnd_ < steps[0]) {
        // A gap before this shard is never read; the claims before it are finished first.
        while (nextStart_ < loadedEnd_ && loadedEnd_ < steps[0]) loadAndSubmit(loadedEnd_);
        if (loadedEnd_ < steps[0]) {
            // Example: with loadedEnd_ at 5000, a shard starting at 8000 and ioMinSkip 2000, 7000
            // < 8000, so the queue is flushed before the jump.
            if (uint64_t(loadedEnd_) + uint64_t(algo_.ioMinSkip) < steps[0] && !queue_.empty())
                writeAll();
            nextStart_ = loadedEnd_ = steps[0];
        }
    }
    for (size_t k = 1; k < steps.size(); ++k) {
        const uint32_t b = steps[k];
        // Each window end first submits the previous loading task, so one task loads while earlier
        // ones genotype.
        if (loading_) submitLoading();
        // An end below loadedEnd was claimed by an earlier task.
        if (b >= loadedEnd_ && b > nextStart_) load(b);
    }
}

void GVCFtyper::Streamer::close() {
    try {
        if (contig_) {
            if (loading_) submitLoading();
            while (nextStart_ < loadedEnd_) loadAndSubmit(loadedEnd_);
            writeAll();
            endContig();
        }
    } catch (...) {
        // Frees walkers blocked in pass() so they do not wait for a merge thread that stopped.
        gate_.stop();
        throw;
    }
    // Genotyping must end before the handlers go, and async writes must finish before the I/O pool
    // is joined.
    genoPool_->join();
    handlers_.clear();
    output_->setAsync(nullptr);
    ioPool_->join();
    stopPools();
}

void GVCFtyper::Streamer::loadAndSubmit(uint32_t end) {
    load(end);
    if (loading_) submitLoading();
}

void GVCFtyper::Streamer::beginContig(const char* contig) {
    contig_ = contig;
    for (const std::unique_ptr<VCFCache>& reader : algo_.inputReaders) reader->setContig(contig);
    if (dbsnp_) dbsnp_->setContig(contig);
    output_->beginContig(contig);
}

void GVCFtyper::Streamer::endContig() {
    VCFWriter::Result result;
    output_->endContig(result);
    // A contig index is added only when the contig received records.
    if (result.ci && result.ci->count > 0) output_->index()->addContigIndex(std::move(result.ci));
    contig_ = nullptr;
}

void GVCFtyper::Streamer::writeFront() {
    std::unique_ptr<StreamTask> task = std::move(queue_.front());
    queue_.pop_front();
    writeTask(*task);
}

void GVCFtyper::Streamer::writeAll() {
    while (!queue_.empty()) writeFront();
}

void GVCFtyper::Streamer::writeTask(StreamTask& task) {
    // Waits on the reader and genotyping futures, so every entry is complete before it is written.
    for (std::future<void>& f : task.futures) f.get();
    task.futures.clear();
    IOHandle* out = output_->output();
    for (const StreamTask::Entry& entry : task.output) {
        out->write(entry.text.data(), entry.text.size());
        if (out->errorCode() != 0)
            throw RuntimeError(formatMessage("%s: failed to write to output file %s, %s",
                                             algo_.name.c_str(), output_->path().c_str(),
                                             out->errorText()));
        // Entries are indexed in the same order they are written, using their start and end.
        output_->indexRecord(entry.start, entry.end);
    }
}
