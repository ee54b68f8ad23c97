// The parts of a read and of a read clip that the likelihood code reads. The read layer
// will provide the full types; these carry only what the pair-HMM and its models use, with
// the same field names, so that replacing them touches no algorithm.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class Read {
public:
    Read();
    virtual ~Read();

    std::string name;
    std::string bases;           // ASCII, soft-clipped bases included
    std::vector<uint8_t> quals;  // Phred base qualities, one per base
    std::string insQuals;        // Phred+33 characters; empty when the read has none
    std::string delQuals;        // Phred+33 characters; empty when the read has none
    uint8_t mapQual = 255;       // 255: unavailable
    int32_t sampleIndex = 0;     // index of the read group's sample in the header

    const char* getBases() const;
    const uint8_t* getQuals() const;
    // Null when the read carries no such qualities.
    const char* getInsQuals() const;
    const char* getDelQuals() const;
};

// A segment of a read aligned to a region: bases soff up to (excluding) eoff.
struct ReadClip {
    const Read* read = nullptr;
    int32_t soff = 0;
    int32_t eoff = 0;
    uint32_t sloc = 0;  // reference span: 0-based start
    uint32_t eloc = 0;  // exclusive end

    int32_t length() const;
    // Each writes length() bytes: base qualities as numbers; insertion and deletion qualities
    // as characters (quality + 33), 'N' (meaning 45) when the read has none.
    void getQuals(uint8_t* out) const;
    void getInsQuals(char* out) const;
    void getDelQuals(char* out) const;
};
