// The walk over the genome: one merge thread and one walker task per thread on the pool,
// until every shard has been cut, walked and merged.
#pragma once

#include <vector>

#include "algo/Algo.h"

class Sharder;
struct WalkSetup;

// Runs the merge thread and options->threadCount walkers on the pool of the driver's context,
// and returns once the walkers have ended and the merge thread has been joined. A failure in
// a walker or in the merge ends the process with status 255 without finishing the algos.
void traverse(const WalkSetup& setup);

// The merge thread's body: mergeResults with the merge's pool tasks served first. A failure
// prints its message and ends the process at once with status 255.
void runMerge(Sharder& sharder, std::vector<Algo*> algos);

// Hands every shard's results to the algos in merge order, each shard to the algos in
// command-line order, until the Sharder has nothing left.
void mergeResults(Sharder& sharder, const std::vector<Algo*>& algos);
