// meioscan-linkphase: the donor's haplotype from allele linkage across many
// sparse gametes, from the files of a `meioscan phase` run.
#include <cstdio>
#include <string>
#include <vector>

#include "cli/companion_args.h"
#include "cli/options.h"
#include "core/errors.h"
#include "core/text.h"
#include "core/version.h"
#include "linkphase/linkphase_run.h"

namespace {

const char* const kLinkUsage = R"(meioscan-linkphase $version: the donor's haplotype from allele linkage across many sparse gametes

Usage:
  meioscan-linkphase [options] <phaseOutputPrefix> <out_prefix>
  meioscan-linkphase -h | --help
  meioscan-linkphase --version

Arguments:
  <phaseOutputPrefix>  the output prefix of a `meioscan phase` run as its files carry it (out_, results/);
                       per chromosome C it reads <phaseOutputPrefix>C_gtMtx.mtx and C_snpAnnot.txt
  <out_prefix>  the prefix of the output files (out becomes out_, results/ stays)

Outputs per chromosome C: <out_prefix>C_phased_snpAnnot.txt (as phase writes it), C_linkphase_snps.tsv,
C_linkphase_cells.tsv and, with --vcf, C_phased_snpAnnot.vcf.gz with its tabix index.

Options:
  --chrom <chrom>  chromosomes, separated by commas (default: every C with a <phaseOutputPrefix>C_gtMtx.mtx)
  --vcf <vcf>  the VCF given to phase (indexed): also write the phased VCF
  -t --threads <threads>  chromosomes phased at once (at most 32) [default: 1]
  --cmPmb <cmPmb>  map density of the cells' paths in cM per Mb [default: 1.0]
  --callError <callError>  chance that a call shows the other haplotype's allele [default: 0.02]
  --voteError <voteError>  chance that a cell votes the wrong way at a true SNP; a SNP whose votes
                           are not clearly one-sided stays unphased [default: 0.02]
  --maxRounds <maxRounds>  refinement rounds at most [default: 12]
  --flagShare <flagShare>  flag a cell (doublet, contamination) whose calls disagree with its path
                           more often than this, than 4 times the median cell and than chance
                           gives at the median cell's share [default: 0.02]
  -h --help  show this text
  --version  show the version
)";

}  // namespace

int main(int argc, char** argv) {
    // Called first, before parsing starts to build strings.
    stopWhenMemoryRunsOut("meioscan-linkphase");
    const CompanionCommand command{"meioscan-linkphase", kLinkUsage, "[options] <phaseOutputPrefix> <out_prefix>"};
    CompanionArgs args;
    int status = 0;
    // When parsing returns false the run ends here with the status the parser was handed to fill,
    // so no option is read from unparsed arguments.
    if (!parseCompanionArgs(command, argc, argv, args, status)) return status;

    LinkRunSettings settings;
    // Taken as typed, unlike the output prefix: for files named out_1_gtMtx.mtx the user has to
    // give out_ and not out.
    settings.phasePrefix = optionText(args, "<phaseOutputPrefix>");
    const std::string outPrefix = optionText(args, "<out_prefix>");
    // Tests the output prefix as typed, before normaliseOutPrefix can add to it.
    if (settings.phasePrefix.empty() || outPrefix.empty())
        stopRun("meioscan-linkphase: <phaseOutputPrefix> and <out_prefix> must not be empty");
    settings.outPrefix = normaliseOutPrefix(outPrefix);
    settings.chroms = chromosomeOption(command, args);
    settings.vcf = optionText(args, "--vcf");
    settings.threads = integerOption(command, args, "--threads", 1);
    settings.model.cmPmb = realOption(command, args, "--cmPmb", 0, 1e6, true);
    // 0.5 is the upper limit because a call that shows the wrong allele half the time says nothing
    // about the haplotype. The same holds for a cell's vote below.
    settings.model.callError = realOption(command, args, "--callError", 0, 0.5, true);
    settings.model.voteError = realOption(command, args, "--voteError", 0, 0.5, true);
    settings.model.maxRounds = integerOption(command, args, "--maxRounds", 1);
    // A share of calls, hence the range 0 to 1; the error rates above stop at 0.5.
    settings.model.flagShare = realOption(command, args, "--flagShare", 0, 1, false);
    // The result of the run becomes the exit status of the program.
    return runLinkphase(settings);
}
