// CRAM containers, compression headers and slice headers against two readers we did not
// write: htslib's CRAM API (container length, blocks, landmarks, slice coordinates) and
// io_lib's cram_dump (every container and slice field and every map), over htsjdk- and
// samtools-written files of versions 2.0, 2.1 and 3.0 with each writer option.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "readdata/cram/CramCompressionHeader.h"
#include "readdata/cram/CramContainer.h"
#include "readdata/cram/CramFile.h"
#include "readdata/cram/CramIntCoding.h"
#include "readdata/cram/CramOracle.h"
#include "readdata/cram/CramSlice.h"
#include "readdata/io/MemoryIOHandle.h"
#include "support/TestSupport.h"

namespace {

// C source of an htslib program, compiled by cramtest::buildOracle against -lhts, whose output
// must equal ourHtsListing byte for byte. Offset 26 is the end of the file definition ("CRAM", two
// version bytes and a 20-byte id), so the header container is listed too. S lines come only from
// containers whose first block is a compression header.
const char* kHtsContainers = R"(
#include <stdio.h>
#include <htslib/cram.h>
#include <htslib/hfile.h>
#include <htslib/sam.h>

/* Per container "C <offset> <length> <blocks> <landmarks...>", then for a container whose
   first block is a compression header "S <ref> <start> <span> <blocks> <embedded ref>" per
   landmark. */
int main(int argc, char** argv) {
    samFile* in = hts_open(argv[1], "rc");
    if (!in) return 1;
    cram_fd* fd = in->fp.cram;
    hFILE* hf = cram_fd_get_fp(fd);
    if (hseek(hf, 26, SEEK_SET) < 0) return 1;
    for (;;) {
        off_t start = htell(hf);
        cram_container* c = cram_read_container(fd);
        if (!c) break;
        off_t body = htell(hf);
        int32_t n = 0;
        int32_t* lm = cram_container_get_landmarks(c, &n);
        printf("C %lld %d %d", (long long)start, cram_container_get_length(c),
               cram_container_get_num_blocks(c));
        for (int i = 0; i < n; ++i) printf(" %d", lm[i]);
        printf("\n");
        cram_block* b = cram_container_get_num_blocks(c) > 0 ? cram_read_block(fd) : NULL;
        if (b && cram_block_get_content_type(b) == COMPRESSION_HEADER) {
            for (int i = 0; i < n; ++i) {
                if (hseek(hf, body + lm[i], SEEK_SET) < 0) return 2;
                cram_block* sb = cram_read_block(fd);
                if (!sb) return 2;
                cram_block_slice_hdr* h = cram_decode_slice_header(fd, sb);
                if (!h) return 3;
                int ref; hts_pos_t s, span;
                cram_slice_hdr_get_coords(h, &ref, &s, &span);
                printf("S %d %lld %lld %d %d\n", ref, (long long)s, (long long)span,
                       cram_slice_hdr_get_num_blocks(h), cram_slice_hdr_get_embed_ref_id(h));
                cram_free_slice_header(h);
                cram_free_block(sb);
            }
        }
        if (b) cram_free_block(b);
        if (hseek(hf, body + cram_container_get_length(c), SEEK_SET) < 0) return 1;
        cram_free_container(c);
    }
    hts_close(in);
    return 0;
}
)";

// Closes the descriptor on every return from walk, error returns included.
struct FdCloser {
    cram_fd* fd;
    ~FdCloser() { cram_close(fd); }
};

// Walks every container from the header container on, calling visit for each container
// with its compression header (null for the header container) and its slices.
template <typename Visit>
std::string walk(const std::string& path, bool fromHeader, Visit visit) {
    FdCloser f{cram_open(path.c_str(), "rb")};
    if (!f.fd) return "cannot open";
    // With fromHeader, reading starts at offset 26 so the header container is visited, as the
    // htslib oracle lists it. Otherwise it starts at first_container, where the containers
    // cram_dump describes begin.
    ioh_seek(f.fd->fp, fromHeader ? 26 : f.fd->first_container, SEEK_SET);
    for (;;) {
        cram_container* c = cram_read_container(f.fd);
        // A null container ends the walk. The result is "" when no error is set, else the
        // descriptor's message, which callers append to their listing so a failure shows in the
        // comparison.
        if (!c) return f.fd->err ? f.fd->err_msg : "";
        // Block data starts at position + offset, and both length and landmarks count from here.
        // For example, position 26 and offset 20 give body 46, and landmark 0 is then a slice at
        // 46.
        int64_t body = c->position + c->offset;
        cram_block* first = nullptr;
        if (c->num_blocks > 0) {
            int64_t at = ioh_tell(f.fd->fp);
            // The byte budget is what remains of the container from the current handle position,
            // so the block read cannot run past the container's end.
            first = cram_read_block(f.fd, body + c->length - at);
            if (first && first->content_type == CRAM_COMPRESSION_HEADER) {
                c->comp_hdr = cram_parse_compression_header(f.fd, first);
                c->comp_hdr_block = first;
                // The container now holds the block as comp_hdr_block, so first is cleared and the
                // free below skips it.
                first = nullptr;
                // A compression header that fails to parse ends the walk with the descriptor's
                // message.
                if (!c->comp_hdr) return f.fd->err_msg;
                for (int32_t lm : c->landmarks) {
                    ioh_seek(f.fd->fp, body + lm, SEEK_SET);
                    // Each landmark is an offset from body. c->length - lm bounds the slice read
                    // to the bytes left in the container.
                    cram_slice* s = cram_read_slice(f.fd, c->length - lm);
                    if (!s) return f.fd->err_msg;
                    c->slices.push_back(s);
                }
            }
        }
        // This frees the first block when it was not a compression header, as in the header
        // container; otherwise first is null here.
        cram_free_block(first);
        // visit runs before the container is freed, so it sees the parsed header and slices.
        visit(f.fd, c);
        // The end is taken before the free, since c's fields are gone afterwards.
        int64_t end = body + c->length;
        cram_free_container(c);
        // Seeking to the end, wherever the slice reads left the handle, puts the next read on the
        // next container's header.
        ioh_seek(f.fd->fp, end, SEEK_SET);
    }
}

std::string ourHtsListing(const std::string& path) {
    std::ostringstream out;
    std::string err = walk(path, true, [&](cram_fd*, cram_container* c) {
        out << "C " << c->position << " " << c->length << " " << c->num_blocks;
        for (int32_t v : c->landmarks) out << " " << v;
        out << "\n";
        for (cram_slice* s : c->slices) {
            const cram_slice_header* h = s->hdr;
            // Only mapped slices print the embedded reference id. Any other slice prints -1, so
            // the oracle must print -1 for such slices for the listings to agree.
            bool mapped = h->content_type == CRAM_MAPPED_SLICE;
            out << "S " << h->ref_seq_id << " " << h->ref_seq_start << " " << h->ref_seq_span
                << " " << h->num_blocks << " " << (mapped ? h->ref_base_id : -1) << "\n";
        }
    });
    // An error text follows the listing, so a walk that fails midway cannot match the oracle's
    // output.
    return out.str() + err;
}

// Formats n bytes as "{1, 2, 3}", and zero bytes as "{}", the form compared with the codec
// parameters after "=>" in dumpListing.
std::string bytesList(const uint8_t* p, int32_t n) {
    std::string s = "{";
    for (int32_t i = 0; i < n; ++i) s += (i ? ", " : "") + std::to_string(p[i]);
    return s + "}";
}

// Our reading in the normalised form of dumpListing.
std::string ourDumpListing(const std::string& path) {
    std::ostringstream out;
    std::string err = walk(path, false, [&](cram_fd*, cram_container* c) {
        out << "C " << c->position << " " << c->length << " ref=" << c->ref_seq_id
            << " pos=" << c->ref_seq_start << "+" << c->ref_seq_span
            << " counter=" << c->record_counter << " recs=" << c->num_records
            << " bases=" << c->num_bases << " blocks=" << c->num_blocks << " lm=";
        for (int32_t v : c->landmarks) out << v << ",";
        out << "\n";
        const cram_compression_header* h = c->comp_hdr;
        // Containers without a compression header give only their C line, as in dumpListing.
        if (!h) return;
        std::vector<std::string> lines;
        for (const auto& kv : h->preservation) {
            // Preservation keys are two characters packed into an int, high byte first. TD and SM
            // are left out here and in dumpListing, since the matrix and tag lists get their own M
            // and T lines.
            std::string key{char(kv.first >> 8), char(kv.first)};
            if (key != "TD" && key != "SM") lines.push_back("P " + key + "=" + std::to_string(kv.second));
        }
        const char* rows = "ACGTN";
        // Each of the five rows of the substitution matrix is printed as its four raw bytes.
        for (int r = 0; r < 5; ++r)
            lines.push_back(std::string("M ") + rows[r] + ": " +
                            std::string(h->substitution_matrix[r], 4));
        for (size_t i = 0; i < h->TL.size(); ++i)
            lines.push_back("T " + std::to_string(i) + ": " +
                            reinterpret_cast<const char*>(h->TD.data() + h->TL[i]));
        // Map entry offsets point into the compression header block's data, so codec parameters
        // are printed as the raw bytes found there.
        const uint8_t* data = c->comp_hdr_block->data;
        for (const cram_map_entry& e : h->rec_map)
            lines.push_back(std::string("R ") + char(e.key >> 8) + char(e.key) + " " +
                            cram_codec_name(e.encoding) + " " + bytesList(data + e.offset, e.size));
        for (const cram_map_entry& e : h->tag_map)
            lines.push_back(std::string("G ") + char(e.key >> 16) + char(e.key >> 8) + char(e.key) +
                            " " + cram_codec_name(e.encoding) + " " +
                            bytesList(data + e.offset, e.size));
        // Sorting all P, M, T, R and G lines together makes map order irrelevant. The letter
        // prefixes keep each kind grouped, and flushMaps sorts cram_dump's lines the same way.
        std::sort(lines.begin(), lines.end());
        for (const std::string& l : lines) out << l << "\n";
        for (cram_slice* s : c->slices) {
            const cram_slice_header* sh = s->hdr;
            bool mapped = sh->content_type == CRAM_MAPPED_SLICE;
            out << "S " << cram_content_type_name(sh->content_type);
            if (mapped)
                out << " ref=" << sh->ref_seq_id << " start=" << sh->ref_seq_start
                    << " span=" << sh->ref_seq_span;
            char md5[33];
            // snprintf with size 3 writes two hex digits and a NUL each time, so the 16 digest
            // bytes fill md5[0..31] and end with a NUL at md5[32].
            for (int i = 0; i < 16; ++i) snprintf(md5 + 2 * i, 3, "%02x", sh->md5[i]);
            out << " md5=" << md5 << " counter=" << sh->record_counter
                << " recs=" << sh->num_records << " blocks=" << sh->num_blocks << " ids=";
            // Every id is followed by a comma, the same form dumpListing gives the landmarks and
            // Blk IDS lists.
            for (int32_t id : sh->block_content_ids) out << id << ",";
            if (mapped) out << " refbase=" << sh->ref_base_id;
            out << "\n";
        }
    });
    return out.str() + err;
}

// Returns the text after label with leading spaces and tabs dropped, or "" when the label is
// absent or nothing follows. An empty label matches at 0, so field(line, "") is the line with
// leading whitespace stripped.
std::string field(const std::string& line, const char* label) {
    size_t at = line.find(label);
    if (at == std::string::npos) return "";
    std::string v = line.substr(at + strlen(label));
    size_t b = v.find_first_not_of(" \t");
    return b == std::string::npos ? "" : v.substr(b);
}

// cram_dump's description of every data container, normalised: container fields, sorted
// map lines, slice fields.
std::string dumpListing(const std::string& path) {
    hxtest::CommandResult r = hxtest::run("cram_dump " + hxtest::shellQuote(path));
    // EXPECT rather than ASSERT, so whatever cram_dump printed is still parsed and compared.
    EXPECT_EQ(r.status, 0) << "cram_dump (install-deps: staden-io-lib-utils): " << r.err;
    std::istringstream in(r.out);
    std::ostringstream out;
    std::string line, section;
    std::vector<std::string> maps;
    std::string slice;
    // flushMaps runs at every container, block and slice boundary, so each header's map lines come
    // out sorted as one group, like ourDumpListing's.
    auto flushMaps = [&]() {
        std::sort(maps.begin(), maps.end());
        for (const std::string& m : maps) out << m << "\n";
        maps.clear();
    };
    auto flushSlice = [&]() {
        if (!slice.empty()) out << slice << "\n";
        slice.clear();
    };
    std::string container;
    while (std::getline(in, line)) {
        if (line.rfind("Container pos ", 0) == 0) {
            flushMaps();
            flushSlice();
            long long pos, size;
            sscanf(line.c_str(), "Container pos %lld size %lld", &pos, &size);
            container = "C " + std::to_string(pos) + " " + std::to_string(size);
            section = "container";
            continue;
        }
        // A block line closes any pending maps and slice and clears the section, so the block's
        // detail lines are ignored.
        if (line.rfind("Block ", 0) == 0 || line.rfind("\tBlock ", 0) == 0) {
            flushMaps();
            flushSlice();
            section = "";
            continue;
        }
        // Container fields build up in container, which is written out only when the line holding
        // the landmark braces arrives.
        if (section == "container") {
            if (line.find("Ref id:") != std::string::npos) container += " ref=" + field(line, "Ref id:");
            if (line.find("Ref pos:") != std::string::npos) {
                std::string v = field(line, "Ref pos:");
                // Spaces are removed so the position compares with our "start+span" text.
                v.erase(std::remove(v.begin(), v.end(), ' '), v.end());
                container += " pos=" + v;
            }
            if (line.find("Rec counter:") != std::string::npos)
                container += " counter=" + field(line, "Rec counter:");
            if (line.find("No. recs:") != std::string::npos) container += " recs=" + field(line, "No. recs:");
            if (line.find("No. bases") != std::string::npos) container += " bases=" + field(line, "No. bases");
            if (line.find("No. blocks:") != std::string::npos)
                container += " blocks=" + field(line, "No. blocks:");
            // A braces line without "=>" holds the landmarks. For example, "{0, 1234}" becomes
            // "0,1234,", and "{}" becomes an empty list.
            if (line.find('{') != std::string::npos && line.find("=>") == std::string::npos) {
                std::string v = line.substr(line.find('{') + 1);
                v = v.substr(0, v.find('}'));
                v.erase(std::remove(v.begin(), v.end(), ' '), v.end());
                if (!v.empty()) v += ",";
                std::string lm;
                for (char ch : v) lm += ch;
                out << container << " lm=" << lm << "\n";
            }
            // The preservation map is the last part of the container section, and its entries are
            // parsed in the P branch below.
            if (line.find("Preservation map:") != std::string::npos) section = "P";
            continue;
        }
        if (line.find("Substitution map:") != std::string::npos) { section = "M"; continue; }
        if (line.find("TD map:") != std::string::npos) { section = "T"; continue; }
        if (line.find("Record encoding map:") != std::string::npos) { section = "R"; continue; }
        if (line.find("Tag encoding map:") != std::string::npos) { section = "G"; continue; }
        // A slice header begins: pending maps are flushed before the slice's own fields are
        // collected.
        if (line.find("Slice ") != std::string::npos && line.find("container offset") != std::string::npos) {
            flushMaps();
            flushSlice();
            section = "S";
            continue;
        }
        if (section == "P" && line.find("=>") != std::string::npos) {
            // The key is the first two characters of the stripped line, and the value is the
            // integer after "=>".
            std::string key = field(line, "").substr(0, 2);
            if (key != "TD" && key != "SM") {
                int v = atoi(field(line, "=>").c_str());
                maps.push_back("P " + key + "=" + std::to_string(v));
            }
        } else if (section == "M" && line.find(':') != std::string::npos) {
            maps.push_back("M " + field(line, ""));
        } else if (section == "T" && line.find(':') != std::string::npos) {
            std::string v = field(line, "");
            while (!v.empty() && v.back() == ' ') v.pop_back();
            // Trailing spaces are trimmed, and a line ending in a bare colon gets one space back,
            // matching our "T i: " for an empty list.
            if (v.back() == ':') v += " ";
            maps.push_back("T " + v);
        } else if ((section == "R" || section == "G") && line.find("=>") != std::string::npos) {
            std::string key = field(line, "");
            // R and G keys are the first word of the line, and the rest after "=>" is kept as is
            // to compare with our codec name and bytes.
            key = key.substr(0, key.find(' '));
            std::string rest = field(line, "=>");
            maps.push_back(section + " " + key + " " + rest);
        } else if (section == "S") {
            // The content type line starts a new slice string, and the later field lines append to
            // it.
            if (line.find("Slice content type") != std::string::npos) slice = "S " + field(line, "Slice content type");
            if (line.find("Slice ref seq") != std::string::npos) slice += " ref=" + field(line, "Slice ref seq");
            if (line.find("Slice ref start") != std::string::npos) slice += " start=" + field(line, "Slice ref start");
            if (line.find("Slice ref span") != std::string::npos) slice += " span=" + field(line, "Slice ref span");
            if (line.find("Slice MD5") != std::string::npos) slice += " md5=" + field(line, "Slice MD5");
            if (line.find("Rec counter") != std::string::npos) slice += " counter=" + field(line, "Rec counter");
            if (line.find("No. records") != std::string::npos) slice += " recs=" + field(line, "No. records");
            if (line.find("No. blocks") != std::string::npos) slice += " blocks=" + field(line, "No. blocks");
            if (line.find("Blk IDS:") != std::string::npos) {
                std::string v = field(line, "Blk IDS:");
                // Strips the braces, keeping only what lies between them.
                v = v.substr(1, v.find('}') - 1);
                v.erase(std::remove(v.begin(), v.end(), ' '), v.end());
                slice += " ids=" + v + (v.empty() ? "" : ",");
            }
            if (line.find("Ref base id:") != std::string::npos) slice += " refbase=" + field(line, "Ref base id:");
        }
    }
    // The last container's maps and slice have no following boundary line, so they are flushed
    // here.
    flushMaps();
    flushSlice();
    return out.str();
}

hxtest::TempDir& scratch() {
    // One directory for the whole process, holding the files cramFiles makes.
    static hxtest::TempDir dir;
    return dir;
}

// htsjdk and samtools CRAMs, and samtools/io_lib CRAMs of an htslib test SAM with each
// writer option.
const std::vector<std::string>& cramFiles() {
    // Built once per process, so both tests share the same files.
    static std::vector<std::string> files = [] {
        std::vector<std::string> f = {
            hxtest::dataPath("sim/SIM001.cram"),
            "/usr/share/htslib-test/test/auxf#values_java.cram",
            "/usr/share/htslib-test/test/ce#5b_java.cram",
            "/usr/share/htslib-test/test/range.cram",
            "/usr/share/htslib-test/test/xx#large_aux_java.cram",
            "/usr/share/samtools/test/mpileup/ce#5b.cram"};
        const std::string sam = "/usr/share/htslib-test/test/ce#1000.sam";
        const std::string ref = "/usr/share/htslib-test/test/ce.fa";
        // 3.0 is samtools' default version.
        const char* options[] = {"version=2.1", "no_ref=1",         "embed_ref=1",
                                 "use_bzip2=1", "use_lzma=1",       "seqs_per_slice=7",
                                 "multi_seq_per_slice=1"};
        int n = 0;
        // Each option gives its own file, opt0.cram, opt1.cram and so on. A failed samtools run is
        // reported, but its path is still added, so the tests report on that file too.
        for (const char* o : options) {
            std::string out = scratch().file("opt" + std::to_string(n++) + ".cram");
            hxtest::CommandResult r = hxtest::run(
                "samtools view -C -T " + hxtest::shellQuote(ref) + " --output-fmt-option " + o +
                " -o " + hxtest::shellQuote(out) + " " + hxtest::shellQuote(sam));
            EXPECT_EQ(r.status, 0) << o << ": " << r.err;
            f.push_back(out);
        }
        std::string v20 = scratch().file("v20.cram");
        // scramble writes the 2.0 file from the same SAM and reference.
        hxtest::CommandResult r = hxtest::run("scramble -V 2.0 -r " + hxtest::shellQuote(ref) + " " +
                                              hxtest::shellQuote(sam) + " " + hxtest::shellQuote(v20));
        EXPECT_EQ(r.status, 0) << "scramble (install-deps: staden-io-lib-utils): " << r.err;
        f.push_back(v20);
        return f;
    }();
    return files;
}

TEST(CramContainer, HeadersAndSlicesAsHtslibReadsThem) {
    // An empty path means the oracle could not be built, and nothing can be compared.
    std::string oracle = cramtest::buildOracle("hts_containers", kHtsContainers, "-lhts");
    ASSERT_FALSE(oracle.empty());
    for (const std::string& f : cramFiles()) {
        hxtest::CommandResult r = hxtest::run(hxtest::shellQuote(oracle) + " " + hxtest::shellQuote(f));
        ASSERT_EQ(r.status, 0) << f << ": " << r.err;
        EXPECT_EQ(ourHtsListing(f), r.out) << f;
    }
}

TEST(CramContainer, FieldsAndMapsAsCramDumpShowsThem) {
    for (const std::string& f : cramFiles()) {
        // cram_dump overflows a stack buffer on this file's long tag values.
        if (f.find("large_aux") != std::string::npos) continue;
        std::string ours = ourDumpListing(f);
        // Requiring an "R BF" line keeps an empty or truncated listing of ours from passing by
        // matching an equally empty dump.
        EXPECT_NE(ours.find("\nR BF "), std::string::npos) << f;
        EXPECT_EQ(ours, dumpListing(f)) << f;
    }
}

}  // namespace
