// Pulling mate pairs out of read lists.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "readdata/bam/BamFlags.h"
#include "readdata/reads/ReadPairs.h"
#include "readdata/reads/ReadTestReads.h"

using namespace readtest;

namespace {

struct Spec {
    const char* label;  // name, then a digit telling reads of one name apart
    int32_t pos;
    int32_t mpos;
    uint32_t flag;
};

std::string labels(const std::vector<Read*>& reads, const ReadSet& set,
                   const std::vector<std::string>& names) {
    std::string out;
    for (Read* r : reads)
        for (size_t i = 0; i < set.reads.size(); ++i)
            if (set.reads[i] == r) out += (out.empty() ? "" : " ") + names[i];
    return out;
}

}  // namespace

TEST(ReadPairs, ExtractorsMoveMatchedPairsInOrder) {
    using Extract = void (*)(std::vector<Read*>&, std::vector<Read*>&);
    struct Case {
        const char* what;
        Extract extract;
        std::vector<Spec> reads;
        std::string pairs, left;
    };
    const uint32_t P = BAM_FPAIRED;
    const Extract overlapping = extractOverlappingPairs;
    const Extract checked = extractOverlappingPairsChecked;
    const Extract mates = [](std::vector<Read*>& r, std::vector<Read*>& p) {
        extractMatePairs(r, p, BAM_FDUP | BAM_FMALFORMED);
    };
    // Every read is 10M, so it ends 10 past its position.
    const Case cases[] = {
        {"overlapping: third of a name waits, mate-less reads stay",
         overlapping,
         {{"a1", 100, 105, P},
          {"b1", 101, 106, P},
          {"a2", 105, 100, P},
          {"a3", 107, 100, P},
          {"c1", 108, -1, P},
          {"b2", 106, 101, P}},
         "a1 a2 b1 b2",
         "a3 c1"},
        {"overlapping: a fourth read pairs the third",
         overlapping,
         {{"a1", 100, 105, 0}, {"a2", 105, 100, 0}, {"a3", 107, 100, 0}, {"a4", 108, 107, 0}},
         "a1 a2 a3 a4",
         ""},
        {"overlapping: mate beyond the read's end",
         overlapping,
         {{"a1", 100, 110, P}, {"a2", 110, 100, P}},
         "",
         "a1 a2"},
        {"checked: a read past the waiting one's end replaces it",
         checked,
         {{"x1", 100, 120, P},
          {"x2", 120, 100, P},
          {"x3", 125, 120, P},
          {"y1", 126, 0, 0},
          {"y2", 127, 0, 0}},
         "x2 x3",
         "x1 y1 y2"},
        {"mates: masked and unpaired reads take no part",
         mates,
         {{"m1", 100, 5000, P},
          {"n1", 101, 5000, P | BAM_FDUP},
          {"m2", 5000, 100, P},
          {"n2", 5001, 101, P},
          {"n3", 5002, 101, P}},
         "m1 m2 n2 n3",
         "n1"},
    };
    for (const Case& c : cases) {
        ReadSet set;
        std::vector<std::string> names;
        for (const Spec& s : c.reads) {
            bamtest::Fields f = fields("10M", s.pos);
            f.name = std::string(s.label).substr(0, 1);
            f.mpos = s.mpos;
            f.flag = s.flag;
            set.add(f);
            names.push_back(s.label);
        }
        std::vector<Read*> reads = set.reads, pairs;
        c.extract(reads, pairs);
        EXPECT_EQ(labels(pairs, set, names), c.pairs) << c.what;
        EXPECT_EQ(labels(reads, set, names), c.left) << c.what;
    }
}
