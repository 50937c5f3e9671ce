/*
 * Compares the requested names and barcodes with what the inputs hold; a mismatch only warns and
 * the run goes on. Both chromosome checks retry a missing name with the "chr" prefix added or
 * removed, so that the message can show the input's own spelling. The barcode check reads counts
 * gathered while reads are filtered, so it belongs after the reading.
 */
#include "cli/input_checks.h"

#include <algorithm>

#include "core/errors.h"

// "chr1" is tried as "1" and "1" as "chr1". The bare name "chr" would leave nothing to look up,
// hence the check for an empty name.
std::string chrPrefixVariant(const std::string& chrom, const sam_hdr_t* header) {
    const std::string other = chrom.rfind("chr", 0) == 0 ? chrom.substr(3) : "chr" + chrom;
    if (other.empty()) return "";
    return sam_hdr_name2tid(const_cast<sam_hdr_t*>(header), other.c_str()) >= 0 ? other : "";
}

void warnChromosomesMissingFromBam(const std::vector<std::string>& chroms, const sam_hdr_t* header,
                                   const std::string& bamPath) {
    for (const auto& chrom : chroms) {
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
    // The contig names are fetched at the first miss only; a separate flag keeps an empty list
    // from being fetched again.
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

void warnWhenNoBarcodeMatched(const BarcodeTally& tally, const std::string& tag) {
    if (tally.readsInList > 0 || tally.readsSeen == 0) return;
    // Tested before the list of values is built: without a tagged read the tag name is the
    // likelier mistake, so the message points to --barcodeTag.
    if (tally.readsWithTag == 0) {
        warn("no read had the barcode tag " + tag + " (set the tag with --barcodeTag)");
        return;
    }
    std::string seen;
    for (size_t i = 0; i < tally.sampleValues.size(); ++i)
        seen += (i ? ", " : "") + tally.sampleValues[i];
    warn("no read carried a barcode of the list in its " + tag + " tag; values seen: " + seen);
}
