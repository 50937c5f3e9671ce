// meioscan-linkphase: the donor's haplotype from allele linkage across many
// sparse gametes, from the files of a `meioscan phase` run.
#include <docopt/docopt.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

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

std::string usageWithVersion() {
    std::string text = kLinkUsage;
    const std::string mark = "$version";
    text.replace(text.find(mark), mark.size(), kVersion);
    return text;
}

using Args = std::map<std::string, docopt::value>;

std::string optionText(const Args& args, const std::string& key) {
    auto it = args.find(key);
    if (it == args.end() || !it->second || !it->second.isString()) return "";
    return it->second.asString();
}

double realOption(const Args& args, const std::string& key, double lowest, double highest, bool openLow) {
    const std::string text = optionText(args, key);
    auto value = parseDouble(text);
    if (!value || *value > highest || *value < lowest || (openLow && *value == lowest))
        stopRun("meioscan-linkphase: " + key + " needs a number " + (openLow ? "above " : "from ") +
                doubleToText(lowest) + " to " + doubleToText(highest) + ", got \"" + text + "\"");
    return *value;
}

int64_t integerOption(const Args& args, const std::string& key, int64_t lowest) {
    const std::string text = optionText(args, key);
    auto value = parseInt64(text);
    if (!value || *value < lowest)
        stopRun("meioscan-linkphase: " + key + " needs an integer of at least " + std::to_string(lowest) +
                ", got \"" + text + "\"");
    return *value;
}

}  // namespace

int main(int argc, char** argv) {
    stopWhenMemoryRunsOut("meioscan-linkphase");
    const std::string doc = usageWithVersion();
    Args args;
    try {
        args = docopt::docopt_parse(doc, std::vector<std::string>(argv + 1, argv + argc), true, true, false);
    } catch (const docopt::DocoptExitHelp&) {
        std::fputs(doc.c_str(), stdout);
        return 0;
    } catch (const docopt::DocoptExitVersion&) {
        std::printf("meioscan-linkphase %s\n", kVersion);
        return 0;
    } catch (const docopt::DocoptArgumentError& e) {
        std::fprintf(stderr, "meioscan-linkphase: %s\nUsage: meioscan-linkphase [options] <phaseOutputPrefix> "
                             "<out_prefix>   (meioscan-linkphase --help lists the options)\n",
                     e.what());
        return 1;
    } catch (const docopt::DocoptLanguageError& e) {
        stopRun(std::string("internal error in the usage text: ") + e.what());
    }

    LinkRunSettings settings;
    settings.phasePrefix = optionText(args, "<phaseOutputPrefix>");
    const std::string outPrefix = optionText(args, "<out_prefix>");
    if (settings.phasePrefix.empty() || outPrefix.empty())
        stopRun("meioscan-linkphase: <phaseOutputPrefix> and <out_prefix> must not be empty");
    settings.outPrefix = normaliseOutPrefix(outPrefix);
    const std::string chromText = optionText(args, "--chrom");
    if (!chromText.empty()) {
        settings.chroms = splitKeepEmpty(chromText, ',');
        for (const std::string& chrom : settings.chroms)
            if (chrom.empty()) stopRun("meioscan-linkphase: --chrom holds an empty chromosome name: " + chromText);
    }
    settings.vcf = optionText(args, "--vcf");
    settings.threads = integerOption(args, "--threads", 1);
    settings.model.cmPmb = realOption(args, "--cmPmb", 0, 1e6, true);
    settings.model.callError = realOption(args, "--callError", 0, 0.5, true);
    settings.model.voteError = realOption(args, "--voteError", 0, 0.5, true);
    settings.model.maxRounds = integerOption(args, "--maxRounds", 1);
    settings.model.flagShare = realOption(args, "--flagShare", 0, 1, false);
    return runLinkphase(settings);
}
