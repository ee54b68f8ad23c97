// The INFO and FORMAT annotator registries and the choice of annotators for an algo: for
// each requested name the builder with the highest score wins (the earlier registered one on
// equal scores), and one builder yields one annotator that serves all the names it won.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "algo/annotator/Annotator.h"

// Name to builders; equal names keep their registration order. Filled before main runs.
using AnnotatorRegistry = std::multimap<std::string, AnnotatorBuilder*>;
const AnnotatorRegistry& infoBuilders();
const AnnotatorRegistry& formatBuilders();

// The builder with the highest score above 0 for the algo among those registered under the
// name; null when none scores above 0.
AnnotatorBuilder* pickAnnotatorBuilder(const AnnotatorRegistry& registry, const std::string& name,
                                       const Algo* algo);

// Creates the annotators serving the requested names, adds their header lines and appends
// them to `annotators`, all in registration order of their builders. Every name must be
// available for the algo.
void createAnnotators(const std::set<std::string>& infoNames,
                      const std::set<std::string>& formatNames, const Algo* algo, bool gvcf,
                      VCFHeader& header, std::vector<std::unique_ptr<Annotator>>& annotators);
