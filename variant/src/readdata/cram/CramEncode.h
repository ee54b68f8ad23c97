// Writing CRAM records: BAM records are queued into the descriptor's current container,
// cut into slices and containers, and each full container is encoded on its own (records
// to features, tags and data series, codecs from the container's statistics, compressed
// blocks, slice and compression headers, landmarks) and then written.
#pragma once

#include <cstdint>
#include <string>

#include "readdata/bam/BamRecord.h"
#include "readdata/cram/CramFd.h"

struct cram_container;

// Queues a copy of the record into the descriptor's current container; full containers are
// handed to fd->flush_container (by default encoded and written at once). 0, or -1 with the
// failure recorded on the descriptor.
int cram_put_bam_seq(cram_fd* fd, const BamRecord* b);

// Encodes a container taken from the descriptor: fetches its reference, converts its
// records, builds the compression header, slices, blocks and landmarks, and frees the
// record copies. Touches only the container and the descriptor's settings and tables, so
// containers may be encoded on several threads at once. 0, or -1 with the reason in
// cram_container_error (nothing of the container may then be written).
int cram_encode_container(cram_fd* fd, cram_container* c);
// The reason the container's encoding failed, or "".
const std::string& cram_container_error(const cram_container* c);

// Closes the container's open slice, so that it can be taken from the descriptor.
void cram_close_container_slice(cram_container* c);

// The descriptor's default container flush: closes the open slice, encodes the pending
// container, writes it and frees it. 0 or -1.
int cram_flush_pending_container(cram_fd* fd);

// The descriptor's compression trial model copied into a container before it is encoded,
// and a container's copied back as the model.
void cram_metrics_to_container(const cram_fd* fd, cram_container* c);
void cram_metrics_from_container(cram_fd* fd, const cram_container* c);
// After a container was encoded: its trials become the model unless it was a lone small
// slice (at most one slice, not `full`, under half a slice of records) or its quality block
// is still in a trial cycle. 0 when adopted, -1 when not.
int cram_metrics_adopt(cram_fd* fd, const cram_container* c, bool full);

// Gives an encoded container new record counters from the descriptor's, resizing its slice
// headers and shifting its landmarks and length to match; 0 or -1.
int cram_renumber_container(cram_fd* fd, cram_container* c);
