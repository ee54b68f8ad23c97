// A realignment target: an indel event found by target detection, with the span of reads it
// may still draw in. Positions are 0-based; -1 marks an unset event.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

// Kinds of TargetEvent::kind.
enum : uint32_t {
    kTargetPoint = 0x1,
    kTargetIndel = 0x2,
};

// Kinds of one ALT allele against its REF (classifyAltAllele) and of a whole site.
enum AltAlleleKind : int {
    kAltSnp = 1,
    kAltMnp = 2,
    kAltIndel = 3,
    kAltMixed = 4,
    kAltNotSequence = 5,
};

// The kind of one ALT allele against a REF of refLength bases.
int classifyAltAllele(size_t refLength, std::string_view alt);
// The combined kind of a comma-separated ALT list: the first allele's kind, or kAltMixed as
// soon as a later allele differs.
int classifyAltAlleles(size_t refLength, std::string_view alts, int* alleleCount = nullptr);

struct TargetEvent {
    const char* contig = nullptr;
    int32_t locusStart = 0;
    int32_t locusStop = 0;
    int32_t eventStart = -1;
    int32_t eventStop = -1;
    int32_t farestPos = 0;  // furthest reference position its reads reach
    uint32_t kind = 0;
    std::vector<int32_t> points;

    // Only events of 0 <= start <= stop and a span below 500 bases are realigned.
    bool cleanable() const {
        return eventStart >= 0 && eventStop >= eventStart && eventStop - eventStart < 500;
    }
    // Reads before this position are emitted ahead of the target's own reads.
    int32_t emitLimit() const {
        return eventStart >= 0 && eventStart >= locusStart ? eventStart : locusStart;
    }
    // Merges a later event into this target: indels extend the span; two points within 9
    // bases of each other give it one.
    void merge(const TargetEvent& next);
};
