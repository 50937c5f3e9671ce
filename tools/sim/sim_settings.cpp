/*
 * Turns the command line into a checked SimSettings. One pass reads the options, but the
 * chromosome list and the distortion loci stay as text until it ends, because the loci are checked
 * against the chromosomes and either option may come first. Limits that join several settings
 * follow once all values are known: room for the VCF records, chromosome length against read
 * length, and read numbers that fit in 32 bits. Bad input ends the run through stopRun, and the
 * code after each such call relies on it not returning.
 */
#include "sim_settings.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>

#include "core/errors.h"
#include "core/text.h"

// The defaults quoted here are plain text. They repeat the initial values in SimSettings and the
// starting chromsText in parseSimArgs, so a changed default has to be changed in both places.
const char* const kSimUsage =
    "meioscan-sim: simulated single-gamete sequencing of one donor, with its truth\n"
    "\n"
    "Usage: meioscan-sim --out <dir> [options]\n"
    "\n"
    "Options:\n"
    "  --out <dir>                   output folder (created when missing)\n"
    "  --chroms <name:length,...>    chromosomes and their lengths [default: chr1:2000000]\n"
    "  --snps-per-chrom <n>          heterozygous SNPs per chromosome [default: 2000]\n"
    "  --snps-per-mb <x>             SNP density, replaces --snps-per-chrom\n"
    "  --cells <n>                   number of cells [default: 50]\n"
    "  --reads-per-cell <n>          reads of each cell, spread over the chromosomes by length [default: 10000]\n"
    "  --read-length <n>             read length, at least 30 [default: 100]\n"
    "  --base-quality <q>            base quality of normal bases [default: 30]\n"
    "  --error-rate <x>              per-base substitution rate [default: 0.001]\n"
    "  --crossovers-per-chrom <x>    mean crossovers per cell and chromosome [default: 1]\n"
    "  --interference <nu>           crossover interference: gamma shape of the spacing of\n"
    "                                chiasmata, 1 = none (Poisson), larger = more even;\n"
    "                                in [0.1, 1000] [default: 1]\n"
    "  --td <chrom:pos:share>        transmission distortion: haplotype A reaches this share\n"
    "                                of the gametes at pos (truth_td.tsv); repeats or takes\n"
    "                                a comma-separated list, one locus per chromosome\n"
    "  --seed <n>                    random seed [default: 1]\n"
    "  --barcode-tag <XX>            read tag of the cell barcode [default: CB]\n"
    "  --threads <n>                 BAM compression threads [default: 2]\n"
    "  --unphased-vcf                write genotypes unphased (0/1) instead of 0|1, 1|0\n"
    "  --bulk                        reads without barcode tags, barcode list \"bulk\"\n"
    "  --reference                   also write the reference genome: reference.fa and .fai\n"
    "  -h --help                     show this text\n"
    "\n"
    "Noise, each a fraction in [0, 1] (default 0):\n"
    "  --duplicate-fraction <x>      reads flagged as duplicates (0x400)\n"
    "  --low-mapq-fraction <x>       reads with MAPQ below 20\n"
    "  --no-barcode-fraction <x>     reads without the barcode tag\n"
    "  --foreign-barcode-fraction <x>  reads whose barcode is not in the list\n"
    "  --softclip-fraction <x>       reads with a soft clip at one end\n"
    "  --insertion-fraction <x>      reads with an insertion (1-3 bases)\n"
    "  --deletion-fraction <x>       reads with a deletion (1-3 bases, half of them over a SNP)\n"
    "  --low-baseq-fraction <x>      bases with quality 2..12\n"
    "  --multiallelic-fraction <x>   extra multi-allelic VCF records (1|2), per SNP\n"
    "  --indel-record-fraction <x>   extra indel VCF records (not in the reads), per SNP\n"
    "  --homozygous-fraction <x>     extra homozygous ALT VCF records (1|1), per SNP\n"
    "  --false-het-fraction <x>      SNPs listed 0|1 or 1|0 where the donor is homozygous:\n"
    "                                every gamete shows one allele (truth_false_hets.tsv)\n"
    "  --doublet-fraction <x>        cells whose reads come half from a second gamete\n"
    "                                (truth_doublets.tsv)\n"
    "\n"
    "Aneuploidy (centromeres.bed: the midpoint of every chromosome):\n"
    "  --aneuploidy <x>              expected aneuploid chromosomes per gamete, doublets left\n"
    "                                alone: losses (no reads), meiosis-I gains (a second copy\n"
    "                                with its own crossovers, the other haplotype at the\n"
    "                                centromere) and meiosis-II gains (the same haplotype\n"
    "                                there), 2:1:1; twice the reads (truth_aneuploidy.tsv)\n";

namespace {

// Every count has a ceiling far above any simulated set, so that sums and
// products of counts cannot overflow.
int64_t intValue(const std::string& option, const std::string& text, int64_t lowest,
                 int64_t highest = int64_t{1} << 40) {
    // An empty result means the text is not an integer. It is dereferenced from the next check on,
    // so this test has to come first.
    auto v = parseInt64(text);
    if (!v) stopRun("meioscan-sim: " + option + " needs an integer, got \"" + text + "\"");
    if (*v < lowest)
        stopRun("meioscan-sim: " + option + " must be at least " + std::to_string(lowest) + ", got " + text);
    if (*v > highest)
        stopRun("meioscan-sim: " + option + " must be at most " + std::to_string(highest) + ", got " + text);
    return *v;
}

// Both bounds are allowed values. The range test is written as a negation so that NaN, which
// compares false with everything, is refused too; testing for below or above the bounds would let
// it through.
double realValue(const std::string& option, const std::string& text, double lowest, double highest) {
    auto v = parseDouble(text);
    if (!v || !(*v >= lowest && *v <= highest))
        stopRun("meioscan-sim: " + option + " needs a number in [" + doubleToText(lowest) + ", " +
                doubleToText(highest) + "], got \"" + text + "\"");
    return *v;
}

// Chromosomes keep the order in which they are given, which becomes their order in the outputs. An
// empty piece has no colon and so stops the run.
std::vector<SimChrom> chromList(const std::string& text) {
    std::vector<SimChrom> chroms;
    for (const auto& piece : splitKeepEmpty(text, ',')) {
        // The last colon splits the piece, so a name may hold colons itself: "a:b:5000" is
        // chromosome "a:b" with 5000 bases. A colon at index 0 would leave an empty name.
        auto colon = piece.rfind(':');
        if (colon == std::string::npos || colon == 0)
            stopRun("meioscan-sim: --chroms wants name:length pieces, got \"" + piece + "\"");
        SimChrom c;
        c.name = piece.substr(0, colon);
        c.length = intValue("--chroms (length of " + c.name + ")", piece.substr(colon + 1), 1, int64_t{1} << 29);
        // BAI indexes address at most 2^29 bases.
        for (const auto& seen : chroms)
            if (seen.name == c.name) stopRun("meioscan-sim: chromosome " + c.name + " given twice");
        chroms.push_back(c);
    }
    return chroms;
}

// "chrom:pos:share" pieces, each checked against the chromosomes.
void addDistortions(const std::string& text, const std::vector<SimChrom>& chroms, std::vector<SimDistortion>& into) {
    // May be called several times with the same vector, once per --td option; the loci add up in
    // it.
    for (const auto& piece : splitKeepEmpty(text, ',')) {
        const auto last = piece.rfind(':');
        // Position and share are cut off from the right, so the chromosome name may hold colons:
        // "a:b:500:0.7" gives "a:b", 500 and 0.7. The test for last == 0 matters because last - 1
        // would wrap around to npos, and rfind would then search the whole piece and find the same
        // colon again.
        const auto middle = last == std::string::npos || last == 0 ? std::string::npos : piece.rfind(':', last - 1);
        if (middle == std::string::npos || middle == 0)
            stopRun("meioscan-sim: --td wants chrom:pos:share pieces, got \"" + piece + "\"");
        SimDistortion d;
        d.chrom = piece.substr(0, middle);
        const SimChrom* chrom = nullptr;
        for (const auto& c : chroms)
            if (c.name == d.chrom) chrom = &c;
        // Names in the list are unique, so at most one chromosome matched. The pointer is needed
        // below for the length, and stays valid because the list is not changed here.
        if (!chrom) stopRun("meioscan-sim: --td names chromosome " + d.chrom + ", which --chroms does not list");
        d.pos = intValue("--td (position on " + d.chrom + ")", piece.substr(middle + 1, last - middle - 1), 1);
        // Positions are 1-based, so one equal to the length is the last base and still allowed.
        if (d.pos > chrom->length)
            stopRun("meioscan-sim: --td position " + std::to_string(d.pos) + " is beyond the end of " + d.chrom);
        d.share = realValue("--td (share at " + d.chrom + ":" + std::to_string(d.pos) + ")", piece.substr(last + 1), 0, 1);
        for (const auto& seen : into)
            if (seen.chrom == d.chrom) stopRun("meioscan-sim: --td gives chromosome " + d.chrom + " two loci");
        into.push_back(d);
    }
}

}  // namespace

// A negative density means that --snps-per-mb was not given, since the option itself accepts only
// 0 and above; a density of 0 therefore does mean no SNPs. The result is rounded to the nearest
// whole number: 1000 per Mb on 1,500,700 bases is 1500.7, so 1501 SNPs.
int64_t snpCountOf(const SimSettings& settings, const SimChrom& chrom) {
    if (settings.snpsPerMb < 0) return settings.snpsPerChrom;
    return static_cast<int64_t>(settings.snpsPerMb * static_cast<double>(chrom.length) / 1e6 + 0.5);
}

// Rounds to the nearest whole number, halves up: a fraction of 0.25 of 10 SNPs is 2.5 and gives 3
// records. Each kind of record is rounded by itself, so a sum of kinds can differ from rounding
// their summed fractions.
int64_t extraRecordCount(double fraction, int64_t snps) {
    return static_cast<int64_t>(fraction * static_cast<double>(snps) + 0.5);
}

// When an option is repeated the last value wins, except for --td, whose values are collected.
SimSettings parseSimArgs(const std::vector<std::string>& words) {
    SimSettings s;
    std::string chromsText = "chr1:2000000";
    std::vector<std::string> distortionTexts;
    // A row here both makes the option known and names the field that receives its value, so a new
    // fraction needs no branch in the chain below.
    const std::map<std::string, double SimSettings::*> fractions = {
        {"--duplicate-fraction", &SimSettings::duplicateFraction},
        {"--low-mapq-fraction", &SimSettings::lowMapqFraction},
        {"--no-barcode-fraction", &SimSettings::noBarcodeFraction},
        {"--foreign-barcode-fraction", &SimSettings::foreignBarcodeFraction},
        {"--softclip-fraction", &SimSettings::softclipFraction},
        {"--insertion-fraction", &SimSettings::insertionFraction},
        {"--deletion-fraction", &SimSettings::deletionFraction},
        {"--low-baseq-fraction", &SimSettings::lowBaseqFraction},
        {"--multiallelic-fraction", &SimSettings::multiallelicFraction},
        {"--indel-record-fraction", &SimSettings::indelRecordFraction},
        {"--homozygous-fraction", &SimSettings::homozygousFraction},
        {"--false-het-fraction", &SimSettings::falseHetFraction},
        {"--doublet-fraction", &SimSettings::doubletFraction}};
    for (size_t i = 0; i < words.size(); ++i) {
        std::string option = words[i];
        std::string value;
        bool hasInlineValue = false;
        auto eq = option.find('=');
        // Accepts "--cells=50" as well as "--cells 50". The split is at the first equals sign, so
        // "--out=a=b" names the folder "a=b". Words without the leading dashes are left whole and
        // fail as unknown options.
        if (option.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = option.substr(eq + 1);
            option = option.substr(0, eq);
            hasInlineValue = true;
        }
        // Takes effect when the loop reaches it, so a faulty option earlier on the line stops the
        // run first, while a missing --out does not.
        if (option == "-h" || option == "--help") {
            std::fputs(kSimUsage, stdout);
            std::exit(0);
        }
        // Switches are handled before the options with values, so that they never take the next
        // word as theirs.
        if (option == "--reference") {
            if (hasInlineValue) stopRun("meioscan-sim: " + option + " takes no value");
            s.reference = true;
            continue;
        }
        if (option == "--unphased-vcf" || option == "--bulk") {
            if (hasInlineValue) stopRun("meioscan-sim: " + option + " takes no value");
            (option == "--bulk" ? s.bulk : s.unphasedVcf) = true;
            continue;
        }
        // Has to match the chain of branches below. A branch whose name is not listed is never
        // reached, because the option is refused as unknown; a listed name without a branch would
        // take its value and drop it.
        static const char* const valued[] = {"--out", "--chroms", "--snps-per-chrom", "--snps-per-mb", "--cells",
                                             "--reads-per-cell", "--read-length", "--base-quality", "--error-rate",
                                             "--crossovers-per-chrom", "--seed", "--barcode-tag", "--threads",
                                             "--interference", "--aneuploidy", "--td"};
        bool known = fractions.count(option) > 0;
        for (const char* name : valued) known = known || option == name;
        if (!known) stopRun("meioscan-sim: unknown option \"" + words[i] + "\" (see meioscan-sim --help)");
        if (!hasInlineValue) {
            if (i + 1 >= words.size()) stopRun("meioscan-sim: " + option + " needs a value");
            // The next word is taken whatever it looks like, so a negative number reaches the
            // range check and gets its message. Advancing i keeps the loop from reading the value
            // as an option.
            value = words[++i];
        }
        if (fractions.count(option)) s.*(fractions.at(option)) = realValue(option, value, 0, 1);
        else if (option == "--out") s.outDir = value;
        else if (option == "--chroms") chromsText = value;
        else if (option == "--snps-per-chrom") s.snpsPerChrom = intValue(option, value, 0, int64_t{1} << 29);
        else if (option == "--snps-per-mb") s.snpsPerMb = realValue(option, value, 0, 1e6);
        else if (option == "--cells") s.cells = intValue(option, value, 1, 10000000);
        else if (option == "--reads-per-cell") s.readsPerCell = intValue(option, value, 0, int64_t{1} << 32);
        else if (option == "--read-length") s.readLength = intValue(option, value, 30, 100000);
        else if (option == "--base-quality") s.baseQuality = intValue(option, value, 0, 93);
        else if (option == "--error-rate") s.errorRate = realValue(option, value, 0, 1);
        else if (option == "--crossovers-per-chrom") s.crossoversPerChrom = realValue(option, value, 0, 1000);
        else if (option == "--seed") s.seed = static_cast<uint64_t>(intValue(option, value, 0, INT64_MAX));
        else if (option == "--barcode-tag") s.barcodeTag = value;
        else if (option == "--threads") s.threads = intValue(option, value, 1, 1024);
        else if (option == "--interference") s.interference = realValue(option, value, 0.1, 1000);
        else if (option == "--aneuploidy") s.aneuploidyRate = realValue(option, value, 0, 1000);
        else if (option == "--td") distortionTexts.push_back(value);
    }
    // An empty value, as in "--out=", counts as missing too.
    if (s.outDir.empty()) stopRun("meioscan-sim: --out <dir> is required (see meioscan-sim --help)");
    // A SAM tag name is exactly two characters, and bam_aux_append reads two from this string when
    // the reads are written.
    if (s.barcodeTag.size() != 2) stopRun("meioscan-sim: --barcode-tag must be two characters, got \"" + s.barcodeTag + "\"");
    // 93 is the highest quality that SAM text can show: 33 + 93 = 126 is the last printable ASCII
    // character.
    if (s.baseQuality > 93) stopRun("meioscan-sim: --base-quality must be at most 93");
    // The chromosomes come first, since the limit on aneuploidy and the checks of the distortion
    // loci both need the finished list.
    s.chroms = chromList(chromsText);
    // A gamete cannot have more aneuploid chromosomes than it has chromosomes, so the expected
    // number is bounded by the list: with the default single chromosome the highest rate is 1.
    if (s.aneuploidyRate > static_cast<double>(s.chroms.size()))
        stopRun("meioscan-sim: --aneuploidy is per gamete and cannot exceed the number of chromosomes (" +
                std::to_string(s.chroms.size()) + "), got " + doubleToText(s.aneuploidyRate));
    for (const auto& text : distortionTexts) addDistortions(text, s.chroms, s.distortions);
    for (const auto& c : s.chroms) {
        // Every record needs a position of its own, and the last base stays free
        // for the two-base REF of an indel record.
        int64_t snps = snpCountOf(s, c);
        // The same counting functions are used for each kind, so the rounding is included. With
        // 2000 SNPs, a multi-allelic fraction of 0.1 and an indel fraction of 0.05 this is 2000 +
        // 200 + 100 + 0 = 2300 records, which need at least 2301 bases.
        int64_t records = snps + extraRecordCount(s.multiallelicFraction, snps) +
                          extraRecordCount(s.indelRecordFraction, snps) +
                          extraRecordCount(s.homozygousFraction, snps);
        if (records > c.length - 1)
            stopRun("meioscan-sim: chromosome " + c.name + " (" + std::to_string(c.length) + " bases) cannot hold " +
                    std::to_string(records) + " VCF records; lower the SNP density");
        // A deletion is at most 3 bases and stretches the read on the reference: 100 read bases
        // with such a deletion cover 103 positions, which must fit on the chromosome.
        if (c.length < s.readLength + 3)
            stopRun("meioscan-sim: chromosome " + c.name + " is shorter than a read (" +
                    std::to_string(s.readLength) + " bases plus a deletion)");
        // Read keys pack the position and the read number in 32 bits each.
        if (static_cast<unsigned __int128>(s.cells) * static_cast<unsigned __int128>(s.readsPerCell) >=
            (static_cast<unsigned __int128>(1) << 32))
            stopRun("meioscan-sim: --cells times --reads-per-cell must stay below 4294967296");
        // A gain's extra reads are numbered after the others.
        if (s.aneuploidyRate > 0 &&
            static_cast<unsigned __int128>(s.cells) * static_cast<unsigned __int128>(s.readsPerCell) * 2 >=
                (static_cast<unsigned __int128>(1) << 32))
            stopRun("meioscan-sim: with --aneuploidy, --cells times --reads-per-cell must stay below 2147483648");
    }
    return s;
}
