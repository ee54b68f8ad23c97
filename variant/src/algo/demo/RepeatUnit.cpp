/*
 * Builds repeat-unit classes from rotations and reverse complements, and packs units, lengths and
 * copy counts into 32-bit keys and back.
 */
#include "algo/demo/RepeatUnit.h"

#include <algorithm>

std::string reverseComplement(const std::string& bases) {
    std::string out(bases.rbegin(), bases.rend());
    // Only upper-case A, C, G and T change.
    for (char& c : out) {
        switch (c) {
            case 'A': c = 'T'; break;
            case 'T': c = 'A'; break;
            case 'C': c = 'G'; break;
            case 'G': c = 'C'; break;
            default: break;
        }
    }
    return out;
}

std::set<std::string> repeatUnitClass(const std::string& unit) {
    std::set<std::string> members;
    for (const std::string& u : {unit, reverseComplement(unit)})
        for (size_t k = 0; k < std::max<size_t>(u.size(), 1); ++k)
            members.insert(u.substr(k) + u.substr(0, k));
    return members;
}

bool makeRepeatKey(const char* unit, uint32_t unitLength, uint32_t copies, uint32_t& key) {
    if (unitLength == 0 || unitLength > kRepeatKeyMaxUnit || copies > kRepeatKeyMaxCopies)
        return false;
    // For AG with 5 copies, 5 | 2<<8 gives 0x205; A adds 0 at bit 12 and G adds 2<<14, giving
    // 0x8205. Ten bases fill bits 12 to 31 exactly.
    key = copies | unitLength << 8;
    for (uint32_t i = 0; i < unitLength; ++i) {
        uint32_t code;
        switch (unit[i]) {
            case 'A': code = 0; break;
            case 'C': code = 1; break;
            case 'G': code = 2; break;
            case 'T': code = 3; break;
            // The key is already partly written here, so only the return value tells whether it is
            // valid.
            default: return false;
        }
        key |= code << (12 + 2 * i);
    }
    return true;
}

std::string repeatKeyUnit(uint32_t key) {
    static const char kBases[] = "ACGT";
    std::string unit(repeatKeyUnitLength(key), 'A');
    for (uint32_t i = 0; i < unit.size(); ++i) unit[i] = kBases[(key >> (12 + 2 * i)) & 3];
    return unit;
}
