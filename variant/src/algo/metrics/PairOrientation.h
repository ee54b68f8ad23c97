// The relative orientation of a read and its mate, from the read's own record.
#pragma once

class Read;

enum class PairOrientation {
    FR,      // the forward read's 5' end lies before the reverse read's 5' end
    RF,      // the other way round
    TANDEM,  // both on one strand
};

// For a mapped paired read with a mapped mate on the same contig. A forward read is FR when
// its template length is positive; a reverse read when its mate starts before its end.
PairOrientation pairOrientation(const Read& read);
