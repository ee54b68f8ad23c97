/*
 * Checks and applies the key/value options of a CRAM descriptor in two passes. The first pass
 * rejects unknown keys and bad values, collecting numbers, compressor flags, the version and the
 * name prefix. Only when all of them pass, and a descriptor is given, does the second pass call
 * cram_set_option in a fixed order. The help text is appended to the unknown-key error.
 */
#include "readdata/cram/CramOptions.h"

#include <cstring>
#include <utility>
#include <vector>

#include "base/Exception.h"
#include "base/TextParse.h"
#include "readdata/cram/CramFd.h"

namespace {

// A key the mode accepts and the cram_set_option code it maps to; negative codes are handled
// inside applyCramOptions.
struct Key {
    const char* name;
    int code;  // -1: accepted, no effect on the descriptor
};

// In the order they are applied.
const std::vector<Key> kReadKeys = {{"verbose", CRAM_OPT_VERBOSITY},
                                    {"decode_md", CRAM_OPT_DECODE_MD},
                                    {"ignore_md5", CRAM_OPT_IGNORE_MD5},
                                    {"ignore_crc32", CRAM_OPT_IGNORE_CRC32}};
// bases_per_container (-2) passes the key check, but any value given for it is reported invalid;
// compressor (-3) is parsed into flags.
const std::vector<Key> kWriteKeys = {{"verbose", CRAM_OPT_VERBOSITY},
                                     {"prefix", CRAM_OPT_PREFIX},
                                     {"reads_per_slice", CRAM_OPT_SEQS_PER_SLICE},
                                     {"slices_per_container", CRAM_OPT_SLICES_PER_CONTAINER},
                                     {"bases_per_container", -2},
                                     {"embed_ref", CRAM_OPT_EMBED_REF},
                                     {"no_ref", CRAM_OPT_NO_REF},
                                     {"compressor", -3},
                                     {"version", CRAM_OPT_VERSION},
                                     {"multi_ref_per_slice", CRAM_OPT_MULTI_SEQ_PER_SLICE},
                                     {"compression_level", CRAM_OPT_COMPRESSION_LEVEL}};
// Accepted by both modes and used elsewhere.
const char* const kIgnoredKeys[] = {"bam_compression", "async_pool_mem"};

std::string helpText(bool write) {
    std::string text = std::string("supported cram ") + (write ? "write" : "read") +
                       " options as key/value pairs, separated by \",\":\n";
    if (write) {
        text += "  compressor: gzip, bzip2, lzma, rans (default: gzip)\n";
        text += "  version:     2.1, 3.0 (default: 3.0)\n";
    } else {
        text += "  decode_md:   1/0 (default: 1)\n";
    }
    return text;
}

[[noreturn]] void invalid(const char* prefix, const char* key, const std::string& value) {
    throw InvalidArgument(formatMessage("%s: Invalid %s value %s\n", prefix, key, value.c_str()));
}

}  // namespace

void printCramOptionsHelp(FILE* out, bool write) { fputs(helpText(write).c_str(), out); }

void applyCramOptions(cram_fd* fd, const std::map<std::string, std::string>& options, bool write) {
    const std::vector<Key>& keys = write ? kWriteKeys : kReadKeys;
    const char* prefix = write ? "cram_write_options" : "cram_read_options";
    std::string unknown;
    for (const auto& kv : options) {
        bool known = false;
        // A key is known when the mode lists it or when kIgnoredKeys holds it; ignored keys are
        // never applied.
        for (const Key& k : keys) known = known || kv.first == k.name;
        for (const char* k : kIgnoredKeys) known = known || kv.first == k;
        // The map is sorted, so unknown keys are listed alphabetically and comma-separated, e.g.
        // "a, zz".
        if (!known) unknown += (unknown.empty() ? "" : ", ") + kv.first;
    }
    if (!unknown.empty()) {
        throw InvalidArgument(formatMessage("%s: Unknown option keys: %s\n%s", prefix,
                                            unknown.c_str(), helpText(write).c_str()));
    }
    // Every value is checked before any is applied.
    std::vector<std::pair<int, int>> ints;
    // -1 leaves a compressor untouched; only 1 is ever set, so options cannot switch a compressor
    // off.
    int useBzip2 = -1, useLzma = -1, useRans = -1;
    const char* version = nullptr;
    const char* namePrefix = nullptr;
    for (const Key& k : keys) {
        auto it = options.find(k.name);
        if (it == options.end()) continue;
        const std::string& value = it->second;
        // Split on "+": "gzip+rans" sets only useRans, since gzip sets nothing; "gzip++rans" fails
        // on the empty piece; an empty value sets nothing.
        if (k.code == -3) {
            size_t from = 0;
            while (from < value.size()) {
                size_t plus = value.find('+', from);
                std::string piece = value.substr(from, plus == std::string::npos ? plus : plus - from);
                if (piece == "bzip2") {
                    useBzip2 = 1;
                } else if (piece == "lzma") {
                    useLzma = 1;
                } else if (piece == "rans") {
                    useRans = 1;
                } else if (piece != "gzip") {
                    invalid(prefix, k.name, piece);
                }
                if (plus == std::string::npos) break;
                from = plus + 1;
            }
            continue;
        }
        if (k.code == CRAM_OPT_VERSION) {
            // Only what the writer can encode.
            if (value != "2.1" && value != "3.0") invalid(prefix, k.name, value);
            // Points into options, which stays alive for the rest of the call.
            version = value.c_str();
            continue;
        }
        if (k.code == CRAM_OPT_PREFIX) {
            namePrefix = value.c_str();
            continue;
        }
        // An empty value counts as 1, so "embed_ref" with no value turns it on.
        int number = 1;
        // The -2 key fails whatever its value; an empty value is shown as "1".
        if (k.code == -2 || (!value.empty() && parseInteger(value, number) != 0))
            invalid(prefix, k.name, value.empty() ? "1" : value);
        ints.emplace_back(k.code, number);
    }
    // Without a descriptor the call only validates.
    if (!fd) return;
    bool ok = true;
    // Every option is still tried after one fails; ok only records that at least one failed.
    for (const auto& [code, number] : ints) ok = cram_set_option(fd, code, number) == 0 && ok;
    if (namePrefix) ok = cram_set_option(fd, CRAM_OPT_PREFIX, namePrefix) == 0 && ok;
    if (useBzip2 > 0) ok = cram_set_option(fd, CRAM_OPT_USE_BZIP2, 1) == 0 && ok;
    if (useLzma > 0) ok = cram_set_option(fd, CRAM_OPT_USE_LZMA, 1) == 0 && ok;
    if (useRans > 0) ok = cram_set_option(fd, CRAM_OPT_USE_RANS, 1) == 0 && ok;
    // The version is applied last, after the numbers, prefix and compressors.
    if (version) ok = cram_set_option(fd, CRAM_OPT_VERSION, version) == 0 && ok;
    if (!ok) throw InvalidArgument(formatMessage("%s: %s\n", prefix, fd->err_msg.c_str()));
}
