// The likelihood models: the qualities they hand the engine, the post-processing of rows,
// parameters, and PCR indel model files.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "StringRead.h"
#include "algo/vcall/HaploModel.h"
#include "algo/vcall/IndelModel.h"
#include "algo/vcall/PairHMMEngine.h"
#include "algo/vcall/TumorNormalModel.h"
#include "base/Exception.h"
#include "readdata/reads/ReadGroupRecord.h"
#include "support/LogLines.h"
#include "support/TestSupport.h"

namespace {

// Records the qualities a model gives each read position.
class RecordingEngine : public PairHMM::Engine {
public:
    struct Position {
        int bq, ins, del, gcp;
        bool operator==(const Position& o) const {
            return bq == o.bq && ins == o.ins && del == o.del && gcp == o.gcp;
        }
    };
    std::vector<Position> positions;

    void setPosition(int32_t readLen, uint32_t p, uint8_t bq, uint8_t ins, uint8_t del,
                     uint8_t gcp) override {
        if (p == 0) positions.clear();
        EXPECT_EQ(p, positions.size());
        EXPECT_EQ(readLen, expectedLen);
        positions.push_back({bq, ins, del, gcp});
    }
    double compute(int32_t, const char*, int32_t, const char*, bool) override { return 0; }
    const char* name() const override { return "recording"; }
    int32_t expectedLen = 0;
};

std::ostream& operator<<(std::ostream& os, const RecordingEngine::Position& p) {
    return os << "{" << p.bq << "," << p.ins << "," << p.del << "," << p.gcp << "}";
}

StringRead makeRead(const std::string& bases, std::vector<uint8_t> quals, std::string ins = "",
                    std::string del = "", uint8_t mapQual = 60) {
    StringRead r;
    r.readName = "r1";
    r.seq = bases;
    r.baseQuals = std::move(quals);
    r.insText = std::move(ins);
    r.delText = std::move(del);
    r.mapq = mapQual;
    r.sync();
    return r;
}

std::string qualChars(std::vector<int> q) {
    std::string s;
    for (int v : q) s += static_cast<char>(v + 33);
    return s;
}

std::vector<RecordingEngine::Position> positionsFrom(const PairHMM::Model& model,
                                                     const Read& read) {
    RecordingEngine engine;
    engine.expectedLen = read.len;
    engine.setup(engine.expectedLen, 1, model.scratchSize(engine.expectedLen));
    ReadClip clip;
    clip.read = &read;
    clip.eoff = read.len;
    model.prepareRead(clip, engine, false);
    return engine.positions;
}

// Each case builds a HaploModel with the given pcrModel, applies its params and compares the
// qualities recorded for every read position. With default params, indel qualities are 45 and gcp
// is 10 wherever the read brings no qualities of its own.
TEST(HaploModel, QualitiesGivenToTheEngine) {
    using P = RecordingEngine::Position;
    // Worked numbers: insQualCap 30 turns 45 and 50 into 30, and indel qualities 3, 5 and 0 rise
    // to 6. Mapping quality 15 caps base qualities 20 and 17 to 15, which falls below the
    // threshold and becomes 6. With mapping quality 60, 255 becomes 60, 18 is kept and 17 becomes
    // 6.
    const struct {
        const char* what;
        int pcrModel;
        std::map<std::string, double> params;
        StringRead read;
        std::vector<P> want;
    } cases[] = {
        {"without a PCR model only the caps and the floor of 6 apply",
         0,
         {{"insQualCap", 30}},
         makeRead("ACGT", {30, 30, 30, 30}, qualChars({45, 20, 3, 50}), qualChars({60, 5, 40, 0})),
         {{30, 30, 60, 10}, {30, 20, 6, 10}, {30, 6, 40, 10}, {30, 30, 6, 10}}},
        {"the read's mapping quality caps base qualities before the threshold",
         0,
         {},
         makeRead("ACGT", {20, 20, 17, 40}, "", "", 15),
         {{6, 45, 45, 10}, {6, 45, 45, 10}, {6, 45, 45, 10}, {6, 45, 45, 10}}},
        {"qualities below the threshold become 6",
         0,
         {{"constantGCP", 15}},
         makeRead("ACGT", {20, 18, 17, 255}, "", "", 60),
         {{20, 45, 45, 15}, {18, 45, 45, 15}, {6, 45, 45, 15}, {60, 45, 45, 15}}},
        {"mapQualCap replaces the read's mapping quality",
         0,
         {{"mapQualCap", 25}},
         makeRead("AC", {20, 30}, "", "", 60),
         {{20, 45, 45, 10}, {25, 45, 45, 10}}},
        {"tandem repeats cap indel qualities, never at the last position",
         1,
         {},
         makeRead("ACACACGT", std::vector<uint8_t>(8, 30)),
         {{30, 39, 39, 10},
          {30, 38, 38, 10},
          {30, 40, 40, 10},
          {30, 40, 40, 10},
          {30, 40, 40, 10},
          {30, 40, 40, 10},
          {30, 40, 40, 10},
          {30, 45, 45, 10}}},
    };
    // In the repeat case, ACACACGT yields 39 at position 0 (unit 2, count 2), 38 at position 1
    // (count 3) and 40 at count 1. These match the factor-1.0 cap table in RateFactorCaps.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        HaploModel model(c.pcrModel);
        // ASSERT stops the case if setParam rejects the params, so the qualities are never
        // compared under defaults by mistake.
        ASSERT_TRUE(model.setParam(c.params));
        EXPECT_EQ(positionsFrom(model, c.read), c.want);
    }
}

TEST(HaploModel, TandemRepeatAfterEachPosition) {
    const struct {
        const char* bases;
        int32_t pos, unitLen, count;
    } cases[] = {
        {"ACACACGT", 0, 2, 2},  // CA at 1-2 and 3-4; CG differs; nothing before
        {"ACACACGT", 1, 2, 3},  // AC twice after, once ending at 1
        {"ACACACGT", 2, 1, 1},  // no unit repeats: C alone
        {"AAAAT", 0, 1, 4},     // A three times after, once ending at 0
        {"GTTTTTT", 0, 1, 6},  {"ACGTACGTT", 3, 1, 1},  // ACGT does not fit twice after position 3
    };
    for (const auto& c : cases) {
        // findTandemRepeat takes the bases, their length and a position, and reports the unit
        // length and repeat count that the inline comments describe.
        TandemRepeat rep = findTandemRepeat(c.bases, static_cast<int32_t>(strlen(c.bases)), c.pos);
        EXPECT_EQ(rep.unitLen, c.unitLen) << c.bases << " @" << c.pos;
        EXPECT_EQ(rep.count, c.count) << c.bases << " @" << c.pos;
    }
}

// The cap table is indexed by repeat count. Factor 1.0 falls from 40 to a floor of 10 by count 11
// and stays there through 20. Factor 3.0 only falls to 33 by count 20. A pcrModel of 4 is rejected
// with InvalidArgument.
TEST(HaploModel, RateFactorCaps) {
    OriginalIndelQualModel hostile(1.0), conservative(3.0);
    const uint8_t want[] = {40, 40, 39, 38, 37, 36, 34, 32, 28, 23, 17, 10};
    for (int k = 0; k <= 20; ++k) EXPECT_EQ(hostile.cap[k], k < 12 ? want[k] : 10) << k;
    EXPECT_EQ(conservative.cap[0], 40);
    EXPECT_EQ(conservative.cap[20], 33);
    EXPECT_THROW(HaploModel(4), InvalidArgument);
}

// The numbers follow log10MismapRate of -4.5. The floor is the best non-reference value minus 4.5,
// so -10 gives -14.5. With useSymmetricalCap the reference also counts, so {-10, -30} becomes
// {-10, -14.5}. In {-10, -30}, the floor of -34.5 lies below both values, so nothing changes.
TEST(HaploModel, RowsAreFlooredAndPoorlyModelledReadsMarked) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        const char* what;
        std::map<std::string, double> params;
        int readLen;
        std::vector<double> row;
        int refIndex;
        std::vector<double> want;
    } cases[] = {
        {"the floor lies below every allele",
         {{"filterPoorlyModeledRead", 0}},
         30,
         {-10, -30},
         0,
         {-10, -30}},
        {"the reference is raised to the others' floor",
         {{"filterPoorlyModeledRead", 0}},
         30,
         {-40, -10},
         0,
         {-14.5, -10}},
        {"a symmetrical cap counts the reference",
         {{"filterPoorlyModeledRead", 0}, {"useSymmetricalCap", 1}},
         30,
         {-10, -30},
         0,
         {-10, -14.5}},
        {"a read of 30 bases may lose 4", {}, 30, {-30, -3.9}, 0, {-8.4, -3.9}},
        {"the reference counts for the test, not for the floor",
         {},
         30,
         {-3.9, -30},
         0,
         {-3.9, -30}},
        {"two expected errors in 100 bases allow -8", {}, 100, {-7.9, -9}, -1, {-7.9, -9}},
        {"below that the read is poorly modelled", {}, 100, {-8.1, -9}, -1, {nan, -9}},
        {"unless the filter is off",
         {{"filterPoorlyModeledRead", 0}},
         100,
         {-8.1, -9},
         -1,
         {-8.1, -9}},
    };
    // The test threshold depends on read length: -4 for 30 bases and -8 for 100 bases. In {-30,
    // -3.9} the best value -3.9 passes, and the reference rises to -3.9 - 4.5 = -8.4. With
    // refIndex -1 no entry is treated as the reference.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        HaploModel model(0);
        ASSERT_TRUE(model.setParam(c.params));
        StringRead read =
            makeRead(std::string(c.readLen, 'A'), std::vector<uint8_t>(c.readLen, 30));
        ReadClip clip;
        clip.read = &read;
        clip.eoff = c.readLen;
        std::vector<double> row = c.row;
        // The row is changed in place. The return value of finishRead is not checked here.
        model.finishRead(clip, row.data(), static_cast<int32_t>(row.size()), c.refIndex);
        for (size_t a = 0; a < row.size(); ++a) {
            // NaN never compares equal, so expected NaN entries are checked with isnan rather than
            // EXPECT_DOUBLE_EQ.
            if (std::isnan(c.want[a]))
                EXPECT_TRUE(std::isnan(row[a]));
            else
                EXPECT_DOUBLE_EQ(row[a], c.want[a]);
        }
    }
}

TEST(HaploModel, InvalidParametersAreReportedAndKeepTheirValue) {
    const struct {
        std::map<std::string, double> params;
        const char* message;
    } cases[] = {
        {{{"insQualCap", 30.5}}, "PairHMM param insQualCap value 30.500000 is not an integer\n"},
        {{{"delQualCap", 299.9999999999}},
         "PairHMM param delQualCap value 300.000000 is out of range\n"},
        {{{"useSymmetricalCap", 3e9}},
         "PairHMM param useSymmetricalCap value 3000000000.000000 is out of range\n"},
        {{{"log10MismapRate", std::nan("")}},
         "PairHMM param log10MismapRate value nan is not a number\n"},
        {{{"constantGCP", std::nan("")}}, "PairHMM param constantGCP value nan is not a number\n"},
        {{{"maxErrorsForRead", -std::numeric_limits<double>::infinity()}},
         "PairHMM param maxErrorsForRead value -inf is out of range\n"},
    };
    // Every failing map must log exactly one message and leave each field at its default.
    // 299.9999999999 is printed as 300.000000 and reported as out of range, not as non-integer.
    for (const auto& c : cases) {
        HaploModel model(0);
        ::testing::internal::CaptureStderr();
        EXPECT_FALSE(model.setParam(c.params));
        EXPECT_EQ(hxtest::logMessages(::testing::internal::GetCapturedStderr()), c.message);
        EXPECT_EQ(model.insQualCap, 255);
        EXPECT_EQ(model.delQualCap, 255);
        EXPECT_EQ(model.constantGCP, 10);
        EXPECT_EQ(model.useSymmetricalCap, 0);
        EXPECT_EQ(model.log10MismapRate, -4.5);
        EXPECT_EQ(model.maxErrorsForRead, 2.0);
    }
    // The valid keys of a map are applied even when another fails; unknown keys are ignored.
    HaploModel model(0);
    ::testing::internal::CaptureStderr();
    // insQualCap 20 is applied although baseQualThresh -1 fails and keeps 18. The key "other"
    // causes no change.
    EXPECT_FALSE(model.setParam({{"insQualCap", 20}, {"baseQualThresh", -1}, {"other", 1}}));
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(model.insQualCap, 20);
    EXPECT_EQ(model.baseQualThresh, 18);
    PairHMM hmm(0);
    // The same setParam interface on PairHMM accepts the indelGOP and maxErrorRatePerBase keys.
    EXPECT_TRUE(hmm.setParam({{"indelGOP", 3.5}, {"maxErrorRatePerBase", 0.05}}));
}

TEST(TumorNormalModel, PrefixesRouteParametersToOneModel) {
    // The two constructor arguments give the normal model a mapQualCap of 60 and the tumour model
    // 0.
    TumorNormalModel model(0, 1);
    EXPECT_EQ(model.normalModel.mapQualCap, 60);
    EXPECT_EQ(model.tumorModel.mapQualCap, 0);
    // An unprefixed key reaches both models, while a "tumor:" or "normal:" key reaches only one of
    // them.
    ASSERT_TRUE(model.setParam({{"tumor:insQualCap", 40}, {"delQualCap", 30}}));
    EXPECT_EQ(model.tumorModel.insQualCap, 40);
    EXPECT_EQ(model.tumorModel.delQualCap, 30);
    EXPECT_EQ(model.normalModel.insQualCap, 255);
    EXPECT_EQ(model.normalModel.delQualCap, 30);
    EXPECT_EQ(model.normalModel.mapQualCap, 60);
    // Both keys name mapQualCap. The tumour model takes the shared 45, and the normal model ends
    // with its own 50.
    ASSERT_TRUE(model.setParam({{"mapQualCap", 45}, {"normal:mapQualCap", 50}}));
    EXPECT_EQ(model.tumorModel.mapQualCap, 45);
    EXPECT_EQ(model.normalModel.mapQualCap, 50);

    // A failing tumour parameter stops the normal model's parameters.
    ::testing::internal::CaptureStderr();
    // std::map iterates "normal:delQualCap" before "tumor:insQualCap". Yet normal delQualCap stays
    // 30, so the whole map is rejected before the valid normal key takes effect.
    EXPECT_FALSE(model.setParam({{"tumor:insQualCap", 300}, {"normal:delQualCap", 20}}));
    EXPECT_EQ(hxtest::logMessages(::testing::internal::GetCapturedStderr()),
              "PairHMM param insQualCap value 300.000000 is out of range\n");
    EXPECT_EQ(model.normalModel.delQualCap, 30);
}

// Base quality 70 and mapping quality 80 are chosen so that only the normal model's mapQualCap of
// 60 lowers the result.
TEST(TumorNormalModel, TheNormalSampleUsesTheNormalModel) {
    TumorNormalModel model(0, 1);
    StringRead read = makeRead("AC", {70, 70}, "", "", 80);
    ReadGroupRecord normal, tumor;
    normal.sampleIndex = 1;
    tumor.sampleIndex = 0;
    // sampleIndex 1 selects the normal model. Sample 0 and a null readGroup both get the tumour
    // model, whose mapQualCap of 0 leaves 70.
    read.readGroup = &normal;
    EXPECT_EQ(positionsFrom(model, read)[0].bq, 60);
    read.readGroup = &tumor;
    EXPECT_EQ(positionsFrom(model, read)[0].bq, 70);
    read.readGroup = nullptr;
    EXPECT_EQ(positionsFrom(model, read)[0].bq, 70);
}

TEST(IndelModel, HomopolymerGapPenaltiesUnlessTheReadHasBoth) {
    // With arguments 45 and 10, gapTable holds 45 for entries 0 to 3, then loses one per entry
    // until it reaches 30 at entry 18.
    IndelModel model(45, 10);
    const uint8_t want[20] = {45, 45, 45, 45, 44, 43, 42, 41, 40, 39,
                              38, 37, 36, 35, 34, 33, 32, 31, 30, 30};
    EXPECT_EQ(std::vector<uint8_t>(model.gapTable, model.gapTable + 20),
              std::vector<uint8_t>(want, want + 20));

    using P = RecordingEngine::Position;
    // The last quality of 200 comes out as 72 under this model.
    const std::vector<uint8_t> quals = {30, 31, 32, 33, 34, 35, 36, 37, 200};
    const std::vector<P> homopolymers = {{30, 45, 45, 10}, {31, 45, 45, 10}, {32, 45, 45, 10},
                                         {33, 45, 45, 10}, {34, 43, 43, 10}, {35, 43, 43, 10},
                                         {36, 43, 43, 10}, {37, 43, 43, 10}, {72, 43, 43, 10}};
    // The run of five Gs gets 43, and the positions before it get 45.
    EXPECT_EQ(positionsFrom(model, makeRead("AAACGGGGG", quals)), homopolymers);
    // Insertion qualities alone do not displace the homopolymer penalties. Both strings are
    // needed, so the result is unchanged.
    EXPECT_EQ(positionsFrom(model, makeRead("AAACGGGGG", quals, std::string(9, '#'))),
              homopolymers);
    // With both strings, the read's own Phred+33 values apply: '#' gives 2 and '+' gives 10.
    const std::vector<P> own = positionsFrom(
        model, makeRead("AAACGGGGG", quals, std::string(9, '#'), std::string(9, '+')));
    EXPECT_EQ(own[4], (P{34, 2, 10, 10}));

    // New parameters rebuild the table from 40, so entry 4 is 39 and entry 19 is 30, and gcp
    // becomes 12.
    ASSERT_TRUE(model.setParam({{"indelGOP", 40}, {"indelGCP", 12}}));
    EXPECT_EQ(model.gapTable[3], 40);
    EXPECT_EQ(model.gapTable[4], 39);
    EXPECT_EQ(model.gapTable[19], 30);
    EXPECT_EQ(positionsFrom(model, makeRead("A", {30}))[0], (P{30, 40, 40, 12}));
}

TEST(IndelQualCalTable, CapsByUnitAndRepeatCount) {
    hxtest::TempDir dir;
    const std::string path = dir.file("pcr.txt");
    hxtest::writeFile(path, "A 1 40 40\nA 5 30 30\nG x 1 2\n  AC 2 35 25\nT 1 300 20\n");
    ::testing::internal::CaptureStderr();
    IndelQualCalTable table(path);
    const std::string err = hxtest::logMessages(::testing::internal::GetCapturedStderr());
    EXPECT_EQ(err, "Invalid data format at line 3 of PCR indel model file " + path +
                       "\nInvalid data format at line 5 of PCR indel model file " + path + "\n");
    // A count with no line of its own takes the next listed count, so A at 2 gives 30 and AC at 1
    // gives 35/25. Counts beyond the last listed one take its values. Count 0, unit C and the
    // skipped T line leave both qualities at 50.
    const struct {
        const char* unit;
        int count;
        int ins, del;
    } cases[] = {{"A", 1, 40, 40},  {"A", 2, 30, 30}, {"A", 5, 30, 30},
                 {"A", 9, 30, 30},  {"A", 0, 50, 50}, {"AC", 1, 35, 25},
                 {"AC", 4, 35, 25}, {"C", 3, 50, 50}, {"T", 1, 50, 50}};
    for (const auto& c : cases) {
        uint8_t ins = 50, del = 50;
        table.apply(c.unit, static_cast<int32_t>(strlen(c.unit)), c.count, ins, del);
        EXPECT_EQ(ins, c.ins) << c.unit << " x" << c.count;
        EXPECT_EQ(del, c.del) << c.unit << " x" << c.count;
    }
}

TEST(IndelQualCalTable, UnusableFilesStopConstruction) {
    hxtest::TempDir dir;
    const std::string path = dir.file("pcr.txt");
    hxtest::writeFile(path, "A 3 40 40\nA 3 30 30\n");
    try {
        PairHMM hmm(path);
        FAIL() << "no error";
    } catch (const RuntimeError& e) {
        EXPECT_NE(std::string(e.what()).find(path + " line 2"), std::string::npos) << e.what();
    }
    try {
        // A missing file throws too, with the system's error text appended to the path.
        PairHMM hmm(dir.file("missing.txt"));
        FAIL() << "no error";
    } catch (const RuntimeError& e) {
        EXPECT_EQ(std::string(e.what()), "Error: PairHMM failed to load PCR indel model file " +
                                             dir.file("missing.txt") +
                                             ": No such file or directory");
    }
}

}  // namespace
