#include "cli/options.h"

#include <docopt/docopt.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>

#include "cli/usage.h"
#include "core/errors.h"
#include "core/text.h"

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
    s.out_dir = normaliseOutPrefix(prefix);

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
    return s;
}
