// The generic annotators every caller offers: their header definitions and their builders,
// registered in a fixed order (1 to 10) that the phasing and entropy builders continue.
#include "algo/annotator/CountAnnotators.h"
#include "algo/annotator/CoverageAnnotator.h"
#include "algo/annotator/InbreedingAnnotator.h"
#include "algo/annotator/MedianMetricsAnnotator.h"
#include "algo/annotator/RankSumAnnotator.h"
#include "algo/annotator/RawData.h"
#include "algo/annotator/SequenceContextAnnotators.h"
#include "algo/annotator/StrandBiasAnnotator.h"

namespace {

constexpr int I = kAnnotationInfo;
constexpr int F = kAnnotationFormat;
constexpr AnnotationDesc kEnd{0, nullptr, nullptr, nullptr, nullptr};

const AnnotationDesc kAlleleCount[] = {
    {I, "AN", "1", "Integer", "\"Total number of alleles in called genotypes\""},
    {I, "AC", "A", "Integer",
     "\"Allele count in genotypes, for each ALT allele, in the same order as listed\""},
    {I, "AF", "A", "Float",
     "\"Allele frequency, for each ALT allele, in the same order as listed\""},
    {I, "MLEAC", "A", "Integer",
     "\"Maximum likelihood expectation (MLE) for the allele counts, for each ALT allele, in "
     "the same order as listed\""},
    {I, "MLEAF", "A", "Float",
     "\"Maximum likelihood expectation (MLE) for the allele frequency, for each ALT allele, "
     "in the same order as listed\""},
    kEnd};

const AnnotationDesc kCoverage[] = {
    {I, "DP", "1", "Integer", "\"Combined depth across samples\""},
    {I, "UDP", "1", "Integer", "\"Unfiltered depth across samples\""},
    {I, "MQ", "1", "Float", "\"RMS mapping quality\""},
    {I, "RAW_MQ", "1", "Float", "\"Raw data for RMS mapping quality\""},
    {I, "QD", "1", "Float", "\"Variant Confidence/Quality by Depth\""},
    {I, "AS_MQ", "A", "Float", "\"Allele-specific RMS mapping quality\""},
    {I, "AS_RAW_MQ", "1", "String", "\"Allele-specific raw data for RMS mapping quality\""},
    {I, "AS_QD", "A", "Float", "\"Allele-specific variant Confidence/Quality by Depth\""},
    {F, "MIN_DP", "1", "Integer", "\"Minimum DP observed within the GVCF block\""},
    kEnd};

const AnnotationDesc kGQStat[] = {
    {I, "CCC", "1", "Integer", "\"Number of called chromosomes\""},
    {I, "NCC", "1", "Integer", "\"Number of no-called samples\""},
    {I, "GQ_MEAN", "1", "Float", "\"Mean of all GQ values\""},
    {I, "GQ_STDDEV", "1", "Float", "\"Standard deviation of all GQ values\""},
    kEnd};

const AnnotationDesc kInbreeding[] = {
    {I, "InbreedingCoeff", "1", "Float",
     "\"Inbreeding coefficient as estimated from the genotype likelihoods per-sample when "
     "compared against the Hardy-Weinberg expectation\""},
    {I, "AS_InbreedingCoeff", "A", "Float",
     "\"Allele-specific inbreeding coefficient as estimated from the genotype likelihoods "
     "per-sample when compared against the Hardy-Weinberg expectation\""},
    {I, "ExcessHet", "1", "Float",
     "\"Phred-scaled p-value for exact test of excess heterozygosity\""},
    kEnd};

const AnnotationDesc kMQZero[] = {
    {I, "MQ0", "1", "Integer", "\"Number of MAPQ == 0 reads\""},
    kEnd};

const AnnotationDesc kRankSum[] = {
    {I, "BaseQRankSum", "1", "Float",
     "\"Z-score from Wilcoxon rank sum test of Alt Vs. Ref base qualities\""},
    {I, "ClippingRankSum", "1", "Float",
     "\"Z-score From Wilcoxon rank sum test of Alt vs. Ref number of hard clipped bases\""},
    {I, "MQRankSum", "1", "Float",
     "\"Z-score From Wilcoxon rank sum test of Alt vs. Ref read mapping qualities\""},
    {I, "ReadPosRankSum", "1", "Float",
     "\"Z-score from Wilcoxon rank sum test of Alt vs. Ref read position bias\""},
    {I, "ReadPosEndDist", "1", "Float", "\"Mean distance from either end of read\""},
    {I, "NBQ", "1", "Float", "\"Mean Neighboring Base Quality, includes 5bp on both sides\""},
    {I, "AS_BaseQRankSum", "A", "Float",
     "\"Allele-specific Z-score from Wilcoxon rank sum test of Alt Vs. Ref base qualities\""},
    {I, "AS_MQRankSum", "A", "Float",
     "\"Allele-specific Z-score From Wilcoxon rank sum test of Alt vs. Ref read mapping "
     "qualities\""},
    {I, "AS_ReadPosRankSum", "A", "Float",
     "\"Allele-specific Z-score from Wilcoxon rank sum test of Alt vs. Ref read position "
     "bias\""},
    {I, "AS_RAW_BaseQRankSum", "1", "String",
     "\"Allele-specific raw data for Wilcoxon rank sum test of Alt Vs. Ref base qualities\""},
    {I, "AS_RAW_MQRankSum", "1", "String",
     "\"Allele-specific raw data for Wilcoxon rank sum test of Alt vs. Ref read mapping "
     "qualities\""},
    {I, "AS_RAW_ReadPosRankSum", "1", "String",
     "\"Allele-specific raw data for Wilcoxon rank sum test of Alt vs. Ref read position "
     "bias\""},
    kEnd};

const AnnotationDesc kStrandBias[] = {
    {I, "FS", "1", "Float",
     "\"Phred-scaled p-value using Fisher's exact test to detect strand bias\""},
    {I, "SOR", "1", "Float",
     "\"Symmetric Odds Ratio of 2x2 contingency table to detect strand bias\""},
    {I, "AS_FS", "A", "Float",
     "\"Allele-specific phred-scaled p-value using Fisher's exact test to detect strand "
     "bias\""},
    {I, "AS_SOR", "A", "Float",
     "\"Allele-specific Symmetric Odds Ratio of 2x2 contingency table to detect strand "
     "bias\""},
    {I, "AS_SB_TABLE", "1", "String",
     "\"Allele-specific forward/reverse read counts for strand bias tests\""},
    {F, "SB", "4", "Integer",
     "\"Per-sample component statistics which comprise the Fisher's Exact Test to detect "
     "strand bias\""},
    {F, "SAC", ".", "Integer",
     "\"Number of reads on the forward and reverse strand supporting each allele (including "
     "reference)\""},
    kEnd};

const AnnotationDesc kTandemRepeat[] = {
    {I, "RPA", "R", "Integer",
     "\"Number of times tandem repeat unit is repeated, for each allele (including "
     "reference)\""},
    {I, "RU", "1", "String", "\"Tandem repeat unit (bases)\""},
    {I, "STR", "0", "Flag", "\"Variant is a short tandem repeat\""},
    kEnd};

const AnnotationDesc kGCContent[] = {
    {I, "GC", "1", "Float", "\"GC content around the variant\""},
    kEnd};

const AnnotationDesc kMedianMetrics[] = {
    {F, "MBQ", "A", "Integer", "\"median base quality\""},
    {F, "MPOS", "A", "Integer", "\"median distance from end of read\""},
    {F, "MFRL", "R", "Integer", "\"median fragment length\""},
    {F, "MMQ", "A", "Integer", "\"median mapping quality\""},
    kEnd};

Annotator::RawData* noRawData(const char*) { return nullptr; }
Annotator::RawData* sumRawData(const char* name) { return new SumRawData(name); }

// A generic builder with its place in the order and its raw-data factory.
template <typename X>
class CatalogueBuilder : public TemplateAnnotatorBuilder<X> {
public:
    using Factory = Annotator::RawData* (*)(const char*);
    CatalogueBuilder(const AnnotationDesc* table, int order, Factory factory)
        : TemplateAnnotatorBuilder<X>(table, order), factory_(factory) {}
    Annotator::RawData* createRawData(const char* name) const override { return factory_(name); }

private:
    Factory factory_;
};

CatalogueBuilder<AlleleCountAnnotator> gAlleleCount(kAlleleCount, 1, noRawData);
CatalogueBuilder<CoverageAnnotator> gCoverage(kCoverage, 2, CoverageAnnotator::createRawData);
CatalogueBuilder<GQStatAnnotator> gGQStat(kGQStat, 3, noRawData);
CatalogueBuilder<InbreedingAnnotator> gInbreeding(kInbreeding, 4, noRawData);
CatalogueBuilder<MQZeroAnnotator> gMQZero(kMQZero, 5, sumRawData);
CatalogueBuilder<RankSumAnnotator> gRankSum(kRankSum, 6, RankSumAnnotator::createRawData);
CatalogueBuilder<StrandBiasAnnotator> gStrandBias(kStrandBias, 7,
                                                  StrandBiasAnnotator::createRawData);
CatalogueBuilder<TandemRepeatAnnotator> gTandemRepeat(kTandemRepeat, 8, noRawData);
CatalogueBuilder<GCContentAnnotator> gGCContent(kGCContent, 9, noRawData);
CatalogueBuilder<MedianMetricsAnnotator> gMedianMetrics(kMedianMetrics, 10,
                                                        MedianMetricsAnnotator::createRawData);

}  // namespace
