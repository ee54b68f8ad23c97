// Moving mate pairs out of a read list: reads are matched by name, and each pair found is
// removed from the list and appended to pairs, the earlier read first. The reads left keep
// their order.
#pragma once

#include <cstdint>
#include <vector>

class Read;

// Reads whose mate starts before their end (mpos not -1). Pairs are appended in the order
// their second reads are met; a third read of a name waits for a fourth.
void extractOverlappingPairs(std::vector<Read*>& reads, std::vector<Read*>& pairs);

// Paired reads (0x1); a read pairs with the waiting read of its name when it starts before
// that read's end, else it takes that read's place.
void extractOverlappingPairsChecked(std::vector<Read*>& reads, std::vector<Read*>& pairs);

// Paired reads whose flag word has no bit of flagMask; any two reads of a name pair.
void extractMatePairs(std::vector<Read*>& reads, std::vector<Read*>& pairs, uint32_t flagMask);
