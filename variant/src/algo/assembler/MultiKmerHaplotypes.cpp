// Candidate haplotypes of a grown path graph: enumeration, selection by read support, and
// alignment to the reference (in one batch, or one by one through the haplotypes added
// before them).
#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>

#include "algo/assembler/AssemblyResultSet.h"
#include "algo/assembler/CigarUtils.h"
#include "algo/assembler/Haplotype.h"
#include "algo/assembler/HaplotypeCigar.h"
#include "algo/assembler/MultiKmerAssembler.h"
#include "algo/assembler/SmithWaterman.h"
#include "base/TextUtil.h"
#include "base/Exception.h"
#include "base/Logger.h"

namespace {

// Created on first use and shared by every caller in this file.
const Logger& assemblerLogger() {
    static const Logger logger("HCAssembler");
    return logger;
}

// Writes the text unchanged, with no newline added.
void debugText(const std::string& text) { std::fwrite(text.data(), 1, text.size(), stderr); }

const SMITHWATERMAN::SWParameters danglingSWParameters{1, -4, -6, -1};
// Co-aligned partial candidates come after every full one that aligns.
constexpr int32_t kDanglingPenalty = 1000000;
// The fewest reference bases a kept alignment must span.
constexpr uint32_t kMinAlignedReference = 30;

// A candidate is reference, full (non-reference and reaching both reference ends) or partial
// (everything else, including isolated k-mers).
bool isReferenceCandidate(const PathHaplotype& c) { return c.allRef; }
bool isFullCandidate(const PathHaplotype& c) { return !c.allRef && c.startsAtRefStart && c.endsAtRefEnd; }

// offset stays −1 until an alignment sets it.
struct Alignment {
    Cigar cigar;
    int32_t score = 0;
    int32_t offset = -1;
};

// The cigar is always cleared first. An empty reference or candidate skips the aligner and keeps
// the reset result.
void alignTo(int32_t strategy, const SMITHWATERMAN::SWParameters& params, const char* ref, int32_t refLen,
             const char* alt, int32_t altLen, Alignment& out) {
    out.cigar.clear();
    SMITHWATERMAN::SWResult result(&out.cigar);
    result.reset();
    if (refLen > 0 && altLen > 0) SMITHWATERMAN::SWPairwiseAlignment(strategy).align(result, ref, refLen, alt, altLen, params);
    out.score = result.score;
    out.offset = result.offset;
}

// Lengths of a leading and a trailing S element, removed from cigar.
void takeSoftClips(Cigar& cigar, int32_t& head, int32_t& tail) {
    // Only the very first and very last elements count as clips. 3S20M2S gives head 3, tail 2 and
    // a cigar of 20M, while a single S element counts as the head.
    head = tail = 0;
    Cigar rest;
    for (size_t i = 0; i < cigar.size(); ++i) {
        const uint32_t op = cigarOp(cigar[i]);
        if (op == CIGAR_S && i == 0) head = int32_t(cigarLen(cigar[i]));
        else if (op == CIGAR_S && i + 1 == cigar.size()) tail = int32_t(cigarLen(cigar[i]));
        else rest.append(cigar[i]);
    }
    cigar = std::move(rest);
}

// Linear scan of the elements for the given operation.
bool hasOp(const Cigar& cigar, uint32_t op) {
    for (uint32_t e : cigar)
        if (cigarOp(e) == op) return true;
    return false;
}

}  // namespace

// Enumerates the graph's paths up to kMaxEnumeratedPaths and appends the partial candidates. Above
// maxHaplotypes it keeps only the best-ranked candidates, then aligns them in a batch or one by
// one.
void MultiKmerAssembler::buildHaplotypes(MultiKmerAssemblyResult& result, const Haplotype& refHaplotype,
                                         AssemblyResultSet& resultSet, const AssemblyInput& input) {
    // Without reference bases no alignment can be made, so nothing beyond the reference is added.
    if (refHaplotype.length == 0) {
        assemblerLogger().log(Logger::kWarn, "Warning in Smith-Waterman: zero ref length");
        return;
    }
    const bool verbose = (debugFlags & 4) != 0;
    std::vector<PathHaplotype> candidates;
    if (!result.pGraph_->enumeratePaths(verbose, kMaxEnumeratedPaths, candidates)) {
        // A run of bubbles multiplies the paths; only the reference haplotype stays.
        assemblerLogger().log(Logger::kWarn, "failed to assemble %s due to more than %lld candidate paths",
                              refHaplotype.loc.toString().c_str(), static_cast<long long>(kMaxEnumeratedPaths));
        return;
    }
    candidates.insert(candidates.end(), result.danglingHaps.begin(), result.danglingHaps.end());
    // Selection runs only when there are more candidates than allowed. If reads × candidates
    // exceeds the fixed limit, ranking is skipped and every candidate is kept.
    if (candidates.size() > size_t(maxHaplotypes)) {
        const uint64_t pairs = uint64_t(input.sequences.size()) * candidates.size();
        if (pairs > 99999999) {
            assemblerLogger().log(Logger::kWarn, "skip selectHaplotype %s due to big read number %lu and big hap number %lu",
                                  refHaplotype.loc.toString().c_str(), static_cast<unsigned long>(input.sequences.size()),
                                  static_cast<unsigned long>(candidates.size()));
        } else {
            std::vector<const char*> haps;
            for (const PathHaplotype& c : candidates) haps.push_back(c.bases.c_str());
            std::vector<HapCoverInfo> ranked;
            evaluateHaps(input, haps, ranked);
            std::vector<PathHaplotype> kept;
            // ranked is best first, so its first maxHaplotypes entries are kept. A reference
            // candidate ranked lower is dropped like any other.
            for (size_t i = 0; i < size_t(maxHaplotypes); ++i) kept.push_back(std::move(candidates[size_t(ranked[i].hapIndex)]));
            candidates = std::move(kept);
        }
    }
    if (coalignHaplotypes)
        coalign(candidates, refHaplotype, resultSet);
    else
        computeCigar(candidates, refHaplotype, resultSet);
}

// Reference candidates are added directly, and full candidates go to one batch. Partial candidates
// are aligned locally to the reference and are either added as breakend haplotypes or padded with
// reference flanks and batched. A cleared bases string marks a dropped candidate. The batch order
// matches the order of candidates left non-reference and non-empty, which the second loop relies
// on to pair cigars with candidates.
void MultiKmerAssembler::computeCigar(std::vector<PathHaplotype>& candidates, const Haplotype& refHaplotype,
                                      AssemblyResultSet& resultSet) {
    const bool verbose = (debugFlags & 4) != 0;
    const char* ref = refHaplotype.bases;
    const int32_t refLen = int32_t(refHaplotype.length);
    const GenomeLoc& refLoc = refHaplotype.loc;
    std::vector<std::pair<const char*, int32_t>> altSeqs;
    for (PathHaplotype& c : candidates) {
        if (isReferenceCandidate(c)) {
            // A reference path of any other length than the window is dropped.
            if (int32_t(c.bases.size()) != refLen) {
                c.bases.clear();
                continue;
            }
            Haplotype h(c.bases.data(), c.bases.size(), true);
            h.cigar = Cigar{cigarElement(CIGAR_M, uint32_t(refLen))};
            h.loc = refLoc;
            h.score = c.score;
            resultSet.add(&h);
            continue;
        }
        if (isFullCandidate(c)) {
            altSeqs.emplace_back(c.bases.data(), int32_t(c.bases.size()));
            continue;
        }
        Alignment a;
        alignTo(SMITHWATERMAN::Local, danglingSWParameters, ref, refLen, c.bases.data(), int32_t(c.bases.size()), a);
        if (verbose)
            debugText(printfString("DanglingHap %s align to ref at %d, cigar %s, matching score (%d)\n", c.bases.c_str(),
                                    a.offset, cigarVectorToString(a.cigar).c_str(), a.score));
        // stop is the reference position just past the aligned part. A negative offset or a stop
        // past the window drops the candidate.
        const int32_t stop = a.offset + int32_t(a.cigar.getReferenceLength());
        if (a.offset < 0 || stop > refLen) {
            if (verbose)
                debugText(printfString("DanglingHap %s failed to aligned to ref has negtive start (%d)\n",
                                        c.bases.c_str(), a.offset));
            c.bases.clear();
            continue;
        }
        // Interior means a clip on a side where the reference continues, so the path leaves the
        // reference inside the window rather than at its edge.
        const bool aligned = a.cigar.getReferenceLength() > 0;
        const bool interior = aligned && a.cigar.size() > 0 &&
                              ((cigarOp(a.cigar[0]) == CIGAR_S && a.offset > 0) ||
                               (cigarOp(a.cigar.back()) == CIGAR_S && stop < refLen));
        int32_t scS = 0, scE = 0;
        Cigar middle = a.cigar;
        takeSoftClips(middle, scS, scE);
        // Breakend case: the unclipped middle is realigned to exactly the reference span found and
        // accepted only if it covers that span from offset 0. Reference flanks are added only on
        // unclipped sides, and the location shrinks to the clipped side. With offset 40, stop 90,
        // window 120, head clip 5 and no tail clip, the cigar is 5S, the realigned part, then 30M,
        // starting at refLoc.start + 40.
        if (interior && keepBreakendClips) {
            const int32_t span = int32_t(middle.getReferenceLength());
            Alignment r;
            alignTo(SMITHWATERMAN::FreeRefEnd, hapToRefSWParameters, ref + a.offset, span, c.bases.data() + scS,
                    int32_t(c.bases.size()) - scS - scE, r);
            if (r.offset == 0 && int32_t(r.cigar.getReferenceLength()) == span) {
                if (verbose)
                    debugText(printfString("DanglingHap %s realign to ref at range (%d, %d) and got %s\n", c.bases.c_str(),
                                            a.offset, stop, cigarVectorToString(r.cigar).c_str()));
                std::string bases;
                if (scS == 0) bases.assign(ref, size_t(a.offset));
                bases += c.bases;
                if (scE == 0) bases.append(ref + stop, size_t(refLen - stop));
                Cigar cigar;
                if (scS > 0) cigar.append(CIGAR_S, uint32_t(scS));
                else cigar.append(CIGAR_M, uint32_t(a.offset));
                for (uint32_t e : r.cigar) cigar.append(e);
                if (scE > 0) cigar.append(CIGAR_S, uint32_t(scE));
                else cigar.append(CIGAR_M, uint32_t(refLen - stop));
                Haplotype h(bases.data(), bases.size(), false);
                h.cigar = std::move(cigar);
                h.loc = GenomeLoc(refLoc.contig, scS > 0 ? refLoc.start + a.offset : refLoc.start,
                                  scE > 0 ? refLoc.start + stop : refLoc.end);
                h.score = c.score;
                resultSet.add(&h);
            } else if (verbose) {
                const int32_t newStart = a.offset + r.offset;
                debugText(printfString("DanglingHap %s failed to re-align to ref expected range(%d,%d), got range (%d,%d)\n",
                                        c.bases.c_str(), a.offset, stop, newStart,
                                        newStart + int32_t(r.cigar.getReferenceLength())));
            }
            // Handled here whether accepted or not, so it never enters the batch.
            c.bases.clear();
            continue;
        }
        // Otherwise the clips are discarded and reference flanks take their place. With window
        // 100, offset 20, stop 70, a 60-base candidate and clips of 5 and 3, the result is 20 + 52
        // + 30 = 102 bases.
        std::string bases(ref, size_t(a.offset));
        bases.append(c.bases, size_t(scS), c.bases.size() - size_t(scS) - size_t(scE));
        bases.append(ref + stop, size_t(refLen - stop));
        c.bases = std::move(bases);
        altSeqs.emplace_back(c.bases.data(), int32_t(c.bases.size()));
    }
    if (altSeqs.empty()) return;
    const std::vector<Cigar> cigars = calculateCigars(ref, refLen, altSeqs);
    size_t next = 0;
    for (const PathHaplotype& c : candidates) {
        if (isReferenceCandidate(c) || c.bases.empty()) continue;
        const Cigar& cigar = cigars[next++];
        // A batch cigar is kept only if it is non-empty, has no N element, spans at least
        // kMinAlignedReference bases and spans the whole window.
        if (cigar.empty() || hasOp(cigar, CIGAR_N) || cigar.getReferenceLength() < kMinAlignedReference ||
            int32_t(cigar.getReferenceLength()) != refLen)
            continue;
        Haplotype h(c.bases.data(), c.bases.size(), false);
        h.cigar = cigar;
        h.loc = refLoc;
        h.score = c.score;
        resultSet.add(&h);
        if (verbose)
            assemblerLogger().log(Logger::kInfo, "Adding haplotype %s from graph with kmer %d",
                                  cigarVectorToString(cigar).c_str(), minKmerSize);
    }
}

// Greedy placement: each round aligns every pending candidate to the haplotype added last, first
// the result set's reference. Each record keeps its best alignment over all hosts seen so far. The
// best-scoring pending candidate is then extended with its host's flanks, mapped to reference
// coordinates, normalized, added and made the next host. made owns these haplotypes, so the hosts
// stored in records outlive the rounds. Rounds end when no pending candidate aligns acceptably.
void MultiKmerAssembler::coalign(std::vector<PathHaplotype>& candidates, const Haplotype& refHaplotype,
                                 AssemblyResultSet& resultSet) {
    const bool verbose = (debugFlags & 4) != 0;
    const GenomeLoc& refLoc = refHaplotype.loc;
    struct Record {
        const Haplotype* hap = nullptr;
        Alignment alignment;
        bool done = false;
    };
    std::vector<Record> records(candidates.size());
    // Reference candidates start as done and are never added here.
    for (size_t i = 0; i < candidates.size(); ++i) records[i].done = isReferenceCandidate(candidates[i]);
    std::vector<std::unique_ptr<Haplotype>> made;
    const Haplotype* current = resultSet.refHaplotype() ? resultSet.refHaplotype() : &refHaplotype;
    for (;;) {
        if (verbose) {
            std::string line = "Align to hap :" + current->toString(true) + "\n";
            debugText(line);
        }
        int64_t best = -1;
        for (size_t i = 0; i < candidates.size(); ++i) {
            Record& rec = records[i];
            if (rec.done) continue;
            const PathHaplotype& c = candidates[i];
            const bool full = isFullCandidate(c);
            Alignment a;
            if (full)
                alignTo(SMITHWATERMAN::FreeRefEnd, hapToRefSWParameters, current->bases, int32_t(current->length),
                        c.bases.data(), int32_t(c.bases.size()), a);
            else
                alignTo(SMITHWATERMAN::Local, danglingSWParameters, current->bases, int32_t(current->length),
                        c.bases.data(), int32_t(c.bases.size()), a);
            if (verbose)
                debugText(printfString("%s %zu %s align at %d, cigar %s, matching score (%d)\n", full ? "Hap" : "Dangling Hap",
                                        i, c.bases.c_str(), a.offset, cigarVectorToString(a.cigar).c_str(), a.score));
            // Rejected candidates stay pending and are tried again against the next host.
            if (a.offset < 0 || a.score < 0) {
                if (verbose)
                    debugText(printfString("Hap_%zu %s failed to aligned due to negtive start (%d) or bad matching score(%d)\n",
                                            i, c.bases.c_str(), a.offset, a.score));
                continue;
            }
            if (a.cigar.getReferenceLength() < kMinAlignedReference) {
                if (verbose)
                    debugText(printfString("Hap_%zu %s failed to align ue to cigar %s has too small aligned region %u\n", i,
                                            c.bases.c_str(), cigarVectorToString(a.cigar).c_str(),
                                            a.cigar.getReferenceLength()));
                continue;
            }
            if (!full) a.score -= kDanglingPenalty;
            // A record switches host only when the new alignment scores higher.
            if (!rec.hap || a.score > rec.alignment.score) {
                rec.hap = current;
                rec.alignment = std::move(a);
            }
            // Only candidates that aligned acceptably this round can be chosen, but they are
            // compared by their best stored alignment.
            if (best < 0 || rec.alignment.score > records[size_t(best)].alignment.score) best = int64_t(i);
        }
        if (best < 0) break;
        Record& rec = records[size_t(best)];
        const PathHaplotype& c = candidates[size_t(best)];
        const Haplotype& H = *rec.hap;
        Cigar C = rec.alignment.cigar;
        int32_t o = rec.alignment.offset;
        int32_t score = rec.alignment.score;
        int32_t scS = 0, scE = 0;
        // Partial candidates lose their clips and have the middle realigned to exactly the host
        // span. One that fails to cover the span from 0 is dropped, and the next round starts with
        // the same host.
        if (!isFullCandidate(c)) {
            takeSoftClips(C, scS, scE);
            const int32_t span = int32_t(C.getReferenceLength());
            Alignment r;
            alignTo(SMITHWATERMAN::FreeRefEnd, hapToRefSWParameters, H.bases + o, span, c.bases.data() + scS,
                    int32_t(c.bases.size()) - scS - scE, r);
            if (r.offset != 0 || int32_t(r.cigar.getReferenceLength()) != span) {
                if (verbose)
                    debugText(printfString("DanglingHap %lld %s failed to realign to hap %s:%d-%d %s expected range(%d,%d), "
                                            "got range (%d,%d)\n",
                                            static_cast<long long>(best), c.bases.c_str(), H.loc.contig, H.loc.start,
                                            H.loc.end, cigarVectorToString(H.cigar).c_str(), o, o + span, o + r.offset,
                                            o + r.offset + int32_t(r.cigar.getReferenceLength())));
                rec.done = true;
                continue;
            }
            if (verbose)
                debugText(printfString("DanglingHap %lld %s realign to hap %s:%d-%d %s at range (%d, %d) and got %s, "
                                        "sc_s=%d sc_e=%d\n",
                                        static_cast<long long>(best), c.bases.c_str(), H.loc.contig, H.loc.start, H.loc.end,
                                        cigarVectorToString(H.cigar).c_str(), o, o + span,
                                        cigarVectorToString(r.cigar).c_str(), scS, scE));
            // The realigned cigar and score replace the local ones, so the partial penalty does
            // not carry into the haplotype score.
            C = std::move(r.cigar);
            score = r.score;
        }
        std::string bases;
        Cigar cigar;
        // Without a head clip, host bases before o become leading M. o is reset because the cigar
        // now starts at host position 0.
        if (scS == 0 && o > 0) {
            bases.assign(H.bases, size_t(o));
            cigar.append(CIGAR_M, uint32_t(o));
            o = 0;
        } else if (scS > 0) {
            cigar.append(CIGAR_S, uint32_t(scS));
        }
        bases += c.bases;
        for (uint32_t e : C) cigar.append(e);
        // covered is the host position reached by the cigar so far. Without a tail clip, the rest
        // of the host is appended as M.
        const int32_t covered = o + int32_t(cigar.getReferenceLength());
        if (scE == 0 && covered < int32_t(H.length)) {
            bases.append(H.bases + covered, H.length - size_t(covered));
            cigar.append(CIGAR_M, uint32_t(int32_t(H.length) - covered));
        } else if (scE > 0) {
            cigar.append(CIGAR_S, uint32_t(scE));
        }
        int start;
        // On the reference, o is already a reference offset. On any other host, applyCigarToCigar
        // maps the cigar through the host's own cigar and returns the offset to add to the host
        // start.
        if (H.isReference) {
            start = refLoc.start + o;
        } else {
            Cigar placed;
            start = H.loc.start + applyCigarToCigar(cigar, H.cigar, placed, o);
            cigar = std::move(placed);
        }
        int end = start + int(cigar.getReferenceLength());
        normalizeHapCigar(cigar, bases.data(), int32_t(bases.size()), start, end, refHaplotype);
        auto h = std::make_unique<Haplotype>(bases.data(), bases.size(), false);
        h->cigar = std::move(cigar);
        h->loc = GenomeLoc(refLoc.contig, start, end);
        // Alignment scores are scaled by 0.001; a score of 250 becomes 0.25.
        h->score = 0.001 * score;
        resultSet.add(h.get());
        rec.done = true;
        if (verbose) debugText(printfString("Add haplotype %lld : ", static_cast<long long>(best)) + h->toString(true) + "\n");
        current = h.get();
        made.push_back(std::move(h));
    }
}

void normalizeHapCigar(Cigar& cigar, const char* hap, int32_t hapLen, int& start, int& end,
                       const Haplotype& refHaplotype) {
    const char* ref = refHaplotype.bases;
    const int32_t refLen = int32_t(refHaplotype.length);
    const int refStart = refHaplotype.loc.start;
    // refPos is relative to the reference window, while hapPos starts at the haplotype's first
    // base.
    int32_t refPos = start - refStart, hapPos = 0;
    int32_t hapDiff = -1, refDiff = -1;
    Cigar out;
    for (uint32_t element : cigar) {
        const uint32_t op = cigarOp(element);
        const int32_t len = int32_t(cigarLen(element));
        if (op == CIGAR_M || op == CIGAR_EQ || op == CIGAR_X) {
            int32_t matches = 0;
            for (int32_t i = 0; i < len; ++i) {
                const int32_t hp = hapPos + i, rp = refPos + i;
                const bool equal = hp < hapLen && rp >= 0 && rp < refLen && hap[hp] == ref[rp];
                if (equal && refDiff < 0) {
                    ++matches;
                } else if (equal && hapDiff == 0) {
                    out.append(CIGAR_S, uint32_t(hp));
                    start = refStart + rp;
                    matches = 1;
                    hapDiff = refDiff = -1;
                } else if (equal) {
                    const int32_t h = hp - hapDiff, r = rp - refDiff;
                    if (h == r) {
                        out.append(CIGAR_M, uint32_t(r));
                    } else if (h > r) {
                        out.append(CIGAR_M, uint32_t(r));
                        out.append(CIGAR_I, uint32_t(h - r));
                    } else {
                        out.append(CIGAR_M, uint32_t(h));
                        out.append(CIGAR_D, uint32_t(r - h));
                    }
                    matches = 1;
                    hapDiff = refDiff = -1;
                } else if (refDiff < 0) {
                    out.append(CIGAR_M, uint32_t(matches));
                    matches = 0;
                    hapDiff = hp;
                    refDiff = rp;
                }
            }
            out.append(CIGAR_M, uint32_t(matches));
            hapPos += len;
            refPos += len;
        } else if (op == CIGAR_I || op == CIGAR_S) {
            if (refDiff < 0) {
                hapDiff = hapPos;
                refDiff = refPos;
            }
            hapPos += len;
        } else if (op == CIGAR_D) {
            if (refDiff < 0) {
                hapDiff = hapPos;
                refDiff = refPos;
            }
            refPos += len;
        } else {
            // Any other operation, such as N, H or P, cannot be rebuilt and throws.
            throw RuntimeError(formatMessage("invalid orgCigar op %u in haplotype", op));
        }
    }
    // A region still open at the end clips every remaining haplotype base, and its reference bases
    // are left out of the span.
    if (refDiff >= 0) out.append(CIGAR_S, uint32_t(hapPos - hapDiff));
    cigar = std::move(out);
    end = start + int(cigar.getReferenceLength());
}
