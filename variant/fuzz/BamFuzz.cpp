// BAM: a whole file through the reader, and single records through the decoder. Each record
// that is accepted is then used the way the readers' callers use one, so that a record the
// checks let through cannot make them step outside its data.
#include <memory>
#include <string>
#include <vector>

#include "FuzzScratch.h"
#include "FuzzTargets.h"
#include "readdata/bam/BamAux.h"
#include "readdata/bam/BamBases.h"
#include "readdata/bam/BamCigar.h"
#include "readdata/bam/BamFormat.h"
#include "readdata/bam/BamHandle.h"
#include "readdata/bam/BamRecordCodec.h"
#include "readdata/io/MemoryIOHandle.h"

namespace {

void useRecord(const BamRecord* b, const BamHeader* header) {
    static std::string text;
    if (text.size() < size_t(b->l_qseq) + 4096) text.resize(size_t(b->l_qseq) + 4096);
    bam_format_line(b, text.data(), text.size(), 2, header ? header->target_name : nullptr,
                    header ? header->n_targets : 0);
    bam_seq_to_text(b->l_qseq, bam_seq(b), text.data(), true);
    (void)bam_end_pos(b);
    (void)bam_cigar_qlen(b, bam_cigar(b));
    std::vector<uint8_t*> fields;
    bam_aux_list(b, fields);
    for (uint8_t* field : fields) {
        const uint8_t* value = field + 2;
        if (bam_aux_array_type(value)) {
            uint32_t n = bam_aux_array_count(value);
            for (uint32_t i = 0; i < n; ++i) (void)bam_aux_array_int(value, i);
        }
    }
}

}  // namespace

// The input is the uncompressed stream of a BAM file; it is compressed before reading.
void fuzzBamFile(const uint8_t* data, size_t size) {
    std::vector<uint8_t> file = bgzfCompress(data, size);
    std::unique_ptr<BAMHandle> bam =
        BAMHandle::open(std::make_unique<MemoryIOHandle>(file.data(), file.size()), "fuzz.bam",
                        "BAM", nullptr, false);
    const BamHeader* header = bam->getHeader();
    if (!header) return;
    BamRecordPtr b(bam_alloc());
    BamRecord* record = b.get();
    while (bam->readRecord(&record) > 0) {
        if (bam->validRecord(record)) useRecord(record, header);
    }
}

// The input is a run of records as a BAM file holds them after its header.
void fuzzBamRecord(const uint8_t* data, size_t size) {
    BamRecordPtr b(bam_alloc());
    char why[256];
    while (size > 0) {
        int64_t n = bam_decode(b.get(), data, size, why, sizeof why);
        if (n <= 0) return;
        useRecord(b.get(), nullptr);
        data += n;
        size -= size_t(n);
    }
}
