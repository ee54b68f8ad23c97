/*
 * Keeps two name-to-builder multimaps, one for INFO rows and one for FORMAT rows, plus a rank for
 * every registered builder, and turns requested names into annotators. Registration files each
 * table row of a builder under its id, keeping builders of the same id sorted by rank. Picking
 * scans the builders of one name and keeps the highest scorer. createAnnotators asks for one
 * annotator per chosen builder and hands them out in rank order. The registries are function-local
 * statics, so builders registered while other files' globals are constructed still find them
 * built.
 */
#include "algo/annotator/AnnotatorRegistry.h"

#include <cassert>

namespace {

AnnotatorRegistry& mutableInfo() {
    static AnnotatorRegistry registry;
    return registry;
}

AnnotatorRegistry& mutableFormat() {
    static AnnotatorRegistry registry;
    return registry;
}

// Builder to its rank (order number, then registration count): annotators run in that order.
using Rank = std::pair<int, int>;
std::map<const AnnotatorBuilder*, Rank>& registrationOrder() {
    static std::map<const AnnotatorBuilder*, Rank> order;
    return order;
}

}  // namespace

void registerAnnotatorBuilder(AnnotatorBuilder* builder, int orderNumber) {
    auto& order = registrationOrder();
    // The second part is the number of builders registered before this one, so equal order numbers
    // fall back to registration order. Builders with order 10 registered third and fifth get (10,
    // 2) and (10, 4). Because map::emplace keeps an existing key, a builder registered twice keeps
    // its first rank.
    const Rank rank(orderNumber, int(order.size()));
    order.emplace(builder, rank);
    // The loop stops at the first row with a null id, so a table must end in such a row. A null
    // table registers no names.
    for (const AnnotationDesc* d = builder->table; d && d->id; ++d) {
        AnnotatorRegistry& registry = d->kind == kAnnotationInfo ? mutableInfo() : mutableFormat();
        // Before the first builder of the name that ranks after this one.
        auto range = registry.equal_range(d->id);
        auto at = range.first;
        while (at != range.second && order.at(at->second) < rank) ++at;
        registry.emplace_hint(at, d->id, builder);
    }
}

const AnnotatorRegistry& infoBuilders() { return mutableInfo(); }
const AnnotatorRegistry& formatBuilders() { return mutableFormat(); }

AnnotatorBuilder* pickAnnotatorBuilder(const AnnotatorRegistry& registry, const std::string& name,
                                       const Algo* algo) {
    AnnotatorBuilder* best = nullptr;
    // Starting at 0 means a builder scoring 0 or less is never picked. The strict comparison keeps
    // the earlier-ranked builder when two scores are equal.
    int bestScore = 0;
    auto range = registry.equal_range(name);
    for (auto it = range.first; it != range.second; ++it) {
        const int score = it->second->score(algo);
        if (score > bestScore) {
            best = it->second;
            bestScore = score;
        }
    }
    return best;
}

void createAnnotators(const std::set<std::string>& infoNames,
                      const std::set<std::string>& formatNames, const Algo* algo, bool gvcf,
                      VCFHeader& header, std::vector<std::unique_ptr<Annotator>>& annotators) {
    const auto& order = registrationOrder();
    auto byRegistration = [&order](const AnnotatorBuilder* a, const AnnotatorBuilder* b) {
        return order.at(a) < order.at(b);
    };
    // Keyed by builder and ordered by rank, so iterating it yields the annotators in registration
    // order, whatever order the names came in.
    std::map<const AnnotatorBuilder*, std::unique_ptr<Annotator>, decltype(byRegistration)> chosen(
        byRegistration);
    auto serve = [&](const AnnotatorRegistry& registry, const std::string& name, bool info) {
        AnnotatorBuilder* builder = pickAnnotatorBuilder(registry, name, algo);
        assert(builder != nullptr && "builder != nullptr");
        // operator[] inserts an empty slot the first time a builder is chosen. Every later name
        // won by the same builder reuses that annotator and is added to its name sets.
        std::unique_ptr<Annotator>& annotator = chosen[builder];
        if (!annotator) annotator.reset(builder->create(gvcf));
        (info ? annotator->infoNames : annotator->formatNames).insert(name);
    };
    for (const std::string& name : infoNames) serve(infoBuilders(), name, true);
    for (const std::string& name : formatNames) serve(formatBuilders(), name, false);
    // Header lines are added only once all names are known, because an annotator's header output
    // depends on its full name sets. The moved-from entries stay null until the map is destroyed.
    for (auto& entry : chosen) {
        entry.second->addHeaderLines(header);
        annotators.push_back(std::move(entry.second));
    }
}
