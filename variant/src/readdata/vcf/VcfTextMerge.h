// Merging sorted runs of VCF-like text (from SortedVcfTextWriters, sorted files) into one
// output ordered by contig, position and text, written and indexed through a VCFWriter.
#pragma once

#include <string>
#include <vector>

#include "readdata/interval/Contig.h"
#include "readdata/vcf/SortedVcfTextWriter.h"

class VCFHeader;
class thread_coop;

// Merges every run of the map into outputPath (BGZF with ".tbi" for a ".gz" name, else plain
// with ".idx"). The header is the given one or, when null, that of the map's first file. The
// runs are read by threadCount / 2 (at least one) read-ahead threads; with a pool, BGZF blocks
// are compressed on it. Lines are written as read. The runs' files are left to the caller.
void mergeVcfTextOutputs(const std::string& name, const std::vector<Contig>& contigs,
                         const VcfRunMap& runs, const std::string& outputPath, VCFHeader* header,
                         int threadCount, thread_coop* pool);

// The same for whole files; a path listed twice is merged twice, and a header taken from a
// file comes from the byte-wise smallest path.
void mergeVcfTextFiles(const std::string& name, const std::vector<Contig>& contigs,
                       const std::vector<std::string>& paths, const std::string& outputPath,
                       VCFHeader* header, int threadCount, thread_coop* pool);

// Fills the header from the header lines of a file (BGZF for a ".gz" name).
void readVcfHeaderFile(const std::string& path, VCFHeader& header);
