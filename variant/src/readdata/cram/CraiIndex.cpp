/*
 * Parses the CRAI text into one tree per reference, checking each line and nesting a slice under
 * the previous ones whose range contains it. crai_query picks the top-level slice to start at, and
 * crai_collect_chunks walks the trees from there, emitting one-offset chunks per overlapping slice
 * and merging them. roots must come from crai_load; the queries index it as reference id + 1.
 */
#include "readdata/cram/CraiIndex.h"

#include <algorithm>
#include <climits>
#include <string_view>

#include "base/Exception.h"
#include "base/TextFields.h"
#include "base/TextParse.h"
#include "readdata/io/IOHandle.h"
#include "readdata/io/ReadLine.h"
#include "readdata/io/ioh.h"

namespace {

// The full int32 range lets any node nest under the root, so the nesting path never pops it.
void initRoot(CraiNode& root, int refid) {
    root.refid = refid;
    root.start = INT32_MIN;
    root.end = INT32_MAX;
    root.children.clear();
}

// Never returns, so each check in crai_load ends parsing on its first failure.
[[noreturn]] void badLine(const std::string& crai, int64_t line, const std::string& why) {
    throw InvalidArgument(formatMessage("Failed to load index file %s: line %lld: %s\n",
                                        crai.c_str(), (long long)line, why.c_str()));
}

// Siblings are visited in file order and the scan stops at the first one starting past end, so
// later siblings are not looked at.
void walk(const std::vector<std::unique_ptr<CraiNode>>& level, size_t from, int refid,
          int64_t beg, int64_t end, BamChunkList& out) {
    for (size_t i = from; i < level.size(); ++i) {
        const CraiNode& n = *level[i];
        if (n.refid > refid) break;
        // beg is 0-based and node ends 1-based inclusive: for beg 99 (1-based 100) a node ending
        // at 99 is skipped.
        if (n.refid != refid || n.end < beg + 1) continue;
        // end is 0-based exclusive, which equals the 1-based inclusive last position: for [99,
        // 200) a node starting at 201 stops the scan.
        if (n.start > end) break;
        // Each chunk covers one virtual offset, naming a slice rather than a byte range.
        out.push_back({crai_voffset(n), crai_voffset(n) + 1});
        walk(n.children, 0, refid, beg, end, out);
    }
}

}  // namespace

void crai_load(std::vector<CraiNode>& roots, const std::string& craiPath, int nRefs,
               int64_t fileLength) {
    roots.clear();
    // roots[0] holds the reads without a reference (refid -1); reference r lives at roots[r + 1].
    roots.resize(1);
    initRoot(roots[0], -1);
    std::unique_ptr<IOHandle> in(ioh_open_gzip(craiPath.c_str(), "r"));
    if (!in) {
        throw InvalidArgument(formatMessage("Failed to load index file %s: %s\n", craiPath.c_str(),
                                            IOHandle::openErrorText(craiPath)));
    }
    // The nesting path of the last line; its first entry is the current reference's root.
    std::vector<CraiNode*> path{&roots[0]};
    // Indexed like roots: whether lines of that reference appeared.
    std::vector<bool> seen(1, false);
    int64_t prevOffset = 0;
    int prevSlice = 0, prevIndex = 0;
    std::string line;
    std::vector<std::string_view> fields;
    for (int64_t lineNo = 1; readLine(*in, line); ++lineNo) {
        std::string_view text = trimSpace(line);
        if (text.empty()) continue;
        splitWhitespaceFields(text, fields);
        int refid = 0, slice = 0, len = 0;
        int64_t start = 0, span = 0, offset = 0;
        if (fields.size() != 6 || parseInteger(fields[0], refid) || parseInteger(fields[1], start) ||
            parseInteger(fields[2], span) || parseInteger(fields[3], offset) ||
            parseInteger(fields[4], slice) || parseInteger(fields[5], len))
            badLine(craiPath, lineNo, "not six integers: \"" + std::string(text) + "\"");
        if (refid < -1 || refid >= nRefs)
            badLine(craiPath, lineNo,
                    "reference id " + std::to_string(refid) + " outside the CRAM header's " +
                        std::to_string(nRefs) + " references (index of another file?)");
        // start + span - 1 is the inclusive end and must fit int32; span 0 gives an end of start -
        // 1.
        if (span < 0 || start < 0 || start > INT32_MAX || start + span - 1 > INT32_MAX || slice < 0 ||
            len < 0)
            badLine(craiPath, lineNo, "start, span or slice fields out of range");
        if (offset < 0 || (fileLength >= 0 && offset >= fileLength))
            badLine(craiPath, lineNo,
                    "container offset " + std::to_string(offset) +
                        " lies past the end of the CRAM file (stale index?)");
        int sliceIndex = 0;
        // Lines with the same container and slice offset are one slice split by reference; a new
        // slice offset in the same container takes the next number: slices 10, 10, 90 at container
        // 500 give 0, 0, 1.
        if (offset == prevOffset) sliceIndex = slice != prevSlice ? prevIndex + 1 : prevIndex;
        // The index fills the low 16 bits of crai_voffset.
        if (sliceIndex > 0xFFFF) badLine(craiPath, lineNo, "more than 65536 slices in a container");
        prevOffset = offset;
        prevSlice = slice;
        prevIndex = sliceIndex;

        if (refid != path[0]->refid) {
            const size_t root = size_t(refid) + 1;
            // Roots between the old size and the new one are made too, each with refid i - 1, so
            // the position of a root always matches its reference.
            if (roots.size() < root + 1) {
                const size_t old = roots.size();
                roots.resize(root + 1);
                seen.resize(root + 1, false);
                for (size_t i = old; i < roots.size(); ++i) initRoot(roots[i], int(i) - 1);
            }
            // A reference seen before another would lose its first lines: the file is not
            // sorted the way a CRAI must be.
            if (seen[root])
                badLine(craiPath, lineNo,
                        "lines of reference " + std::to_string(refid) + " are not contiguous");
            // A new reference starts its nesting path at its own root.
            path.assign(1, &roots[root]);
        }
        seen[size_t(refid) + 1] = true;
        auto node = std::make_unique<CraiNode>();
        node->refid = refid;
        node->start = start;
        node->end = start + span - 1;
        node->offset = offset;
        node->slice = slice;
        node->len = len;
        node->sliceIndex = sliceIndex;
        // Pops until the path's last node contains the new one: after slices 1-100 and 20-50, a
        // slice 150-200 returns to the root.
        while (path.size() > 1 &&
               !(path.back()->start <= node->start && node->end <= path.back()->end))
            path.pop_back();
        CraiNode* raw = node.get();
        path.back()->children.push_back(std::move(node));
        // The raw pointer stays valid after the move because the node itself lives on the heap.
        path.push_back(raw);
    }
    // readLine also stops on a read error; the handle's error code tells that from the end of the
    // file.
    if (in->errorCode() != 0) {
        throw InvalidArgument(formatMessage("Failed to load index file %s: %s\n", craiPath.c_str(),
                                            in->errorText()));
    }
}

const CraiNode* crai_query(const std::vector<CraiNode>& roots, int refid, int64_t pos) {
    if (refid < -1 || size_t(refid) + 1 >= roots.size()) return nullptr;
    const auto& kids = roots[size_t(refid) + 1].children;
    if (kids.empty()) return nullptr;
    // A top-level slice of this reference that holds pos wins at once.
    for (size_t i = 0; i < kids.size(); ++i) {
        const CraiNode& c = *kids[i];
        if (c.refid == refid && c.start <= pos && pos <= c.end) return &c;
        // The slice before the first that starts past pos is returned: for pos 150 and slices
        // 1-100, 200-300 that is the first; for i 0 it is the first itself.
        if (c.start > pos) return kids[i ? i - 1 : 0].get();
    }
    // pos lies past every slice's start and none holds it.
    return kids.back().get();
}

int crai_collect_chunks(const std::vector<CraiNode>& roots, int refid, int64_t beg, int64_t end,
                        const CraiNode* first, BamChunkList& chunks) {
    chunks.clear();
    if (!first || refid < -1 || size_t(refid) + 1 >= roots.size()) return 0;
    const auto& kids = roots[size_t(refid) + 1].children;
    size_t from = 0;
    while (from < kids.size() && kids[from].get() != first) ++from;
    if (from == kids.size()) return 0;
    if (refid < 0) {
        // Reads without a reference run to the end of the file, so one open-ended chunk covers
        // them.
        chunks.push_back({crai_voffset(*first), kBaiNoEnd});
        return 1;
    }
    BamChunkList found;
    walk(kids, from, refid, beg, end, found);
    std::sort(found.begin(), found.end(), [](const BamChunk& a, const BamChunk& b) {
        return a.beg != b.beg ? a.beg < b.beg : a.end < b.end;
    });
    for (const BamChunk& c : found) {
        // Sorted chunks join when one starts at or before the previous end: [v, v + 1) and [v + 1,
        // v + 2) become [v, v + 2), and duplicates fold away.
        if (!chunks.empty() && c.beg <= chunks.back().end) {
            chunks.back().end = std::max(chunks.back().end, c.end);
        } else {
            chunks.push_back(c);
        }
    }
    return int(chunks.size());
}
