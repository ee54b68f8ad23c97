// The rANS coder against htslib's own (libhtscodecs, in a program of its own): each decodes
// the other's streams, over inputs from one byte to real read bases and qualities.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "readdata/cram/CramOracle.h"
#include "readdata/cram/CramRans.h"
#include "support/TestSupport.h"

namespace {

const char* kRansOracle = R"(
#include <stdio.h>
#include <stdlib.h>
#include <htscodecs/rANS_static.h>
/* oracle (c0|c1|d <in> <out>)...: compress with order 0 or 1, or decompress, each triple;
   a refused input leaves no output file. */
int main(int argc, char** argv) {
    for (int a = 1; a + 2 < argc; a += 3) {
        FILE* f = fopen(argv[a + 1], "rb");
        if (!f) return 1;
        fseek(f, 0, SEEK_END);
        long n = ftell(f);
        fseek(f, 0, SEEK_SET);
        unsigned char* in = malloc(n + 1);
        if (fread(in, 1, n, f) != (size_t)n) return 1;
        fclose(f);
        unsigned int outSize = 0;
        unsigned char* out = argv[a][0] == 'c' ? rans_compress(in, n, &outSize, argv[a][1] - '0')
                                               : rans_uncompress(in, n, &outSize);
        free(in);
        if (!out) continue;
        f = fopen(argv[a + 2], "wb");
        fwrite(out, 1, outSize, f);
        fclose(f);
        free(out);
    }
    return 0;
}
)";

using Bytes = std::string;

Bytes ours(const Bytes& in, int order) {
    unsigned int n = 0;
    unsigned char* out = rans_compress(reinterpret_cast<const unsigned char*>(in.data()),
                                       unsigned(in.size()), &n, order);
    if (!out) return "<null>";
    Bytes s(reinterpret_cast<char*>(out), n);
    free(out);
    return s;
}

// Decodes; "<refused>" for no output.
Bytes oursDecode(const Bytes& stream) {
    unsigned int n = 12345;
    unsigned char* out = rans_uncompress(reinterpret_cast<const unsigned char*>(stream.data()),
                                         unsigned(stream.size()), &n);
    if (!out) return "<refused>";
    Bytes s(reinterpret_cast<char*>(out), n);
    free(out);
    return s;
}

// Runs the oracle on each (mode, input) job in one process; "<refused>" for no output.
std::vector<Bytes> theirs(const std::vector<std::pair<std::string, Bytes>>& jobs) {
    static std::string exe = cramtest::buildOracle("rans_oracle", kRansOracle, "-lhtscodecs");
    hxtest::TempDir dir;
    std::string args;
    for (size_t i = 0; i < jobs.size(); ++i) {
        std::string in = dir.file("in" + std::to_string(i));
        hxtest::writeFile(in, jobs[i].second);
        args += " " + jobs[i].first + " " + in + " " + dir.file("out" + std::to_string(i));
    }
    hxtest::CommandResult r = hxtest::run(exe + args);
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<Bytes> outs;
    for (size_t i = 0; i < jobs.size(); ++i) {
        std::string out = dir.file("out" + std::to_string(i));
        outs.push_back(access(out.c_str(), R_OK) == 0 ? hxtest::readFile(out) : "<refused>");
    }
    return outs;
}

struct Input {
    const char* name;
    Bytes bytes;
};

// 56 byte values 2000 times each and the other 200 once, shuffled.
Bytes manyRareValues(std::mt19937& rng) {
    Bytes out;
    for (int rep = 0; rep < 2000; ++rep)
        for (int v = 0; v < 56; ++v) out += char(v);
    for (int v = 56; v < 256; ++v) out += char(v);
    std::shuffle(out.begin(), out.end(), rng);
    return out;
}

// Whether the plain normalisation of these counts (every counted byte scaled to 4096ths and
// raised to at least 1, the commonest taking the rest of 4095) leaves the commonest below 1.
bool plainNormalisationFails(const uint64_t counts[256], uint64_t total) {
    int64_t sum = 0;
    int top = 0;
    for (int s = 0; s < 256; ++s) {
        if (counts[s] > counts[top]) top = s;
        if (counts[s]) sum += std::max<int64_t>(1, int64_t(counts[s] * 4096 / total));
    }
    return int64_t(counts[top] * 4096 / total) + 4095 - sum < 1;
}

std::vector<Input> inputs() {
    std::vector<Input> list;
    list.push_back({"one byte", "A"});
    list.push_back({"two bytes", "AC"});
    list.push_back({"three bytes", "ACG"});
    list.push_back({"five bytes", "ACGTN"});
    list.push_back({"one repeated byte", Bytes(10000, 'Q')});
    // 56 byte values occurring often and 200 occurring once: raising the rare ones to
    // frequency 1 leaves nothing for the commonest under the plain normalisation, in order 0
    // over the whole input and in order 1 in the context of the byte before each value.
    std::mt19937 shuffle(5);
    Bytes skewed = manyRareValues(shuffle);
    list.push_back({"56 frequent + 200 single", skewed});
    Bytes afterOne;
    for (char v : manyRareValues(shuffle)) afterOne += Bytes{'\xFF', v};
    list.push_back({"56 frequent + 200 single after one byte", afterOne});
    Bytes all;
    for (int rep = 0; rep < 3; ++rep)
        for (int v = 0; v < 256; ++v) all += char(v);
    list.push_back({"all 256 values", all});
    std::mt19937 rng(11);
    Bytes random(20003, 0);
    for (char& c : random) c = char(rng());
    list.push_back({"random", random});
    Bytes dna(20001, 0);
    for (char& c : dna) c = "ACGT"[rng() % 4];
    list.push_back({"random bases", dna});
    list.push_back({"SIM001 bases", cramtest::simBases(2000)});
    list.push_back({"SIM001 qualities", cramtest::simQualities(2000)});
    return list;
}

TEST(CramRans, RoundTripsAndCrossDecodesWithHtscodecs) {
    std::vector<Input> list = inputs();
    std::vector<std::pair<std::string, Bytes>> jobs;
    for (const Input& input : list) {
        ASSERT_FALSE(input.bytes.empty()) << input.name;
        for (int order : {0, 1}) {
            jobs.push_back({"d", ours(input.bytes, order)});
            jobs.push_back({order ? "c1" : "c0", input.bytes});
        }
    }
    std::vector<Bytes> results = theirs(jobs);
    for (size_t i = 0; i < list.size(); ++i) {
        const Input& input = list[i];
        for (int order : {0, 1}) {
            SCOPED_TRACE(std::string(input.name) + " order " + std::to_string(order));
            size_t job = 4 * i + 2 * order;
            const Bytes& stream = jobs[job].second;
            EXPECT_EQ(oursDecode(stream), input.bytes);
            EXPECT_EQ(results[job], input.bytes);              // theirs decodes ours
            EXPECT_EQ(oursDecode(results[job + 1]), input.bytes);  // ours decodes theirs
            // Read data must also shrink.
            if (strncmp(input.name, "SIM001", 6) == 0) {
                EXPECT_LT(stream.size(), input.bytes.size() / 2);
            }
        }
    }
}

TEST(CramRans, ManyRareValuesInputsNeedTheStrongerNormalisation) {
    // The inputs above must keep reaching the case, in order 0 and in one order-1 context.
    std::vector<Input> list = inputs();
    auto find = [&](const char* name) {
        for (const Input& in : list)
            if (strcmp(in.name, name) == 0) return in.bytes;
        return Bytes();
    };
    uint64_t counts[256] = {};
    const Bytes skewed = find("56 frequent + 200 single");
    for (char c : skewed) ++counts[uint8_t(c)];
    EXPECT_TRUE(plainNormalisationFails(counts, skewed.size()));
    uint64_t context[256] = {}, total = 0;
    const Bytes afterOne = find("56 frequent + 200 single after one byte");
    for (size_t i = 1; i < afterOne.size(); ++i)
        if (uint8_t(afterOne[i - 1]) == 0xFF) ++context[uint8_t(afterOne[i])], ++total;
    EXPECT_TRUE(plainNormalisationFails(context, total));
}

TEST(CramRans, StreamLayoutEdges) {
    // Fewer than four bytes given order 1 come out as an order-0 stream.
    EXPECT_EQ(ours("ACG", 1)[0], 0);
    EXPECT_EQ(ours("ACGT", 1)[0], 1);
    // One repeated byte gets the whole order-0 total, 4095 = 0x8F 0xFF, then the table ends.
    Bytes single = ours(Bytes(100, 'Q'), 0);
    EXPECT_EQ(single.substr(9, 4), Bytes("Q\x8F\xFF\x00", 4));
    // Header: compressed size after the 9 header bytes, then the original size.
    Bytes s = ours("ACGTACGTAAAA", 0);
    uint32_t comp, orig;
    memcpy(&comp, s.data() + 1, 4);
    memcpy(&orig, s.data() + 5, 4);
    EXPECT_EQ(comp + 9, s.size());
    EXPECT_EQ(orig, 12u);
}

// Builds an order-0 or order-1 stream from symbol tables and raw state bytes.
Bytes handStream(int order, const Bytes& tables, uint32_t outLen, const Bytes& states) {
    Bytes body = tables + states;
    Bytes s(1, char(order));
    for (uint32_t v : {uint32_t(body.size()), outLen})
        for (int i = 0; i < 4; ++i) s += char(v >> (8 * i));
    return s + body;
}

TEST(CramRans, RefusesMalformedStreams) {
    Bytes good = ours(cramtest::simQualities(200), 1);
    Bytes good0 = ours(cramtest::simQualities(200), 0);
    ASSERT_NE(oursDecode(good), "<refused>");
    // Every truncation, and a size field one short of the stream.
    for (const Bytes& g : {good, good0}) {
        for (size_t cut = 0; cut < g.size(); cut += (cut < 64 ? 1 : 97))
            EXPECT_EQ(oursDecode(g.substr(0, cut)), "<refused>") << cut;
        Bytes shortSize = g;
        shortSize[1] = char(shortSize[1] - 1);
        EXPECT_EQ(oursDecode(shortSize), "<refused>");
        // Renormalisation running out: the same header sizes but the tail bytes cut away
        // and the sizes fixed up to match.
        Bytes lying = g.substr(0, g.size() - 8);
        uint32_t comp = uint32_t(lying.size() - 9);
        memcpy(&lying[1], &comp, 4);
        EXPECT_EQ(oursDecode(lying), "<refused>");
    }
    Bytes wrongOrder = good;
    wrongOrder[0] = 2;
    EXPECT_EQ(oursDecode(wrongOrder), "<refused>");

    Bytes states(16, '\0');
    states[3] = 0x01;  // every state 2^24: above the lower bound
    states[7] = 0x01, states[11] = 0x01, states[15] = 0x01;
    // Order-0 totals: 4095 and 4096 decode, 4094 and 4097 do not.
    EXPECT_NE(oursDecode(handStream(0, Bytes("A\x8F\xFF\x00", 4), 4, states)), "<refused>");
    EXPECT_NE(oursDecode(handStream(0, Bytes("A\x90\x00\x00", 4), 4, states)), "<refused>");
    EXPECT_EQ(oursDecode(handStream(0, Bytes("A\x8F\xFE\x00", 4), 4, states)), "<refused>");
    EXPECT_EQ(oursDecode(handStream(0, Bytes("A\x8F\xFF" "C\x02\x00", 6), 4, states)),
              "<refused>");
    // Order 1: a stored 0 means 4096, alone in its context; beside another symbol it is
    // refused.
    EXPECT_EQ(oursDecode(handStream(1, Bytes("\x00" "A\x00\x00" "A" "A\x00\x00" "\x00", 9), 8,
                                    states)),
              Bytes(8, 'A'));
    EXPECT_EQ(oursDecode(handStream(1, Bytes("\x00" "A\x00" "C\x01\x00" "\x00", 7), 8, states)),
              "<refused>");
}

TEST(CramRans, UnownedSlotDecodesTheSameEveryTime) {
    // A table totalling 4095 leaves slot 4095 to nobody; states sitting on it decode alike.
    Bytes states;
    for (int j = 0; j < 4; ++j) states += Bytes("\xFF\x0F\x80\x00", 4);  // low 12 bits 0xFFF
    Bytes stream = handStream(0, Bytes("A\x8F\xFF\x00", 4), 8, states + Bytes(64, '\x55'));
    Bytes first = oursDecode(stream);
    EXPECT_EQ(oursDecode(stream), first);
    std::thread([&] { EXPECT_EQ(oursDecode(stream), first); }).join();
}

TEST(CramRans, Order1StreamDependsOnlyOnItsInput) {
    Bytes a = cramtest::simQualities(300);
    Bytes expected;
    std::thread([&] { expected = ours(a, 1); }).join();
    // The same thread's table after other inputs with other symbols.
    ours(cramtest::simBases(300), 1);
    std::mt19937 rng(3);
    Bytes noise(5000, 0);
    for (char& c : noise) c = char(rng());
    ours(noise, 1);
    EXPECT_EQ(ours(a, 1), expected);
}

}  // namespace
