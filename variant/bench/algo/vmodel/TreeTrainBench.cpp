// Seconds to train one tree model (the SNP defaults, a fixed number of rounds, no early stop)
// from matrix files: reading, growing, per-round validation metrics and the model text.
// The matrices come from tree_training_vs_xgboost.sh, which also times XGBoost's
// command-line tool on the same files:
//   HX_TREE_BENCH_PREFIX=<prefix of .train/.valid/.test (+ .weight)> HX_TREE_BENCH_ROUNDS=200
//   HX_TREE_BENCH_THREADS=8 bench_vmodel --benchmark_filter=TreeTraining
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "algo/vmodel/BoosterTrainer.h"

namespace {

std::string environment(const char* name, const char* fallback) {
    const char* value = getenv(name);
    return value && *value ? value : fallback;
}

void BM_TreeTraining(benchmark::State& state) {
    const std::string prefix = environment("HX_TREE_BENCH_PREFIX", "");
    if (prefix.empty()) {
        state.SkipWithError("HX_TREE_BENCH_PREFIX is not set (see tree_training_vs_xgboost.sh)");
        return;
    }
    std::vector<std::string> files;
    for (const char* set : {".train", ".valid", ".test"}) {
        files.push_back(prefix + set);
        files.push_back(prefix + set + ".weight");
    }
    const ParameterMap hyper = {{"num_trees", environment("HX_TREE_BENCH_ROUNDS", "200")},
                                {"early_stopping_round", "1000000"}};
    const ParameterMap parameters =
        modelParameters(false, hyper, {}, std::atoi(environment("HX_TREE_BENCH_THREADS", "8").c_str()));
    for (auto _ : state) {
        BoosterTrainer trainer(parameters, files);
        trainer.train();
        benchmark::DoNotOptimize(trainer.modelText({}).size());
    }
}
BENCHMARK(BM_TreeTraining)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace
