// region_harness: runs an assembler over the windows of a windows file and prints the trimmed
// haplotypes, or dumps the assembly inputs as FASTA for k-mer counting.
//
//   region_harness --ref ref.fa --bam reads.bam --windows windows.tsv [-t N]
//                  (--truth haplotypes.fa | --read-threading | --dump-inputs |
//                   --feature-graph [--fg-softclip] |
//                   --multi-kmer [--mk-coalign] [--mk-clean-nocall] [--mk-depth N])
//                  [--extend-over-indels]
#include <cstring>
#include <iostream>
#include <memory>

#include "../FeatureGraphHarnessAssembler.h"
#include "../MultiKmerHarnessAssembler.h"
#include "ReadThreadingAssembler.h"
#include "RegionHarness.h"
#include "TruthAssembler.h"
#include "base/Exception.h"

// Parses the flags into options, builds the harness, then runs one mode. The first flag set among
// dump-inputs, feature-graph, multi-kmer and read-threading wins, and truth is used otherwise. Any
// exception, whether from parsing or from the harness, prints its message and exits 1.
int main(int argc, char** argv) {
    harness::Options options;
    std::string truth;
    bool dumpInputs = false;
    bool readThreading = false;
    bool featureGraph = false;
    FeatureGraphParam fgParam;
    bool multiKmer = false;
    harness::MultiKmerSettings mkSettings;
    try {
        for (int i = 1; i < argc; ++i) {
            const std::string arg = argv[i];
            // Takes the next argument as this flag's value and throws if the flag is the last
            // argument.
            auto value = [&]() -> std::string {
                if (i + 1 >= argc) throw InvalidArgument(arg + " needs a value");
                return argv[++i];
            };
            // std::stoi throws on a non-numeric -t or --mk-depth value; the catch below turns that
            // into exit code 1.
            if (arg == "--ref") options.reference = value();
            else if (arg == "--bam") options.bam = value();
            else if (arg == "--windows") options.windows = value();
            else if (arg == "-t") options.threads = std::stoi(value());
            else if (arg == "--truth") truth = value();
            else if (arg == "--dump-inputs") dumpInputs = true;
            else if (arg == "--read-threading") readThreading = true;
            else if (arg == "--feature-graph") featureGraph = true;
            else if (arg == "--fg-softclip") fgParam.extendSoftClip = true;
            else if (arg == "--multi-kmer") multiKmer = true;
            else if (arg == "--mk-coalign") mkSettings.coalign = true;
            else if (arg == "--mk-clean-nocall") mkSettings.cleanNoCall = true;
            else if (arg == "--mk-depth") mkSettings.expectedDepth = std::stoi(value());
            else if (arg == "--extend-over-indels") options.trim.extendOverIndels = true;
            else throw InvalidArgument("unknown argument " + arg);
        }
        // The reference, the reads and the windows file are required, plus at least one mode flag.
        if (options.reference.empty() || options.bam.empty() || options.windows.empty() ||
            (truth.empty() && !dumpInputs && !readThreading && !featureGraph && !multiKmer))
            throw InvalidArgument("usage: region_harness --ref FA --bam BAM --windows TSV [-t N] "
                                  "(--truth FA | --read-threading | --dump-inputs | "
                                  "--feature-graph [--fg-softclip] | --multi-kmer [--mk-coalign] [--mk-clean-nocall] "
                                  "[--mk-depth N]) [--extend-over-indels]");
        // The multi-k-mer callers trim over indels.
        if (multiKmer) options.trim.extendOverIndels = true;
        // The harness is built after all settings are final, including the trim setting that
        // multi-kmer forces.
        harness::Harness h(options);
        if (dumpInputs) {
            h.writeInputs(std::cout);
            return 0;
        }
        if (featureGraph) {
            harness::FeatureGraphHarnessAssembler assembler(fgParam);
            h.run(assembler, std::cout);
            return 0;
        }
        if (multiKmer) {
            harness::MultiKmerHarnessAssembler assembler(mkSettings);
            h.run(assembler, std::cout);
            // Exits 1 when the assembler's missingReference counter is nonzero after the run, even
            // though all lines were printed.
            return assembler.missingReference.load() == 0 ? 0 : 1;
        }
        if (readThreading) {
            harness::ReadThreadingAssembler assembler;
            h.run(assembler, std::cout);
            return 0;
        }
        // Reached only with truth non-empty, which the usage check guarantees.
        harness::TruthAssembler assembler(truth);
        h.run(assembler, std::cout);
        return 0;
    } catch (const std::exception& e) {
        std::cerr << e.what() << '\n';
        return 1;
    }
}
