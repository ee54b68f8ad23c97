/*
 * Turns reads into scaffolds, and scaffolds into colours that become haplotypes. buildScaffolds
 * walks each usable read over the region, records per feature site the index of the allele it
 * shows, and counts each read's scaffold in a map ordered by CompareScaffolds. scaffoldVertices
 * keeps that order, which sorts vertices by their first chosen site. colorScaffolds depends on
 * this order: it takes vertices site by site and folds each into the best colour it does not
 * conflict with.
 */
#include "algo/assembler/FeatureGraphScaffolds.h"

#include <algorithm>
#include <cassert>

#include "algo/assembler/FeatureGraphAlleleWalk.h"
#include "readdata/reads/Read.h"

// With a = {1, -1} and b = {-1, 0}, index 0 decides: b holds -1 there, so a comes first. With a =
// {0, 2} and b = {0, -1}, index 1 puts a first.
bool CompareScaffolds::operator()(const FeatureChoice& a, const FeatureChoice& b) const {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        if (a[i] == b[i]) continue;
        return b[i] == -1 || (a[i] != -1 && a[i] < b[i]);
    }
    return a.size() < b.size();
}

void countScaffold(ScaffoldMap& map, const FeatureChoice& scaffold) { ++map[scaffold]; }

namespace {

bool anyChosen(const FeatureChoice& c) {
    return std::any_of(c.begin(), c.end(), [](int32_t v) { return v >= 0; });
}

// Writes a read's soft-clip alleles into its scaffold: only the first entry holding the read
// is used, even when that entry generated nothing.
void applySoftClipEntry(const std::vector<SoftClipEntry>& entries, const Read* read,
                        int32_t start, const std::vector<int32_t>& posToSite,
                        const std::vector<FeatureSite>& featureSites, FeatureChoice& current) {
    for (const SoftClipEntry& entry : entries) {
        if (!entry.hasRead(read)) continue;
        for (const ClipFeature& f : entry.features) {
            const int64_t at = int64_t(f.pos) - start;
            // Clip alleles are ignored when they fall outside the region, sit at a position that
            // is not a feature site, or are not among the site's kept alleles.
            if (at < 0 || at >= int64_t(posToSite.size())) continue;
            const int32_t i = posToSite[size_t(at)];
            if (i < 0) continue;
            const int32_t allele = featureSites[size_t(i)].find(f.allele);
            if (allele >= 0) current[size_t(i)] = allele;
        }
        return;
    }
}

}  // namespace

void buildScaffolds(int32_t start, int32_t end, const std::vector<ReadClip>& clips,
                    const std::vector<FeatureSite>& featureSites,
                    const std::vector<SoftClipLists>& softClips, ScaffoldMap& scaffolds,
                    const FeatureGraphParam& param) {
    if (start >= end) return;
    const int32_t length = end - start;
    std::vector<int32_t> posToSite(size_t(length), -1);
    for (size_t i = 0; i < featureSites.size(); ++i) {
        const int32_t at = featureSites[i].pos - start;
        if (at >= 0 && at < length) posToSite[size_t(at)] = int32_t(i);
    }
    // Soft clips are used only when softClips has one entry per region position, as
    // handleSoftClips fills it; the indexing below assumes that layout.
    const bool useClips = param.extendSoftClip && softClips.size() == size_t(length);
    const int minBaseQual = param.minBaseQual;
    FeatureChoice current(featureSites.size(), -1);
    const Read* prev = nullptr;
    std::string text;
    for (const ReadClip& clip : clips) {
        if (!isUsableFeatureClip(clip, start, end, param)) continue;
        const Read* read = clip.read;
        const char* bases = read->getBases();
        if (!bases) continue;
        // Clips of one read merge only when consecutive: clips r1, r1, r2 give one r1 scaffold and
        // one r2 scaffold, while a read seen again later is counted again. A read that chose
        // nothing adds nothing.
        if (prev && read != prev && anyChosen(current)) {
            countScaffold(scaffolds, current);
            std::fill(current.begin(), current.end(), -1);
        }
        prev = read;
        const ClipQualities quals(clip);
        const int32_t ws = int32_t(std::max(int64_t(start), int64_t(clip.sloc)));
        const int32_t we = int32_t(std::min(int64_t(clip.eloc), int64_t(end)));
        // pe is clamped to start so that pe - start below cannot be negative.
        const int32_t ps = read->pos, pe = std::max(read->end, start);
        // ws >= start and ws < ps make ps - start at least 1, and ps < end keeps it inside
        // softClips. Leading clip entries sit at the read's first aligned position.
        if (useClips && ps < end && ws < ps)
            applySoftClipEntry(softClips[size_t(ps - start)].leading, read, start, posToSite,
                               featureSites, current);

        // A later allele at a site overwrites an earlier one from the same read.
        auto setChoice = [&](int32_t pos, const std::string& allele) {
            const int32_t i = posToSite[size_t(pos - start)];
            if (i < 0) return;
            const int32_t index = featureSites[size_t(i)].find(allele);
            if (index >= 0) current[size_t(i)] = index;
        };
        // Unlike the collection walk, a deletion counts only after a kept base.
        walkReadAlleles(*read, bases, quals, ws, we, end, minBaseQual,
                        READ_BLOCK_MATCH | READ_BLOCK_INSERTION | READ_BLOCK_DELETION,
                        DeletionRule::AfterRecordedBase, text, setChoice,
                        [](const ReadBlockIterator&) { return true; });
        // pe >= start and pe < we <= end keep the trailing entry's index inside softClips.
        if (useClips && pe < we)
            applySoftClipEntry(softClips[size_t(pe - start)].trailing, read, start, posToSite,
                               featureSites, current);
    }
    if (anyChosen(current)) countScaffold(scaffolds, current);
    for (auto it = scaffolds.begin(); it != scaffolds.end();)
        it = it->second < param.minScaffoldSupport ? scaffolds.erase(it) : std::next(it);
}

std::vector<ScaffoldVertex> scaffoldVertices(const ScaffoldMap& scaffolds) {
    std::vector<ScaffoldVertex> vertices;
    vertices.reserve(scaffolds.size());
    for (const auto& [scaffold, count] : scaffolds) {
        ScaffoldVertex v;
        v.scaffold = scaffold;
        v.support = count;
        v.first = -1;
        // For {-1, 2, -1, 0}, first is 1 and end is 4; a scaffold with no choice gets no vertex.
        for (size_t i = 0; i < scaffold.size(); ++i)
            if (scaffold[i] >= 0) {
                if (v.first < 0) v.first = int32_t(i);
                v.end = int32_t(i) + 1;
            }
        if (v.first >= 0) vertices.push_back(std::move(v));
    }
    return vertices;
}

namespace {

bool conflicts(const ScaffoldVertex& x, const FeatureChoice& color) {
    // Only x's span is checked, and -1 on either side is compatible, so a colour's choices outside
    // x never block it.
    for (int32_t i = x.first; i < x.end; ++i) {
        const int32_t a = x.scaffold[size_t(i)], b = color[size_t(i)];
        if (a >= 0 && b >= 0 && a != b) return true;
    }
    return false;
}

}  // namespace

std::vector<ScaffoldColor> colorScaffolds(const std::vector<ScaffoldVertex>& vertices,
                                          const std::vector<FeatureSite>& featureSites,
                                          int maxHaplotype, const char* contig,
                                          std::ostream* coverageDebug) {
    std::vector<ScaffoldColor> colors;
    std::vector<const ScaffoldVertex*> run;
    size_t next = 0;
    // Vertices must come in ascending order of first, as scaffoldVertices gives them. Each s takes
    // the run that starts there, and the loop ends once every vertex is taken.
    for (int32_t s = 0; s < int32_t(featureSites.size()) && next < vertices.size(); ++s) {
        run.clear();
        while (next < vertices.size() && vertices[next].first == s) run.push_back(&vertices[next++]);
        // Higher support first; then the larger scaffold, -1 counting as the smallest value.
        std::sort(run.begin(), run.end(), [](const ScaffoldVertex* a, const ScaffoldVertex* b) {
            if (a->support != b->support) return a->support > b->support;
            return a->scaffold > b->scaffold;
        });
        for (const ScaffoldVertex* x : run) {
            ScaffoldColor* chosen = nullptr;
            double best = -1;
            // Each vertex joins the highest-scoring colour it does not conflict with. The strict >
            // keeps the earliest colour on a tie, and best starting at -1 admits a colour of score
            // 0.
            for (ScaffoldColor& c : colors)
                if (c.score > best && !conflicts(*x, c.scaffold)) {
                    chosen = &c;
                    best = c.score;
                }
            if (!chosen) {
                colors.push_back({x->scaffold, double(x->support)});
                continue;
            }
            // Colour {0, -1, -1} with score 5 and vertex {-1, 1, 0} with support 3 become {0, 1,
            // 0} with score 8.
            for (int32_t i = x->first; i < x->end; ++i) {
                const int32_t a = x->scaffold[size_t(i)];
                if (a < 0) continue;
                assert(chosen->scaffold[size_t(i)] < 0 || chosen->scaffold[size_t(i)] == a);
                chosen->scaffold[size_t(i)] = a;
            }
            chosen->score += x->support;
        }
    }
    // Higher score first; at equal score the scaffold that CompareScaffolds puts later.
    std::sort(colors.begin(), colors.end(), [](const ScaffoldColor& a, const ScaffoldColor& b) {
        if (a.score != b.score) return a.score > b.score;
        return CompareScaffolds()(b.scaffold, a.scaffold);
    });
    // A maxHaplotype of -1 becomes the largest unsigned value and sets no limit, while 0 removes
    // every colour.
    if (colors.size() > size_t(uint32_t(maxHaplotype))) colors.resize(size_t(uint32_t(maxHaplotype)));

    if (coverageDebug) {
        std::vector<std::vector<int32_t>> counts(featureSites.size());
        for (size_t i = 0; i < featureSites.size(); ++i)
            counts[i].assign(featureSites[i].features.size(), 0);
        for (const ScaffoldVertex& x : vertices) {
            // Each vertex is credited to the best-ranked surviving colour it fits, judged before
            // the fallback below fills the empty sites. A vertex that fits no colour is left out.
            const auto c = std::find_if(colors.begin(), colors.end(), [&](const ScaffoldColor& c) {
                return !conflicts(x, c.scaffold);
            });
            if (c == colors.end()) continue;
            for (int32_t i = x.first; i < x.end; ++i) {
                const int32_t a = x.scaffold[size_t(i)];
                if (a >= 0 && size_t(a) < counts[size_t(i)].size())
                    counts[size_t(i)][size_t(a)] += x.support;
            }
        }
        *coverageDebug << "Features covered by color:\n";
        for (size_t i = 0; i < featureSites.size(); ++i)
            printFeatureSite(*coverageDebug, "Features", contig, featureSites[i], &counts[i]);
    }

    // A site no vertex of a colour reached takes the site's last kept allele.
    for (size_t i = 0; i < featureSites.size(); ++i) {
        const int32_t fallback = int32_t(featureSites[i].features.size()) - 1;
        for (ScaffoldColor& c : colors)
            if (c.scaffold[i] < 0) c.scaffold[i] = std::max(fallback, 0);
    }
    return colors;
}

std::string scaffoldString(const FeatureChoice& scaffold,
                           const std::vector<FeatureSite>& featureSites) {
    std::string out;
    for (size_t i = 0; i < scaffold.size(); ++i) {
        if (scaffold[i] < 0) continue;
        const FeatureSite& site = featureSites[i];
        // {-1, 0}, with site 1 at 200 holding an empty allele, gives "1:200_-+".
        out += std::to_string(i) + ":" + std::to_string(site.pos) + "_";
        const std::string& allele = site.features[size_t(scaffold[i])].allele;
        out += allele.empty() ? "-" : allele;
        out += "+";
    }
    return out;
}

void printFeatureSite(std::ostream& out, const char* label, const char* contig,
                      const FeatureSite& site, const std::vector<int32_t>* counts) {
    out << label << " at " << (contig ? contig : "") << ':' << uint32_t(site.pos) << '('
        << site.refBase << ',' << site.depth << ") ";
    for (size_t i = 0; i < site.features.size(); ++i) {
        const Feature& f = site.features[i];
        // counts, when given, replace the alleles' own read counts, one entry per allele.
        out << (f.allele.empty() ? "-" : f.allele) << '(' << (counts ? (*counts)[i] : f.count)
            << ") ";
    }
    out << '\n';
}
