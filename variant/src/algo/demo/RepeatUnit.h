// Repeat units as both repeat error models see them: the class of a unit (its rotations and
// those of its reverse complement, which a sequencer confuses alike), and the 32-bit key the
// long-read repeat tables are ordered by.
#pragma once

#include <cstdint>
#include <set>
#include <string>

// A and T, C and G exchanged, read backwards; other characters stay as they are.
std::string reverseComplement(const std::string& bases);

// The unit, its rotations, its reverse complement and that one's rotations, in byte order;
// the first member is the class's representative.
std::set<std::string> repeatUnitClass(const std::string& unit);

// Key layout: bits 0-7 the reference copy count, 8-11 the unit length, then two bits per
// unit base (A 0, C 1, G 2, T 3) from bit 12.
constexpr uint32_t kRepeatKeyMaxCopies = 255;
constexpr uint32_t kRepeatKeyMaxUnit = 10;

// False when the layout cannot hold the repeat: a unit longer than 10 bases or with a letter
// other than A, C, G and T, or more than 255 copies.
bool makeRepeatKey(const char* unit, uint32_t unitLength, uint32_t copies, uint32_t& key);
inline uint32_t repeatKeyCopies(uint32_t key) { return key & 0xFF; }
inline uint32_t repeatKeyUnitLength(uint32_t key) { return (key >> 8) & 0xF; }
inline uint32_t repeatKeyUnitKey(uint32_t key) { return key & ~0xFFu; }
std::string repeatKeyUnit(uint32_t key);
