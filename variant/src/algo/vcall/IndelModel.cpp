/*
 * Hands one read clip's base qualities and its insertion and deletion gap qualities to the PairHMM
 * engine. The gap table is rebuilt whenever its inputs change, in the constructor and in setParam.
 * prepareRead uses the read's own insertion and deletion qualities when both are present.
 * Otherwise it writes homopolymer-based penalties into the engine's scratch buffer, which
 * scratchSize sizes to the read length.
 */
#include "algo/vcall/IndelModel.h"

#include <algorithm>
#include <cmath>

#include "algo/vcall/PairHMMEngine.h"
#include "algo/vcall/PairHMMParams.h"

IndelModel::IndelModel(uint8_t gapOpen, uint8_t gapContinuation)
    : indelGOP(gapOpen), indelGCP(gapContinuation) {
    buildGapTable();
}

void IndelModel::buildGapTable() {
    // With indelGOP 45, runs of up to 3 get 45 and a run of 5 gets 43; entry 19 gives max(29, 30)
    // = 30.
    for (int k = 0; k < 20; ++k)
        gapTable[k] = k < 4 ? indelGOP : static_cast<uint8_t>(std::max(indelGOP - (k - 3), 30));
}

bool IndelModel::setParam(const std::map<std::string, double>& params) {
    bool ok = readPairHMMParam(params, "indelGOP", indelGOP);
    // The second parameter is read even when the first fails, and the table is rebuilt either way.
    ok &= readPairHMMParam(params, "indelGCP", indelGCP);
    buildGapTable();
    return ok;
}

int32_t IndelModel::scratchSize(int32_t readLen) const { return readLen; }

void IndelModel::prepareRead(const ReadClip& clip, PairHMM::Engine& engine, bool debug) const {
    const int32_t L = clip.length();
    const Read& read = *clip.read;
    const char* bases = read.getBases() + clip.soff;
    const uint8_t* quals = read.getQuals() + clip.soff;
    const char* ins = read.getInsQuals();
    const char* del = read.getDelQuals();
    if (ins && del) {
        ins += clip.soff;
        del += clip.soff;
    } else {
        if (engine.scratch.size() < static_cast<size_t>(L)) engine.scratch.resize(L);
        char* gap = reinterpret_cast<char*>(engine.scratch.data());
        for (int32_t start = 0; start < L;) {
            int32_t end = start + 1;
            while (end < L && bases[end] == bases[start]) ++end;
            // Each base gets the penalty of the homopolymer run it belongs to, capped at run
            // length 19, stored with the +33 offset of quality strings. In AAAAAC each A gets
            // gapTable[5] and the C gets gapTable[1].
            const char q = static_cast<char>(gapTable[std::min(end - start, 19)] + 33);
            std::fill(gap + start, gap + end, q);
            start = end;
        }
        ins = del = gap;
    }
    // The engine takes 7-bit values, and the +33 offset comes off the gap qualities.
    const uint8_t gcp = static_cast<uint8_t>(indelGCP & 127);
    for (int32_t i = 0; i < L; ++i)
        engine.setPosition(L, static_cast<uint32_t>(i), static_cast<uint8_t>(quals[i] & 127),
                           static_cast<uint8_t>((ins[i] - 33) & 127),
                           static_cast<uint8_t>((del[i] - 33) & 127), gcp);
    if (debug) dumpPairHMMClip(clip, quals, ins, del);
}

double IndelModel::finishRead(const ReadClip&, double*, int32_t, int32_t) const {
    return std::nan("");
}
