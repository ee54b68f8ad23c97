/*
 * Builds the index of a CRAM output from slice entries handed over while the file is written.
 * Entries queue in pending_. flushEntries writes each one as a gzip CRAI line and, while a BAI is
 * being built, adds it to the BAI builder under a CRAM virtual offset derived from the container
 * offset and a per-container slice counter. finish must run last: it flushes, closes the CRAI with
 * an error check and writes the BAI. The base class's merge and per-read entry points throw.
 */
#include "readdata/cram/CramIndexHelper.h"

#include <strings.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/Exception.h"
#include "base/TextParse.h"

namespace {

// Entries are written in batches of this size; addEntry flushes when the queue reaches it.
constexpr size_t kFlushAt = 1024;

struct IndexChoice {
    bool crai = true, bai = true;
};

// Read once per process; a bad value fails every CRAM output, also one naming its index.
const IndexChoice& environmentChoice() {
    // Parsed once; an unknown value is stored rather than thrown here, so every later call throws
    // again.
    static const struct Parsed {
        IndexChoice choice;
        std::string bad;
        Parsed() {
            const char* v = getenv("CRAM_INDEX_OUTPUT_FORMAT");
            // Unset, or "both" in any case, leaves both indexes on.
            if (!v || strcasecmp(v, "both") == 0) return;
            if (strcasecmp(v, "crai") == 0) {
                choice.bai = false;
            } else if (strcasecmp(v, "bai") == 0) {
                choice.crai = false;
            } else if (strcasecmp(v, "none") == 0) {
                choice.crai = choice.bai = false;
            } else {
                bad = v;
            }
        }
    } parsed;
    if (!parsed.bad.empty()) {
        throw InvalidArgument(formatMessage("Unknown env %s val %s\n", "CRAM_INDEX_OUTPUT_FORMAT",
                                            parsed.bad.c_str()));
    }
    return parsed.choice;
}

std::string gzText(gzFile f) {
    int code = 0;
    const char* text = gzerror(f, &code);
    // Z_ERRNO means a system error; an errno of 0 is reported as EIO.
    if (code == Z_ERRNO) return strerror(errno ? errno : EIO);
    return text && *text ? text : "write error";
}

}  // namespace

CramIndexHelper::CramIndexHelper(const std::string& cramPath, int nRefs,
                                 const std::string* indexName)
    : cramPath_(cramPath), nRefs_(nRefs) {
    const IndexChoice& choice = environmentChoice();
    if (!indexName) {
        if (choice.crai) craiName_ = cramPath + ".crai";
        if (choice.bai) baiName_ = cramPath + ".bai";
    } else if (endsWith(*indexName, ".bai")) {
        baiName_ = *indexName;
    } else if (endsWith(*indexName, ".crai")) {
        craiName_ = *indexName;
    } else if (!indexName->empty()) {
        throw InvalidArgument(
            formatMessage("Invalid cram index file name %s\n", indexName->c_str()));
    }
    if (!craiName_.empty()) {
        // Cleared so that a failure that sets no errno is reported as out of memory.
        errno = 0;
        crai_ = gzopen(craiName_.c_str(), "wb");
        if (!crai_) {
            throw RuntimeError(formatMessage("Failed to open file %s, %s\n", craiName_.c_str(),
                                             errno ? strerror(errno) : " Out of memory"));
        }
    }
    if (!baiName_.empty()) {
        bai_ = std::make_unique<BamIndex>(baiName_, nRefs);
        baiBuilder_ = std::make_unique<BamIndexHelper>(*bai_, 0, false);
        baiBuilder_->setSource(cramPath_);
    }
}

// Without finish() the index files stay incomplete; the writer removes them.
CramIndexHelper::~CramIndexHelper() {
    // The result is not checked here; only finish reports CRAI close errors.
    if (crai_) gzclose(crai_);
}

void CramIndexHelper::addEntry(const CraiEntry& e) {
    pending_.push_back(e);
    if (pending_.size() >= kFlushAt) flushEntries();
}

void CramIndexHelper::dropBai() {
    // The builder is released before the index it fills; CRAI lines go on being written.
    baiBuilder_.reset();
    bai_->setStatus(-2);
    bai_->finish();  // says it skips the BAI and writes nothing
    bai_.reset();
}

void CramIndexHelper::flushEntries() {
    for (const CraiEntry& e : pending_) {
        // One line per entry, with the start written 1-based: refId 2, start 999 and span 150
        // begin the line "2\t1000\t150\t".
        if (crai_ && gzprintf(crai_, "%d\t%d\t%d\t%lld\t%d\t%d\n", e.refId, e.start + 1, e.span,
                              (long long)e.container, e.sliceOffset, e.sliceSize) <= 0) {
            throw RuntimeError(formatMessage("Failed to write to file %s, %s\n",
                                             craiName_.c_str(), gzText(crai_).c_str()));
        }
        if (!baiBuilder_) continue;
        // Slices counted as a CRAI reader counts them: entries of one slice share its number.
        if (e.container != lastContainer_) {
            sliceCounter_ = 0;
            lastContainer_ = e.container;
            lastSliceOffset_ = e.sliceOffset;
        } else if (e.sliceOffset != lastSliceOffset_) {
            ++sliceCounter_;
            lastSliceOffset_ = e.sliceOffset;
        }
        // E.g. entries in container 1000 with landmarks 0, 0 and 512 get counters 0, 0 and 1, so
        // the last one's virtual offset is (1000 << 16) + 1 = 65536001.
        const int64_t v = (e.container << 16) + sliceCounter_;
        lastVoffset_ = v;
        const std::string label = "in the slice at " + std::to_string(v);
        // A return of -2 abandons the BAI for the rest of the file, while the CRAI continues.
        if (baiBuilder_->bi_add(e.refId, e.start, int64_t(e.start) + e.span, 0, v,
                                label.c_str()) == -2)
            dropBai();
    }
    pending_.clear();
}

void CramIndexHelper::finish() {
    // Pending entries must reach the CRAI before it is closed.
    flushEntries();
    if (crai_) {
        const int rc = gzclose(crai_);
        // Cleared before any throw so that the destructor does not close the file a second time.
        crai_ = nullptr;
        if (rc != Z_OK) {
            throw RuntimeError(formatMessage("Failed to write to file %s, %s\n", craiName_.c_str(),
                                             rc == Z_ERRNO ? strerror(errno ? errno : EIO)
                                                           : zError(rc)));
        }
    }
    if (baiBuilder_) {
        // The data end is one past the virtual offset of the last slice indexed.
        baiBuilder_->endData(lastVoffset_ + 1, false);
        baiBuilder_->finishData();
        baiBuilder_.reset();
        bai_->finish();
        bai_.reset();
    }
}

// Each of these base-class entry points throws RuntimeError; entries arrive only through addEntry.
int CramIndexHelper::merge(BamIndexBaseHelper&, int, int64_t, bool) {
    throw RuntimeError("CramIndexHelper::merge_one not implemented");
}

void CramIndexHelper::mergeAll(BamIndexBaseHelper&, int64_t) {
    throw RuntimeError("CramIndexHelper::merge not implemented");
}

int CramIndexHelper::bi_add(int, int32_t, int64_t, uint32_t, int64_t, const char*) {
    throw RuntimeError("CramIndexHelper::bi_add not implemented");
}
