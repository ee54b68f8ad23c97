/*
 * Counts optical duplicates in one duplicate group. Read names give the tile and pixel
 * coordinates. The points are sorted and cut into runs of equal read group and tile. Each run adds
 * the number of union-find merges among its points that lie within the distance in both x and y.
 */
#include "algo/preprocess/OpticalDuplicates.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <tuple>

#include "algo/preprocess/DedupDecision.h"
#include "readdata/reads/Read.h"

namespace {

struct Point {
    const ReadGroupRecord* readGroup;
    int16_t tile;
    int32_t x;
    int32_t y;
};

int32_t findRoot(std::vector<int32_t>& parent, int32_t i) {
    while (parent[size_t(i)] != i) {
        // Path halving: each step points a node at its grandparent.
        parent[size_t(i)] = parent[size_t(parent[size_t(i)])];
        i = parent[size_t(i)];
    }
    return i;
}

// Points minus connected components for points[first, last), sorted by x then y; points
// are linked when within distance in both x and y.
int clusterExcess(const std::vector<Point>& points, size_t first, size_t last, int32_t distance) {
    const size_t n = last - first;
    std::vector<int32_t> parent(n);
    std::iota(parent.begin(), parent.end(), 0);
    int clusters = int(n);
    for (size_t i = 0; i < n; ++i) {
        const Point& a = points[first + i];
        for (size_t j = i + 1; j < n; ++j) {
            const Point& b = points[first + j];
            // Points are sorted by x, so once b is too far in x, every later point is too.
            if (int64_t(b.x) - a.x > distance) break;
            if (std::llabs(int64_t(b.y) - a.y) > distance) continue;
            const int32_t ra = findRoot(parent, int32_t(i));
            const int32_t rb = findRoot(parent, int32_t(j));
            if (ra == rb) continue;
            parent[size_t(rb)] = ra;
            --clusters;
        }
    }
    // With distance 10 and points at x 0, 5 and 100 on the same y, 0 and 5 join and 100 stays
    // alone, giving 3 - 2 = 1.
    return int(n) - clusters;
}

}  // namespace

bool parseOpticalName(const char* name, int32_t& tile, int32_t& x, int32_t& y) {
    if (!name || !*name) return false;
    const size_t length = strlen(name);
    int colons = 0;
    size_t thirdFromEnd = 0;
    // Counts colons from the end down to index 1 and marks the field after the third colon from
    // the end. For a:b:c:7:30:40 the tile, x and y are 7, 30 and 40.
    for (size_t i = length - 1; i >= 1; --i) {
        if (name[i] != ':') continue;
        if (++colons == 3) thirdFromEnd = i + 1;
    }
    if (colons < 4) return false;
    return sscanf(name + thirdFromEnd, "%d:%d:%d", &tile, &x, &y) == 3;
}

int countOpticalReads(const std::vector<OpticalRead>& reads, int32_t distance) {
    std::vector<Point> points;
    points.reserve(reads.size());
    for (const OpticalRead& read : reads) {
        int32_t tile, x, y;
        if (!parseOpticalName(read.name, tile, x, y)) continue;
        // Only the low 16 bits of the tile count, read as a signed number: tile 40000 becomes
        // -25536 and the read is dropped.
        const int16_t shortTile = int16_t(uint16_t(uint32_t(tile) & 0xFFFF));
        if (shortTile < 0) continue;
        points.push_back({read.readGroup, shortTile, x, y});
    }
    // Read groups compare by pointer, so runs are split by identity, not by content.
    std::sort(points.begin(), points.end(), [](const Point& a, const Point& b) {
        return std::tie(a.readGroup, a.tile, a.x, a.y) < std::tie(b.readGroup, b.tile, b.x, b.y);
    });
    int total = 0;
    for (size_t first = 0; first < points.size();) {
        size_t last = first + 1;
        while (last < points.size() && points[last].readGroup == points[first].readGroup &&
               points[last].tile == points[first].tile)
            ++last;
        total += clusterExcess(points, first, last, distance);
        first = last;
    }
    return total;
}

int countOpticalDuplicates(const PairRecord* records, size_t count, const DedupWindow& window,
                           int32_t distance, std::vector<OpticalRead>& scratch) {
    if (count == 0 || !records[0].read1 || !window.contains(*records[0].read1)) return 0;
    scratch.clear();
    for (size_t i = 0; i < count; ++i) {
        // Each record contributes one name, from read1 or else from read2.
        const Read* read = records[i].read1 ? records[i].read1 : records[i].read2;
        scratch.push_back({read->readGroup, read->name});
    }
    return countOpticalReads(scratch, distance);
}
