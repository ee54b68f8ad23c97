// The general read filters created by name through the registry: which reads each keeps,
// the fault lines of bad parameters, and their help blocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "readdata/bam/BamFlags.h"
#include "readdata/filter/ReadFilterRegistry.h"
#include "readdata/filter/ReadFlagNames.h"
#include "readdata/filter/ReadTagFilter.h"
#include "readdata/reads/ReadTestReads.h"
#include "support/LogLines.h"

using namespace bamtest;
using namespace readtest;

namespace {

// Each helper starts from fields(..., 100) and changes only the field its rows vary, so each row's
// outcome can be traced to that one field.
Fields withMapq(uint8_t mapq) {
    Fields f = fields("10M", 100);
    f.mapq = mapq;
    return f;
}

Fields withCigar(const char* cigar) { return fields(cigar, 100); }

// mtid 0 keeps a paired read's mate on the same contig, so BAM_FPAIRED alone does not raise the
// badmate bit. withMateElsewhere changes only the mate contig to get that bit.
Fields withFlag(uint32_t flag) {
    Fields f = fields("10M", 100);
    f.flag = flag;
    f.mtid = 0;
    f.mpos = 300;
    return f;
}

// Paired, mate mapped on the other contig: carries the own "badmate" bit.
Fields withMateElsewhere() {
    Fields f = withFlag(BAM_FPAIRED);
    f.mtid = 1;
    return f;
}

// A CIGAR that reads fewer bases than the record holds.
Fields malformed(const char* cigar) {
    // The MalformedReadFilter rows keep reads built here, and the WellformedReadFilter rows drop
    // them.
    Fields f = fields(cigar, 100);
    f.seq += "ACGTA";
    f.qual += "IIIII";
    return f;
}

// The raw bytes built by Aux become the record's aux block, so ReadTagFilter sees the exact type
// code each row stores: C, s, I, f, A or a B array.
Fields withAux(const Aux& aux) {
    Fields f = fields("10M", 100);
    f.aux = aux.data();
    return f;
}

// One row of the keep table, checked both on the created filter and on its clone.
struct KeepCase {
    // The full creation text: the name, then, after the first comma, the parameters handed to the
    // filter's parse.
    const char* filter;
    Fields read;
    // True when apply should hand back the same read, false when it should return nullptr.
    bool kept;
};

// MapQualFilter bounds are inclusive: with min_map_qual=20 a mapq of 20 passes and 19 fails, and
// with 10..20 a mapq of 21 fails. A repeated key takes its last value, values may be hex, and a
// trailing comma adds no item. ReadLengthFilter counts soft clips, so 30S meets min_read_len=30.
// OverclippingFilter drops 40S20M40S but keeps 40S30M40S and reads clipped at one end.
// count_both_ends=false, in any case, also drops 75S25M and 25M75S. min_align_len=20 lets
// 40S20M40S through.
TEST(GeneralReadFiltersTest, KeepOrDropReadsBuiltFromLiterals) {
    // ReadFlagFilter keeps a read when flag & mask equals a listed value. With 12:0 a read
    // carrying UNMAP (0x4) or MUNMAP (0x8) is dropped. 0x4:0,4 keeps both cases, and an empty mask
    // keeps everything. Names joined by + work like numbers and ignore case, and 0x10000 tests the
    // own badmate bit. 5M100N5M counts as malformed but as a good CIGAR, while 5M5I5D5M is a bad
    // CIGAR yet not malformed.
    const KeepCase cases[] = {
        {"MapQualFilter", withMapq(0), true},
        {"MapQualFilter,min_map_qual=20", withMapq(19), false},
        {"MapQualFilter,min_map_qual=20", withMapq(20), true},
        {"MapQualFilter,min_map_qual=20", withMapq(255), true},
        {"MapQualFilter,min_map_qual=10,max_map_qual=20", withMapq(21), false},
        {"MapQualFilter,min_map_qual=10,max_map_qual=20", withMapq(10), true},
        {"MapQualFilter,min_map_qual=30,min_map_qual=10", withMapq(10), true},  // last wins
        {"MapQualFilter,min_map_qual=0x10", withMapq(16), true},
        {"MapQualFilter,", withMapq(0), true},

        {"ReadLengthFilter,min_read_len=30", withCigar("29M"), false},
        {"ReadLengthFilter,min_read_len=30", withCigar("30S"), true},  // clips count
        {"ReadLengthFilter,min_read_len=30", withCigar("5H30M5H"), true},
        {"ReadLengthFilter,max_read_len=10", withCigar("11M"), false},
        {"ReadLengthFilter,max_read_len=10", withCigar("10M"), true},

        {"OverclippingFilter", withCigar("40S20M40S"), false},
        {"OverclippingFilter", withCigar("5H40S20M40S5H"), false},  // hard clips stepped over
        {"OverclippingFilter", withCigar("75S25M"), true},          // one clipped end
        {"OverclippingFilter", withCigar("25M75S"), true},
        {"OverclippingFilter", withCigar("40S30M40S"), true},  // enough aligned
        {"OverclippingFilter", withCigar("10M"), true},        // no clips at all
        {"OverclippingFilter,count_both_ends=false", withCigar("75S25M"), false},
        {"OverclippingFilter,count_both_ends=FALSE", withCigar("25M75S"), false},
        {"OverclippingFilter,count_both_ends=false", withCigar("20M"), true},
        {"OverclippingFilter,min_align_len=20", withCigar("40S20M40S"), true},

        {"ReadFlagFilter", withFlag(0), false},
        {"ReadFlagFilter,0x2:0x2", withFlag(BAM_FPAIRED | BAM_FPROPER_PAIR), true},
        {"ReadFlagFilter,0x2:0x2", withFlag(BAM_FPAIRED), false},
        {"ReadFlagFilter,12:0", withFlag(BAM_FPAIRED), true},
        {"ReadFlagFilter,12:0", withFlag(BAM_FPAIRED | BAM_FMUNMAP), false},
        {"ReadFlagFilter,12:0", withFlag(BAM_FUNMAP), false},
        {"ReadFlagFilter,0x4:0,4", withFlag(BAM_FUNMAP), true},
        {"ReadFlagFilter,0x4:0,4", withFlag(0), true},
        {"ReadFlagFilter,PAIRED+proper_pair:PAIRED+PROPER_PAIR",
         withFlag(BAM_FPAIRED | BAM_FPROPER_PAIR), true},
        {"ReadFlagFilter,PAIRED+proper_pair:PAIRED+PROPER_PAIR", withFlag(BAM_FPROPER_PAIR), false},
        {"ReadFlagFilter,:0", withFlag(BAM_FDUP), true},  // empty mask
        {"ReadFlagFilter,0x10000:0x10000", withMateElsewhere(), true},
        {"ReadFlagFilter,0x10000:0x10000", withFlag(BAM_FPAIRED), false},

        {"MalformedReadFilter", malformed("10M"), true},
        {"MalformedReadFilter", withCigar("5M100N5M"), true},
        {"MalformedReadFilter", malformed("5M100N5M"), true},
        {"MalformedReadFilter", withCigar("10M"), false},
        {"MalformedReadFilter", withCigar("5M5I5D5M"), false},  // a bad CIGAR is not malformed
        {"WellformedReadFilter", malformed("10M"), false},
        {"WellformedReadFilter", withCigar("5M100N5M"), false},
        {"WellformedReadFilter", withCigar("10M"), true},
        {"BadCigarReadFilter", withCigar("5M5I5D5M"), true},
        {"BadCigarReadFilter", withCigar("10M"), false},
        {"GoodCigarReadFilter", withCigar("5M5I5D5M"), false},
        {"GoodCigarReadFilter", withCigar("5M100N5M"), true},

        {"ReadTagFilter,RG:Z:grp1", withAux(Aux().str("RG", 'Z', "grp1")), true},
        {"ReadTagFilter,RG:Z:grp1", withAux(Aux().str("RG", 'Z', "grp10")), false},
        {"ReadTagFilter,RG:Z:grp1", withAux(Aux().str("RG", 'Z', "grp")), false},
        {"ReadTagFilter,RG:Z:grp1", withAux(Aux()), false},
        {"ReadTagFilter,+RG:Z:grp1", withAux(Aux().str("RG", 'Z', "grp1")), true},
        {"ReadTagFilter,-RG:Z:grp1", withAux(Aux().str("RG", 'Z', "grp1")), false},
        {"ReadTagFilter,-RG:Z:grp1", withAux(Aux().str("RG", 'Z', "grp10")), true},
        {"ReadTagFilter,-RG:Z:grp1", withAux(Aux()), true},
        {"ReadTagFilter,NM:i:", withAux(Aux().num<uint8_t>("NM", 'C', 3)), true},
        {"ReadTagFilter,NM:i:", withAux(Aux().str("NM", 'Z', "3")), false},
        {"ReadTagFilter,NM:i:3", withAux(Aux().num<int16_t>("NM", 's', 3)), true},
        {"ReadTagFilter,NM:i:3", withAux(Aux().num<int16_t>("NM", 's', 30)), false},
        {"ReadTagFilter,NM:I:0", withAux(Aux().num<uint32_t>("NM", 'I', 0)), false},
        {"ReadTagFilter,XF:f:0.500000", withAux(Aux().num<float>("XF", 'f', 0.5f)), true},
        {"ReadTagFilter,XF:f:0.5", withAux(Aux().num<float>("XF", 'f', 0.5f)), false},
        {"ReadTagFilter,XA:A:q", withAux(Aux().num<char>("XA", 'A', 'q')), true},
        {"ReadTagFilter,ZB:B:-", withAux(Aux().array<int8_t>("ZB", 'c', {1, 2})), true},
        {"ReadTagFilter,nm:i:", withAux(Aux().num<uint8_t>("NM", 'C', 3)), false},  // exact case
    };
    // Each row gets a fresh read and filter. The ReadTagFilter rows expect the following. Values
    // must match as whole text, so grp1 rejects grp10 and grp. A leading - keeps exactly the reads
    // the bare form drops, reads without the tag included. An empty value matches an integer tag
    // stored as C or s but not a Z string. Floats match only in six-decimal form. Tag names must
    // match with their case.
    for (const KeepCase& c : cases) {
        std::unique_ptr<BAMRead> read = makeRead(c.read);
        // The trace names the filter text, the CIGAR and the flag string, so a failing row can be
        // found in the table.
        SCOPED_TRACE(std::string(c.filter) + " on " + read->getCigarString() + " flag " +
                     read->getFlagString());
        std::unique_ptr<ReadFilter> filter = createReadFilter(c.filter);
        // A null filter means the text was refused; ASSERT ends the test instead of dereferencing
        // it.
        ASSERT_NE(filter, nullptr);
        // apply returns the same pointer for a kept read and nullptr for a dropped one, so
        // comparing with read.get() checks the decision and that no other read is handed back.
        EXPECT_EQ(filter->apply(read.get()), c.kept ? read.get() : nullptr);
        // A clone decides the same way.
        std::unique_ptr<ReadFilter> clone = filter->clone(nullptr);
        // clone is given a null FAHandle here; the copy must keep the name given at creation.
        EXPECT_EQ(clone->name, filter->name);
        EXPECT_EQ(clone->apply(read.get()), c.kept ? read.get() : nullptr);
    }
}

// A plain Read, unlike a BAMRead, carries no tags here. The keep form never matches it and drops
// it, while the - form keeps it.
TEST(GeneralReadFiltersTest, TagFilterMatchesOnlyReadsLoadedFromFiles) {
    // Built and parsed directly, without the registry. parse accepts an empty value after the
    // type.
    ReadTagFilter keep("tag"), drop("tag");
    ASSERT_TRUE(keep.parse("RG:Z:"));
    ASSERT_TRUE(drop.parse("-RG:Z:"));
    Read plain;
    EXPECT_FALSE(keep.matches(&plain));
    EXPECT_EQ(keep.apply(&plain), nullptr);
    EXPECT_EQ(drop.apply(&plain), &plain);
}

// Each refused text must print exactly its faults, one line each with the filter name as prefix,
// and createReadFilter must return nullptr.
TEST(GeneralReadFiltersTest, BadParametersPrintOneLinePerFaultAndCreateNothing) {
    struct Case {
        const char* text;
        const char* err;
    };
    // -1 and -3 are reported as out of range, not invalid, while min_align_len gets its own
    // non-negative message for -5 and calls 3000000000 invalid. An empty item between commas is an
    // unknown option with an empty name. Faults of one text come out in key order: bogus,
    // max_map_qual, min_map_qual. Every ReadFlagFilter value must lie within the mask, and each
    // that does not gets its own line, as 4 and 8 do under mask 3. A ReadTagFilter with no
    // parameter part says the tag is missing, while an empty one is an invalid tag.
    const Case cases[] = {
        {"MapQualFilter,min_map_qual=40,max_map_qual=30",
         "MapQualFilter: min_map_qual 40 is larger than max_map_qual 30\n"},
        {"MapQualFilter,min_map_qual=300",
         "MapQualFilter: min_map_qual val 300 is out of range [0, 255]\n"},
        // After a fault the order of the bounds is not checked.
        {"MapQualFilter,max_map_qual=0,min_map_qual=300",
         "MapQualFilter: min_map_qual val 300 is out of range [0, 255]\n"},
        {"MapQualFilter,min_map_qual=-1",
         "MapQualFilter: min_map_qual val -1 is out of range [0, 255]\n"},
        {"MapQualFilter,max_map_qual=abc", "MapQualFilter: Invalid max_map_qual value abc\n"},
        // Numbers are whole texts: a number followed by anything is no number.
        {"MapQualFilter,min_map_qual=12abc", "MapQualFilter: Invalid min_map_qual value 12abc\n"},
        {"MapQualFilter,min_map_qual=150x", "MapQualFilter: Invalid min_map_qual value 150x\n"},
        {"MapQualFilter,min_map_qual= 5", "MapQualFilter: Invalid min_map_qual value  5\n"},
        {"MapQualFilter,max_map_qual=-3",
         "MapQualFilter: max_map_qual val -3 is out of range [0, 255]\n"},
        {"ReadLengthFilter,max_read_len=3000000000x",
         "ReadLengthFilter: Invalid max_read_len value 3000000000x\n"},
        {"OverclippingFilter,min_align_len=abc",
         "OverclippingFilter: Invalid min_align_len value abc\n"},
        {"OverclippingFilter,min_align_len=150x",
         "OverclippingFilter: Invalid min_align_len value 150x\n"},
        {"OverclippingFilter,min_align_len=3000000000",
         "OverclippingFilter: Invalid min_align_len value 3000000000\n"},
        {"MapQualFilter,min_map_qual=10,,max_map_qual=20", "MapQualFilter: Unknown option \n"},
        // Items are handled in key order, each fault on its own line.
        {"MapQualFilter,min_map_qual=x,bogus=1,max_map_qual=",
         "MapQualFilter: Unknown option bogus\n"
         "MapQualFilter: Invalid max_map_qual value \n"
         "MapQualFilter: Invalid min_map_qual value x\n"},
        {"ReadLengthFilter,min_read_len=4294967296",
         "ReadLengthFilter: min_read_len val 4294967296 is out of range [0, 4294967295]\n"},
        {"ReadLengthFilter,min_read_len=50,max_read_len=40",
         "ReadLengthFilter: min_read_len 50 is larger than max_read_len 40\n"},
        {"ReadLengthFilter,min_map_qual=3", "ReadLengthFilter: Unknown option min_map_qual\n"},
        {"OverclippingFilter,min_align_len=-5",
         "OverclippingFilter: min_align_len need be non-negative\n"},
        {"OverclippingFilter,min_align_len=-1,count_both_ends=yes",
         "OverclippingFilter: Unknown count_both_ends val yes\n"
         "OverclippingFilter: min_align_len need be non-negative\n"},
        {"OverclippingFilter,x", "OverclippingFilter: Unknown option x\n"},
        {"ReadFlagFilter,3:4", "ReadFlagFilter: Invalid value 4, having bits not included mask\n"},
        {"ReadFlagFilter,3:1,4,8",
         "ReadFlagFilter: Invalid value 4, having bits not included mask\n"
         "ReadFlagFilter: Invalid value 8, having bits not included mask\n"},
        {"ReadFlagFilter,0x4",
         "ReadFlagFilter: Invalid value 0x4. Should be \"mask:v1[,v2,v3]\"\n"},
        {"ReadFlagFilter,0x4:",
         "ReadFlagFilter: Invalid value 0x4:. Should be \"mask:v1[,v2,v3]\"\n"},
        {"ReadFlagFilter,4:0:4",
         "ReadFlagFilter: Invalid value 4:0:4. Should be \"mask:v1[,v2,v3]\"\n"},
        {"ReadFlagFilter,BOGUS:0",
         "ReadFlagFilter: Invalid value BOGUS:0. Should be \"mask:v1[,v2,v3]\"\n"},
        {"ReadFlagFilter,4:0,DUPS",
         "ReadFlagFilter: Invalid value 4:0,DUPS. Should be \"mask:v1[,v2,v3]\"\n"},
        {"ReadFlagFilter,0xffffffff:0",
         "ReadFlagFilter: Invalid value 0xffffffff:0. Should be \"mask:v1[,v2,v3]\"\n"},
        {"GoodCigarReadFilter,4:5",
         "GoodCigarReadFilter: Invalid value 5, having bits not included mask\n"},
        {"ReadTagFilter", "ReadTagFilter: tag missing\n"},
        {"ReadTagFilter,", "ReadTagFilter: invalid tag \n"},
        {"ReadTagFilter,NM", "ReadTagFilter: invalid tag NM\n"},
        {"ReadTagFilter,-NM:i", "ReadTagFilter: invalid tag NM:i\n"},
        {"ReadTagFilter,NMi:0", "ReadTagFilter: invalid tag NMi:0\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Capture starts before creation so that every message printed while parsing is compared.
        testing::internal::CaptureStderr();
        std::unique_ptr<ReadFilter> filter = createReadFilter(c.text);
        EXPECT_EQ(hxtest::logMessages(testing::internal::GetCapturedStderr()), c.err);
        // Any fault in the text leaves no filter, even when other items of the same text parse.
        EXPECT_EQ(filter, nullptr);
    }
}

// Calls the help printer the way a command line after --help would: argv[0] is the topic, argv[1]
// the filter name, then a null end. It returns what was written to stderr.
std::string helpOf(const char* name) {
    char topic[] = "read_filter";
    std::string word = name;
    // word is a std::string so that data() yields the mutable char* argv needs.
    char* argv[] = {topic, word.data(), nullptr};
    testing::internal::CaptureStderr();
    printReadFilterHelp(2, argv);
    return testing::internal::GetCapturedStderr();
}

// The flag table's own text is checked with the flag rules.
std::string flagTable() {
    testing::internal::CaptureStderr();
    printFlagTable();
    return testing::internal::GetCapturedStderr();
}

// The four key=value filters print a short usage block. The five flag-mask filters share one long
// block that ends with the flag table, so the expected text takes the table from printFlagTable.
TEST(GeneralReadFiltersTest, HelpBlocksAndListing) {
    struct Case {
        const char* name;
        const char* params;
    };
    const Case keyValue[] = {
        {"MapQualFilter", "min_map_qual=INT,max_map_qual=INT"},
        {"ReadLengthFilter", "min_read_len=INT,max_read_len=INT"},
        {"OverclippingFilter", "min_align_len=INT,count_both_ends=true/false"},
        {"ReadTagFilter", "[-]TAG:TYPE:VALUE"},
    };
    for (const Case& c : keyValue) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(helpOf(c.name), std::string(c.name) + " option:\n\n  --read_filter " + c.name +
                                      "," + c.params + "\n\n");
    }
    for (const char* name : {"ReadFlagFilter", "MalformedReadFilter", "WellformedReadFilter",
                             "BadCigarReadFilter", "GoodCigarReadFilter"}) {
        SCOPED_TRACE(name);
        const std::string n = name;
        EXPECT_EQ(helpOf(name),
                  n + " option:\n  " + n +
                      " option supports one flag mask against one or multiple values\n"
                      "  that reads will pass through if (mask & flag) is one of the listed "
                      "values.\n"
                      "  Multiple " +
                      n +
                      " will be applied one by one in order.\n"
                      "  Exmaples:\n"
                      "  1. Proper paired reads only\n"
                      "\t--" +
                      n +
                      " 0x2:0x2\n"
                      "  2. No unmapped or mate unmapped\n"
                      "\t--" +
                      n + " 12:0\n\n  BAM flag description:\n" + flagTable());
    }

    // listReadFilters(true) gives every registered name and the default call only those marked for
    // listing. Of these built-in names, all are present but only OverclippingFilter is listed.
    const std::vector<std::string> all = listReadFilters(true), listed = listReadFilters();
    for (const char* name :
         {"MapQualFilter", "ReadLengthFilter", "OverclippingFilter", "ReadFlagFilter",
          "MalformedReadFilter", "WellformedReadFilter", "BadCigarReadFilter",
          "GoodCigarReadFilter", "ReadTagFilter", "AlgoFlagFilterModifier"}) {
        SCOPED_TRACE(name);
        EXPECT_NE(std::find(all.begin(), all.end(), name), all.end());
        const bool isListed = std::string(name) == "OverclippingFilter";
        EXPECT_EQ(std::find(listed.begin(), listed.end(), name) != listed.end(), isListed);
    }
}

}  // namespace
