// Checks that a VCF input's contigs fit the reference: the contig lines of its header (of the
// assembly that best matches its index) must name reference contigs of the same lengths.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "readdata/interval/Contig.h"

class FAHandle;

// The contig list of the assembly whose names occur most often among the index's contigs
// (ties to the assembly whose name sorts first; the first one when none matches). Null for an
// empty map.
const std::vector<Contig>* chooseAssembly(
    const std::vector<Contig>& indexContigs,
    const std::map<std::string, std::vector<Contig>>& byAssembly);

// True when there is no reference or the VCF file's contigs fit it (VCFCache::checkReference).
// Throws the cache's errors when the file cannot be opened.
bool checkVcfAgainstReference(FAHandle* reference, const std::string& path, bool strict);
