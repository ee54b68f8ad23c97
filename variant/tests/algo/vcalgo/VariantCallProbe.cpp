#include "VariantCallProbe.h"

#include <cstdio>

#include "algo/AlgoRegistry.h"
#include "algo/OptionTable.h"
#include "algo/annotator/AnnotationContext.h"
#include "base/Exception.h"
#include "readdata/io/IOHandle.h"

namespace {

const OptionEntry kOptions[] = {
    {"call_conf", required_argument, 0, "Call confidence level (default: 30)"},
    {"emit_conf", required_argument, 0, "Emit confidence level (default: 30)"},
    {"emit_mode", required_argument, 0, "Emit mode: variant, confident, all or gvcf"},
    {"genotype_model", required_argument, 0, "Genotype model: coalescent or multinomial"},
    {"snp_heterozygosity", required_argument, 0, "SNP heterozygosity (default: 0.001)"},
    {"indel_heterozygosity", required_argument, 0, "Indel heterozygosity (default: 0.000125)"},
    {"gq_bands", required_argument, 0, "GQ bands of GVCF blocks"},
    {"annotation", required_argument, 0, "Annotations to include, or exclude using '!' prefix"},
    {"dbsnp", required_argument, 'd', "dbSNP file"},
    {nullptr, 0, 0, nullptr},
};

class NoEngine : public Algo::Engine {
public:
    using Engine::Engine;
    void exec(uint32_t, uint32_t end) override { needStart = end; }
    std::unique_ptr<Algo::Result> end() override { return nullptr; }
};

class ProbeAnnotator : public Annotator {
public:
    using Annotator::Annotator;
    void annotate(VCFRecord&, const AnnotationContext&) const override {}
};

const AnnotationDesc kFirst[] = {
    {kAnnotationInfo, "VcProbeInfo", "1", "Integer", "\"probe info\""},
    {kAnnotationFormat, "VcProbeFormat", "1", "Integer", "\"probe format\""},
    {kAnnotationInfo, "VcProbeBoth", "1", "Float", "\"probe both, info\""},
    {kAnnotationFormat, "VcProbeBoth", "1", "Float", "\"probe both, format\""},
    {0, nullptr, nullptr, nullptr, nullptr}};
const AnnotationDesc kSecond[] = {
    {kAnnotationInfo, "VcProbeOther", "A", "Integer", "\"probe other\""},
    {0, nullptr, nullptr, nullptr, nullptr}};

TemplateAnnotatorBuilder<ProbeAnnotator> gFirst(kFirst);
TemplateAnnotatorBuilder<ProbeAnnotator> gSecond(kSecond);
TemplateAlgoBuilder<VariantCallProbe> gProbe("VariantCallProbe");

}  // namespace

VariantCallProbe::VariantCallProbe(AlgoContext& ctx) : VariantCallAlgo(ctx, "VariantCallProbe") {}

VariantCallProbe::VariantCallProbe(AlgoContext& ctx, int argc, char** argv)
    : VariantCallAlgo(ctx, argv[0]) {
    OptionTable table(kOptions);
    if (ctx.mode == MODE_HELP) {
        supportedModes |= 1u << MODE_HELP;
        table.printHelp(stderr, "Options for %s:\n", name.c_str());
        return;
    }
    int index = -1;
    for (int c; (c = table.parse(argc, argv, &index)) != -1;) {
        const char* option = c == 'd' ? "dbsnp" : c == 0 ? table.name(index) : "";
        if (!parseCallerOption(option, optarg))
            throw InvalidArgument(formatMessage("%s: unknown option", name.c_str()));
    }
    if (optind + 1 != argc)
        throw InvalidArgument(formatMessage("%s: one output file expected", name.c_str()));
    outputPath = argv[optind];
}

void VariantCallProbe::init() {
    initAnnotators();
    for (const std::string& sample : samples) header.addSample(sample);
    std::unique_ptr<IOHandle> out = IOHandle::open(outputPath, "w");
    if (!out || !header.write(*out) || out->close() != 0)
        throw RuntimeError(formatMessage("%s: cannot write %s", name.c_str(), outputPath.c_str()));
    VariantCallAlgo::init();
}

Algo::Engine* VariantCallProbe::newEngine(AlgoContext& walkerCtx) {
    return new NoEngine(walkerCtx, *this);
}
