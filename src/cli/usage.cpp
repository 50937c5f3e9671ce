// The usage text is the grammar, the help output and the source of every
// default. Its blanks are part of the output: keep them exactly.
#include "cli/usage.h"

// docopt takes each default from its "[default: ...]" mark and needs two spaces between an option
// and its description. parseCommandLine converts every numeric option for every subcommand, so a
// number that loses its default arrives as "nil" and stops all runs; --chrom has none on purpose,
// as "nil" there means not given. The long option names and the names in angle brackets are the
// lookup keys in parseCommandLine and must change together with it. "Usage:" may occur only once,
// in any letter case, or docopt rejects the text.
const char* const kUsageTemplate =
    "  $version\n"
    "  Usage:\n"
    "      meioscan phase [options] <BAM> <VCF> <barcodeFile> <out_prefix> \n"
    "      meioscan swphase [options] <gtMtxFile> <phasedSnpAnnotFile> <referenceVCF> <out_prefix> \n"
    "      meioscan sxo [options] <SNPPhaseFile> <phaseOutputPrefix> <barcodeFile> <out_prefix>\n"
    "      meioscan xo [options] <BAM> <VCF> <barcodeFile> <out_prefix>\n"
    "      \n"
    "\n"
    "\n"
    "Arguments:\n"
    "\n"
    "  <BAM> the read alignment file with records of single-cell DNA reads\n"
    "  \n"
    "  <VCF> the variant call file with records of SNPs\n"
    "\n"
    "  <barcodeFile> the text file containing the list of cell barcodes\n"
    "\n"
    "  <out_prefix>  the prefix of output files\n"
    "\n"
    "  <fmf> the fragment file from running meioscan fmf\n"
    "\n"
    "  <out_vcf> the output vcf aftering phasing blocks in hapfile\n"
    "\n"
    "\n"
    "Options:\n"
    "  -t --threads <threads>  number of BAM decompression threads [default: 4]\n"
    "  --barcodeTag <barcodeTag>  the cell barcode tag in BAM [default: CB]\n"
    "  --minMAPQ <mapq>  Minimum MAPQ for read filtering [default: 20]\n"
    "  --baseq <baseq>  base quality threshold for a base to be used for counting [default: 13]\n"
    "  --chrom <chrom>  the selected chromsome (whole genome if not supplied,separate by comma if multiple chroms)\n"
    "  --minDP <minDP>  the minimum DP for a SNP to be included in the output file [default: 1]\n"
    "  --maxDP <maxDP>  the maximum DP for a SNP to be included in the output file [default: 5]\n"
    "  --maxTotalDP <maxTotalDP>  the maximum DP across all barcodes for a SNP to be included in the output file [default: 25]\n"
    "  --minTotalDP <minTotalDP>  the minimum DP across all barcodes for a SNP to be included in the output file [default: 10]\n"
    "  --minSNPdepth <minSNPdepth>  the minimum depth of cell coverage for a SNP to be includes in generated genotype matrix file [default: 1]\n"
    "  --thetaREF <thetaREF>  the theta for the binomial distribution conditioning on hidden state being REF [default: 0.1]\n"
    "  --thetaALT <thetaALT>  the theta for the binomial distribution conditioning on hidden state being ALT [default: 0.9]\n"
    "  --cmPmb <cmPmb>  the average centiMorgan distances per megabases default 0.1 cm per Mb [default: 0.1]\n"
    "  --phased  the input VCF for calling crossovers contains the phased GT of heterozygous SNPs\n"
    "  --outvcf  generate the output in vcf format (meioscan phase)  \n"
    "  --templateCell <templateCell>  the cell's genotype to be used a template cell, as the cell's index (0-starting) in the barcode file, default as not supplied [default: -1]\n"
    "  --maxDissim <maxDissim>  the maximum dissimilarity for a pair of cell to be selected as potential template cells due to not having crossovers in either cell [default: 0.0099]\n"
    "  --maxExpand <maxExpand>  the maximum number of iterations to look for locally coexisting positions for inferring missing SNPs in template haplotype sequence [default: 1000]\n"
    "  --posteriorProbMin <posteriorProbMin>  the min posterior probability for inferring missing SNPs [default: 0.99]\n"
    "  --lookBeyondSnps <lookBeyondSnps>  the number of local SNPs to use when finding switch positions [default: 25]\n"
    "  --minSwitchScore <minSwitchScore>  the minimum switch score for a site to be identified as having a switch error in the inferred haplotype  [default: 50.0]\n"
    "  --minPositiveSwitchScores <minPositiveSwitchScores>  the min number of continuing SNPs with positive switch scores to do switch error correction [default: 8]  \n"
    "  --binSize <binSize>  the size of SNP bins for scanning swith errors, users are recommended to increase this option when SNP density is high. [default: 2000]\n"
    "  --stepSize <stepSize>  the move step size used in combination with --binSize. [default: 200]\n"
    "  -h --help  show help\n"
    "\n"
    "\n"
    "  Examples\n"
    "      ./meioscan phase gtMtxFile phaseOutputPrefix\n"
    "      ./meioscan xo --threads 4 possorted_bam.bam phased_hetSNPs.vcf.gz barcodeFile.tsv ./percell/ccsnp\n"
    "      ./meioscan sxo phaseOutputPrefix barcodeFile.tsv ./percell/ccsnp\n"
    "\n";

// Strips blanks, tabs and line ends from both ends and keeps those inside: for "  a b " first is 2
// and last is 4, so 3 characters remain, "a b".
std::string trimWhitespace(const std::string& text) {
    const char* ws = " \t\r\n";
    size_t first = text.find_first_not_of(ws);
    // Text that is empty or all whitespace has no first character to keep; without this return,
    // substr would throw on npos.
    if (first == std::string::npos) return "";
    size_t last = text.find_last_not_of(ws);
    return text.substr(first, last - first + 1);
}

// Builds a new string on each call and leaves the outer blanks in place; parseCommandLine parses
// it as it is and trims it only to print the help.
std::string usageText() {
    std::string text = kUsageTemplate;
    const std::string placeholder = "$version";
    size_t at = text.find(placeholder);
    // Only the first "$version" is replaced, and a template without one comes back unchanged.
    if (at != std::string::npos) text.replace(at, placeholder.size(), kVersion);
    return text;
}

// Cuts out the part that a misused command line gets on stderr: from "Usage:" to the end of the xo
// pattern, with the inner indentation kept.
std::string usageSection() {
    std::string text = usageText();
    size_t start = text.find("Usage:");
    // The xo pattern has to stay the last one, since a pattern added below it would be missing
    // from the misuse message. If this text is reworded and no longer found, npos carries through
    // to end and everything after "Usage:" is returned.
    size_t lastPattern = text.find("meioscan xo [options]", start);
    size_t end = text.find('\n', lastPattern);
    return trimWhitespace(text.substr(start, end - start));
}
