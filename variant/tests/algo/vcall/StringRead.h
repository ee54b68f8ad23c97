// A read for the pair-HMM tests whose name, bases and qualities live in strings the tests
// edit in place. The getters read the strings; sync() points the read's fields at them again
// after a change of length.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "readdata/reads/Read.h"

class StringRead : public Read {
public:
    StringRead() {
        mapq = 255;
        sync();
    }
    StringRead(const StringRead& o) : Read() { *this = o; }
    StringRead& operator=(const StringRead& o) {
        readName = o.readName;
        seq = o.seq;
        baseQuals = o.baseQuals;
        insText = o.insText;
        delText = o.delText;
        mapq = o.mapq;
        readGroup = o.readGroup;
        sync();
        return *this;
    }

    const char* getBases() const override { return seq.data(); }
    const uint8_t* getQuals() const override { return baseQuals.data(); }
    // None when the text is empty.
    const char* getInsQuals() const override { return insText.empty() ? nullptr : insText.data(); }
    const char* getDelQuals() const override { return delText.empty() ? nullptr : delText.data(); }

    void sync() {
        name = readName.c_str();
        bases = seq.data();
        quals = baseQuals.data();
        len = static_cast<int32_t>(seq.size());
    }

    std::string readName;
    std::string seq;
    std::vector<uint8_t> baseQuals;  // Phred values, one per base
    std::string insText;             // Phred + 33 characters
    std::string delText;
};
