// Rows per second of the tree predictor against XGBoost's own single-thread prediction of the
// same booster (200 rounds of depth 6, four classes, 80 columns with missing values) on the
// same dense matrix. XGBoost predicts from a prepared DMatrix, so its input conversion is not
// counted (a new one each round, since XGBoost keeps the predictions of a matrix it saw); the predictor reads the doubles as they are.
#include <benchmark/benchmark.h>
#include <xgboost/c_api.h>

#include <cmath>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "algo/vmodel/TreeModel.h"
#include "algo/vmodel/XgboostModelText.h"

namespace {

constexpr size_t kRows = 20000, kColumns = 80;

void check(int code) {
    if (code != 0) throw std::runtime_error(XGBGetLastError());
}

struct Fixture {
    std::vector<double> rows;
    std::vector<float> floats;
    DMatrixHandle matrix = nullptr;
    BoosterHandle booster = nullptr;
    std::unique_ptr<TreeModel> model;

    Fixture() {
        std::mt19937_64 random(5);
        std::normal_distribution<double> normal;
        std::uniform_real_distribution<double> uniform;
        rows.resize(kRows * kColumns);
        std::vector<float> labels(kRows);
        for (size_t r = 0; r < kRows; ++r) {
            double signal = 0;
            for (size_t c = 0; c < kColumns; ++c) {
                double v = normal(random) * double(1 + c % 7);
                if (c < 10) signal += v / double(1 + c % 7);
                rows[r * kColumns + c] = uniform(random) < 0.05 ? NAN : v;
            }
            labels[r] = float(int(std::fabs(signal + normal(random))) % 4);
        }
        floats.assign(rows.begin(), rows.end());
        check(XGDMatrixCreateFromMat(floats.data(), kRows, kColumns, NAN, &matrix));
        check(XGDMatrixSetFloatInfo(matrix, "label", labels.data(), kRows));
        check(XGBoosterCreate(&matrix, 1, &booster));
        const char* params[][2] = {{"objective", "multi:softprob"}, {"num_class", "4"}, {"max_depth", "6"},
                                   {"eta", "0.1"}, {"tree_method", "hist"}, {"nthread", "1"}, {"seed", "1"}};
        for (auto& p : params) check(XGBoosterSetParam(booster, p[0], p[1]));
        for (int i = 0; i < 200; ++i) check(XGBoosterUpdateOneIter(booster, i, matrix));
        bst_ulong length = 0;
        const char* bytes = nullptr;
        check(XGBoosterSaveModelToBuffer(booster, "{\"format\": \"ubj\"}", &length, &bytes));
        const nlohmann::json document = nlohmann::json::from_ubjson(std::string(bytes, length));
        model = std::make_unique<TreeModel>(xgboostModelText(document, {}), "benchmark booster");
    }
};

// Never destroyed: the XGBoost library's own statics may go first at exit.
Fixture& fixture() {
    static Fixture* f = new Fixture;
    return *f;
}

void BM_TreeModelPredict(benchmark::State& state) {
    Fixture& f = fixture();
    std::vector<double> out(4 * kRows);
    for (auto _ : state) {
        f.model->predict(f.rows.data(), kRows, kColumns, out.data());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations() * kRows));
}
BENCHMARK(BM_TreeModelPredict)->Unit(benchmark::kMillisecond);

void BM_XgboostPredict(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        // XGBoost keeps the predictions of a matrix it has seen: each round gets a new one,
        // made outside the timing.
        state.PauseTiming();
        DMatrixHandle input = nullptr;
        check(XGDMatrixCreateFromMat(f.floats.data(), kRows, kColumns, NAN, &input));
        state.ResumeTiming();
        bst_ulong length = 0;
        const float* out = nullptr;
        check(XGBoosterPredict(f.booster, input, 0, 0, 0, &length, &out));
        benchmark::DoNotOptimize(out);
        state.PauseTiming();
        XGDMatrixFree(input);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(int64_t(state.iterations() * kRows));
}
BENCHMARK(BM_XgboostPredict)->Unit(benchmark::kMillisecond);

}  // namespace
