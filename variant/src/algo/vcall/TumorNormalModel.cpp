/*
 * Routes each read to one of two HaploModels by its read group's sample. Reads of the normal
 * sample go to normalModel; all others, including reads with no read group, go to tumorModel.
 * setParam splits one parameter map between the two models.
 */
#include "algo/vcall/TumorNormalModel.h"

#include "base/TextParse.h"
#include "readdata/reads/ReadGroupRecord.h"

// normalModel starts with mapQualCap 60, and the result of that setParam call is not checked.
TumorNormalModel::TumorNormalModel(int pcrIndelModel, int32_t normalSample_)
    : normalSample(normalSample_), tumorModel(pcrIndelModel), normalModel(pcrIndelModel) {
    (void)normalModel.setParam({{"mapQualCap", 60}});
}

bool TumorNormalModel::setParam(const std::map<std::string, double>& params) {
    static const std::string kNormal = "normal:", kTumor = "tumor:";
    std::map<std::string, double> tumor, normal;
    // std::map iterates in key order, so when a key comes both plain and prefixed the later one
    // wins. normal:xyz sorts before xyz, so plain xyz overwrites it. mapQualCap sorts before
    // normal:mapQualCap, so the prefixed value stays.
    for (const auto& [key, value] : params) {
        if (startsWith(key, kNormal))
            normal[key.substr(kNormal.size())] = value;
        else if (startsWith(key, kTumor))
            tumor[key.substr(kTumor.size())] = value;
        else
            normal[key] = tumor[key] = value;
    }
    return tumorModel.setParam(tumor) && normalModel.setParam(normal);
}

int32_t TumorNormalModel::scratchSize(int32_t readLen) const {
    // Every read takes the tumour model's size.
    return tumorModel.scratchSize(readLen);
}

const HaploModel& TumorNormalModel::modelFor(const ReadClip& clip) const {
    const ReadGroupRecord* group = clip.read->readGroup;
    // A null group or a negative sampleIndex never matches, so with normalSample -1 every read
    // takes the tumour model.
    return group && group->sampleIndex >= 0 && group->sampleIndex == normalSample ? normalModel
                                                                                  : tumorModel;
}

void TumorNormalModel::prepareRead(const ReadClip& clip, PairHMM::Engine& engine,
                                   bool debug) const {
    modelFor(clip).prepareRead(clip, engine, debug);
}

double TumorNormalModel::finishRead(const ReadClip& clip, double* row, int32_t numAlleles,
                                    int32_t refIndex) const {
    return modelFor(clip).finishRead(clip, row, numAlleles, refIndex);
}
