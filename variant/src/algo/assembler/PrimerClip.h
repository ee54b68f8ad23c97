// Removing the primer bases of a matched amplicon from a read's record, in the record's own
// encoding: lowering their qualities, soft-clipping or hard-clipping them.
#pragma once

#include <cstdint>

class ReadLite;
class TrimPrimer;
struct Amplicon;
struct BamRecord;

// Trims the record of the read for the amplicon: trimMode bit 1 the left primer, bit 2 the
// right one; clipMethod a PrimerClipMethod. The record always gains the amplicon tag field
// with the amplicon's index. Query bases before the trim start (the rescued bound when the
// trimmer chose one for this amplicon, else the insert start) and at or after the trim end
// are primer. A read left without aligned bases becomes unmapped at its position, keeping
// its bases. The trimmer's scratch buffers are used, so nothing is allocated per read once
// they have grown.
void bam1_trim(TrimPrimer& trimmer, const Amplicon& amplicon, const ReadLite& read,
               BamRecord* record, int32_t trimMode, int32_t clipMethod);
