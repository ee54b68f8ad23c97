// A variant caller built in-process over the committed 5x slice from space-separated option
// words, so option tests can read the settings the words produced.
#pragma once

#include <sys/stat.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "algo/AlgoContext.h"
#include "readdata/bam/BamHandle.h"
#include "readdata/fasta/FAHandle.h"
#include "readdata/reads/ReadCache.h"
#include "support/TestSupport.h"

namespace hxtest {

// Any failure of stat, not only a missing path, gives false.
inline bool pathExists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

inline std::string simRef() { return dataPath("sim/ref.fa"); }
inline std::string simBam() { return dataPath("sim/SIM001.bam"); }

template <class Caller>
class BuiltCaller {
public:
    // Builds the caller from an argv made of the algo name, the option words, then an output VCF
    // in a temporary directory, so option tests need no file of their own.
    BuiltCaller(const std::string& algoName, const std::string& words) : reference_(simRef()) {
        bam_ = BAMHandle::open(simBam(), nullptr, true);
        cache_ = std::make_unique<ReadCache>(std::vector<BAMHandle*>{bam_.get()},
                                             std::vector<std::unique_ptr<ReadHeaderModifier>>{});
        // ctx_ points at members of this object, so the caller's context stays valid only while
        // this object lives in place.
        ctx_.reference = &reference_;
        ctx_.readCache = cache_.get();
        // Splitting on whitespace means words "--a 1" give four arguments (name, "--a", "1",
        // output path), and an empty words string adds nothing.
        std::istringstream in(algoName + " " + words + " " + dir_.file("out.vcf"));
        for (std::string w; in >> w;) words_.push_back(w);
        // Pointers are taken only once words_ is complete, because growing that vector could move
        // the strings they point into.
        for (std::string& w : words_) argv_.push_back(&w[0]);
        // argc counts the algo name as argv[0], as a command line would.
        algo = std::make_unique<Caller>(ctx_, int(argv_.size()), argv_.data());
    }
    std::unique_ptr<Caller> algo;

private:
    TempDir dir_;
    FAHandle reference_;
    std::unique_ptr<BAMHandle> bam_;
    std::unique_ptr<ReadCache> cache_;
    AlgoContext ctx_;
    std::vector<std::string> words_;
    std::vector<char*> argv_;
};

}  // namespace hxtest
