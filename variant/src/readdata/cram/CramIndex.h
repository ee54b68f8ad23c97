// The index of a CRAM input: the CRAI beside it (path + ".crai"), or a BAI (path + ".bai")
// whose virtual offsets address CRAM slices. Region queries give chunks of CRAM virtual
// offsets ((container offset << 16) + slice index), one slice each for the CRAI.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "readdata/bam/BamIndex.h"
#include "readdata/cram/CraiIndex.h"

class CramIndex : public BamIndexBase {
public:
    // Loads the index of the CRAM file whose header lists nRefs references: the CRAI, unless
    // cram_index_crai_first is 0 and a BAI exists; a CRAI alone is loaded whatever the switch
    // says. Throws InvalidArgument when neither exists or the one chosen does not load.
    CramIndex(const std::string& cramPath, int nRefs);
    ~CramIndex() override;
    int finish() override;
    // Fills chunks and returns their number; tid < 0 asks for the reads without coordinates.
    int queryChunks(int tid, int beg, int end, BamChunkList& chunks) const override;
    // Empty when the BAI is used.
    const std::vector<CraiNode>& roots() const { return roots_; }
    bool usesBai() const { return bai_ != nullptr; }

private:
    std::vector<CraiNode> roots_;
    std::unique_ptr<BamIndex> bai_;
};
