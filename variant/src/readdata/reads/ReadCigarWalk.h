// Walks along a read's CIGAR between reference and query positions, shared by the read
// utilities and the clippers. A walk can be continued from where an earlier one stopped.
#pragma once

#include <cstdint>

class Read;

// The operation a walk stands at, and the reference and query positions where it begins.
// After a walk that ran past the last operation, op is the operation count.
struct CigarCursor {
    int32_t op = 0;
    int64_t ref = 0;
    int64_t query = 0;
};

// The query position of the reference position cursor.ref + offset. Stops inside the
// M, =, X, D or N operation that covers it (a deletion gives the query position after it);
// insertions and soft clips on the way are passed. With keepStartInsertion, an insertion
// met exactly at the position stops the walk in front of it.
int64_t walkRefToQuery(const Read& read, CigarCursor& cursor, int64_t offset,
                       bool keepStartInsertion = false);

// The reference position of the query position cursor.query + offset. Inside an insertion
// or soft clip the answer is the reference position there. With stopAtDeletion, a
// deletion met exactly at the position stops the walk at the deletion's start.
int64_t walkQueryToRef(const Read& read, CigarCursor& cursor, int64_t offset,
                       bool stopAtDeletion = false);

// The operation code at index i, or -1 outside the CIGAR.
int cigarOpAt(const Read& read, int64_t i);
