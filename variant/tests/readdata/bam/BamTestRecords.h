// Building BAM records from literals in tests: CIGAR strings, base and quality text, and
// auxiliary fields appended by type.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "readdata/bam/BamAux.h"
#include "readdata/bam/BamCigar.h"
#include "readdata/bam/BamRecord.h"
#include "readdata/bam/BamRecordOps.h"

namespace bamtest {

// Lets a unique_ptr release records through bam_free, since they come from bam_alloc.
struct FreeRecord {
    void operator()(BamRecord* b) const { bam_free(b); }
};
using RecordPtr = std::unique_ptr<BamRecord, FreeRecord>;

// Digits accumulate a length. Each operation letter then emits one word: length << 4, OR the
// letter's index in BAM_CIGAR_LETTERS. A letter with no digits before it gets length 0, and digits
// after the last letter are dropped.
inline std::vector<uint32_t> parseCigar(const std::string& text) {
    std::vector<uint32_t> words;
    uint32_t len = 0;
    for (char c : text) {
        if (c >= '0' && c <= '9') {
            len = len * 10 + uint32_t(c - '0');
            continue;
        }
        const char* at = strchr(BAM_CIGAR_LETTERS, c);
        // strchr also matches the terminating NUL, so a NUL character has to be rejected by hand.
        if (!at || !c) throw std::invalid_argument("bad CIGAR " + text);
        words.push_back(len << 4 | uint32_t(at - BAM_CIGAR_LETTERS));
        len = 0;
    }
    return words;
}

// The reverse of parseCigar: length then letter for every word, with "" for a record without
// CIGAR.
inline std::string cigarText(const BamRecord* b) {
    std::string s;
    for (int k = 0; k < b->n_cigar; ++k) {
        s += std::to_string(bam_cigar_oplen(bam_cigar(b)[k]));
        s += bam_cigar_letter(bam_cigar_op(bam_cigar(b)[k]));
    }
    return s;
}

// Auxiliary bytes in record layout, appended field by field.
class Aux {
public:
    // Writes tag, type letter, then the value's bytes in host order. The width comes from T, so T
    // must match the type letter, e.g. int16_t for 's'.
    template <typename T>
    Aux& num(const char* tag, char type, T value) {
        head(tag, type);
        raw(&value, sizeof value);
        return *this;
    }
    // Stores the text with its terminating NUL, as Z and H fields need.
    Aux& str(const char* tag, char type, const std::string& value) {
        head(tag, type);
        raw(value.c_str(), value.size() + 1);
        return *this;
    }
    template <typename T>
    Aux& array(const char* tag, char elemType, const std::vector<T>& values) {
        head(tag, 'B');
        bytes_.push_back(uint8_t(elemType));
        uint32_t n = uint32_t(values.size());
        raw(&n, 4);
        for (T v : values) raw(&v, sizeof v);
        return *this;
    }
    // Appends bytes as given, with no tag or type added. This builds fields the typed helpers
    // cannot, such as damaged ones.
    Aux& bytes(const std::string& raw) {
        bytes_.insert(bytes_.end(), raw.begin(), raw.end());
        return *this;
    }
    const std::vector<uint8_t>& data() const { return bytes_; }

private:
    void head(const char* tag, char type) {
        bytes_.push_back(uint8_t(tag[0]));
        bytes_.push_back(uint8_t(tag[1]));
        bytes_.push_back(uint8_t(type));
    }
    void raw(const void* p, size_t n) {
        const uint8_t* b = static_cast<const uint8_t*>(p);
        bytes_.insert(bytes_.end(), b, b + n);
    }
    std::vector<uint8_t> bytes_;
};

// Defaults give a 10-base mapped read at 0-based position 100 on contig 0, with no mate and no
// auxiliary data.
struct Fields {
    std::string name = "read1";
    uint32_t flag = 0;
    int32_t tid = 0;
    int32_t pos = 100;
    uint8_t mapq = 60;
    std::string cigar;  // empty: as many M as bases
    int32_t mtid = -1;
    int32_t mpos = -1;
    int32_t isize = 0;
    std::string seq = "ACGTACGTAC";
    std::string qual;  // Phred + 33; empty: no qualities
    std::vector<uint8_t> aux;
};

inline RecordPtr makeRecord(const Fields& f) {
    // An empty cigar means all bases matched; "*" means no CIGAR words at all.
    std::string cigarText = f.cigar.empty() ? std::to_string(f.seq.size()) + "M" : f.cigar;
    if (cigarText == "*") cigarText.clear();
    std::vector<uint32_t> cigar = parseCigar(cigarText);
    std::vector<uint8_t> qual;
    // Undoes the +33 text offset to get raw Phred values.
    for (char c : f.qual) qual.push_back(uint8_t(c - 33));
    RecordPtr b(bam_alloc());
    // A blank record with only pos and n_cigar set is enough for bam_ref_end to walk the CIGAR
    // words passed beside it.
    BamRecord probe{};
    probe.pos = f.pos;
    probe.n_cigar = uint16_t(cigar.size());
    // Without CIGAR the end is pos + 1, the same one-base rule the samtools test uses.
    int64_t end = cigar.empty() ? f.pos + 1 : bam_ref_end(&probe, cigar.data());
    int rc = bam_set_fields(
        b.get(), f.name.c_str(), int(f.name.size()), f.flag, f.tid, f.pos, int32_t(end), f.mapq,
        int(cigar.size()), cigar.data(), f.mtid, f.mpos, f.isize, int32_t(f.seq.size()),
        f.seq.c_str(), f.qual.empty() ? nullptr : qual.data(), int32_t(f.aux.size()), f.aux.data());
    if (rc != 0) throw std::runtime_error("bam_set_fields failed");
    return b;
}

}  // namespace bamtest
