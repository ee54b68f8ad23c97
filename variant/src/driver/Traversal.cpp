/*
 * Runs one walk with a dedicated merge thread and one Walker per configured thread as a pool task.
 * The merge thread starts first, so finished shards are merged while walkers still produce them.
 * traverse then waits on every walker's future and joins the merge thread only after that.
 */
#include "driver/Traversal.h"

#include <cassert>
#include <exception>
#include <future>
#include <memory>
#include <thread>

#include "base/Exception.h"
#include "base/ThreadCoop.h"
#include "driver/Driver.h"
#include "driver/DriverOptions.h"
#include "driver/Sharder.h"
#include "driver/Walker.h"

void mergeResults(Sharder& sharder, const std::vector<Algo*>& algos) {
    std::vector<FinishedShard> batch;
    while (sharder.popReady(batch)) {
        for (FinishedShard& done : batch) {
            int64_t bytes = 0;
            for (size_t i = 0; i < algos.size() && i < done.results.size(); ++i) {
                if (!done.results[i]) continue;
                // The size is read before the move leaves this slot null. The summed bytes go back
                // to the Sharder once the whole shard is merged.
                bytes += int64_t(done.results[i]->size());
                algos[i]->accumulate(done.shard, std::move(done.results[i]));
            }
            sharder.releaseMemory(bytes);
        }
        batch.clear();
    }
}

void runMerge(Sharder& sharder, std::vector<Algo*> algos) {
    thread_coop::prioritize();
    try {
        mergeResults(sharder, algos);
    } catch (...) {
        endRunOnException();
    }
}

void traverse(const WalkSetup& setup) {
    thread_coop* pool = setup.driverContext->pool;
    assert(pool && pool->workerCount() > 0);
    std::thread merge(runMerge, std::ref(*setup.sharder), setup.algos);

    std::vector<std::unique_ptr<Walker>> walkers;
    std::vector<std::future<void>> done;
    for (int i = 0; i < setup.options->threadCount; ++i) {
        // Each Walker lives on the heap so the pointer the task captures stays valid while the
        // vector grows.
        walkers.push_back(std::make_unique<Walker>(setup, i));
        Walker* walker = walkers.back().get();
        done.push_back(pool->async([walker] { (*walker)(); }));
    }
    for (std::future<void>& f : done) f.get();
    walkers.clear();
    merge.join();
}
