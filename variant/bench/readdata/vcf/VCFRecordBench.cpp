// Formatting VCF records to memory: the inner loop of every VCF and GVCF writer.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "readdata/io/MemoryIOHandle.h"
#include "readdata/vcf/VCFRecord.h"

namespace {

const char kBases[] = "ACGTTGCAACGGTTAC";

// A mix like a germline caller's output: SNVs, an indel, and GVCF reference blocks.
std::vector<VCFRecord> makeRecords(const std::vector<std::string>& samples) {
    std::vector<VCFRecord> records(1000);
    for (size_t i = 0; i < records.size(); ++i) {
        VCFRecord& r = records[i];
        r.CHROM = "chr20";
        r.POS = int32_t(1000 + i * 37);
        bool block = i % 3 == 0;
        r.REF = {kBases + i % 8, block || i % 7 ? 1 : 4};
        if (block) {
            r.ALT = {NON_REF_ALLELE};
            r.addInfoInt("END", r.POS + 30);
        } else {
            r.ALT = {{kBases + (i + 1) % 8, 1}};
            if (i % 5 == 0) r.ALT.push_back(NON_REF_ALLELE);
            r.QUAL = 30.0 + double(i % 900) / 7;
            r.addInfoInt("DP", int(20 + i % 40));
            r.addInfoDouble("AF", 0.5);
            r.addInfof("MQ", "%.2f", 59.87);
            r.addInfoInt("AC", 1);
            r.addInfoInt("AN", 2);
        }
        for (const std::string& s : samples) {
            const char* name = s.c_str();
            r.addFormatf(name, "GT", block ? "0/0" : "0/1");
            r.addFormatInt(name, "DP", int(20 + i % 40));
            r.addFormatInt(name, "GQ", int(i % 99));
            if (!block) {
                r.addFormatInt(name, "AD", 10);
                r.addFormatInt(name, "AD", 11);
            } else {
                r.addFormatInt(name, "MIN_DP", 18);
            }
            for (int pl : {0, 30, 450}) r.addFormatInt(name, "PL", pl);
        }
    }
    return records;
}

void BM_VCFRecordWrite(benchmark::State& state) {
    std::vector<std::string> samples;
    for (int64_t i = 0; i < state.range(0); ++i) samples.push_back("S" + std::to_string(i));
    std::vector<VCFRecord> records = makeRecords(samples);
    MallocIOHandle out;
    int64_t bytes = 0;
    for (auto _ : state) {
        out.seek(0, SEEK_SET);
        for (const VCFRecord& r : records) r.write(out, samples);
        bytes += out.seek(0, SEEK_CUR);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * int64_t(records.size()));
    state.SetBytesProcessed(bytes);
}

BENCHMARK(BM_VCFRecordWrite)->Arg(0)->Arg(1)->Arg(100)->Unit(benchmark::kMicrosecond);

}  // namespace
