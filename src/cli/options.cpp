#include "cli/options.h"

#include <docopt/docopt.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>

#include "cli/usage.h"
#include "core/errors.h"
#include "core/text.h"
#include "io/output_names.h"

namespace {

using Args = std::map<std::string, docopt::value>;

std::string valueText(const docopt::value& v) {
    if (!v) return "nil";
    if (v.isBool()) return v.asBool() ? "true" : "false";
    if (v.isLong()) return std::to_string(v.asLong());
    if (v.isString()) return v.asString();
    const auto& list = v.asStringList();
    if (list.size() == 1) return list[0];
    std::string out = "[";
    for (size_t i = 0; i < list.size(); ++i) {
        if (i) out += ", ";
        out += '"';
        for (char c : list[i]) {
            if (c == '"' || c == '\\') out += '\\';
            out += c;
        }
        out += '"';
    }
    return out + "]";
}

bool valueTruth(const docopt::value& v) {
    if (!v) return false;
    if (v.isBool()) return v.asBool();
    if (v.isLong()) return v.asLong() != 0;
    if (v.isString()) return !v.asString().empty();
    return !v.asStringList().empty();
}

std::string text(const Args& args, const std::string& key) {
    auto it = args.find(key);
    return it == args.end() ? "nil" : valueText(it->second);
}

std::string positional(const Args& args, const std::string& key) {
    auto it = args.find(key);
    return (it == args.end() || !it->second) ? "" : valueText(it->second);
}

[[noreturn]] void misuse() {
    std::fflush(stdout);
    std::fprintf(stderr, "%s\n", usageSection().c_str());
    std::exit(1);
}

// Values the chosen subcommand cannot compute with stop the run before any
// input is read; values it can compute with but that can keep nothing get a
// warning. Options a subcommand does not read are left alone.
void checkModelValues(const RunSettings& s, const Args& args) {
    const auto refuse = [&](const std::string& option, const std::string& why) {
        stopRun("invalid value for " + option + ": " + text(args, option) + " (" + why + ")");
    };
    // Checked before use: the count goes to htslib as an int and each thread
    // takes a stack, so a huge value must neither wrap nor run for minutes.
    if (s.threads < 0 || s.threads > kMaxThreads)
        refuse("--threads", "a thread count from 0 to " + std::to_string(kMaxThreads) + " is needed");
    // Output names are the prefix followed by the chromosome name: a name
    // with a "/" would put files outside the output folder.
    if (s.subcommand != Subcommand::swphase && s.chromText != "nil")
        refuseChromosomePaths(splitKeepEmpty(s.chromText, ','), "--chrom");
    const bool crossovers = s.subcommand == Subcommand::xo || s.subcommand == Subcommand::sxo;
    if (crossovers) {
        // A theta of 0 or 1 gives emissions of -inf, outside [0, 1] NaN.
        if (!(s.thetaREF > 0.0 && s.thetaREF < 1.0))
            refuse("--thetaREF", "a read probability strictly between 0 and 1 is needed");
        if (!(s.thetaALT > 0.0 && s.thetaALT < 1.0))
            refuse("--thetaALT", "a read probability strictly between 0 and 1 is needed");
        if (!std::isfinite(s.cmPmb) || s.cmPmb < 0.0)
            refuse("--cmPmb", "a finite map length of at least 0 is needed");
    }
    if (s.subcommand == Subcommand::phase) {
        if (!(s.posteriorProbMin >= 0.0 && s.posteriorProbMin <= 1.0))
            refuse("--posteriorProbMin", "a probability from 0 to 1 is needed");
        // A called cell has at least one read and a depth from --minDP to --maxDP.
        if (s.maxdp < 1 || s.mindp > s.maxdp)
            warn("--minDP " + text(args, "--minDP") + " and --maxDP " + text(args, "--maxDP") +
                 " leave no cell depth from one to the other: no cell gets a genotype call");
        // Neighbours are looked for at offsets below --maxExpand, at most two
        // per offset, and a vote needs five of them.
        if (s.maxExpand < 4)
            warn("--maxExpand " + text(args, "--maxExpand") +
                 " leaves fewer than the five neighbouring SNPs a vote needs: no SNP the template "
                 "cell lacks can be inferred");
    }
    if (s.subcommand == Subcommand::xo) {
        // xo keeps a cell whose depth (at least one read) lies strictly between the two.
        if (s.maxdp <= 1 || std::max<int64_t>(s.mindp, 0) >= s.maxdp - 1)
            warn("--minDP " + text(args, "--minDP") + " and --maxDP " + text(args, "--maxDP") +
                 " leave no cell depth strictly between them: no cell gets a node");
    }
    if (s.subcommand == Subcommand::swphase && s.stepSize < 1)
        refuse("--stepSize", "windows must move by at least one SNP");
}

}  // namespace

int64_t convertInteger(const std::string& value) {
    auto parsed = parseInt64(value);
    if (!parsed) stopRun("invalid integer: " + value);
    return *parsed;
}

double convertReal(const std::string& value) {
    auto parsed = parseDouble(value);
    if (!parsed) stopRun("invalid float: " + value);
    return *parsed;
}

std::string normaliseOutPrefix(const std::string& prefix) {
    if (prefix.empty()) return prefix;
    char last = prefix.back();
    return (last == '_' || last == '/') ? prefix : prefix + "_";
}

RunSettings parseCommandLine(const std::vector<std::string>& words) {
    const std::string doc = usageText();
    Args args;
    try {
        args = docopt::docopt_parse(doc, words, true, true, false);
    } catch (const docopt::DocoptExitHelp&) {
        std::printf("%s\n", trimWhitespace(doc).c_str());
        std::exit(0);
    } catch (const docopt::DocoptExitVersion&) {
        std::printf("%s\n", kVersion);
        std::exit(0);
    } catch (const docopt::DocoptArgumentError&) {
        // A misuse reported as success would pass unnoticed in a pipeline.
        misuse();
    } catch (const docopt::DocoptLanguageError& e) {
        stopRun(std::string("internal error in the usage text: ") + e.what());
    }

    std::string line = "{";
    bool first = true;
    for (const auto& [key, value] : args) {
        if (!first) line += ", ";
        first = false;
        line += "\"" + key + "\": " + valueText(value);
    }
    line += "}";
    std::printf("%s\n", line.c_str());

    RunSettings s;
    s.threads = convertInteger(text(args, "--threads"));
    s.barcodeTag = text(args, "--barcodeTag");
    s.mindp = convertInteger(text(args, "--minDP"));
    s.maxdp = convertInteger(text(args, "--maxDP"));
    s.maxtotal = convertInteger(text(args, "--maxTotalDP"));
    s.mintotal = convertInteger(text(args, "--minTotalDP"));
    s.minsnpdepth = convertInteger(text(args, "--minSNPdepth"));
    s.mapq = convertInteger(text(args, "--minMAPQ"));
    s.minbsq = convertInteger(text(args, "--baseq"));
    s.maxExpand = convertInteger(text(args, "--maxExpand"));
    s.lookBeyondSnps = convertInteger(text(args, "--lookBeyondSnps"));
    s.binSize = convertInteger(text(args, "--binSize"));
    s.stepSize = convertInteger(text(args, "--stepSize"));
    s.minPositiveSwitchScores = convertInteger(text(args, "--minPositiveSwitchScores"));
    s.thetaREF = convertReal(text(args, "--thetaREF"));
    s.thetaALT = convertReal(text(args, "--thetaALT"));
    s.posteriorProbMin = convertReal(text(args, "--posteriorProbMin"));
    s.maxDissim = convertReal(text(args, "--maxDissim"));
    s.minSwitchScore = convertReal(text(args, "--minSwitchScore"));
    s.cmPmb = convertReal(text(args, "--cmPmb"));
    s.vcfGtPhased = text(args, "--phased") == "true";
    s.outvcf = text(args, "--outvcf") == "true";
    s.templateCellText = text(args, "--templateCell");
    s.chromText = text(args, "--chrom");

    const std::string prefix = positional(args, "<out_prefix>");
    if (prefix.empty()) stopRun("the output prefix <out_prefix> must not be empty");
    s.outPrefix = normaliseOutPrefix(prefix);

    s.bamfile = positional(args, "<BAM>");
    s.vcff = positional(args, "<VCF>");
    s.barcodeFile = positional(args, "<barcodeFile>");
    s.gtMtxFile = positional(args, "<gtMtxFile>");
    s.phasedSnpAnnotFile = positional(args, "<phasedSnpAnnotFile>");
    s.referenceVCF = positional(args, "<referenceVCF>");
    s.snpPhaseFile = positional(args, "<SNPPhaseFile>");
    s.phaseOutputPrefix = positional(args, "<phaseOutputPrefix>");

    if (valueTruth(args["phase"])) s.subcommand = Subcommand::phase;
    else if (valueTruth(args["xo"])) s.subcommand = Subcommand::xo;
    else if (valueTruth(args["sxo"])) s.subcommand = Subcommand::sxo;
    else s.subcommand = Subcommand::swphase;
    checkModelValues(s, args);
    return s;
}
