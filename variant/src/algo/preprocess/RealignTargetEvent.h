// A realignment target: an indel event found by target detection, with the span of reads it
// may still draw in. Positions are 0-based; -1 marks an unset event.
#pragma once

#include <cstdint>

struct TargetEvent {
    int32_t locusStart = 0;
    int32_t eventStart = -1;
    int32_t eventStop = -1;
    int32_t farestPos = 0;  // furthest reference position its reads reach

    // Only events of 0 <= start <= stop and a span below 500 bases are realigned.
    bool cleanable() const {
        return eventStart >= 0 && eventStop >= eventStart && eventStop - eventStart < 500;
    }
    // Reads before this position are emitted ahead of the target's own reads.
    int32_t emitLimit() const {
        return eventStart >= 0 && eventStart >= locusStart ? eventStart : locusStart;
    }
};
