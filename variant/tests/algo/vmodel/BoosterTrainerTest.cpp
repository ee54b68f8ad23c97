// Tree training against XGBoost's own Python package: on generated matrices, the per-round
// validation metrics must equal numpy's computation of their definitions, the stopping round
// and kept rounds those of a reference loop over XGBoost's per-round predictions, and the
// saved model text, read by the predictor, XGBoost's probabilities of the kept rounds.
// Also: the early-stopping rule on chosen metric sequences and the refusals of bad inputs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "TreeTrainOracleScript.h"
#include "algo/vmodel/BoosterTrainer.h"
#include "algo/vmodel/TreeModel.h"
#include "base/Exception.h"
#include "support/TestSupport.h"

namespace {

using hxtest::shellQuote;

// The six inputs in the order the trainer takes them: training, its weights, validation, its
// weights, test, its weights. files() and the write loop in BadInputsAreRefusedWithTheirStep both
// index this array, so each case's `texts` follow the same order.
const char* const kSuffixes[] = {".train", ".train.weight", ".valid", ".valid.weight", ".test", ".test.weight"};

// Appends each suffix to `prefix` in kSuffixes order. For example, prefix "m" gives "m.train",
// "m.train.weight", … "m.test.weight".
std::vector<std::string> files(const std::string& prefix) {
    std::vector<std::string> names;
    for (const char* suffix : kSuffixes) names.push_back(prefix + suffix);
    return names;
}

// Reads the file as native doubles. The count is rounded down to whole doubles, so a 20-byte file
// gives 2 values and the last 4 bytes are dropped.
std::vector<double> readDoubles(const std::string& path) {
    const std::string bytes = hxtest::readFile(path);
    std::vector<double> values(bytes.size() / sizeof(double));
    memcpy(values.data(), bytes.data(), values.size() * sizeof(double));
    return values;
}

// Rewrites the oracle script into the temporary directory before each run, then runs it with the
// given subcommand and arguments. A non-zero exit fails the test and prints the script's stderr.
void runPython(const hxtest::TempDir& dir, const std::string& args) {
    hxtest::writeFile(dir.file("oracle.py"), kTreeTrainOracleScript);
    const hxtest::CommandResult r = hxtest::run("/usr/bin/python3 " + shellQuote(dir.file("oracle.py")) + " " + args);
    ASSERT_EQ(r.status, 0) << r.err;
}

// The first case has a categorical feature, bagging every 5 rounds, 400 trees and patience 8, and
// it must stop early. The second case has 30 trees and a patience of 1000 that cannot be reached,
// so it must run every round.
TEST(BoosterTrainerTest, MatchesXgboostReferenceLoop) {
    struct Case {
        int seed;
        bool categorical;
        const char* baggingFreq;
        int trees, patience, threads;
        bool stopsEarly;
    } cases[] = {
        {3, true, "5", 400, 8, 1, true},
        {8, false, "0", 30, 1000, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("seed " + std::to_string(c.seed));
        hxtest::TempDir dir;
        const std::string prefix = dir.file("m");
        // "gen" writes the generated matrices under `prefix`, seeded by `c.seed`. The last
        // argument asks for the categorical column or not.
        runPython(dir, "gen " + shellQuote(prefix) + " " + std::to_string(c.seed) + " 1000 300 200 " +
                           (c.categorical ? "1" : "0"));
        // One flag per feature for the six features. Only feature 4 becomes categorical, and the
        // reference loop is told the same index in `setup` below.
        const std::vector<int> categorical = {0, 0, 0, 0, c.categorical ? 1 : 0, 0};
        const ParameterMap hyper = {{"num_trees", std::to_string(c.trees)},
                                    {"early_stopping_round", std::to_string(c.patience)},
                                    {"learning_rate", "0.3"},
                                    {"bagging_freq", c.baggingFreq}};
        // Both sides train from these same parameters. The trainer takes them directly, and the
        // reference gets them through xgboostParameters. A mismatch between the two would show up
        // as different metrics per round.
        const ParameterMap parameters = modelParameters(false, hyper, categorical, c.threads);
        nlohmann::json setup = {{"params", xgboostParameters(parameters)},
                                {"num_trees", c.trees},
                                {"patience", c.patience},
                                {"categorical", c.categorical ? std::vector<int>{4} : std::vector<int>{}}};
        hxtest::writeFile(dir.file("setup.json"), setup.dump());
        // "ref" runs the reference loop. It writes history.txt, kept.txt and the valid/test
        // .probs.f64 files into the directory, and each of these is read below.
        runPython(dir, "ref " + shellQuote(prefix) + " " + shellQuote(dir.file("setup.json")) + " " +
                           shellQuote(dir.path()));

        BoosterTrainer trainer(parameters, files(prefix));
        trainer.train();
        std::istringstream history(hxtest::readFile(dir.file("history.txt")));
        size_t round = 0;
        // Each history.txt line holds one round's log-loss and error, which the trainer keeps at
        // indices 0 and 1 of that round. The loop ends at end of file, and the count check
        // afterwards catches extra rounds on either side.
        for (double logloss, error; history >> logloss >> error; ++round) {
            ASSERT_LT(round, trainer.history().size());
            EXPECT_NEAR(trainer.history()[round][0], logloss, 1e-9) << "round " << round;
            EXPECT_NEAR(trainer.history()[round][1], error, 1e-9) << "round " << round;
        }
        EXPECT_EQ(round, trainer.history().size());
        const int kept = std::stoi(hxtest::readFile(dir.file("kept.txt")));
        EXPECT_EQ(trainer.keptRounds(), kept);
        // An early stop shows up as fewer recorded rounds than num_trees.
        EXPECT_EQ(c.stopsEarly, int(trainer.history().size()) < c.trees);
        EXPECT_TRUE(trainer.hasTestData());

        // The six names label the six feature columns in the saved text.
        const std::string text = trainer.modelText({"a", "b", "c", "d", "e", "f"});
        // A second trainer on the same files and parameters must produce exactly the same model
        // text, so training has to be deterministic for these settings.
        BoosterTrainer again(parameters, files(prefix));
        again.train();
        EXPECT_EQ(again.modelText({"a", "b", "c", "d", "e", "f"}), text) << "same inputs, another model";

        const TreeModel model(text, "trained");
        // Each kept round holds one tree per class, so 4 classes and 10 kept rounds give 40 trees.
        EXPECT_EQ(model.treeCount(), size_t(4 * kept));
        for (const char* set : {"valid", "test"}) {
            const std::vector<double> rows = readDoubles(prefix + "." + set + ".f64");
            const std::vector<double> expected = readDoubles(dir.file(std::string(set) + ".probs.f64"));
            // Each row has 6 doubles. The probabilities come 4 per row, so flat index i is row i /
            // 4 and class i % 4. For example, i = 9 is row 2, class 1.
            const size_t n = rows.size() / 6;
            ASSERT_EQ(expected.size(), 4 * n);
            std::vector<double> probs(4 * n);
            model.predict(rows.data(), n, 6, probs.data());
            for (size_t i = 0; i < probs.size(); ++i)
                ASSERT_NEAR(probs[i], expected[i], 1e-6) << set << " row " << i / 4 << " class " << i % 4;
        }
    }
}

// Rounds of (log-loss, error): the first metric without a strict improvement for `patience`
// rounds stops, and the model keeps that metric's rounds 0..best.
TEST(BoosterTrainerTest, EarlyStoppingFollowsTheFirstStalledMetric) {
    struct Case {
        const char* name;
        int patience;
        std::vector<std::pair<double, double>> rounds;
        int stopRound, best;  // stopRound -1: never stops
    };
    // Log-loss best at 12 while the error still improves until 18, patience 10: the stop
    // falls right after round 22 and keeps 0..12.
    std::vector<std::pair<double, double>> stalledLoss;
    // Log-loss falls from 1.0 to 0.88 at round 12. At round 13 it is 0.913 and it only rises after
    // that, so rounds 13 to 22 make the 10 rounds without improvement, and the stop comes at 22 =
    // 12 + 10. The error is 0.32 at round 18 and 0.3 from round 19 on, so it would stall later.
    for (int i = 0; i < 40; ++i) stalledLoss.push_back({i <= 12 ? 1.0 - 0.01 * i : 0.9 + 0.001 * i, i <= 18 ? 0.5 - 0.01 * i : 0.3});
    std::vector<std::pair<double, double>> stalledError;
    // The error stays at 0.25 from round 0, so its best round is 0, and patience 3 stops at round
    // 3. The log-loss drops by 0.05 every round and would never stop.
    for (int i = 0; i < 10; ++i) stalledError.push_back({1.0 - 0.05 * i, 0.25});
    // In the second case the log-loss is 1, then 0.5 three times. The repeated 0.5 is no
    // improvement, so the best round stays 1 and patience 2 stops at round 3. The error keeps
    // improving, but log-loss stalls first.
    const Case cases[] = {
        {"log-loss stalls first", 10, stalledLoss, 22, 12},
        {"equal scores are no improvement", 2, {{1, 1}, {0.5, 0.9}, {0.5, 0.8}, {0.5, 0.7}, {0.4, 0.6}}, 3, 1},
        {"the error decides while the log-loss improves", 3, stalledError, 3, 0},
        {"no stall", 5, {{3, 3}, {2, 2}, {1, 1}}, -1, 0},
    };
    for (const Case& c : cases) {
        EarlyStopping stopping(c.patience);
        int stopped = -1;
        // Feeds the rounds in order until update() reports a stop. If it never does, `stopped`
        // stays -1.
        for (size_t i = 0; i < c.rounds.size() && stopped < 0; ++i) {
            const double values[] = {c.rounds[i].first, c.rounds[i].second};
            if (stopping.update(int(i), values)) stopped = int(i);
        }
        EXPECT_EQ(stopped, c.stopRound) << c.name;
        if (stopped >= 0) {
            // The best round is only checked after a stop.
            EXPECT_EQ(stopping.bestRound(), c.best) << c.name;
        }
    }
}

TEST(BoosterTrainerTest, BadInputsAreRefusedWithTheirStep) {
    hxtest::TempDir dir;
    const std::string good = dir.file("good");
    // The first column is the label (0 to 3), followed by two features. NaN and infinities are
    // valid values: cases that pass this matrix as training data fail only at a later step.
    const std::string matrix = "0,1.5,2\n1,nan,3\n2,inf,-inf\n3,0,1\n", weights = "1\n1\n1\n1\n";
    struct Case {
        const char* name;
        std::vector<std::string> texts;  // the six files
        ParameterMap change;
        std::string message;
    } cases[] = {
        {"empty training matrix", {"", "", matrix, weights, "", ""}, {}, "Model Training: Import training data."},
        {"empty validation matrix", {matrix, weights, "", "", "", ""}, {}, "Model Training: Import validation data."},
        {"not a number", {"0,1,x\n", "1\n", matrix, weights, "", ""}, {}, "Model Training: Import training data."},
        {"label beyond the classes", {"4,1,2\n", "1\n", matrix, weights, "", ""}, {}, "Model Training: Import training data."},
        {"uneven rows", {"0,1,2\n1,2\n", "1\n1\n", matrix, weights, "", ""}, {}, "Model Training: Import training data."},
        {"narrower validation rows", {matrix, weights, "0,1\n", "1\n", "", ""}, {}, "Model Training: Import validation data."},
        {"short training weights", {matrix, "1\n1\n", matrix, weights, "", ""}, {}, "Model Training: Setting weights for training"},
        {"long validation weights", {matrix, weights, matrix, weights + "1\n", "", ""}, {},
         "Model Training: Setting weights for validation data"},
        {"test weights without rows", {matrix, weights, matrix, weights, "", "1\n"}, {}, "Model Training: Import testing data."},
        {"short test weights", {matrix, weights, matrix, weights, matrix, "1\n"}, {}, "Model Training: Setting weights for testing"},
        {"weight not a number", {matrix, "1\nx\n1\n1\n", matrix, weights, "", ""}, {}, "Model Training: Error loading weights"},
        {"seed that is not a number", {matrix, weights, matrix, weights, "", ""}, {{"seed", "\"abc\""}},
         "Model Training: Model Initialization."},
        {"categorical column beyond the matrix", {matrix, weights, matrix, weights, "", ""}, {{"categorical_feature", "5"}},
         "Model Training: Import training data."},
    };
    for (const Case& c : cases) {
        // Every case writes over the same six good.* paths, so nothing from the previous case is
        // left behind.
        for (int i = 0; i < 6; ++i) hxtest::writeFile(good + kSuffixes[i], c.texts[size_t(i)]);
        // Three trees keep training short. The two flags mark neither feature column of the
        // three-column matrices as categorical.
        ParameterMap parameters = modelParameters(false, {{"num_trees", "3"}}, {0, 0}, 1);
        for (const auto& [key, value] : c.change) parameters[key] = value;
        try {
            BoosterTrainer trainer(parameters, files(good));
            trainer.train();
            ADD_FAILURE() << c.name << ": no error";
        } catch (const RuntimeError& e) {
            // rfind(message, 0) == 0 only checks that the error starts with the step's text.
            // Anything after it can vary.
            EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << c.name << ": " << e.what();
        }
    }
    // A weight file that cannot be opened, and parameters without a round count.
    ParameterMap parameters = modelParameters(false, {}, {0, 0}, 1);
    // Index 3 is the validation weight file, replaced here by a path that does not exist.
    std::vector<std::string> missing = files(good);
    missing[3] = dir.file("absent");
    // The inner catch checks the message and then rethrows, so EXPECT_THROW still sees the
    // RuntimeError. The error already comes from the constructor, before train().
    EXPECT_THROW(
        try { BoosterTrainer(parameters, missing); } catch (const RuntimeError& e) {
            EXPECT_EQ(std::string(e.what()).rfind("Model Training: Error loading weights", 0), 0u) << e.what();
            throw;
        },
        RuntimeError);
    // Without num_trees the constructor refuses with exactly this message.
    parameters.erase("num_trees");
    EXPECT_THROW(
        try { BoosterTrainer(parameters, files(good)); } catch (const RuntimeError& e) {
            EXPECT_STREQ(e.what(), "Model Training: Hyperparameters are missing");
            throw;
        },
        RuntimeError);
}

}  // namespace
