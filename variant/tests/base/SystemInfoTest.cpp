/*
 * Checks formatSystemInfo by giving it a fake processor-identification callback whose answers come
 * from the FakeCpu that gCpu points at, and checks getSystemInfo against the real machine. format
 * sets gCpu, runs the formatter into a '#'-filled buffer and returns the text up to the
 * terminator. Each test can then see which lines the reported highest leaves allow and how a short
 * buffer is cut.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <sstream>
#include <string>

#include "base/SystemInfo.h"

namespace {

// The processor the fake identification instruction describes.
struct FakeCpu {
    uint32_t maxLeaf;
    uint32_t maxExtended;
    char brand[48];
};
const FakeCpu* gCpu = nullptr;

uint32_t word(const char* four) {
    uint32_t v;
    memcpy(&v, four, 4);
    return v;
}

// Leaves 1, 7 and 0x80000001 give the same answer whatever limits gCpu sets. Only the answers for
// leaf 0 and 0x80000000 tell the formatter where to stop asking. Leaf 7 fills its second register
// only for subleaf 0.
CpuidRegisters fakeCpuid(uint32_t leaf, uint32_t subleaf) {
    switch (leaf) {
        case 0:
            return {gCpu->maxLeaf, word("Genu"), word("ntel"), word("ineI")};
        case 1:
            return {0x000906ea, 0x00100800, 0x7ffafbbf, 0xbfebfbff};
        case 7:
            return {0, subleaf == 0 ? 0x029c6fbfu : 0u, 0x40000000, 0};
        case 0x80000000u:
            return {gCpu->maxExtended, 0, 0, 0};
        case 0x80000001u:
            return {0, 0, 0x00000121, 0x2c100800};
        case 0x80000002u:
        case 0x80000003u:
        case 0x80000004u: {
            CpuidRegisters r;
            // Each brand leaf returns the next 16 of the 48 brand bytes, so leaf 0x80000003 copies
            // bytes 16 to 31.
            memcpy(&r, gCpu->brand + 16 * (leaf - 0x80000002u), 16);
            return r;
        }
        default:
            return {0, 0, 0, 0};
    }
}

std::string format(const FakeCpu& cpu, size_t size, const char* os = nullptr) {
    gCpu = &cpu;
    // The '#' fill means a missing terminator would leak into the returned text and break the
    // strlen check below.
    std::string buf(size, '#');
    // The release "6.1.0" is passed only together with an os name, so the os line appears only
    // then.
    size_t n = formatSystemInfo(buf.data(), size, os, os ? "6.1.0" : nullptr, fakeCpuid);
    EXPECT_EQ(strlen(buf.c_str()), n);
    return buf.c_str();
}

const char* const kVendor = "cpu vendor: GenuineIntel\n";
// Leaf 1's first register is printed as the signature, and its fourth register comes before its
// third. The amd bits line uses the same fourth-then-third order for 0x80000001.
const char* const kLeaf1 = " signature: 000906ea\n  features: bfebfbff 7ffafbbf\n";
const char* const kLeaf7 = "  extended: 029c6fbf 40000000\n";
const char* const kAmd = "  amd bits: 2c100800 00000121\n";

}  // namespace

TEST(SystemInfo, LinesFollowTheHighestLeaves) {
    struct Case {
        FakeCpu cpu;
        std::string expected;
    } cases[] = {
        {{0, 0x80000000u, {}}, kVendor},
        {{6, 0x80000001u, {}}, std::string(kVendor) + kLeaf1 + kAmd},
        {{7, 0x80000003u, {}}, std::string(kVendor) + kLeaf1 + kLeaf7 + kAmd},
        {{0x16, 0x80000008u, "Test CPU @ 1GHz"},
         std::string(kVendor) + kLeaf1 + kLeaf7 + kAmd + "     brand: Test CPU @ 1GHz\n"},
    };
    // Read across the cases: max leaf 6 leaves out the extended line, which needs leaf 7. Max
    // extended 0x80000003 leaves out the brand, which needs 0x80000004.
    for (const auto& c : cases) EXPECT_EQ(format(c.cpu, 1024), c.expected);

    EXPECT_EQ(format(cases[0].cpu, 1024, "Linux"),
              std::string("os version: Linux 6.1.0\n") + kVendor);
}

TEST(SystemInfo, BrandNeedsRoomAndShortBuffersStayTerminated) {
    FakeCpu cpu{0x16, 0x80000004u, {}};
    memcpy(cpu.brand, "A brand without any zero byte: all 48 bytes used", 48);
    const std::string head = std::string(kVendor) + kLeaf1 + kLeaf7 + kAmd;
    // A 48-byte brand line takes 12 + 48 + 1 = 61 characters, and the terminator takes a 62nd. So
    // with only 61 bytes left, the whole line is dropped rather than cut.
    EXPECT_EQ(format(cpu, head.size() + 61), head);
    EXPECT_EQ(format(cpu, head.size() + 62),
              head + "     brand: " + std::string(cpu.brand, 48) + "\n");
    // A 10-byte buffer, by contrast, keeps the first nine characters of the vendor line plus the
    // terminator.
    EXPECT_EQ(format(cpu, 10), std::string(kVendor).substr(0, 9));
}

TEST(SystemInfo, DescribesThisMachine) {
    const char* info = getSystemInfo();
    // A second call returns the same pointer, so the text is built once and kept.
    EXPECT_EQ(getSystemInfo(), info);
    std::string text = info;
    ASSERT_FALSE(text.empty());
    ASSERT_EQ(text.back(), '\n');
    EXPECT_EQ(text.rfind("os version: Linux ", 0), 0u) << text;
    const std::regex line(
        "os version: .+|cpu vendor: .{12}| signature: [0-9a-f]{8}|"
        "  (features|extended|amd bits): [0-9a-f]{8} [0-9a-f]{8}|     brand: .*");
    std::istringstream lines(text);
    for (std::string l; std::getline(lines, l);) EXPECT_TRUE(std::regex_match(l, line)) << l;
#if defined(__x86_64__)
    EXPECT_NE(text.find("  features: "), std::string::npos) << text;
#endif
}
