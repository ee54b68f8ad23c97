// Run-level side of the callers: the command-line header line, init's header and output,
// split groups, merge mode, finish and statistics.
#include <errno.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>

#include "algo/vcalgo/VariantCallAlgo.h"
#include "base/Exception.h"
#include "base/TemporaryFiles.h"
#include "base/Log10Math.h"
#include "base/Logger.h"
#include "readdata/io/IOHandle.h"
#include "readdata/vcf/VCFCache.h"
#include "readdata/vcf/VCFSplitWriter.h"
#include "readdata/fasta/FAHandle.h"
#include "base/ThreadCoop.h"

namespace {

// One logger shared by the run-level functions, built on first use.
const Logger& logger() {
    static const Logger instance("VariantCallAlgo");
    return instance;
}

// A header value is one quoted line: backslash-escape quotes and backslashes, and turn
// control characters into spaces.
void appendQuotedText(std::string& out, const std::string& text) {
    for (char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
            out += ' ';
        } else {
            out += c;
        }
    }
}

}  // namespace

// Builds one quoted value: the driver's command line, then " --algo", then this algo's words
// separated by spaces, each escaped. E.g. the words a"b and c end the value with --algo a\"b c".
void VariantCallAlgo::addCommandLine(int argc, char** argv) {
    std::string value = "\"";
    appendQuotedText(value, ctx.commandLine);
    value += " --algo";
    for (int i = 0; i < argc; ++i) {
        value += ' ';
        appendQuotedText(value, argv[i]);
    }
    value += '"';
    addCommandLineHeader(value);
}

void VariantCallAlgo::addCommandLineHeader(const std::string& value) {
    char date[40];
    const time_t now = time(nullptr);
    struct tm utc;
    gmtime_r(&now, &utc);
    char stamp[32];
    // Current time in UTC, in the %FT%TZ form (YYYY-MM-DDTHH:MM:SSZ), then quoted by the snprintf
    // below.
    strftime(stamp, sizeof stamp, "%FT%TZ", &utc);
    snprintf(date, sizeof date, "\"%s\"", stamp);
    // The line's type includes the algo name, so each algo in a run gets its own command-line
    // line.
    const std::string type = "HalvorixCommandLine." + name;
    header.addLine(type.c_str(), name.c_str(), "Version", "\"halvorix-genomics-202112\"", "Date",
                   date, "CommandLine", value.c_str(), nullptr);
}

// A line's first field names a group and its other fields are that group's samples. A line with an
// empty first field continues the last named group, so "g1\tA" followed by "\tB" puts A and B in
// g1. A repeated group name appends to the same list.
void VariantCallAlgo::loadSplitConfig(const std::string& path) {
    FILE* file = fopen(path.c_str(), "r");
    if (!file)
        throw InvalidArgument(formatMessage("%s: failed to open split config file %s, %s",
                                            name.c_str(), path.c_str(), strerror(errno)));
    std::string group;
    char* line = nullptr;
    size_t capacity = 0;
    size_t lineNumber = 0;
    for (ssize_t n; (n = getline(&line, &capacity, file)) != -1;) {
        ++lineNumber;
        std::string text(line, size_t(n));
        // The comment test runs before trimming, so only a '#' in the first column marks a
        // comment.
        if (!text.empty() && text[0] == '#') continue;
        while (!text.empty() && (text.back() == '\t' || text.back() == '\n')) text.pop_back();
        if (text.empty()) continue;
        std::vector<std::string> fields;
        size_t from = 0;
        for (size_t tab; (tab = text.find('\t', from)) != std::string::npos; from = tab + 1)
            fields.push_back(text.substr(from, tab - from));
        fields.push_back(text.substr(from));
        // A continuation line before any group name is an error. The buffer and file are released
        // first, because the throw leaves the function.
        if (!fields[0].empty()) {
            group = fields[0];
        } else if (group.empty()) {
            free(line);
            fclose(file);
            logger().log(Logger::kError, "%s: Missing split group name at line %zu in file %s",
                         name.c_str(), lineNumber, path.c_str());
            throw InvalidArgument(formatMessage("%s: failed to load split config file %s",
                                                name.c_str(), path.c_str()));
        }
        // Empty middle fields are skipped, so "g\tA\t\tB" gives members A and B.
        std::vector<std::string>& members = splitGroups[group];
        for (size_t i = 1; i < fields.size(); ++i)
            if (!fields[i].empty()) members.push_back(fields[i]);
    }
    free(line);
    fclose(file);
}

// Sharded runs, and runs without split groups, get a plain GVCFWriter. Otherwise each header
// sample must sit in exactly one non-empty group; every problem is logged before a single
// InvalidArgument.
std::unique_ptr<VCFWriter> VariantCallAlgo::createVcfOutput(bool sharded, bool gvcf) {
    GenomeIndex::Param param;
    param.preset = "vcf";
    // Partial outputs keep their boundary blocks as lines, for the merge to join.
    param.exact = sharded ? 1 : 0;
    if (splitGroups.empty() || sharded) {
        auto writer = std::make_unique<GVCFWriter>(name, param);
        writer->open(outputPath);
        return writer;
    }
    // The INFO line that split records use to link their parts, added before the header is
    // written.
    header.addInfo("RECID", "1", "Integer", "\"ID to link records split by sample\"");
    std::map<std::string, int> column;
    // Maps sample name to column, so group members become column indices in the order they are
    // listed.
    for (size_t i = 0; i < header.samples().size(); ++i) column[header.samples()[i]] = int(i);
    std::map<std::string, std::string> owner;
    VCFSplitWriter::Groups groups;
    int problems = 0;
    for (const auto& [group, members] : splitGroups) {
        if (members.empty()) {
            logger().log(Logger::kError, "%s: empty split group '%s'", name.c_str(),
                         group.c_str());
            ++problems;
        }
        // The group's entry is created even when none of its members are accepted.
        std::vector<int>& columns = groups[group];
        for (const std::string& sample : members) {
            auto known = column.find(sample);
            auto taken = owner.find(sample);
            if (known == column.end()) {
                logger().log(Logger::kError, "%s: unknown sample name '%s' in split group '%s'",
                             name.c_str(), sample.c_str(), group.c_str());
                ++problems;
            } else if (taken != owner.end()) {
                logger().log(Logger::kError,
                             "%s: sample name '%s' in both split group '%s' and '%s'",
                             name.c_str(), sample.c_str(), group.c_str(),
                             taken->second.c_str());
                ++problems;
            } else {
                owner[sample] = group;
                columns.push_back(known->second);
            }
        }
    }
    for (const std::string& sample : header.samples()) {
        if (owner.count(sample)) continue;
        logger().log(Logger::kError, "%s: sample name '%s' not in any split group",
                     name.c_str(), sample.c_str());
        ++problems;
    }
    if (problems)
        throw InvalidArgument(
            formatMessage("%s: split group configuration error", name.c_str()));
    auto writer = std::make_unique<VCFSplitWriter>(name, param);
    writer->open(outputPath, groups);
    (void)gvcf;
    return writer;
}

// Non-traversal mode only runs mergeAction. Otherwise the header is completed in order, then the
// annotators and the output are created and the header is written; any header line must be added
// before writeHeader.
void VariantCallAlgo::init() {
    supportedModes |= (1u << MODE_SHARDED) | (1u << MODE_NON_TRAVERSAL);
    Algo::init();
    if (ctx.mode == MODE_HELP) return;
    if (ctx.mode == MODE_NON_TRAVERSAL) {
        if (!mergeAction)
            throw InvalidArgument(formatMessage("%s: no partial outputs to merge", name.c_str()));
        mergeAction();
        return;
    }
    if (!dbsnpPath.empty()) {
        GenomeIndex::Param param;
        param.preset = "vcf";
        dbsnp = std::make_unique<VCFCache>(dbsnpPath, param);
        if (ctx.reference) {
            std::vector<Contig> contigs;
            std::map<std::string, int> indexOf;
            ctx.reference->getContigs(contigs, indexOf);
            // With a reference, the known-sites file's contigs must be compatible with it; without
            // a reference no check is made.
            if (!dbsnp->checkReference(contigs, indexOf, false))
                throw InvalidArgument(formatMessage(
                    "%s: contigs in vcf %s are not compatible with the reference",
                    name.c_str(), dbsnpPath.c_str()));
        }
    }
    // GVCF block records carry the first sample only, so exactly one sample is required.
    if (emitMode == GVCF && samples.size() != 1)
        throw InvalidArgument(formatMessage(
            "%s: Only a single sample is allowed in GVCF emit mode", name.c_str()));
    for (const std::string& sample : samples) header.addSample(sample);
    growMathTables(2 * int(samples.size()) + 1);
    multinomialPriors(priors, genotypeModel);
    // LowQual is declared whenever a record can be emitted below call_conf: call_conf above
    // emit_conf, mode ALL, or given alleles.
    if (callConf > emitConf || emitMode == ALL || given)
        header.addLine("FILTER", "LowQual", "Description", "\"Low quality\"", nullptr);
    if (variantTypes & VT_BND) {
        header.addInfo("SVTYPE", "1", "String", "\"Type of structural variant\"");
        header.addInfo("BNDHAP", "A", "String", "\"Aligned part of the breakend haplotype\"");
    }
    if (dbsnp) header.addInfo("DB", "0", "Flag", "\"dbSNP membership\"");
    for (const char* id : {"GT", "AD", "DP", "GQ", "PL"}) header.addStandardFormat(id);
    if (emitMode == GVCF) {
        // The default bands are used only when gq_bands gave none.
        if (gqBands.empty() && !parseGQBands("1-60,60-99/10,99", gqBands))
            throw RuntimeError("bad default GQ bands");
        header.addLine("ALT", "NON_REF", "Description",
                       "\"Represents any possible alternative allele at this location\"",
                       nullptr);
        header.addInfo("END", "1", "Integer", "\"Stop position of the interval\"");
        // Block records carry it; without the line readers take it for a string.
        header.addFormat("MIN_DP", "1", "Integer",
                         "\"Minimum DP observed within the GVCF block\"");
        // One GVCFBlock line per band, starting from the previous bound; bands 1 and 60 give
        // GVCFBlock0-1 and GVCFBlock1-60.
        int lo = 0;
        for (int hi : gqBands) {
            char key[48], value[96];
            snprintf(key, sizeof key, "GVCFBlock%d-%d", lo, hi);
            snprintf(value, sizeof value, "minGQ=%d(inclusive),maxGQ=%d(exclusive)", lo, hi);
            header.addMeta(key, value);
            lo = hi;
        }
    }
    initAnnotators();
    output = createVcfOutput(ctx.mode == MODE_SHARDED, emitMode == GVCF);
    if (ctx.pool && ctx.pool->workerCount() >= 2) output->setAsync(ctx.pool);
    output->writeHeader(header);
}

// Joins partial outputs in the order given. With split groups, the first partial's header supplies
// the samples and is written here once; without groups, no header is written here.
void VariantCallAlgo::merge(const std::vector<std::string>& files) {
    if (!files.empty() && !splitGroups.empty()) {
        // The split writer needs the samples, which only the first partial's header holds.
        std::unique_ptr<IOHandle> part = IOHandle::openDecompressed(files[0], "r");
        if (!part || !header.read(*part, files[0]))
            throw RuntimeError(formatMessage("%s: cannot read the header of %s", name.c_str(),
                                             files[0].c_str()));
        part->close();
    }
    // Always unsharded and in GVCF form, so configured split groups select the split writer.
    output = createVcfOutput(false, true);
    if (ctx.pool && ctx.pool->workerCount() >= 2) output->setAsync(ctx.pool);
    if (!splitGroups.empty()) output->writeHeader(header);
    for (const std::string& file : files) {
        output->merge(file);
        // Kept so that statistics can report the size of each input.
        mergedInputs.push_back(file);
    }
    output->close();
    output.reset();
}

void VariantCallAlgo::finish() {
    if (!output) return;
    output->close();
    output.reset();
}

// Appends the shard's temporary file, with its head and tail blocks, to the run output and then
// stops tracking the temporary path. Results of another type, or arriving with no output, are
// ignored.
void VariantCallAlgo::accumulate(const Shard&, std::unique_ptr<Algo::Result> result) {
    auto* shardResult = dynamic_cast<Result*>(result.get());
    if (!shardResult || !output) return;
    output->appendTempFile(shardResult, shardResult->tempPath);
    removeTemporaryPath(shardResult->tempPath);
}

void VariantCallAlgo::statistics(RunStatistics& stats) {
    std::vector<std::string>& inputs = stats["input file size"];
    for (const std::string& file : mergedInputs)
        inputs.push_back(std::to_string(IOHandle::fileSize(file)));
    // The output size is read from outputPath once the run is done.
    stats["output file size"].push_back(std::to_string(IOHandle::fileSize(outputPath)));
}

// Estimates the result's memory as 1024 bytes plus 16 per position in the head and tail blocks;
// e.g. a 100-position tail gives 1024 + 1600 = 2624. The unsigned comparison adds nothing for an
// empty block or one marked -1.
size_t VariantCallAlgo::Result::size() const {
    size_t bytes = 1024;
    if (uint32_t(head.end) > uint32_t(head.start)) bytes += 16 * (uint32_t(head.end) - uint32_t(head.start));
    if (uint32_t(tail.end) > uint32_t(tail.start)) bytes += 16 * (uint32_t(tail.end) - uint32_t(tail.start));
    return bytes;
}
