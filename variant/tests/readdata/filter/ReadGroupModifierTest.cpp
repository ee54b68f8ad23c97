// --replace_rg: parsing the option, rewriting @RG header lines and re-tagging raw records.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/Exception.h"
#include "readdata/bam/BamAux.h"
#include "readdata/bam/BamTestRecords.h"
#include "readdata/filter/ReadGroupModifier.h"

using namespace bamtest;

namespace {

// Joins the pairs as "key:value" with single spaces, in the map's own iteration order. The
// expected strings below rely on that order: the option "=ID:new\tSM:s\tLB:x" is expected back as
// "ID:new LB:x SM:s".
std::string fieldsText(const HeaderAttributeMap& fields) {
    std::string s;
    for (const auto& kv : fields) s += (s.empty() ? "" : " ") + kv.first + ":" + kv.second;
    return s;
}

// Formats the aux fields in the order the record stores them, each into a 256-byte buffer. Order
// is therefore part of what is checked: a retagged RG is expected after XS.
std::string auxText(const BamRecord* b) {
    std::vector<uint8_t*> fields;
    bam_aux_list(b, fields);
    std::string s;
    for (const uint8_t* f : fields) {
        char buf[256];
        bam_aux_format(buf, sizeof buf, f);
        s += (s.empty() ? "" : " ") + std::string(buf);
    }
    return s;
}

}  // namespace

// In the option text, "\t" is a literal backslash and t, which the parser treats as the field
// separator. The text before the first "=" is the old ID, so "A=ID:x=y" gives the new ID "x=y". In
// the escape case, "\\" becomes one backslash, "\q" stays, and "\td" starts a field "d" with no
// colon, which is kept with an empty value ("d:").
TEST(ReadGroupModifier, ParsesTheOption) {
    struct Case {
        const char* option;
        std::string oldId, newId, fields;
        bool idChanged;
    };
    const Case cases[] = {
        {"A=ID:B\\tSM:s", "A", "B", "ID:B SM:s", true},
        {"A=ID:A\\tSM:s", "A", "A", "ID:A SM:s", false},
        {"=ID:new\\tSM:s\\tLB:x", "", "new", "ID:new LB:x SM:s", true},
        // Backslash escapes; any other backslash stays as it is.
        {"A=ID:B\\tDS:a\\\\b\\qc\\td", "A", "B", "DS:a\\b\\qc ID:B d:", true},
        {"A=ID:x=y", "A", "x=y", "ID:x=y", true},
    };
    for (const Case& c : cases) {
        // The second argument is stored unchanged as inputIndex; the test passes 3 to show it is
        // not rewritten.
        ReadGroupModifier m(c.option, 3);
        EXPECT_EQ(m.oldId, c.oldId) << c.option;
        EXPECT_EQ(m.newId, c.newId) << c.option;
        EXPECT_EQ(fieldsText(m.fields), c.fields) << c.option;
        EXPECT_EQ(m.idChanged, c.idChanged) << c.option;
        EXPECT_EQ(m.inputIndex, 3);
    }
    EXPECT_EQ(ReadGroupModifier("A=ID:B\\tDS:a\\\\b\\qc\\n\\\r", 0).option,
              "A=ID:B\tDS:a\\b\\qc\n\r");
}

// Each failure must throw InvalidArgument whose text matches exactly. The option is quoted as it
// was given, with its escapes still in place.
TEST(ReadGroupModifier, RejectsBadOptions) {
    struct Case {
        const char* option;
        const char* message;
    };
    const Case cases[] = {
        {nullptr, "Error: replace_rg: Empty option\n"},
        {"ID:B\\tSM:s", "Error: replace_rg: Invalid option \"ID:B\\tSM:s\"\n"},
        {"A=SM:s\\tLB:l",
         "Error: replace_rg: Invalid option \"A=SM:s\\tLB:l\", no ID for readgroup A\n"},
    };
    for (const Case& c : cases) {
        try {
            ReadGroupModifier m(c.option, 0);
            // Reached only when the constructor did not throw.
            ADD_FAILURE() << "accepted " << c.message;
        } catch (const InvalidArgument& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

// modifyLine returns true only for an RG line of the modifier's input (1 here) whose ID equals the
// old ID, and only if the line differs from the new fields. The whole line is then replaced by the
// new fields, so PL in the first case is gone. A line that already equals the new fields is left
// alone and reported unchanged.
TEST(ReadGroupModifier, RewritesTheInputsReadGroupLine) {
    struct Case {
        const char* what;
        const char* option;
        std::string tag;
        HeaderAttributeMap line;
        int input;
        bool changed;
        std::string after;
    };
    const char* aToB = "A=ID:B\\tSM:s";
    const Case cases[] = {
        {"rewritten", aToB, "RG", {{"ID", "A"}, {"SM", "old"}, {"PL", "x"}}, 1, true, "ID:B SM:s"},
        {"other input", aToB, "RG", {{"ID", "A"}, {"SM", "old"}}, 0, false, "ID:A SM:old"},
        {"other group", aToB, "RG", {{"ID", "C"}, {"SM", "old"}}, 1, false, "ID:C SM:old"},
        {"other tag", aToB, "PG", {{"ID", "A"}}, 1, false, "ID:A"},
        {"no ID", aToB, "RG", {{"SM", "old"}}, 1, false, "SM:old"},
        {"already the new line",
         "A=ID:A\\tSM:s",
         "RG",
         {{"ID", "A"}, {"SM", "s"}},
         1,
         false,
         "ID:A SM:s"},
        {"same ID, new fields",
         "A=ID:A\\tSM:s",
         "RG",
         {{"ID", "A"}, {"SM", "t"}},
         1,
         true,
         "ID:A SM:s"},
        {"empty old ID takes the empty group offered",
         "=ID:N\\tSM:s",
         "RG",
         {{"ID", ""}},
         1,
         true,
         "ID:N SM:s"},
    };
    for (const Case& c : cases) {
        // Built for input 1, so the "other input" case (input 0) must be left untouched.
        ReadGroupModifier m(c.option, 1);
        HeaderAttributeMap line = c.line;
        EXPECT_EQ(m.modifyLine(c.tag, line, c.input), c.changed) << c.what;
        EXPECT_EQ(fieldsText(line), c.after) << c.what;
    }
}

TEST(ReadGroupModifier, RetagsTheInputsReads) {
    struct Case {
        const char* what;
        const char* option;
        std::vector<uint8_t> aux;
        int input;
        std::string after;
    };
    // Each call builds aux bytes NM (an int8 stored as 'c', printed as i:1), then RG, then XS.
    // This lets each case show where RG ends up relative to the others.
    const auto rg = [](const char* id) {
        return Aux().num("NM", 'c', int8_t(1)).str("RG", 'Z', id).str("XS", 'Z', "k").data();
    };
    const char* aToB = "A=ID:B\\tSM:s";
    const char* add = "=ID:N\\tSM:s";
    const Case cases[] = {
        {"retagged", aToB, rg("A"), 2, "NM:i:1 XS:Z:k RG:Z:B"},
        {"other group", aToB, rg("C"), 2, "NM:i:1 RG:Z:C XS:Z:k"},
        {"other input", aToB, rg("A"), 0, "NM:i:1 RG:Z:A XS:Z:k"},
        {"untagged, old ID given", aToB, Aux().num("NM", 'c', int8_t(1)).data(), 2, "NM:i:1"},
        {"untagged gets the added group", add, Aux().num("NM", 'c', int8_t(1)).data(), 2,
         "NM:i:1 RG:Z:N"},
        {"tagged keeps its group", add, rg("A"), 2, "NM:i:1 RG:Z:A XS:Z:k"},
    };
    // apply must return the record it was given, changed in place. A retagged RG moves to the end.
    // An untagged read gains RG only when the old ID is empty, and in that case a read that
    // already has a group keeps it.
    for (const Case& c : cases) {
        ReadGroupModifier m(c.option, 2);
        std::unique_ptr<RawReadFilter> transform = m.createReadTransform();
        ASSERT_NE(transform, nullptr) << c.what;
        std::unique_ptr<RawReadFilter> copy = transform->clone();
        // Both the transform and its clone run on a fresh record each. The clone must therefore
        // carry the same IDs and input index and behave identically.
        for (RawReadFilter* t : {transform.get(), copy.get()}) {
            EXPECT_EQ(t->name, "ReadGroupReadTransform");
            Fields f;
            f.aux = c.aux;
            RecordPtr record = makeRecord(f);
            EXPECT_EQ(t->apply(record.get(), c.input), record.get()) << c.what;
            EXPECT_EQ(auxText(record.get()), c.after) << c.what;
        }
    }
    // The ID stays: only the header line changes.
    EXPECT_EQ(ReadGroupModifier("A=ID:A\\tSM:s", 0).createReadTransform(), nullptr);
}
