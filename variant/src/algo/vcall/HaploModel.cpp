/*
 * Implements the haplotype callers' PairHMM read model. prepareRead turns a clip's base, insertion
 * and deletion qualities into per-position engine inputs. When a PCR indel model is set, it first
 * adjusts the indel qualities by the tandem repeat that follows each base. finishRead then floors
 * a read's allele likelihoods by the mismapping rate and marks any read that no allele explains
 * well. scratchSize sizes the engine buffer, which prepareRead splits into three areas of L bytes.
 */
#include "algo/vcall/HaploModel.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "algo/vcall/PairHMMEngine.h"
#include "algo/vcall/PairHMMParams.h"
#include "base/Exception.h"

PairHMM::Model::~Model() = default;

// Prints one tab-separated line to stderr: name, the window as 1-based inclusive coordinates,
// bases, base qualities as Phred+33, then the insertion and deletion qualities as given.
void dumpPairHMMClip(const ReadClip& clip, const uint8_t* quals, const char* insQuals,
                     const char* delQuals) {
    const int32_t L = clip.length();
    std::string line;
    line.reserve(static_cast<size_t>(4 * L + 64));
    char head[64];
    snprintf(head, sizeof(head), "\t%u-%u\t", clip.sloc + 1, clip.eloc);
    line += clip.read->name;
    line += head;
    line.append(clip.read->getBases() + clip.soff, static_cast<size_t>(L));
    line += '\t';
    for (int32_t i = 0; i < L; ++i) line += static_cast<char>(quals[i] + 33);
    line += '\t';
    line.append(insQuals, static_cast<size_t>(L));
    line += '\t';
    line.append(delQuals, static_cast<size_t>(L));
    line += '\n';
    fputs(line.c_str(), stderr);
}

namespace {

// Index 0 gives no model; 1 to 3 are passed on as the model's factor.
std::unique_ptr<IndelQualModel> indelModelForIndex(int index) {
    if (index < 0 || index > 3)
        throw InvalidArgument(
            formatMessage("PairHMM PCR indel model index %d is out of range (0 to 3)", index));
    if (index == 0) return nullptr;
    return std::make_unique<OriginalIndelQualModel>(static_cast<double>(index));
}

}  // namespace

HaploModel::HaploModel(int pcrIndelModel) : indelQualModel(indelModelForIndex(pcrIndelModel)) {}

HaploModel::HaploModel(const std::string& pcrIndelModelFile)
    : indelQualModel(std::make_unique<IndelQualCalTable>(pcrIndelModelFile)) {}

// With &= every key is still tried after one fails; the result is false if any failed.
bool HaploModel::setParam(const std::map<std::string, double>& params) {
    bool ok = true;
    ok &= readPairHMMParam(params, "insQualCap", insQualCap);
    ok &= readPairHMMParam(params, "delQualCap", delQualCap);
    ok &= readPairHMMParam(params, "constantGCP", constantGCP);
    ok &= readPairHMMParam(params, "mapQualCap", mapQualCap);
    ok &= readPairHMMParam(params, "baseQualThresh", baseQualThresh);
    ok &= readPairHMMParam(params, "log10MismapRate", log10MismapRate);
    ok &= readPairHMMParam(params, "maxErrorRatePerBase", maxErrorRatePerBase);
    ok &= readPairHMMParam(params, "maxErrorsForRead", maxErrorsForRead);
    ok &= readPairHMMParam(params, "log10QualPerBase", log10QualPerBase);
    ok &= readPairHMMParam(params, "filterPoorlyModeledRead", filterPoorlyModeledRead);
    ok &= readPairHMMParam(params, "useSymmetricalCap", useSymmetricalCap);
    return ok;
}

int32_t HaploModel::scratchSize(int32_t readLen) const { return 3 * readLen; }

namespace {

bool sameBases(const char* a, const char* b, int32_t n) {
    for (int32_t k = 0; k < n; ++k)
        if (a[k] != b[k]) return false;
    return true;
}

}  // namespace

// Searches forward for the first unit that repeats, then adds the copies of it that end at i. With
// AAAT and i = 1, no unit after i repeats, so the unit is the single A at 2. The A at 1 and the A
// at 0 both match it, giving unit length 1 and count 3.
TandemRepeat findTandemRepeat(const char* c, int32_t len, int32_t i) {
    TandemRepeat rep{1, 1};
    bool found = false;
    for (int32_t u = 1; u <= std::min(8, len - 1 - i); ++u) {
        if (i + 1 + 2 * u > len) continue;
        const char* unit = c + i + 1;
        int32_t count = 1;
        for (int32_t pos = i + 1 + u; pos + u <= len && sameBases(c + pos, unit, u); pos += u)
            ++count;
        if (count >= 2) {
            rep = {u, count};
            found = true;
            break;
        }
    }
    if (!found) rep = {1, 1};
    const char* unit = c + i + 1;
    for (int32_t start = i - rep.unitLen + 1; start >= 0 && sameBases(c + start, unit, rep.unitLen);
         start -= rep.unitLen)
        ++rep.count;
    return rep;
}

void HaploModel::prepareRead(const ReadClip& clip, PairHMM::Engine& engine, bool debug) const {
    const int32_t L = clip.length();
    const size_t need = static_cast<size_t>(scratchSize(L));
    if (engine.scratch.size() < need) engine.scratch.resize(need);
    uint8_t* quals = engine.scratch.data();
    // Scratch layout: base qualities in [0, L), insertion qualities in [L, 2L) and deletion
    // qualities in [2L, 3L), matching scratchSize.
    char* ins = reinterpret_cast<char*>(quals + L);
    char* del = ins + L;
    // Each points into the read, or into the scratch where a mate overlap caps a copy.
    const uint8_t* bqs = clip.getQuals(quals);
    const char* iqs = clip.getInsQuals(ins);
    const char* dqs = clip.getDelQuals(del);
    const uint8_t mapCap = mapQualCap ? mapQualCap : clip.read->mapq;
    const char* bases = clip.read->getBases() + clip.soff;
    for (int32_t i = 0; i < L; ++i) {
        // Indel qualities arrive as Phred+33 characters; the mask keeps each value within 0 to
        // 127.
        uint8_t iq = static_cast<uint8_t>((iqs[i] - 33) & 127);
        uint8_t dq = static_cast<uint8_t>((dqs[i] - 33) & 127);
        if (i < L - 1 && indelQualModel) {
            TandemRepeat rep = findTandemRepeat(bases, L, i);
            indelQualModel->apply(bases + i + 1, rep.unitLen, rep.count, iq, dq);
        }
        // The caps apply after the indel model, and every indel quality is then raised to at least
        // 6.
        iq = std::max<uint8_t>(std::min(iq, insQualCap), 6);
        dq = std::max<uint8_t>(std::min(dq, delQualCap), 6);
        // A base quality is capped by mapping quality before the threshold test. A read with mapq
        // 10 turns a base of 30 into 10, which is below the default threshold of 18, so it becomes
        // 6.
        uint8_t bq = std::min(static_cast<uint8_t>(bqs[i] & 127), mapCap);
        if (bq < baseQualThresh) bq = 6;
        engine.setPosition(L, static_cast<uint32_t>(i), bq, iq, dq,
                           static_cast<uint8_t>(constantGCP & 127));
    }
    // The dump shows the qualities as read, before the model, caps and threshold.
    if (debug) dumpPairHMMClip(clip, bqs, iqs, dqs);
}

double HaploModel::finishRead(const ReadClip& clip, double* row, int32_t numAlleles,
                              int32_t refIndex) const {
    double best = -std::numeric_limits<double>::infinity();
    for (int32_t a = 0; a < numAlleles; ++a)
        if (useSymmetricalCap || a != refIndex) best = std::max(best, row[a]);
    // The floor is the best allele plus log10MismapRate, where the reference is excluded unless
    // useSymmetricalCap is set. A best of -10 gives a floor of -14.5 by default, so a -20 is
    // raised to -14.5.
    const double floor = best + log10MismapRate;
    for (int32_t a = 0; a < numAlleles; ++a)
        if (row[a] < floor) row[a] = floor;
    const double top = refIndex >= 0 ? std::max(best, row[refIndex]) : best;
    // For 150 bases, ceil(150 * 0.02) = 3 is capped at 2. By default the read is therefore marked
    // when even its top likelihood is below 2 * -4 = -8, and both row[0] and the return value
    // become NaN.
    const double expectedErrors =
        std::min(std::ceil(clip.length() * maxErrorRatePerBase), maxErrorsForRead);
    if (filterPoorlyModeledRead && expectedErrors * log10QualPerBase > top) {
        row[0] = std::numeric_limits<double>::quiet_NaN();
        return std::numeric_limits<double>::quiet_NaN();
    }
    return best;
}
