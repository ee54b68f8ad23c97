// Formatting VCF records to memory: the inner loop of every VCF and GVCF writer, the
// reference-block records of GVCF callers and the INFO values annotators set per site.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "readdata/io/MemoryIOHandle.h"
#include "readdata/vcf/GQBlock.h"
#include "readdata/vcf/VCFRecord.h"

namespace {

// Sixteen bases. Record offsets are i % 8 with at most four bases (index 7 + 4 = 11), and block
// bases use index % 16, so every read stays inside the array.
const char kBases[] = "ACGTTGCAACGGTTAC";

// A mix like a germline caller's output: SNVs, an indel, and GVCF reference blocks.
std::vector<VCFRecord> makeRecords(const std::vector<std::string>& samples) {
    // 1000 records, with POS = 1000 + 37·i; for example, i = 3 gives 1111.
    std::vector<VCFRecord> records(1000);
    for (size_t i = 0; i < records.size(); ++i) {
        VCFRecord& r = records[i];
        r.CHROM = "chr20";
        r.POS = int32_t(1000 + i * 37);
        // Every third record (i % 3 == 0) is a reference block. Other records with i a multiple of
        // 7 get a four-base REF; for i = 7, the four bases from offset 7 are "AACG".
        bool block = i % 3 == 0;
        r.REF = {kBases + i % 8, block || i % 7 ? 1 : 4};
        if (block) {
            r.ALT = {NON_REF_ALLELE};
            r.addInfoInt("END", r.POS + 30);
        } else {
            // A one-base ALT from the next offset. One variant in five (i % 5 == 0) also gets the
            // NON_REF allele.
            r.ALT = {{kBases + (i + 1) % 8, 1}};
            if (i % 5 == 0) r.ALT.push_back(NON_REF_ALLELE);
            r.QUAL = 30.0 + double(i % 900) / 7;
            r.addInfoInt("DP", int(20 + i % 40));
            r.addInfoDouble("AF", 0.5);
            r.addInfof("MQ", "%.2f", 59.87);
            r.addInfoInt("AC", 1);
            r.addInfoInt("AN", 2);
        }
        // FORMAT fields are set once per sample. AD takes two calls and PL three, one per value.
        // With zero samples, this loop adds nothing.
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

// range(0) is the sample count, with names S0, S1 and so on. Arg(0) times records written with no
// sample columns.
void BM_VCFRecordWrite(benchmark::State& state) {
    std::vector<std::string> samples;
    for (int64_t i = 0; i < state.range(0); ++i) samples.push_back("S" + std::to_string(i));
    std::vector<VCFRecord> records = makeRecords(samples);
    MallocIOHandle out;
    int64_t bytes = 0;
    for (auto _ : state) {
        // Seeking back to 0 reuses the same buffer in every pass. The position after the writes is
        // the number of bytes written in that pass.
        out.seek(0, SEEK_SET);
        for (const VCFRecord& r : records) r.write(out, samples);
        bytes += out.seek(0, SEEK_CUR);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * int64_t(records.size()));
    state.SetBytesProcessed(bytes);
}

BENCHMARK(BM_VCFRecordWrite)->Arg(0)->Arg(1)->Arg(100)->Unit(benchmark::kMicrosecond);

// GVCF reference blocks of range(0) positions as a caller completes them: depths around 30,
// qualities in one band, three minimum PLs.
std::vector<GQBlock> makeBlocks(int32_t length) {
    // 256 adjacent blocks, each `length` positions long. With length 30, block 0 spans 100000 to
    // 100030 and block 1 spans 100030 to 100060. DPs fall in 25–35, and GQs in 20–29, inside the
    // 20–30 band.
    std::vector<GQBlock> blocks(256);
    int32_t pos = 100000;
    for (size_t i = 0; i < blocks.size(); ++i) {
        GQBlock& b = blocks[i];
        b.minGQ = 20;
        b.maxGQ = 30;
        b.start = pos;
        b.end = pos += length;
        for (int32_t k = 0; k < length; ++k) {
            b.bases += kBases[size_t(k + int32_t(i)) % 16];
            b.DPs.push_back(25 + (k * 7 + int32_t(i)) % 11);
            b.GQs.push_back(20 + (k * 3) % 10);
        }
        b.minPL = {0, 24 + int32_t(i % 5), 310};
    }
    return blocks;
}

// What a caller pays per completed block: the record built, then printed.
void BM_GQBlockViaRecord(benchmark::State& state) {
    const std::vector<GQBlock> blocks = makeBlocks(int32_t(state.range(0)));
    // fromGQBlock is given a non-const block, so `work` is copied back from `blocks` after every
    // pass. The copy runs with timing paused, and each pass starts from the same blocks.
    std::vector<GQBlock> work = blocks;
    const std::vector<std::string> samples = {"NA12878"};
    MallocIOHandle out;
    for (auto _ : state) {
        out.seek(0, SEEK_SET);
        for (size_t i = 0; i < work.size(); ++i) {
            VCFRecord record;
            VCFRecord::fromGQBlock(record, work[i], "chr20", "NA12878");
            record.write(out, samples);
        }
        benchmark::DoNotOptimize(out.data());
        state.PauseTiming();
        work = blocks;
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * int64_t(blocks.size()));
}
BENCHMARK(BM_GQBlockViaRecord)->Arg(1)->Arg(30)->Arg(300)->Unit(benchmark::kMicrosecond);

// The INFO values the default annotators give a called site, through the setters they use.
void BM_VCFRecordInfoValues(benchmark::State& state) {
    // Eight values, cycled by i % 8, so the formatted INFO text changes from one iteration to the
    // next.
    const double values[] = {0.5, 59.873, 1.204, 0.693, -0.432, 12.85, 3.0103, 0.1667};
    VCFRecord record;
    size_t i = 0;
    for (auto _ : state) {
        // Clearing INFO first keeps the record at the same sixteen entries in every iteration,
        // rather than growing.
        record.INFO.clear();
        double v = values[i++ % 8];
        record.addInfoInt("AC", 1);
        record.addInfof("AF", "%.3g", v);
        record.addInfoInt("AN", 2);
        record.addInfoInt("DP", 31);
        record.addInfof("ExcessHet", "%.4f", v * 6);
        record.addInfof("FS", "%.3f", v * 10);
        record.addInfof("InbreedingCoeff", "%.4f", -v);
        record.addInfoInt("MLEAC", 1);
        record.addInfof("MLEAF", "%.3g", v);
        record.addInfoDouble("MQ", v * 100);
        record.addInfoInt("MQ0", 0);
        record.addInfoDouble("QD", v * 30);
        record.addInfof("SOR", "%.3f", v * 2);
        record.addInfof("BaseQRankSum", "%.3f", -v);
        record.addInfof("MQRankSum", "%.3f", v);
        record.addInfof("ReadPosRankSum", "%.3f", v * 0.7);
        benchmark::DoNotOptimize(record.INFO.size());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_VCFRecordInfoValues);

}  // namespace
