// VCF files as interval lists: ##contig lines give contig lengths; each record covers POS over
// its REF, or POS to its INFO END.
#include <map>
#include <string>

#include "base/TextFields.h"
#include "base/TextParse.h"
#include "base/TextUtil.h"
#include "readdata/interval/IntervalFileReader.h"
#include "readdata/interval/VcfCoordinates.h"

namespace {

// One ##contig line: every problem is recorded and the header goes on.
void readContigLine(IntervalFileReader& in) {
    std::string_view text = trimSpace(in.line());
    size_t open = text.find('<');
    size_t close = text.rfind('>');
    // Only lines of the form ##contig=<...> are read, with '<' directly after the 9-character
    // prefix; other header lines, #CHROM included, are passed over silently.
    if (!startsWith(text, "##contig=") || open != 9 || close == std::string_view::npos ||
        close < open) {
        return;
    }
    std::map<std::string, std::string> attributes;
    parseKeyValuePairs(text.substr(open + 1, close - open - 1), attributes, ',', '=');
    auto id = attributes.find("ID");
    auto lengthText = attributes.find("length");
    // Without a length attribute the contig is declared with kUnknownContigLength.
    int64_t length = kUnknownContigLength;
    if (id == attributes.end()) {
        in.error("Missing ID in contig header at line %d", in.lineNumber());
    } else if (lengthText != attributes.end() &&
               parseVcfContigLength(lengthText->second, length) != 0) {
        in.error("Invalid length %s in contig header at line %d",
                 in.quoted(lengthText->second).c_str(), in.lineNumber());
    } else if (!in.declareLength(id->second, uint32_t(length))) {
        in.error("Inconsistent length in contig header at line %d", in.lineNumber());
    }
}

}  // namespace

bool loadVcfIntervals(IntervalFileReader& in) {
    bool more = in.next();
    // Every leading '#' line goes through readContigLine, which records problems and goes on; any
    // of them then stops the load before the first record.
    for (; more && startsWith(in.line(), "#"); more = in.next()) readContigLine(in);
    if (in.errorCount()) return false;
    const std::vector<std::string_view>& fields = in.fields;
    for (; more; more = in.next()) {
        if (!in.splitTabDataLine()) continue;
        const int lineNumber = in.lineNumber();
        // CHROM, POS, ID and REF are needed; INFO is optional.
        if (fields.size() < 4) {
            in.error("Too few columns at line %d", lineNumber);
            return false;
        }
        // A record may name a contig the header never declared; it is added with unknown length.
        int32_t index = in.addContig(fields[0]);
        int64_t pos;
        if (parseVcfPos(fields[1], pos) != 0) {
            in.error("Invalid POS %s at line %d", in.quoted(fields[1]).c_str(), lineNumber);
            return false;
        }
        int64_t start = pos - 1;
        // Example: POS 100 with REF ACG covers [99,102).
        int64_t end = start + int64_t(fields[3].size());
        if (fields.size() >= 8) {
            bool found = false;
            int64_t infoEnd = 0;
            // No lower bound here: an END before POS has a message of its own.
            if (findVcfInfoEnd(fields[7], 0, found, infoEnd) != 0) {
                std::string_view info = fields[7];
                // The value is found again only to quote it: for DP=3;END=x the match of ;END= at
                // 4 gives at 5 and the quoted value x.
                size_t at = startsWith(info, "END=") ? 0 : info.find(";END=") + 1;
                std::string_view value = info.substr(at + 4);
                in.error("Invalid END value %s at line %d",
                         in.quoted(value.substr(0, value.find(';'))).c_str(), lineNumber);
                return false;
            }
            if (found) {
                // END equal to POS is allowed: POS 100 with END 100 gives [99,100), replacing the
                // REF-based end.
                if (infoEnd < pos) {
                    in.error("Invalid END value %lld < %lld at line %d",
                             static_cast<long long>(infoEnd), static_cast<long long>(pos),
                             lineNumber);
                    return false;
                }
                end = infoEnd;
            }
        }
        // Records carry no strand and no name.
        in.addInterval(index, uint32_t(start), uint32_t(end), 0, std::string());
    }
    return true;
}
