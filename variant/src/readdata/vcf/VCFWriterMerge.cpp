// Joining the partial outputs of a distributed run: the first part's header is copied, every
// part's header must match it (command-line lines aside), and each part's records are copied
// contig by contig with their index entries translated.
#include <openssl/evp.h>

#include <cstring>
#include <memory>

#include "base/Exception.h"
#include "readdata/io/IOHandle.h"
#include "readdata/io/StagedOutput.h"
#include "readdata/vcf/VCFWriter.h"

namespace {

// Header lines that may differ between parts: each part records its own command line.
constexpr char kCommandLinePrefix[] = "##HalvorixCommandLine.";
// The length excludes the terminating NUL, so memcmp checks only the visible prefix.
constexpr size_t kCommandLinePrefixLength = sizeof kCommandLinePrefix - 1;
// Longer lines are read in several pieces; readPartHeader uses lineStart to tell a new line from
// the rest of a long one.
constexpr size_t kPieceSize = 1023;

// Wraps an OpenSSL EVP context for MD5; digest returns the raw digest bytes, not hex text.
struct Md5 {
    Md5() : ctx(EVP_MD_CTX_new()) { EVP_DigestInit_ex(ctx, EVP_md5(), nullptr); }
    ~Md5() { EVP_MD_CTX_free(ctx); }
    void update(const void* data, size_t n) { EVP_DigestUpdate(ctx, data, n); }
    std::string digest() {
        unsigned char out[EVP_MAX_MD_SIZE];
        unsigned int n = 0;
        EVP_DigestFinal_ex(ctx, out, &n);
        return std::string(reinterpret_cast<char*>(out), n);
    }
    EVP_MD_CTX* ctx;
};

}  // namespace

// The part's index is loaded into a fresh index of the output's kind. A part with no records gives
// null unless keepEmpty is set.
std::unique_ptr<GenomeIndex> VCFWriter::loadPartIndex(const std::string& partPath, bool keepEmpty) {
    std::unique_ptr<GenomeIndex> part = index_->create();
    if (!part->loadIndices(partPath)) {
        throw RuntimeError(formatMessage("%s: Failed to load index for file %s\n", name_.c_str(),
                                         partPath.c_str()));
    }
    if (part->total() == 0 && !keepEmpty) return nullptr;
    // The output takes the kind and contigs of the first part with records.
    bool empty = index_->total() == 0 && (!current_ || current_->count == 0);
    // When nothing is indexed yet, the output's index is replaced by a fresh one made from the
    // part, discarding the old one.
    if (empty && part->total() > 0) {
        ownedIndex_ = part->create();
        index_ = ownedIndex_.get();
        if (current_) {
            std::string contig = current_->name;
            int64_t start = current_->firstOffset;
            // The contig in progress belongs to the discarded index, so it is recreated in the new
            // index at the same first offset, and later merges land in the new kind.
            setCurrent(index_->newContigIndex(contig));
            current_->start(start);
        }
    }
    return part;
}

// Whether a line is hashed is decided at its first piece and applies to all its pieces, so a long
// command-line line is left out of the digest whole. headerEnd moves only after a complete line,
// so it stops at the start of the first line that is not part of the header.
int64_t VCFWriter::readPartHeader(IOHandle& part, const std::string& partPath, bool copyHeader,
                                  bool stopAtBlockLine) {
    Md5 md5;
    char piece[kPieceSize + 1];
    int64_t headerEnd = part.seek(0, SEEK_CUR);
    bool lineStart = true, hashed = true;
    for (;;) {
        int64_t n = part.read_until(piece, kPieceSize, '\n');
        // End of input or a read error both end the header here.
        if (n <= 0) break;
        if (lineStart) {
            if (piece[0] != '#') break;
            if (stopAtBlockLine && n >= 6 && memcmp(piece, "#FGQB\t", 6) == 0) break;
            hashed = !(size_t(n) >= kCommandLinePrefixLength &&
                       memcmp(piece, kCommandLinePrefix, kCommandLinePrefixLength) == 0);
        }
        // A short write throws through checkOutput when the output holds an error.
        if (copyHeader && output_->write(piece, size_t(n)) != n) checkOutput();
        if (hashed) md5.update(piece, size_t(n));
        lineStart = piece[n - 1] == '\n';
        if (!lineStart) continue;
        headerEnd = part.seek(0, SEEK_CUR);
    }
    std::string digest = md5.digest();
    // The first part sets the reference digest; every later part must give the same MD5.
    if (digest_.empty()) {
        digest_ = digest;
    } else if (digest != digest_) {
        throw RuntimeError(
            formatMessage("%s: Inconsistent header in file %s\n", name_.c_str(), partPath.c_str()));
    }
    // The loop has already read the first data line (or the block line), so the part is rewound to
    // where the header ends.
    if (part.seek(headerEnd, SEEK_SET) != headerEnd) {
        throw RuntimeError(formatMessage("%s: Failed to read from file %s, %s\n", name_.c_str(),
                                         partPath.c_str(), part.errorText()));
    }
    return headerEnd;
}

void VCFWriter::checkOrder(const std::string& contig, const std::string& partPath) {
    // The contig in progress may appear again, since a part can continue the contig the previous
    // part ended on; any other contig already in the index means the parts are out of order.
    if (index_->hasContigIndex(contig) && !(current_ && current_->name == contig)) {
        throw RuntimeError(
            formatMessage("%s: Input file %s out of order\n", name_.c_str(), partPath.c_str()));
    }
}

void VCFWriter::refuseOwnOutput(const std::string& partPath) const {
    if (sameFile(partPath, path_)) {
        throw InvalidArgument(formatMessage("%s: Output file %s is the input file %s\n",
                                            name_.c_str(), path_.c_str(), partPath.c_str()));
    }
}

// Parts with no records are skipped entirely, header check included. The header is copied only
// when nothing has been written yet (position 0); later parts only have theirs checked. Each
// contig with records is copied in the order of the part's index. HeldContig releases the contig
// index at the end of each iteration, and Borrowed lends it to merge without giving it away.
void VCFWriter::merge(const std::string& partPath) {
    refuseOwnOutput(partPath);
    int64_t o = tell();
    std::unique_ptr<GenomeIndex> partIndex = loadPartIndex(partPath, false);
    if (!partIndex) return;
    std::unique_ptr<IOHandle> part = output_->openNew(partPath, "r");
    if (!part) {
        throw RuntimeError(
            formatMessage("%s: Failed to open file %s\n", name_.c_str(), partPath.c_str()));
    }
    readPartHeader(*part, partPath, o == 0, false);
    for (const Contig& contig : partIndex->contigs()) {
        HeldContig held(*partIndex, contig.name);
        if (!held.ci || held.ci->count <= 0) continue;
        checkOrder(held.ci->name, partPath);
        Borrowed<Result> borrowed(held.ci);
        merge(&borrowed, part.get());
    }
    part->close();
}
