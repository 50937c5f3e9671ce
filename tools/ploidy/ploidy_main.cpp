// meioscan-ploidy: every gamete's copies of every chromosome, from its reads
// and the haplotypes they show, after a phase run and the linkage phasing.
#include <cstdio>
#include <string>
#include <vector>

#include "cli/companion_args.h"
#include "cli/options.h"
#include "core/errors.h"
#include "core/text.h"
#include "core/version.h"
#include "ploidy/ploidy_run.h"

namespace {

// Serves as help text and as the list of option names, which main repeats letter for letter.
// Defaults such as 10, 0.02 and 0.1 stand only here, since main passes limits but no defaults.
const char* const kPloidyUsage = R"(meioscan-ploidy $version: aneuploid chromosomes of every gamete, from its reads and haplotypes

Usage:
  meioscan-ploidy [options] <phaseOutputPrefix> <linkphasePrefix> <barcodeFile> <out_prefix>
  meioscan-ploidy -h | --help
  meioscan-ploidy --version

Arguments:
  <phaseOutputPrefix>  the output prefix of a `meioscan phase` run as its files carry it
                       (out_, results/); per chromosome C it reads
                       <phaseOutputPrefix>C_totalMtx.mtx, C_altMtx.mtx and C_snpAnnot.txt
  <linkphasePrefix>  the output prefix of meioscan-linkphase on that run; per chromosome C it
                     reads <linkphasePrefix>C_phased_snpAnnot.txt and C_linkphase_cells.tsv
  <barcodeFile>  the barcode list given to phase
  <out_prefix>  the prefix of the output files (out becomes out_, results/ stays)

Outputs: <out_prefix>aneuploidy.tsv, one row per aneuploid cell and chromosome (barcode,
cell, chrom, kind: loss, gain, gain_MI or gain_MII, copies, score, reads, expected,
minor_share), and <out_prefix>ploidy_cells.tsv, one row per listed cell (barcode, cell,
qc: pass, doublet or low_coverage, reads, then observed over expected reads per
chromosome). A summary line goes to stderr.

A cell's reads on a chromosome are set against its depth on its other chromosomes times
the chromosome's share of all cells' reads; score is the natural-log likelihood ratio of
0 or 2 copies against one. A gain is gain_MI when the reads around the centromere show
both haplotypes, gain_MII when they show one, gain when they cannot tell. Cells flagged
by the linkage phasing on over a third of the chromosomes, or mixing both haplotypes on
over a third, are doublets and get no calls.

Options:
  --chrom <chrom>  chromosomes, separated by commas (default: every C with a
                   <phaseOutputPrefix>C_totalMtx.mtx)
  --centromeres <bed>  centromeres as BED (chrom, start, end; the midpoint is used); without it,
                       or for a chromosome it lacks, the midpoint of the chromosome's SNP span
  -t --threads <threads>  chromosomes read at once (at most 64) [default: 1]
  --skipEmpty  leave out a chromosome whose matrices have no SNPs, with a warning
               (default: refuse it)
  --minScore <minScore>  log-likelihood ratio a loss or gain needs [default: 10]
  --kindScore <kindScore>  log-likelihood ratio between one and two haplotypes at the centromere
                           that names a gain MI or MII [default: 3]
  --minDepth <minDepth>  reads per chromosome a cell needs on average, or it is low_coverage
                         [default: 20]
  --background <background>  reads of a lost chromosome as a share of one copy's [default: 0.02]
  --callError <callError>  chance that a read shows the other haplotype's allele [default: 0.02]
  --crossovers <crossovers>  mean crossovers per chromatid and chromosome [default: 1.0]
  --window <window>  half-width of the window around the centromere of minor_share, as a share of
                     the chromosome's SNP span [default: 0.1]
  -h --help  show this text
  --version  show the version
)";

}  // namespace

int main(int argc, char** argv) {
    // Comes before the parsing so that it already holds while the arguments are read.
    stopWhenMemoryRunsOut("meioscan-ploidy");
    const CompanionCommand command{"meioscan-ploidy", kPloidyUsage,
                                   "[options] <phaseOutputPrefix> <linkphasePrefix> <barcodeFile> <out_prefix>"};
    CompanionArgs args;
    int status = 0;
    // On false the status set by the parser is the exit status, and nothing below runs.
    if (!parseCompanionArgs(command, argc, argv, args, status)) return status;

    PloidyRunSettings settings;
    // The two input prefixes are used exactly as typed and must already end as the files carry
    // them, for example out_; only the output prefix is normalised below.
    settings.phasePrefix = optionText(args, "<phaseOutputPrefix>");
    settings.linkPrefix = optionText(args, "<linkphasePrefix>");
    settings.barcodes = optionText(args, "<barcodeFile>");
    const std::string outPrefix = optionText(args, "<out_prefix>");
    // Covers the four required arguments. The centromere file is left out of the test because a
    // run may go without it.
    if (settings.phasePrefix.empty() || settings.linkPrefix.empty() || settings.barcodes.empty() || outPrefix.empty())
        stopRun("meioscan-ploidy: <phaseOutputPrefix>, <linkphasePrefix>, <barcodeFile> and <out_prefix> must not "
                "be empty");
    // Done after the test for emptiness, which has to see the text the user gave.
    settings.outPrefix = normaliseOutPrefix(outPrefix);
    settings.chroms = chromosomeOption(command, args);
    // Not checked here for being empty: without a BED file the midpoint of the SNP span stands in,
    // as the usage text says.
    settings.centromeres = optionText(args, "--centromeres");
    settings.skipEmpty = flagOption(args, "--skipEmpty");
    // Read as a real number because that call takes an upper limit as well as a lower one; the
    // test below then sorts out fractions.
    const double threads = realOption(command, args, "--threads", 1, 64, false);
    // The cast cuts off the fraction, so 2.5 becomes 2, differs from the value read and stops the
    // run, while 4 compares equal. The message quotes the text as typed, not the parsed number.
    if (threads != static_cast<double>(static_cast<int64_t>(threads)))
        stopRun("meioscan-ploidy: --threads needs an integer from 1 to 64, got \"" + optionText(args, "--threads") +
                "\"");
    settings.threads = static_cast<int64_t>(threads);
    // A natural-log ratio: the default of 10 asks that 0 or 2 copies explain the reads about
    // 22,000 times better than one copy.
    settings.model.minScore = realOption(command, args, "--minScore", 0, 1e9, false);
    // On the same log scale, the default of 3 means odds of about 20 to 1 between one and two
    // haplotypes.
    settings.model.kindScore = realOption(command, args, "--kindScore", 0, 1e9, false);
    settings.model.minDepth = realOption(command, args, "--minDepth", 0, 1e12, false);
    // With 100 reads expected from one copy, the default of 0.02 still expects 2 reads from a lost
    // chromosome, so a few stray reads do not speak against a loss.
    settings.model.background = realOption(command, args, "--background", 0, 0.5, true);
    // At 0.5 a read would fit both haplotypes equally well and could not tell them apart.
    settings.model.callError = realOption(command, args, "--callError", 0, 0.5, true);
    settings.model.crossovers = realOption(command, args, "--crossovers", 0, 1000, false);
    // A half-width: at 0.1 and a SNP span of 100 Mb the window reaches 10 Mb to each side of the
    // centromere.
    settings.model.window = realOption(command, args, "--window", 0, 1, true);
    return runPloidy(settings);
}
