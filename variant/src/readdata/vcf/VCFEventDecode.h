// Turns one line kept by the block-cached reader into a whole VCFRecord: alleles, quality,
// filters, INFO values and every sample's FORMAT values.
#pragma once

#include "readdata/vcf/VCFEvent.h"

class VCFHeader;
class VCFRecord;

// Clears the record and fills it from the event, with the header's sample names as FORMAT
// keys (a sample without a column in the line gets no entry). REF and ALT point into the
// event's text, so the record is valid only while the event is. Never rejects a line.
VCFRecord& decodeVcfEvent(const VCFEvent& event, const VCFHeader& header, VCFRecord& record);
