// The haplotype caller's engine on the committed 30x slice, walked in-process the way the
// driver walks it: the trimmed haplotypes carry the truth variants (normalised by bcftools),
// the tasks are the same for any thread count, queue length or shard size, and a task that
// throws on a pool thread stops the walk with its error instead of hanging.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "algo/AlgoContext.h"
#include "algo/assembler/Haplotype.h"
#include "algo/vcall/Haplotyper.h"
#include "algo/vcall/HaplotyperEngine.h"
#include "base/Exception.h"
#include "base/ThreadCoop.h"
#include "readdata/bam/BamHandle.h"
#include "readdata/fasta/FAHandle.h"
#include "readdata/reads/ReadCache.h"
#include "support/TestSupport.h"

namespace {

const char kContig[] = "chr20_30M";
// The walked slice is [10000, 60000), 0-based.
constexpr uint32_t kSliceStart = 10000, kSliceEnd = 60000;

std::string slicePath(const std::string& name) { return hxtest::dataPath("haplotyper/" + name); }

// One consumed task: its region, trimmed region and haplotypes. Two walks agree when their lists
// match element by element on all of these.
struct TaskRecord {
    int start, end, trimmedStart, trimmedEnd;
    std::vector<std::string> haplotypes;  // "start:bases"
    bool operator==(const TaskRecord& o) const {
        return start == o.start && end == o.end && trimmedStart == o.trimmedStart &&
               trimmedEnd == o.trimmedEnd && haplotypes == o.haplotypes;
    }
};

// A variant as "pos ref alt" (1-based) after left alignment.
using Variant = std::tuple<int, std::string, std::string>;

// Textbook left alignment of an indel against the reference (0-based pos of REF).
Variant leftAlign(int pos, std::string ref, std::string alt, const std::string& genome) {
    // The loop trims a shared last base while the lengths differ. When a side is empty, it
    // prepends the reference base before pos and steps back, until neither step applies. Then
    // shared leading bases are removed while both sides keep more than one. Example on genome
    // "CAAAG": deleting the A at 3 (ref "A", alt "") moves back through the run of A and returns
    // (1, "CA", "C"). Equal-length alleles pass through unchanged apart from the leading trim.
    for (bool changed = true; changed;) {
        changed = false;
        if (!ref.empty() && !alt.empty() && ref.back() == alt.back() && ref.size() != alt.size()) {
            ref.pop_back();
            alt.pop_back();
            changed = true;
        }
        if ((ref.empty() || alt.empty()) && pos > 0) {
            --pos;
            ref.insert(ref.begin(), genome[size_t(pos)]);
            alt.insert(alt.begin(), genome[size_t(pos)]);
            changed = true;
        }
    }
    while (ref.size() > 1 && alt.size() > 1 && ref[0] == alt[0]) {
        ref.erase(0, 1);
        alt.erase(0, 1);
        ++pos;
    }
    return {pos + 1, ref, alt};
}

// Joins every sequence line of ref.fa and skips '>' headers, so offsets into the result are contig
// offsets as long as the file holds one record.
std::string loadContig() {
    std::string genome;
    std::istringstream in(hxtest::readFile(slicePath("ref.fa")));
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && line[0] != '>') genome += line;
    return genome;
}

// One walk of [start, end) cut into shards of shardSize, windows of 1000 like the driver.
struct Walk {
    // words are extra Haplotyper arguments and workers sizes the pool. The default shardSize of
    // 2^30 makes one shard of the whole slice. assembler, when set, becomes the engine's
    // testAssembler.
    std::string words;
    int workers = 8;
    uint32_t shardSize = 1u << 30;
    std::function<void(Haplotyper::AssemblyTask&)> assembler;

    // tasks and events run in parallel: entry i of each describes the i-th task passed to
    // onConsumed.
    std::vector<TaskRecord> tasks;
    std::vector<std::vector<std::string>> events;  // per task: "pos ref alt" of its haplotypes
    Haplotyper* algoInUse = nullptr;  // while withEngine runs

    void run(const std::string& genome) {
        withEngine(genome, [&](Haplotyper::Engine& engine, ReadCache& cache, AlgoContext& walkerCtx,
                               const GenomeRegion& region) {
            Haplotyper* algo = algoInUse;
            engine.testAssembler = assembler;
            engine.onConsumed = [&](const Haplotyper::AssemblyTask& task) { record(task, genome); };
            int index = 0;
            for (uint32_t s = kSliceStart; s < kSliceEnd; s += shardSize) {
                Shard& shard = walkerCtx.shard;
                // Each shard is written into walkerCtx.shard, the context the engine was built
                // with, before begin(). With shardSize 7000 the shards run [10000,17000) to
                // [59000,60000), the last one cut short by kSliceEnd.
                shard = Shard{kContig, s, std::min(kSliceEnd, s + shardSize), 0, index++, &region};
                engine.begin();
                // lookAhead is how far needEnd reaches past the shard end, and 0 otherwise; the
                // comparison keeps the unsigned subtraction from wrapping.
                const uint32_t lookAhead = engine.needEnd > shard.end ? engine.needEnd - shard.end : 0;
                uint32_t low = engine.needStart;
                for (uint32_t w = shard.start; w < shard.end; w += 1000) {
                    const uint32_t we = std::min(shard.end, w + 1000);
                    // Before each 1000-base window the cache is advanced from low to the window
                    // end plus lookAhead. low then follows the smaller of the window end and
                    // needStart.
                    cache.advance(low, we + lookAhead);
                    engine.exec(w, we);
                    low = std::min(we, engine.needStart);
                }
                std::unique_ptr<Algo::Result> result = engine.end();
                // Each shard's end() result is handed to accumulate before the next shard begins.
                algo->accumulate(shard, std::move(result));
            }
        });
    }

    // The depth and activity the scan leaves over [a, b) of the slice, scanned as one range.
    std::pair<std::vector<uint32_t>, std::vector<double>> scan(const std::string& genome,
                                                               uint32_t a, uint32_t b) {
        std::pair<std::vector<uint32_t>, std::vector<double>> out;
        withEngine(genome, [&](Haplotyper::Engine& engine, ReadCache& cache, AlgoContext& walkerCtx,
                               const GenomeRegion& region) {
            // One shard covers the whole slice. The cache is advanced over [a, b) only, and the
            // first b - a entries of depth and activity are copied before end() is called.
            walkerCtx.shard = Shard{kContig, kSliceStart, kSliceEnd, 0, 0, &region};
            engine.begin();
            cache.advance(a, b);
            engine.scanRange(a, b);
            out.first.assign(engine.depth().begin(), engine.depth().begin() + (b - a));
            out.second.assign(engine.activity().begin(), engine.activity().begin() + (b - a));
            algoInUse->accumulate(walkerCtx.shard, engine.end());
        });
        return out;
    }

    using EngineUse = std::function<void(Haplotyper::Engine&, ReadCache&, AlgoContext&,
                                         const GenomeRegion&)>;
    // Runs use on an engine over the slice with a pool of `workers` threads (none for 0).
    void withEngine(const std::string& genome, const EngineUse& use) {
        hxtest::TempDir dir;
        FAHandle reference(slicePath("ref.fa"));
        std::unique_ptr<BAMHandle> bam = BAMHandle::open(slicePath("SIM001.bam"), nullptr, true);
        ReadCache cache({bam.get()}, {});
        thread_coop pool;
        // The pool gets `workers` workers with an empty callback, and ctx.pool stays null when
        // there are none.
        for (int i = 0; i < workers; ++i) pool.addWorker([](int) {});
        GenomeRegion contigRecord{kContig, 0, uint32_t(genome.size())};
        GenomeRegion region{kContig, kSliceStart, kSliceEnd};
        AlgoContext ctx;
        ctx.reference = &reference;
        ctx.readCache = &cache;
        ctx.pool = workers > 0 ? &pool : nullptr;
        std::vector<std::string> argWords = {"Haplotyper"};
        std::istringstream in(words);
        for (std::string w; in >> w;) argWords.push_back(w);
        argWords.push_back(dir.file("out.vcf"));
        std::vector<char*> argv;
        // argv is "Haplotyper", then words split on whitespace, then an output file in the
        // temporary directory. Its pointers point into argWords, which lives as long as algo.
        for (std::string& w : argWords) argv.push_back(&w[0]);
        Haplotyper algo(ctx, int(argv.size()), argv.data());
        algo.init();
        algoInUse = &algo;

        // The engine works on a copy of the context with the contig record set, and the cache is
        // switched to the contig before use runs.
        AlgoContext walkerCtx = ctx;
        walkerCtx.contig = &contigRecord;
        Haplotyper::Engine engine(walkerCtx, algo);
        cache.setContig(kContig);
        // Whether use returns or throws, the pool is joined. On a throw, finish() is skipped and
        // the error is rethrown.
        try {
            use(engine, cache, walkerCtx, region);
        } catch (...) {
            pool.join();
            throw;
        }
        algo.finish();
        pool.join();
    }

    void record(const Haplotyper::AssemblyTask& task, const std::string& genome) {
        TaskRecord r{task.region.start, task.region.end, task.trimmedRegion.start,
                     task.trimmedRegion.end, {}};
        std::vector<std::string> found;
        for (const auto& h : task.haplotypes) {
            // Each haplotype is recorded as its start and bases.
            r.haplotypes.push_back(std::to_string(h->loc.start) + ":" +
                                   std::string(h->bases, h->length));
            // To list its variants, a reference haplotype borrows the genome bytes under the same
            // loc with one M over the whole span. getEvents compares the haplotype with it, and
            // each non-breakend event becomes a left-aligned "pos ref alt" with REF read from the
            // genome. The borrowing haplotype is deleted here; the bytes stay owned by genome.
            Haplotype* ref = Haplotype::borrowing(genome.data() + h->loc.start,
                                                  uint64_t(h->loc.end - h->loc.start), true);
            ref->loc = h->loc;
            ref->cigar = Cigar{cigarElement(CIGAR_M, uint32_t(h->loc.end - h->loc.start))};
            EventMap events;
            h->getEvents(*ref, events, 0);
            for (const HaplotypeEvent& e : events) {
                if (e.type == BREAKEND) continue;
                const std::string refAllele = genome.substr(size_t(e.loc.start),
                                                            size_t(e.loc.end - e.loc.start));
                const Variant v = leftAlign(e.loc.start, refAllele, e.altBases(), genome);
                found.push_back(std::to_string(std::get<0>(v)) + " " + std::get<1>(v) + " " +
                                std::get<2>(v));
            }
            delete ref;
        }
        tasks.push_back(r);
        events.push_back(found);
    }
};

std::vector<Variant> truthVariants() {
    // Unlike the calling test, this normalises without -a, so multi-base substitutions stay whole.
    // -m -any still splits multiallelic records and -f left-aligns; each output line is POS REF
    // ALT.
    const hxtest::CommandResult r = hxtest::run(
        "bcftools norm -m -any -f " + hxtest::shellQuote(slicePath("ref.fa")) + " " +
        hxtest::shellQuote(slicePath("truth.vcf.gz")) +
        " 2>/dev/null | bcftools query -f '%POS %REF %ALT\\n'");
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<Variant> out;
    std::istringstream in(r.out);
    for (int pos; in >> pos;) {
        std::string ref, alt;
        in >> ref >> alt;
        out.emplace_back(pos, ref, alt);
    }
    EXPECT_GT(out.size(), 50u);
    return out;
}

TEST(HaplotyperEngineTest, TrimmedHaplotypesCarryTheTruth) {
    const std::string genome = loadContig();
    const std::vector<Variant> truth = truthVariants();
    for (const char* mode : {"1", "2", "8"}) {
        SCOPED_TRACE(mode);
        Walk walk;
        walk.words = std::string("--assemble_mode ") + mode;
        walk.run(genome);
        int snps = 0, snpsFound = 0, indels = 0, indelsFound = 0;
        std::string missed;
        for (const Variant& v : truth) {
            const int pos = std::get<0>(v);
            const bool snp = std::get<1>(v).size() == std::get<2>(v).size();
            const std::string text =
                std::to_string(pos) + " " + std::get<1>(v) + " " + std::get<2>(v);
            bool found = false;
            // A truth variant is found when it is listed by a task whose region, widened by one
            // base on each side, holds its 0-based position. For a task over [20000, 20500),
            // 1-based positions 20000 to 20501 qualify. Equal-length REF and ALT count as SNPs, so
            // multi-base substitutions are scored there too.
            for (size_t i = 0; i < walk.tasks.size() && !found; ++i) {
                if (pos - 1 < walk.tasks[i].start - 1 || pos - 1 >= walk.tasks[i].end + 1) continue;
                const auto& ev = walk.events[i];
                found = std::find(ev.begin(), ev.end(), text) != ev.end();
            }
            (snp ? snps : indels) += 1;
            (snp ? snpsFound : indelsFound) += found;
            if (!found) missed += text + "\n";
        }
        std::cout << "assemble_mode " << mode << ": " << walk.tasks.size() << " tasks, SNPs "
                  << snpsFound << "/" << snps << ", indels " << indelsFound << "/" << indels
                  << "\n";
        // Integer products express at least 99% and 95% without floating point.
        EXPECT_GE(snpsFound * 100, snps * 99) << missed;
        EXPECT_GE(indelsFound * 100, indels * 95) << missed;
    }
}

TEST(HaplotyperEngineTest, TasksAreTheSameForAnyThreadsQueueOrShards) {
    const std::string genome = loadContig();
    Walk reference;
    reference.workers = 1;
    reference.run(genome);
    ASSERT_GT(reference.tasks.size(), 20u);
    // The one-worker walk sets the expected tasks, which must come in order without overlapping.
    for (int i = 1; i < int(reference.tasks.size()); ++i)
        EXPECT_LE(reference.tasks[size_t(i - 1)].end, reference.tasks[size_t(i)].start);
    const struct {
        int workers;
        std::string words;
        uint32_t shardSize;
    } cases[] = {
        {8, "", 1u << 30},
        {8, "--assemble_qlen 0", 1u << 30},
        {8, "", 100000},
        {8, "", 33000},
        {3, "--assemble_qlen 1", 7000},
    };
    // Cases vary workers, assemble_qlen and shard size. A shard size of 100000 exceeds the slice
    // and gives one shard, while 33000 and 7000 cut it. Each walk must yield the same number of
    // tasks, equal one by one, haplotypes included.
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.workers << " " << c.words << " " << c.shardSize);
        Walk walk;
        walk.workers = c.workers;
        walk.words = c.words;
        walk.shardSize = c.shardSize;
        walk.run(genome);
        ASSERT_EQ(walk.tasks.size(), reference.tasks.size());
        for (size_t i = 0; i < walk.tasks.size(); ++i)
            EXPECT_TRUE(walk.tasks[i] == reference.tasks[i])
                << i << ": " << walk.tasks[i].start << "-" << walk.tasks[i].end << " vs "
                << reference.tasks[i].start << "-" << reference.tasks[i].end;
    }
}

// Idle pool threads take pieces of a long scan; the pileup and the activity must not depend
// on who scanned which piece.
TEST(HaplotyperEngineTest, ScanIsTheSameWhoeverScansThePieces) {
    const std::string genome = loadContig();
    Walk alone;
    alone.workers = 0;
    // The walk with no pool is the baseline: 46000 positions from 12000 to 58000, none at zero
    // depth and more than ten with positive activity.
    const auto expected = alone.scan(genome, 12000, 58000);
    ASSERT_EQ(expected.first.size(), 46000u);
    EXPECT_EQ(std::count(expected.first.begin(), expected.first.end(), 0u), 0);
    EXPECT_GT(std::count_if(expected.second.begin(), expected.second.end(),
                            [](double v) { return v > 0; }),
              10);
    for (int workers : {2, 8}) {
        SCOPED_TRACE(workers);
        Walk pooled;
        pooled.workers = workers;
        // Each pooled walk scans three times, and every scan must equal the baseline exactly,
        // doubles included.
        for (int repeat = 0; repeat < 3; ++repeat) {
            const auto got = pooled.scan(genome, 12000, 58000);
            EXPECT_EQ(got.first, expected.first);
            EXPECT_EQ(got.second, expected.second);
        }
    }
}

TEST(HaplotyperEngineTest, ATaskThrowingOnThePoolStopsTheWalk) {
    const std::string genome = loadContig();
    Walk walk;
    // Tasks starting after 30000 throw on whichever thread runs them, and the walk must rethrow
    // that error. Tasks recorded before it remain, and none starting past 30000 reaches
    // onConsumed.
    walk.assembler = [](Haplotyper::AssemblyTask& task) {
        if (task.region.start > 30000) throw RuntimeError("assembler failed on purpose");
    };
    try {
        walk.run(genome);
        ADD_FAILURE() << "no error";
    } catch (const RuntimeError& e) {
        EXPECT_NE(std::string(e.what()).find("assembler failed on purpose"), std::string::npos);
    }
    EXPECT_FALSE(walk.tasks.empty());
    for (const TaskRecord& t : walk.tasks) EXPECT_LE(t.start, 30000);
}

}  // namespace
