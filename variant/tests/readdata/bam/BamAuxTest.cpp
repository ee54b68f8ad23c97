/*
 * Tests reading, printing, editing and trimming of a record's aux fields, on records built from
 * Aux byte strings by the test helpers. bam_aux_find returns a pointer two bytes past the tag,
 * which the readers and array accessors take, while bam_aux_list yields pointers to the tags
 * themselves. The editing tests check data_len, l_aux and m_data after each change, along with the
 * values of the fields that follow. Malformed trailing fields must stop the search rather than be
 * read past the data.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "readdata/bam/BamAux.h"
#include "readdata/bam/BamRecordCodec.h"
#include "readdata/bam/BamTestRecords.h"

using namespace bamtest;

namespace {

// Steps back the two tag bytes, because the formatter takes the field from its tag while the find
// pointer sits past it.
std::string formatField(const uint8_t* field) {
    char buf[128];
    bam_aux_format(buf, sizeof buf, field - 2);
    return buf;
}

// A default record that differs only in its aux bytes.
RecordPtr recordWithAux(const Aux& aux) {
    Fields f;
    f.aux = aux.data();
    return makeRecord(f);
}

// The listed pointers start at each tag, so the first two bytes are the tag itself.
std::string auxTags(const BamRecord* b) {
    std::vector<uint8_t*> fields;
    bam_aux_list(b, fields);
    std::string tags;
    for (const uint8_t* p : fields) tags += std::string(reinterpret_cast<const char*>(p), 2) + " ";
    return tags;
}

}  // namespace

// Every integer width reads back as int64 and prints with type i. An 'A' field reads only as a
// char, a Z or H field only as a string, and f and d only as floats and doubles.
TEST(BamAux, EveryScalarTypeReadsBackAndPrints) {
    Aux aux;
    aux.num("XA", 'A', 'x')
        .num("Xc", 'c', int8_t(-128))
        .num("XC", 'C', uint8_t(255))
        .num("Xs", 's', int16_t(-32768))
        .num("XS", 'S', uint16_t(65535))
        .num("Xi", 'i', int32_t(INT32_MIN))
        .num("XI", 'I', uint32_t(4294967295u))
        .num("Xf", 'f', 1.5f)
        .num("Xd", 'd', -2.25)
        .str("XZ", 'Z', "hello")
        .str("XH", 'H', "1AE3");
    RecordPtr b = recordWithAux(aux);
    char why[200];
    ASSERT_TRUE(bam_validate(b.get(), why, sizeof why)) << why;

    struct Case {
        const char* tag;
        int64_t asInt;
        char asChar;
        const char* asString;
        float asFloat;
        double asDouble;
        const char* text;
    };
    const Case cases[] = {
        {"XA", 0, 'x', nullptr, 0, 0, "XA:A:x"},
        {"Xc", -128, 0, nullptr, 0, 0, "Xc:i:-128"},
        {"XC", 255, 0, nullptr, 0, 0, "XC:i:255"},
        {"Xs", -32768, 0, nullptr, 0, 0, "Xs:i:-32768"},
        {"XS", 65535, 0, nullptr, 0, 0, "XS:i:65535"},
        {"Xi", INT32_MIN, 0, nullptr, 0, 0, "Xi:i:-2147483648"},
        {"XI", 4294967295LL, 0, nullptr, 0, 0, "XI:i:4294967295"},
        {"Xf", 0, 0, nullptr, 1.5f, 0, "Xf:f:1.500000"},
        {"Xd", 0, 0, nullptr, 0, -2.25, "Xd:d:-2.250000"},
        {"XZ", 0, 0, "hello", 0, 0, "XZ:Z:hello"},
        {"XH", 0, 0, "1AE3", 0, 0, "XH:H:1AE3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tag);
        const uint8_t* p = bam_aux_find(b.get(), c.tag);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(bam_aux_as_int(p), c.asInt);
        EXPECT_EQ(bam_aux_as_char(p), c.asChar);
        if (c.asString)
            EXPECT_STREQ(bam_aux_as_string(p), c.asString);
        else
            EXPECT_EQ(bam_aux_as_string(p), nullptr);
        EXPECT_EQ(bam_aux_as_float(p), c.asFloat);
        EXPECT_EQ(bam_aux_as_double(p), c.asDouble);
        EXPECT_EQ(bam_aux_array_type(p), 0);
        EXPECT_EQ(formatField(p), c.text);
    }
    EXPECT_EQ(bam_aux_find(b.get(), "xa"), nullptr);  // tags match case-sensitively
    // A null field pointer reads as 0 or as null instead of being dereferenced.
    EXPECT_EQ(bam_aux_as_int(nullptr), 0);
    EXPECT_EQ(bam_aux_as_string(nullptr), nullptr);
}

TEST(BamAux, ArraysOfEveryElementTypeReadBack) {
    Aux aux;
    aux.array<int8_t>("Bc", 'c', {-128, 0, 127})
        .array<uint8_t>("BC", 'C', {0, 255})
        .array<uint8_t>("BA", 'A', {'a', 'z'})
        .array<int16_t>("Bs", 's', {-32768, 32767})
        .array<uint16_t>("BS", 'S', {65535, 1})
        .array<int32_t>("Bi", 'i', {INT32_MIN, INT32_MAX})
        .array<uint32_t>("BI", 'I', {4294967295u, 7})
        .array<float>("Bf", 'f', {1.5f, -0.25f})
        .array<float>("BF", 'F', {3.0f})
        .array<int32_t>("Be", 'i', {})
        .num("Zz", 'c', int8_t(-3));  // a field behind the arrays is still found
    RecordPtr b = recordWithAux(aux);
    char why[200];
    ASSERT_TRUE(bam_validate(b.get(), why, sizeof why)) << why;

    struct Case {
        const char* tag;
        char type;
        std::vector<int64_t> ints;
        std::vector<float> floats;
    };
    const Case cases[] = {
        {"Bc", 'c', {-128, 0, 127}, {}},
        {"BC", 'C', {0, 255}, {}},
        {"BA", 'A', {'a', 'z'}, {}},
        {"Bs", 's', {-32768, 32767}, {}},
        {"BS", 'S', {65535, 1}, {}},
        {"Bi", 'i', {INT32_MIN, INT32_MAX}, {}},
        {"BI", 'I', {4294967295LL, 7}, {}},
        {"Bf", 'f', {}, {1.5f, -0.25f}},
        {"BF", 'F', {}, {3.0f}},
        {"Be", 'i', {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tag);
        const uint8_t* p = bam_aux_find(b.get(), c.tag);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(bam_aux_array_type(p), c.type);
        // The expected count comes from whichever list the case fills, and is 0 for the empty
        // array Be.
        size_t n = c.ints.empty() ? c.floats.size() : c.ints.size();
        ASSERT_EQ(bam_aux_array_count(p), n);
        for (uint32_t i = 0; i < c.ints.size(); ++i) EXPECT_EQ(bam_aux_array_int(p, i), c.ints[i]);
        for (uint32_t i = 0; i < c.floats.size(); ++i)
            EXPECT_EQ(bam_aux_array_float(p, i), c.floats[i]);
        // An array does not read as a scalar; it reads as 0 and prints as "B:-".
        EXPECT_EQ(bam_aux_as_int(p), 0);
        EXPECT_EQ(formatField(p), std::string(c.tag) + ":B:-");
    }
    EXPECT_EQ(bam_aux_as_int(bam_aux_find(b.get(), "Zz")), -3);
}

// Each update resizes the value in place and shifts the fields after it. The NM and XT fields must
// keep their values and their order.
TEST(BamAux, UpdateMovesFollowingFieldsAndKeepsThem) {
    Aux aux;
    aux.str("RG", 'Z', "grp").num("NM", 'i', int32_t(7)).str("XT", 'Z', "tail");
    RecordPtr b = recordWithAux(aux);
    const int32_t baseLen = b->data_len;

    const std::string longer = "a-much-longer-group";
    ASSERT_EQ(bam_aux_update(b.get(), "RG", 'Z', int(longer.size() + 1),
                             reinterpret_cast<const uint8_t*>(longer.c_str())),
              0);
    // "grp" takes 4 bytes with its NUL and the new group takes 20, so the data grows by 16 = 19 -
    // 3.
    EXPECT_EQ(b->data_len, baseLen + int32_t(longer.size() - 3));
    EXPECT_STREQ(bam_aux_as_string(bam_aux_find(b.get(), "RG")), longer.c_str());
    EXPECT_EQ(bam_aux_as_int(bam_aux_find(b.get(), "NM")), 7);
    EXPECT_STREQ(bam_aux_as_string(bam_aux_find(b.get(), "XT")), "tail");

    ASSERT_EQ(bam_aux_update(b.get(), "RG", 'Z', 2, reinterpret_cast<const uint8_t*>("g")), 0);
    // "g" takes 2 bytes against the original 4, so the record is now 2 bytes shorter than at the
    // start.
    EXPECT_EQ(b->data_len, baseLen - 2);
    EXPECT_EQ(b->l_aux, int32_t(aux.data().size()) - 2);
    EXPECT_STREQ(bam_aux_as_string(bam_aux_find(b.get(), "XT")), "tail");

    // A changed type changes the value size; a missing tag is appended.
    int8_t small = -5;
    // NM goes from a 4-byte 'i' to a 1-byte 'c' and keeps its place in the order.
    ASSERT_EQ(bam_aux_update(b.get(), "NM", 'c', 1, reinterpret_cast<uint8_t*>(&small)), 0);
    ASSERT_EQ(bam_aux_update(b.get(), "PG", 'Z', 3, reinterpret_cast<const uint8_t*>("bw")), 0);
    EXPECT_EQ(bam_aux_as_int(bam_aux_find(b.get(), "NM")), -5);
    EXPECT_EQ(auxTags(b.get()), "RG NM XT PG ");
    char why[200];
    EXPECT_TRUE(bam_validate(b.get(), why, sizeof why)) << why;
}

TEST(BamAux, RemoveAndStripPg) {
    Aux aux;
    aux.str("PG", 'Z', "bwa").array<int16_t>("XB", 's', {1, 2, 3}).num("NM", 'C', uint8_t(1));
    RecordPtr b = recordWithAux(aux);
    EXPECT_EQ(bam_aux_remove(b.get(), bam_aux_find(b.get(), "XB")), 0);
    EXPECT_EQ(auxTags(b.get()), "PG NM ");
    bam_strip_pg(b.get());
    bam_strip_pg(b.get());  // nothing left to strip
    EXPECT_EQ(auxTags(b.get()), "NM ");
    // Only NM is left: 2 tag bytes, 1 type byte and 1 value byte.
    EXPECT_EQ(b->l_aux, 4);
    EXPECT_EQ(b->data_len, bam_fixed_data_len(b.get()) + 4);
    EXPECT_EQ(bam_aux_find(b.get(), "PG"), nullptr);
}

TEST(BamAux, AddGrowsToPowersOfTwo) {
    // 25 bytes of data round up to a capacity of 32.
    RecordPtr b = recordWithAux(Aux());  // "read1" + 1 CIGAR word + 10 bases: 6 + 4 + 5 + 10
    ASSERT_EQ(b->data_len, 25);
    ASSERT_EQ(b->m_data, 32);
    const uint8_t value[4] = {'a', 'b', 'c', 0};
    // 2 tag bytes + 1 type byte + 4 value bytes bring data_len from 25 to exactly 32, so no growth
    // is needed.
    ASSERT_EQ(bam_aux_add(b.get(), "XA", 'Z', 4, value), 0);  // exactly 32
    EXPECT_EQ(b->data_len, 32);
    EXPECT_EQ(b->m_data, 32);
    // 4 more bytes make 36, so the capacity doubles to 64.
    ASSERT_EQ(bam_aux_add(b.get(), "XB", 'A', 1, value), 0);
    EXPECT_EQ(b->m_data, 64);
    EXPECT_EQ(bam_aux_find(b.get(), "XC"), nullptr);  // walk ends exactly at data_len
    EXPECT_EQ(bam_aux_as_char(bam_aux_find(b.get(), "XB")), 'a');
}

// A damaged last field must leave the field before it readable. Searching for the damaged tag, or
// past it, must find nothing, and the list must stop at NM.
TEST(BamAux, FindStopsAtAFieldThatRunsPastTheData) {
    // An unterminated string, then a B array whose count is far larger than what is left.
    for (const std::string& tail :
         {std::string("XZZabc", 6), std::string("XBBi\xff\xff\xff\x0f", 8)}) {
        Aux aux;
        aux.num("NM", 'i', int32_t(1)).bytes(tail);
        RecordPtr b = recordWithAux(aux);
        EXPECT_EQ(bam_aux_as_int(bam_aux_find(b.get(), "NM")), 1);
        EXPECT_EQ(bam_aux_find(b.get(), tail.substr(0, 2).c_str()), nullptr);
        EXPECT_EQ(bam_aux_find(b.get(), "QQ"), nullptr);
        std::vector<uint8_t*> fields;
        bam_aux_list(b.get(), fields);
        EXPECT_EQ(fields.size(), 1u);
    }
}

// Cuts cutStart characters from the front and cutEnd from the back of both BI and BD, leaving the
// fields between them unchanged. Cutting 2 and 3 from 8 characters leaves CDE, and any cut that
// adds up to 8 or more leaves an empty string. The trimmed copy is a new buffer that the caller
// frees with free.
TEST(BamAux, TrimBiBdCutsBothStrings) {
    struct Case {
        int cutStart, cutEnd;
        const char* bi;
        const char* bd;
    };
    const Case cases[] = {
        {0, 0, "ABCDEFGH", "abcdefgh"},
        {2, 3, "CDE", "cde"},
        {0, 8, "", ""},
        {5, 9, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.cutStart << "/" << c.cutEnd);
        Aux aux;
        aux.str("BI", 'Z', "ABCDEFGH").num("NM", 'i', int32_t(3)).str("BD", 'Z', "abcdefgh");
        Aux want;
        want.str("BI", 'Z', c.bi).num("NM", 'i', int32_t(3)).str("BD", 'Z', c.bd);
        const std::vector<uint8_t>& in = aux.data();
        int newSize = -1;
        uint8_t* out = bam_aux_trim_bibd(in.data(), int(in.size()), &newSize, c.cutStart, c.cutEnd);
        ASSERT_NE(out, in.data());
        EXPECT_EQ(std::vector<uint8_t>(out, out + newSize), want.data());
        free(out);
    }

    Aux plain;
    plain.str("RG", 'Z', "g").num("NM", 'i', int32_t(3));
    int newSize = -1;
    const std::vector<uint8_t>& in = plain.data();
    // With no BI or BD field, the input pointer comes back unchanged and the size is the input
    // size.
    EXPECT_EQ(bam_aux_trim_bibd(in.data(), int(in.size()), &newSize, 1, 1), in.data());
    EXPECT_EQ(newSize, int(in.size()));
}
