/*
 * Counts call records into per-call-set and per-sample statistics, using small text scanners in
 * place of the C library parsers. count fills three scratch buffers for each record: a bitmask of
 * the ALT alleles that any GT names, one genotype class per sample, and the first two AD values
 * per sample. classifyAlleles then sees only the called alleles, and the record's kind picks the
 * counters to raise. VariantCallingStats::add sums the per-shard results, and clear resets a
 * counter between uses.
 */
#include <cctype>
#include <cstdint>
#include <cstdio>

#include "algo/metrics/CollectVCMetrics.h"
#include "readdata/vcf/VCFEvent.h"

namespace {

// Marks a sample whose AD gave no second value, so its het depths are left out; count resets every
// slot to this for each record.
constexpr int64_t kNoDepth = INT64_MIN;

// Reads an integer the way the C library's %d does from the front of text: blanks, a sign and
// at least one digit. False when there is no digit; at is left after the number.
bool scanInteger(std::string_view text, size_t& at, int64_t& value) {
    while (at < text.size() && isspace(static_cast<unsigned char>(text[at]))) ++at;
    // Once the value reaches 2^40, further digits are consumed but no longer change it, so a long
    // digit run cannot overflow int64_t.
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
    if (at >= text.size() || !isdigit(static_cast<unsigned char>(text[at]))) return false;
    int64_t v = 0;
    for (; at < text.size() && isdigit(static_cast<unsigned char>(text[at])); ++at)
        if (v < (int64_t(1) << 40)) v = v * 10 + (text[at] - '0');
    value = negative ? -v : v;
    return true;
}

// atoi of a piece: 0 when it holds no number.
int64_t leadingInteger(std::string_view piece) {
    size_t at = 0;
    int64_t value = 0;
    return scanInteger(piece, at, value) ? value : 0;
}

// Calls visit(index, piece) for every piece of text cut at any of the separators.
template <typename Visit>
void forEachPiece(std::string_view text, std::string_view separators, Visit&& visit) {
    // Empty text gives one empty piece, and adjacent separators give empty pieces between them;
    // "0/1" with "/|" gives (0,"0") and (1,"1").
    size_t index = 0;
    for (size_t from = 0;; ++index) {
        const size_t cut = text.find_first_of(separators, from);
        visit(index, text.substr(from, cut == std::string_view::npos ? cut : cut - from));
        if (cut == std::string_view::npos) return;
        from = cut + 1;
    }
}

// Angle-bracketed names such as "<DEL>", alleles of three or more characters starting and ending
// with '.', and anything holding both brackets count as symbolic.
bool symbolicAllele(std::string_view a) {
    if (a.size() >= 3 && ((a.front() == '<' && a.back() == '>') ||
                          (a.front() == '.' && a.back() == '.')))
        return true;
    return a.find('[') != std::string_view::npos && a.find(']') != std::string_view::npos;
}

bool isTransition(char ref, char alt) {
    ref = char(toupper(static_cast<unsigned char>(ref)));
    alt = char(toupper(static_cast<unsigned char>(alt)));
    return (ref == 'A' && alt == 'G') || (ref == 'G' && alt == 'A') ||
           (ref == 'C' && alt == 'T') || (ref == 'T' && alt == 'C');
}

}  // namespace

// Example: ref "A", alt "G,AT" with no mask gives kAlleleSnp|kAlleleIndel = 3. With a mask where
// only bit 1 is set, "G" is skipped and the result is kAlleleIndel alone.
uint32_t classifyAlleles(std::string_view ref, std::string_view alt, const uint64_t* mask) {
    uint32_t kind = 0;
    forEachPiece(alt, ",", [&](size_t i, std::string_view a) {
        // Bit i of the mask belongs to the i-th ALT allele; the mask must cover every piece of
        // alt.
        if (mask && !((mask[i / 64] >> (i % 64)) & 1)) return;
        // "*" stands for an overlapping deletion, not a base of this record.
        if (a == "." || a == "*" || a == ref) return;
        if (symbolicAllele(a))
            kind |= kAlleleSymbolic;
        else if (a.size() != ref.size())
            kind |= kAlleleIndel;
        else
            kind |= ref.size() == 1 ? kAlleleSnp : kAlleleMnp;
    });
    return kind;
}

// Haploid "1" has no separator and is a no-call, as is "./1", which has no leading digit. "1/2" is
// het because the two indices differ.
GenotypeClass genotypeClass(std::string_view gt) {
    if (gt == "./." || gt == ".|.") return kGtNoCall;
    size_t at = 0;
    int64_t first = 0, second = 0;
    if (!scanInteger(gt, at, first) || at >= gt.size()) return kGtNoCall;
    const char separator = gt[at++];
    if (!scanInteger(gt, at, second) || (separator != '/' && separator != '|')) return kGtNoCall;
    if (first != second) return kGtHet;
    return first == 0 ? kGtHomRef : kGtHomVar;
}

void VariantCallingStats::add(const VariantCallingStats& o) {
    totalSnps += o.totalSnps;
    numInDbSnp += o.numInDbSnp;
    filteredSnps += o.filteredSnps;
    totalIndels += o.totalIndels;
    filteredIndels += o.filteredIndels;
    numInDbSnpIndels += o.numInDbSnpIndels;
    totalMultiallelicSnps += o.totalMultiallelicSnps;
    numInDbSnpMultiallelic += o.numInDbSnpMultiallelic;
    totalComplexIndels += o.totalComplexIndels;
    numInDbSnpComplexIndels += o.numInDbSnpComplexIndels;
    numSingletons += o.numSingletons;
    refAlleleDepth += o.refAlleleDepth;
    altAlleleDepth += o.altAlleleDepth;
    novelDeletions += o.novelDeletions;
    novelInsertions += o.novelInsertions;
    novelTransitions += o.novelTransitions;
    novelTransversions += o.novelTransversions;
    dbsnpDeletions += o.dbsnpDeletions;
    dbsnpInsertions += o.dbsnpInsertions;
    dbsnpTransitions += o.dbsnpTransitions;
    dbsnpTransversions += o.dbsnpTransversions;
    hetCount += o.hetCount;
    homVarCount += o.homVarCount;
}

void VariantCallCounter::clear() {
    callSet = VariantCallingStats();
    for (VariantCallingStats& s : samples) s = VariantCallingStats();
}

void VariantCallCounter::count(const VCFEvent& record, bool snpInDbsnp, bool indelInDbsnp) {
    // Records without sample columns, and call sets without samples, add nothing at all.
    if (samples.empty() || !record.hasColumn(VCFEvent::kSamples)) return;
    const std::string_view ref(record.column(VCFEvent::kRef));
    const std::string_view alt(record.column(VCFEvent::kAlt));
    size_t nAlt = 1;
    for (char ch : alt) nAlt += ch == ',';
    const std::string_view altAllele = alt.substr(0, alt.find(','));
    // One bit per ALT allele, rounded up to whole words, e.g. 70 ALT alleles take two words.
    mask_.assign((nAlt + 63) / 64, 0);
    classes_.clear();
    depths_.assign(2 * samples.size(), kNoDepth);

    // Without a GT key no sample has a class and the record is not counted.
    EventFieldIterator it;
    bool hasGenotypes = false;
    // The presence of GT is checked in the first sample's keys only.
    for (it.init(&record, 0); it.index >= 0 && !hasGenotypes; it.next())
        hasGenotypes = std::string_view(it.key, size_t(it.keyLength)) == "GT";
    if (!hasGenotypes) return;

    for (size_t s = 0; s < samples.size(); ++s) {
        for (it.init(&record, int(s)); it.index >= 0; it.next()) {
            const std::string_view key(it.key, size_t(it.keyLength));
            const std::string_view value(it.value ? it.value : "", it.value ? size_t(it.valueLength) : 0);
            if (key == "GT") {
                // Every allele index a sample calls, for example the 2 in "0/2", sets bit 1 of the
                // mask. Index 0, missing indices and indices past the ALT count are ignored.
                forEachPiece(value, "/|", [&](size_t, std::string_view piece) {
                    const int64_t m = leadingInteger(piece);
                    if (m >= 1 && uint64_t(m) <= nAlt)
                        mask_[size_t(m - 1) / 64] |= uint64_t(1) << (size_t(m - 1) % 64);
                });
                classes_.push_back(genotypeClass(value));
            } else if (key == "AD") {
                forEachPiece(value, ",", [&](size_t i, std::string_view piece) {
                    // Only the first two AD values are kept, as ref and first-ALT depth.
                    if (i < 2) depths_[2 * s + i] = leadingInteger(piece);
                });
            }
        }
    }
    const uint32_t kind = classifyAlleles(ref, alt, mask_.data());
    // A record is skipped when none of its called alleles has a kind, for example when every
    // sample is hom-ref or uses only "*".
    if (kind == 0 || classes_.empty()) return;
    bool allHomRef = true;
    for (uint8_t c : classes_) allHomRef &= c == kGtHomRef;
    if (allHomRef) return;

    // Adds to the call set and to every sample carrying an alternate allele.
    auto raise = [&](auto field, auto amount) {
        callSet.*field += amount;
        for (size_t j = 0; j < classes_.size(); ++j)
            if (classes_[j] == kGtHomVar || classes_[j] == kGtHet) samples[j].*field += amount;
    };
    const std::string_view filter(record.column(VCFEvent::kFilter));
    // A filtered record raises only its filtered count, and only when its kind is a pure SNP or a
    // pure indel; mixed kinds add nothing. It also skips the het and hom-var tallies below.
    if (filter != "PASS" && filter != ".") {
        if (kind == kAlleleSnp) raise(&VariantCallingStats::filteredSnps, 1);
        if (kind == kAlleleIndel) raise(&VariantCallingStats::filteredIndels, 1);
        return;
    }

    int64_t hets = 0, homVars = 0;
    size_t lastHet = 0;
    for (size_t j = 0; j < classes_.size(); ++j) {
        if (classes_[j] == kGtHet) {
            ++samples[j].hetCount;
            ++hets;
            lastHet = j;
        } else if (classes_[j] == kGtHomVar) {
            ++samples[j].homVarCount;
            ++homVars;
        }
    }
    // Exactly one alternate allele copy in the call set (one het sample, no hom-var) makes a
    // singleton, credited to that het sample.
    if (hets + 2 * homVars == 1) {
        ++callSet.numSingletons;
        ++samples[lastHet].numSingletons;
    }

    using S = VariantCallingStats;
    // A simple indel has a single ALT sharing the first base with ref, with one side one base
    // long: "A"→"ATG" is an insertion and "ATG"→"A" a deletion.
    const bool simpleIndel = kind == kAlleleIndel && nAlt == 1 && !ref.empty() &&
                             !altAllele.empty() && ref[0] == altAllele[0] &&
                             (ref.size() == 1 || altAllele.size() == 1);
    if (kind == kAlleleSnp && nAlt == 1) {
        raise(&S::totalSnps, 1);
        const bool transition = isTransition(ref[0], altAllele[0]);
        if (snpInDbsnp) {
            raise(&S::numInDbSnp, 1);
            raise(transition ? &S::dbsnpTransitions : &S::dbsnpTransversions, 1);
        } else {
            raise(transition ? &S::novelTransitions : &S::novelTransversions, 1);
        }
        // Allele depths are summed over het samples that have both AD values, e.g. AD "12,9" adds
        // 12 to ref and 9 to alt depth.
        for (size_t j = 0; j < classes_.size(); ++j) {
            if (classes_[j] != kGtHet || depths_[2 * j + 1] == kNoDepth) continue;
            for (VariantCallingStats* stats : {&callSet, &samples[j]}) {
                stats->refAlleleDepth += depths_[2 * j];
                stats->altAlleleDepth += depths_[2 * j + 1];
            }
        }
    } else if (simpleIndel) {
        raise(&S::totalIndels, 1);
        const bool insertion = ref.size() == 1;
        if (indelInDbsnp) {
            raise(&S::numInDbSnpIndels, 1);
            raise(insertion ? &S::dbsnpInsertions : &S::dbsnpDeletions, 1);
        } else {
            raise(insertion ? &S::novelInsertions : &S::novelDeletions, 1);
        }
    } else if (kind == kAlleleSnp) {
        raise(&S::totalMultiallelicSnps, 1.0);
        if (snpInDbsnp) raise(&S::numInDbSnpMultiallelic, 1.0);
    } else if (kind == kAlleleIndel) {
        raise(&S::totalComplexIndels, 1.0);
        if (indelInDbsnp) raise(&S::numInDbSnpComplexIndels, 1.0);
    }
}
