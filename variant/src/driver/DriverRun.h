// One run of the driver after its options are settled: the start-up steps, the algos,
// the thread pool, and the shutdown that ends the run.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "algo/Algo.h"
#include "driver/DriverOptions.h"

class BAMHandle;
class FAHandle;
class ReadCache;
class thread_coop;

class DriverRun {
public:
    DriverRun(const DriverCommandLine& cl, DriverOptions& opts);
    // Stops and joins the pool workers when the run ends early.
    ~DriverRun();
    DriverRun(const DriverRun&) = delete;
    DriverRun& operator=(const DriverRun&) = delete;

    // Start-up, the run and the shutdown; returns the exit status.
    [[nodiscard]] int run();

private:
    [[nodiscard]] int openReferenceAndInputs();
    [[nodiscard]] int openInputs();
    [[nodiscard]] int setUpContigs();
    void closeInputs();
    [[nodiscard]] int createAlgos();
    [[nodiscard]] int createJobTempDir();
    void startWorkers();
    void stopWorkers();
    [[nodiscard]] int initReadFilters();
    void initAlgos();
    [[nodiscard]] int runTraversal();
    [[nodiscard]] int shutdown();

    const DriverCommandLine& cl_;
    DriverOptions& opts_;
    AlgoContext ctx_;
    std::unique_ptr<thread_coop> pool_;
    std::unique_ptr<FAHandle> reference_;
    std::vector<std::unique_ptr<BAMHandle>> inputs_;  // -i, in order
    std::unique_ptr<ReadCache> readCache_;            // over inputs_; goes before them
    std::vector<GenomeRegion> contigs_;               // the walk's contigs, "NO_COOR" last
    std::atomic<bool> running_{false};
    std::vector<std::unique_ptr<Algo>> algos_;  // command-line order
    std::string text_;                          // the start-up text, then the run report
    RunStatistics statistics_;
};
