// The tuned germline caller's words: refused values end the run with status 1, the option's
// message and no output; accepted values reach the settings, including the rules that tie
// the chimeric-read filter to the variant types and phasing to the ploidy.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "algo/AlgoContext.h"
#include "algo/vcall/Gerlumen.h"
#include "readdata/bam/BamHandle.h"
#include "readdata/fasta/FAHandle.h"
#include "readdata/reads/ReadCache.h"
#include "support/TestSupport.h"
#include "CallerBuiltInProcess.h"

namespace {

using hxtest::shellQuote;

using hxtest::simBam;
using hxtest::simRef;

using hxtest::pathExists;

// Fixes the caller's name for the shared test helper, so each case passes only its option words
// and then reads the parsed settings through algo.
struct Built : hxtest::BuiltCaller<Gerlumen> {
    explicit Built(const std::string& words) : BuiltCaller("Gerlumen", words) {}
};

TEST(GerlumenOptionsTest, RefusedWordsEndWithStatusOneAndNoOutput) {
    hxtest::TempDir dir;
    const std::string out = dir.file("out.vcf.gz");
    // Every case gets valid reference and read inputs, so a failure can only come from the option
    // words under test.
    const std::string inputs = " -r " + shellQuote(simRef()) + " -i " + shellQuote(simBam());
    // This file is never created, so the model option points at a path that cannot be read.
    const std::string missing = dir.file("no-such-model.txt");
    const struct {
        std::string words, message;
    } cases[] = {
        {"--var_type snp,sv", "Gerlumen: unknown variant type sv\n"},
        // "all" only stands alone.
        {"--var_type snp,all", "Gerlumen: unknown variant type all\n"},
        {"--var_type snp,", "Gerlumen: unknown variant type \n"},
        {"--var_type snp,,indel", "Gerlumen: unknown variant type \n"},
        {"--var_type ''", "Gerlumen: unknown variant type \n"},
        {"--min_base_qual_asm 256", "Gerlumen: invalid min_base_qual_asm 256"},
        {"--min_base_qual_asm -1", "Gerlumen: invalid min_base_qual_asm -1"},
        {"--min_base_qual 256", "Gerlumen: invalid min_base_qual 256"},
        {"--pcr_indel_model " + shellQuote(missing),
         "Gerlumen: invalid PCR indel model " + missing},
        {"--pcr_indel_model gentle", "Gerlumen: invalid PCR indel model gentle"},
        // Numbers are whole C integer literals, never read as 0.
        {"--filter_chimeric_reads yes", "Gerlumen: invalid filter_chimeric_reads yes"},
        {"--trim_str_errors 1x", "Gerlumen: invalid trim_str_errors 1x"},
        {"--prune_min_depth ''", "Gerlumen: invalid prune_min_depth "},
        {"--ploidy 1 --phasing 1", "Gerlumen: phasing is only support for diploid samples"},
        {"--bogus 1", "Gerlumen: unknown option"},
        // A model must be a file that can be read.
        {"--pcr_indel_model " + shellQuote(dir.path()), "Gerlumen: invalid PCR indel model " + dir.path()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.words);
        // Removing the output first keeps a file left by an earlier case from making the no-output
        // check below fail for the wrong case.
        unlink(out.c_str());
        const hxtest::CommandResult r = hxtest::run(shellQuote(hxtest::driverPath()) + inputs +
                                                    " --algo Gerlumen " + c.words + " " +
                                                    shellQuote(out));
        EXPECT_EQ(r.status, 1);
        // The message is matched as a substring of stderr. Cases whose message ends in a newline
        // also pin where the line ends, so "unknown variant type \n" proves the refused type name
        // was empty.
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_FALSE(pathExists(out));
    }
}

TEST(GerlumenOptionsTest, AcceptedValuesReachTheSettings) {
    // The bit of genotype_flag_mask that these cases treat as the chimeric-read filter.
    constexpr uint32_t kChimeric = 0x10000;
    const struct {
        std::string words;
        int variantTypes;
        bool chimericFiltered;
    } typeCases[] = {
        {"", 3, true},
        {"--var_type all", 11, false},
        {"--var_type ALL", 11, false},
        {"--var_type snp,bnd", 9, false},
        {"--var_type SNP,Indel", 3, true},
        {"--var_type snp", 1, true},
        {"--var_type snp,bnd --filter_chimeric_reads 1", 9, true},
        {"--var_type all --filter_chimeric_reads -1", 11, false},
        {"--filter_chimeric_reads 0", 3, false},
        {"--filter_chimeric_reads -1", 3, true},
        {"--filter_chimeric_reads 2", 3, true},
    };
    // Worked from the cases: snp gives 1 and snp,bnd gives 9, so bnd adds 8. The default snp,indel
    // gives 3, and all gives 11 = 1 + 2 + 8. Names match in any letter case. With no explicit
    // setting, the filter is on unless bnd is chosen. A value of 0 turns it off, and a positive
    // value turns it on whatever the types are. A value of -1 behaves like leaving the option out.
    for (const auto& c : typeCases) {
        SCOPED_TRACE(c.words);
        Built b(c.words);
        EXPECT_EQ(b.algo->variantTypes, c.variantTypes);
        EXPECT_EQ((b.algo->param.genotype_flag_mask & kChimeric) != 0, c.chimericFiltered);
    }

    // Phasing in every emit mode, by ploidy.
    const struct {
        std::string words;
        int phasing;
        bool phaseTags;
    } phasingCases[] = {
        {"", -1, true},
        {"--emit_mode confident", -1, true},
        {"--emit_mode gvcf", -1, true},
        {"--ploidy 1", 0, false},
        {"--ploidy 3 --emit_mode gvcf", 0, false},
        {"--phasing 0", 0, false},
        {"--phasing 1", 1, true},
    };
    // With ploidy 2, phasing stays at -1 in every emit mode. Any other ploidy turns it into 0. The
    // PID and PGT format annotations are present exactly when phasing is not 0.
    for (const auto& c : phasingCases) {
        SCOPED_TRACE(c.words);
        Built b(c.words);
        EXPECT_EQ(b.algo->param.phasing, c.phasing);
        EXPECT_EQ(b.algo->formatAnnotations.count("PID") == 1, c.phaseTags);
        EXPECT_EQ(b.algo->formatAnnotations.count("PGT") == 1, c.phaseTags);
    }

    // Defaults that differ from the haplotype caller, and the options that change them.
    Built defaults("");
    EXPECT_EQ(defaults.algo->param.assemble_mode, 8);
    EXPECT_EQ(defaults.algo->param.clip_flags, 0);
    EXPECT_EQ(defaults.algo->param.min_base_qual, 10);
    EXPECT_EQ(defaults.algo->param.min_base_qual_asm, 6);
    EXPECT_EQ(defaults.algo->param.trim_str_errors, 0);
    EXPECT_EQ(defaults.algo->param.trim_large_insert, 0);
    EXPECT_EQ(defaults.algo->param.prune_min_depth, 0);

    // Both trim switches together give clip_flags 3. The value 0xa is accepted as a C hex literal
    // and stored as 10. The value 255 is the largest base quality that parsing accepts, since 256
    // is refused above.
    Built tuned(
        "--min_base_qual 20 --trim_adaptor --trim_soft_clip --trim_str_errors 2 "
        "--trim_large_insert 0xa --prune_min_depth 20 --min_base_qual_asm 255");
    EXPECT_EQ(tuned.algo->param.min_base_qual, 20);
    EXPECT_EQ(tuned.algo->param.min_base_qual_asm, 255);
    EXPECT_EQ(tuned.algo->param.clip_flags, 3);
    EXPECT_EQ(tuned.algo->param.trim_str_errors, 2);
    EXPECT_EQ(tuned.algo->param.trim_large_insert, 10);
    EXPECT_EQ(tuned.algo->param.prune_min_depth, 20);
    // Raising min_base_qual leaves min_base_qual_asm at its own default of 6.
    EXPECT_EQ(Built("--min_base_qual 20").algo->param.min_base_qual_asm, 6);

    // A model file stays chosen when a keyword follows it.
    hxtest::TempDir dir;
    const std::string model = dir.file("model.txt");
    hxtest::writeFile(model, "A\t8\t40\t40\nAC\t6\t35\t35\n");
    // The later keyword does not clear the model file that was given first.
    Built fileThenKeyword("--pcr_indel_model " + model + " --pcr_indel_model none");
    EXPECT_EQ(fileThenKeyword.algo->param.pcr_indel_model_file, model);
    // A keyword option sets pcr_indel_model, here 1 for Hostile, and leaves the file path empty.
    // An unknown keyword such as gentle is refused instead.
    Built keyword("--pcr_indel_model Hostile");
    EXPECT_EQ(keyword.algo->param.pcr_indel_model, 1);
    EXPECT_TRUE(keyword.algo->param.pcr_indel_model_file.empty());
}

// A malformed model line is reported with its number and skipped; the run goes on.
TEST(GerlumenOptionsTest, MalformedModelLinesAreSkipped) {
    hxtest::TempDir dir;
    const std::string model = dir.file("model.txt");
    hxtest::writeFile(model, "A\t8\t40\t40\nAC\t6\tx\nAG\t5\t30\t30\n");
    const std::string out = dir.file("out.vcf.gz");
    const hxtest::CommandResult r = hxtest::run(
        shellQuote(hxtest::driverPath()) + " -t 2 -r " +
        shellQuote(hxtest::dataPath("gerlumen/ref.fa")) + " -i " +
        shellQuote(hxtest::dataPath("gerlumen/donor.bam")) + " --algo Gerlumen --pcr_indel_model " +
        shellQuote(model) + " " + shellQuote(out));
    // A bad model line is only a warning: the run still ends with status 0 and writes its output.
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("Invalid data format at line 2 of PCR indel model file " + model),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("at line 1 "), std::string::npos);
    EXPECT_EQ(r.err.find("at line 3 "), std::string::npos);
    EXPECT_TRUE(pathExists(out));
}

TEST(GerlumenOptionsTest, HelpListsTheCallersOwnRows) {
    const hxtest::CommandResult r =
        hxtest::run(shellQuote(hxtest::driverPath()) + " --help algo Gerlumen");
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string text = r.out + r.err;
    for (const char* row :
         {"Usage for Gerlumen:", "--var_type", "snp, indel or bnd (default: snp,indel)",
          "--filter_chimeric_reads", "--trim_adaptor", "--trim_large_insert",
          "(applicable only to diploid samples)"})
        EXPECT_NE(text.find(row), std::string::npos) << row << "\n" << text;
    // These options are accepted when parsing but must not appear in the help text.
    for (const char* hidden : {"--min_base_qual_asm", "--trim_str_errors", "--prune_min_depth"})
        EXPECT_EQ(text.find(hidden), std::string::npos) << hidden;
}

}  // namespace
