// Index loaders: `.fai` (then used to fetch from a small FASTA file), BAI, tabix `.tbi` and
// `.idx`. Each loaded index is queried over a few regions of every contig it names, as the
// readers do, so that a loaded index cannot hand out chunks it does not hold.
#include <cstring>
#include <string>
#include <vector>

#include "FuzzScratch.h"
#include "FuzzTargets.h"
#include "readdata/bam/BamIndex.h"
#include "readdata/fasta/FAHandle.h"
#include "readdata/index/LinearIndex.h"
#include "readdata/index/Tabix.h"

namespace {

// [beg, end) regions asked of every contig.
const uint32_t kRegions[][2] = {{0, 1}, {0, 20000}, {16383, 16385}, {100000, 1u << 29}};

void queryContigs(GenomeIndex& index) {
    for (const Contig& contig : std::vector<Contig>(index.contigs())) {
        GenomeIndex::ContigIndex* c = index.getContigIndex(contig.name);
        if (!c) continue;
        for (const auto& region : kRegions) {
            GenomeIndex::Chunks chunks;
            (void)c->query(region[0], region[1], chunks);
            GenomeIndex::mergeChunks(chunks, 16);
        }
        index.releaseContigIndex(c);
    }
}

}  // namespace

void fuzzFai(const uint8_t* data, size_t size) {
    static const char kFasta[] = ">a\nACGTACGTAC\nGTAC\n>b desc\nNNNNacgt\nAC\n>c\nA\n";
    static const std::string fasta =
        writeScratchFile("ref.fa", reinterpret_cast<const uint8_t*>(kFasta), strlen(kFasta));
    writeScratchFile("ref.fa.fai", data, size);
    FAHandle reference(fasta);
    std::vector<Contig> contigs;
    std::map<std::string, int> indexOf;
    reference.getContigs(contigs, indexOf);
    char bases[4096];
    for (const Contig& contig : contigs) {
        (void)reference.fetch(contig.name, 0, sizeof bases, bases);
        (void)reference.fetch(contig.name, 3, 7, bases);
    }
}

// The input is a BAI file.
void fuzzBai(const uint8_t* data, size_t size) {
    const std::string bam = writeScratchFile("x.bam.bai", data, size);
    BamIndex index(bam.substr(0, bam.size() - 4), "0");
    for (int tid = -1; tid <= index.contigCount(); ++tid) {
        for (const auto& region : kRegions) {
            BamChunkList chunks;
            (void)index.queryChunks(tid, int(region[0]), int(region[1]), chunks);
        }
    }
    (void)index.lastOffset(false);
    (void)index.lastOffset(true);
    (void)index.indexedReadCount();
}

// The input is the uncompressed content of a `.tbi` file; it is compressed before loading.
void fuzzTabix(const uint8_t* data, size_t size) {
    std::vector<uint8_t> tbi = bgzfCompress(data, size);
    const std::string path = writeScratchFile("x.vcf.gz.tbi", tbi.data(), tbi.size());
    const std::string vcf = path.substr(0, path.size() - 4);
    for (uint8_t onDemand : {0, 1}) {
        GenomeIndex::Param param;
        param.onDemand = onDemand;
        param.coarse = onDemand;
        Tabix index(param);
        if (index.loadIndices(vcf)) queryContigs(index);
    }
}

// The input is an `.idx` file.
void fuzzIdx(const uint8_t* data, size_t size) {
    const std::string path = writeScratchFile("x.vcf.idx", data, size);
    LinearIndex index(GenomeIndex::Param{});
    if (index.loadIndices(path.substr(0, path.size() - 4))) queryContigs(index);
}
