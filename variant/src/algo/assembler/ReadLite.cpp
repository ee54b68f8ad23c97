/*
 * Adapts a full Read to the ReadLite view: each accessor forwards to a field or getter of the
 * wrapped read, while the two soft-clip lengths are computed once at construction and cached.
 */
#include "algo/assembler/ReadLite.h"

#include "readdata/reads/Read.h"
#include "readdata/reads/ReadUtils.h"

ReadLiteOnRead::ReadLiteOnRead(const Read& read) : read_(read) {
    // Only a reference to the read is kept, so the read must outlive this object;
    // getLeadingSoftClip fills both clip lengths here so the accessors never rescan the CIGAR.
    getLeadingSoftClip(read, leading_, trailing_);
}

const char* ReadLiteOnRead::name() const { return read_.name; }
const char* ReadLiteOnRead::contigName() const { return read_.getContigName(); }
const char* ReadLiteOnRead::mateContigName() const { return read_.getMateContigName(); }
int32_t ReadLiteOnRead::length() const { return read_.len; }
uint32_t ReadLiteOnRead::flags() const { return read_.flag; }
const char* ReadLiteOnRead::bases() const { return read_.getBases(); }
int64_t ReadLiteOnRead::position() const { return read_.pos; }
int64_t ReadLiteOnRead::alignmentEnd() const { return read_.end; }
int64_t ReadLiteOnRead::matePosition() const { return read_.mpos; }
int32_t ReadLiteOnRead::templateLength() const { return read_.isize; }
