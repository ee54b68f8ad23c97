// Checks of a decoded record against the header of its file and the record before it in the
// file: contigs the header knows, positions on their contigs, coordinate order. A reader that
// let such a record through would end a region's walk early and lose the reads after it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "readdata/bam/BamHeader.h"
#include "readdata/bam/BamRecord.h"

// Where the previous record of a file lies: its contig and position, and the virtual offset
// just after it (a record that starts there directly follows it); end -1 when there is none.
struct BamReadOrder {
    int32_t tid = -1;
    int32_t pos = -1;
    int64_t end = -1;
};

// What a record fails first.
enum class BamRecordFault { kNone, kContig, kPosition, kOrder };

// Contig and mate contig in range of the header or -1; position from -1 to the last base of
// its contig (a contig of -1 allows any position from -1), mate position from -1 to 2^31 - 2
// whatever its contig's length (the mate's own record is checked where it is read); with a previous
// record (the one the record directly follows in the file), not before it in coordinate order
// (records without a contig come last). Writes the problem into why when there is one.
BamRecordFault bam_check_record(const BamRecord* b, const BamHeader* h,
                                const BamReadOrder* previous, char* why, size_t whySize);
