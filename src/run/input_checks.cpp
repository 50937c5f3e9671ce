/*
 * Warns when names in the inputs do not meet: chromosomes against a BAM header or a VCF, and
 * listed barcodes against those the reads carry. The checks only warn, and the run goes on. Where
 * a name differs just by a "chr" prefix or a barcode suffix, the message shows the near match. The
 * two barcode checks split on whether any read matched the list, so at most one of them speaks for
 * the same tally.
 */
#include "run/input_checks.h"

#include <algorithm>
#include <cctype>
#include <string_view>
#include <unordered_map>

#include "core/errors.h"

// Tries the name with "chr" taken off or put on: "chr1" becomes "1", "X" becomes "chrX". Returns
// an empty string when the header lacks that name too, or when the name is just "chr".
std::string chrPrefixVariant(const std::string& chrom, const sam_hdr_t* header) {
    const std::string other = chrom.rfind("chr", 0) == 0 ? chrom.substr(3) : "chr" + chrom;
    if (other.empty()) return "";
    return sam_hdr_name2tid(const_cast<sam_hdr_t*>(header), other.c_str()) >= 0 ? other : "";
}

void warnChromosomesMissingFromBam(const std::vector<std::string>& chroms, const sam_hdr_t* header,
                                   const std::string& bamPath) {
    for (const auto& chrom : chroms) {
        // htslib gives a negative number for a name it cannot find; the cast is there because its
        // lookup takes a non-const header.
        if (sam_hdr_name2tid(const_cast<sam_hdr_t*>(header), chrom.c_str()) >= 0) continue;
        std::string message = "chromosome \"" + chrom + "\" is not in the header of " + bamPath +
                              ": no read will be counted on it";
        const std::string variant = chrPrefixVariant(chrom, header);
        if (!variant.empty()) message += " (the BAM has \"" + variant + "\")";
        warn(message);
    }
}

void warnChromosomesMissingFromVcf(const std::vector<std::string>& chroms, VcfInput& vcf) {
    std::vector<std::string> contigs;
    // The contig names are fetched at the first missing chromosome and then reused. The flag,
    // unlike a test for an empty list, also holds for a VCF that yields no names.
    bool contigsRead = false;
    for (const auto& chrom : chroms) {
        if (vcfHasContig(vcf, chrom)) continue;
        std::string message = "chromosome \"" + chrom + "\" of --chrom is not in " + vcf.path + ": it will have no SNPs";
        if (!contigsRead) {
            contigs = vcfContigNames(vcf);
            contigsRead = true;
        }
        const bool prefixed = chrom.rfind("chr", 0) == 0;
        const std::string other = prefixed ? chrom.substr(3) : "chr" + chrom;
        if (!other.empty() && std::find(contigs.begin(), contigs.end(), other) != contigs.end())
            message += std::string(" (the VCF has \"") + other + "\": its names " +
                       (prefixed ? "lack" : "carry") + " the \"chr\" prefix)";
        warn(message);
    }
}

namespace {

// The barcode without a trailing suffix that starts at its last character
// that is no letter or digit ("AAACG-1" -> "AAACG"); the whole barcode when it has none.
std::string_view barcodeStem(std::string_view barcode) {
    // Stops at index 1, so a stem is never cut to nothing: "-AAACG" stays whole. The cast matters
    // because isalnum is undefined for negative values.
    for (size_t i = barcode.size(); i-- > 1;)
        if (!std::isalnum(static_cast<unsigned char>(barcode[i]))) return barcode.substr(0, i);
    return barcode;
}

}  // namespace

void warnWhenBarcodesDifferBySuffix(const BarcodeTally& tally, const BarcodeTable& table) {
    if (tally.readsInList == 0 || tally.unlistedValues.empty()) return;
    // Keys and values are views into the tally's own strings, which outlive this map.
    std::unordered_map<std::string_view, std::string_view> readBarcodeOfStem;
    for (const std::string& value : tally.unlistedValues) {
        auto [at, added] = readBarcodeOfStem.emplace(barcodeStem(value), value);
        // Keeps the smallest value of a stem, so the message does not depend on the tally's order:
        // of "AAACG-2" and "AAACG-1" the latter stays.
        if (!added && value < at->second) at->second = value;
    }
    std::vector<std::pair<int64_t, std::string>> missing;  // (cell, "read barcode for listed barcode")
    int64_t withoutReads = 0;
    for (const auto& [barcode, cell] : table.cellOf) {
        const size_t c = static_cast<size_t>(cell);
        // A cell beyond the end of cellsWithReads counts as one without reads.
        if (c < tally.cellsWithReads.size() && tally.cellsWithReads[c]) continue;
        ++withoutReads;
        const auto match = readBarcodeOfStem.find(barcodeStem(barcode));
        if (match != readBarcodeOfStem.end() && match->second != barcode)
            missing.emplace_back(cell, std::string(match->second) + " for " + barcode);
    }
    if (missing.empty()) return;
    // Sorted by cell, so the five examples are those with the lowest indices whatever order the
    // map gives.
    std::sort(missing.begin(), missing.end());
    std::string examples;
    for (size_t i = 0; i < missing.size() && i < 5; ++i) examples += (i ? ", " : "") + missing[i].second;
    if (missing.size() > 5) examples += ", ...";
    warn(std::to_string(withoutReads) + " of " + std::to_string(table.cellOf.size()) +
         " listed barcodes got no read while the others did, and " + std::to_string(missing.size()) +
         " of them differ only by a suffix from barcodes the reads carry: " + examples +
         " (check the barcode list against the reads' tag values)");
}

void warnWhenNoBarcodeMatched(const BarcodeTally& tally, const std::string& tag) {
    if (tally.readsInList > 0 || tally.readsSeen == 0) return;
    // Separates reads that lack the tag altogether from reads whose tag values are not in the
    // list, as the two need different remedies.
    if (tally.readsWithTag == 0) {
        warn("no read had the barcode tag " + tag + " (set the tag with --barcodeTag)");
        return;
    }
    std::string seen;
    for (size_t i = 0; i < tally.sampleValues.size(); ++i)
        seen += (i ? ", " : "") + tally.sampleValues[i];
    warn("no read carried a barcode of the list in its " + tag + " tag; values seen: " + seen);
}
