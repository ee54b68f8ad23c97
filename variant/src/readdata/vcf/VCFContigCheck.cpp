/*
 * Compares a VCF header's contig lines with a reference and with the VCF's index. chooseAssembly
 * picks, among the header's contig groups keyed by assembly, the one that shares the most names
 * with the index. loadContigNames copies that group's lengths into an index that has none, and
 * checkContigs matches each of its contigs against the reference by name, start and length. Every
 * mismatch is printed to stderr before the result is returned. checkVcfAgainstReference builds the
 * reference contig list and a cache for the file, then runs the check.
 */
#include "readdata/vcf/VCFContigCheck.h"

#include <cstdio>
#include <set>
#include <string_view>

#include "base/Exception.h"
#include "readdata/fasta/FAHandle.h"
#include "readdata/vcf/VCFCache.h"
#include "readdata/vcf/VCFHeader.h"

const std::vector<Contig>* chooseAssembly(
    const std::vector<Contig>& indexContigs,
    const std::map<std::string, std::vector<Contig>>& byAssembly) {
    if (byAssembly.empty()) return nullptr;
    if (byAssembly.size() == 1) return &byAssembly.begin()->second;
    std::set<std::string_view> names;
    for (const Contig& contig : indexContigs) names.insert(contig.name);
    const std::vector<Contig>* best = nullptr;
    size_t bestCount = 0;
    for (const auto& entry : byAssembly) {
        size_t count = 0;
        for (const Contig& contig : entry.second) count += names.count(contig.name);
        // The strict > keeps the first map entry on ties, and !best takes the first entry even
        // when nothing matches. For example, index contigs chr1 and chr2 with groups a={chr1} and
        // b={chr1, chr2} pick b with count 2.
        if (!best || count > bestCount) {
            best = &entry.second;
            bestCount = count;
        }
    }
    return best;
}

const std::vector<Contig>& VCFCache::loadContigNames() {
    const std::vector<Contig>& contigs = index_->contigs();
    // A loaded .tbi or .idx knows no lengths; the header's contig lines do.
    if (clone_ || contigs.empty() || contigs.front().length != 0) return contigs;
    VCFHeader header;
    readHeader(header);
    std::map<std::string, std::vector<Contig>> byAssembly = header.getContigs();
    const std::vector<Contig>* chosen = chooseAssembly(contigs, byAssembly);
    if (!chosen) return contigs;
    // Contigs missing from the chosen group keep the index's length. The string_view keys point
    // into byAssembly, which lives until the copy loop is done.
    std::map<std::string_view, uint32_t> lengths;
    for (const Contig& contig : *chosen) lengths.emplace(contig.name, contig.length);
    std::vector<Contig> copy = contigs;
    for (Contig& contig : copy) {
        auto it = lengths.find(contig.name);
        if (it != lengths.end()) contig.length = it->second;
    }
    index_->setContigNames(copy);
    return index_->contigs();
}

bool VCFCache::checkContigs(const VCFHeader& header, const std::vector<Contig>& refContigs,
                            const std::map<std::string, int>& refIndex, bool strict) {
    std::map<std::string, std::vector<Contig>> byAssembly = header.getContigs();
    const std::vector<Contig>* chosen = chooseAssembly(index_->contigs(), byAssembly);
    if (!chosen) return true;
    bool ok = true;
    bool matched = false;
    // Every contig is looked at, so that all problems are printed at once.
    for (const Contig& contig : *chosen) {
        auto it = refIndex.find(contig.name);
        if (it == refIndex.end()) {
            // A contig missing from the reference is an error only when strict; a size mismatch
            // below is always an error.
            if (strict) {
                fprintf(stderr,
                        lookupErrorFormat("Contig %s from the vcf file %s is not present in the "
                                          "reference\n"),
                        contig.name, path_.c_str());
                ok = false;
            }
            continue;
        }
        const Contig& ref = refContigs[size_t(it->second)];
        // An unknown header length matches any reference contig of that name; otherwise start and
        // length must both equal the reference's.
        if (contig.length == kUnknownContigLength ||
            (contig.start == ref.start && contig.length == ref.length)) {
            matched = true;
        } else {
            fprintf(
                stderr,
                lookupErrorFormat(
                    "Contig %s has a different size in the vcf file %s than in the reference\n"),
                contig.name, path_.c_str());
            ok = false;
        }
    }
    // The warning does not change the result.
    if (!chosen->empty() && !matched) {
        fprintf(
            stderr,
            lookupErrorFormat(
                "Warning: Contigs in the vcf file %s do not match any contigs in the reference\n"),
            path_.c_str());
    }
    return ok;
}

bool VCFCache::checkReference(const std::vector<Contig>& refContigs,
                              const std::map<std::string, int>& refIndex, bool strict) {
    VCFHeader header;
    readHeader(header);
    return checkContigs(header, refContigs, refIndex, strict);
}

bool checkVcfAgainstReference(FAHandle* reference, const std::string& path, bool strict) {
    if (!reference) return true;
    std::vector<Contig> contigs;
    std::map<std::string, int> indexOf;
    reference->getContigs(contigs, indexOf);
    VCFCache cache(path, GenomeIndex::Param());
    return cache.checkReference(contigs, indexOf, strict);
}
