/*
 * Turns a companion program's command line into checked option values. The usage text, with the
 * version filled in, is docopt's grammar, and parseCompanionArgs fills the args map that the
 * option readers then query by key. The numeric and chromosome readers fetch their text through
 * optionText, so an option that is not given reaches them as "". They rely on stopRun not
 * returning, since they use the value right after the check.
 */
#include "cli/companion_args.h"

#include <cstdio>

#include "core/errors.h"
#include "core/text.h"
#include "core/version.h"

// The usage text must hold "$version": without it find gives npos and replace throws
// std::out_of_range.
std::string companionUsage(const CompanionCommand& command) {
    std::string text = command.usage;
    const std::string mark = "$version";
    text.replace(text.find(mark), mark.size(), kVersion);
    return text;
}

bool parseCompanionArgs(const CompanionCommand& command, int argc, char** argv, CompanionArgs& args,
                        int& status) {
    const std::string doc = companionUsage(command);
    const char* const program = command.program.c_str();
    try {
        // The two true flags make docopt throw for --help and --version, which the handlers below
        // turn into status 0. The final false lets options follow positional arguments. status is
        // left untouched on success.
        args = docopt::docopt_parse(doc, std::vector<std::string>(argv + 1, argv + argc), true, true, false);
        return true;
    } catch (const docopt::DocoptExitHelp&) {
        std::fputs(doc.c_str(), stdout);
        status = 0;
    } catch (const docopt::DocoptExitVersion&) {
        std::printf("%s %s\n", program, kVersion);
        status = 0;
    } catch (const docopt::DocoptArgumentError& e) {
        std::fprintf(stderr, "%s: %s\nUsage: %s %s   (%s --help lists the options)\n", program, e.what(), program,
                     command.synopsis.c_str(), program);
        status = 1;
    } catch (const docopt::DocoptLanguageError& e) {
        stopRun(std::string("internal error in the usage text: ") + e.what());
    }
    return false;
}

// A value that is not a string, such as a flag's bool, also gives "", so callers cannot tell it
// from an absent option.
std::string optionText(const CompanionArgs& args, const std::string& key) {
    auto it = args.find(key);
    if (it == args.end() || !it->second || !it->second.isString()) return "";
    return it->second.asString();
}

bool flagOption(const CompanionArgs& args, const std::string& key) {
    auto it = args.find(key);
    return it != args.end() && it->second.isBool() && it->second.asBool();
}

// With lowest 0, highest 1 and openLow, 0 is refused and 1 is taken; without openLow both ends are
// taken.
double realOption(const CompanionCommand& command, const CompanionArgs& args, const std::string& key,
                  double lowest, double highest, bool openLow) {
    const std::string text = optionText(args, key);
    auto value = parseDouble(text);
    if (!value || *value > highest || *value < lowest || (openLow && *value == lowest))
        stopRun(command.program + ": " + key + " needs a number " + (openLow ? "above " : "from ") +
                doubleToText(lowest) + " to " + doubleToText(highest) + ", got \"" + text + "\"");
    return *value;
}

int64_t integerOption(const CompanionCommand& command, const CompanionArgs& args, const std::string& key,
                      int64_t lowest) {
    const std::string text = optionText(args, key);
    auto value = parseInt64(text);
    if (!value || *value < lowest)
        stopRun(command.program + ": " + key + " needs an integer of at least " + std::to_string(lowest) +
                ", got \"" + text + "\"");
    return *value;
}

// An empty result means no selection was made. "chr1,,chr2" stops the run, because the split keeps
// the empty middle piece.
std::vector<std::string> chromosomeOption(const CompanionCommand& command, const CompanionArgs& args) {
    const std::string chromText = optionText(args, "--chrom");
    if (chromText.empty()) return {};
    std::vector<std::string> chroms = splitKeepEmpty(chromText, ',');
    for (const std::string& chrom : chroms)
        if (chrom.empty()) stopRun(command.program + ": --chrom holds an empty chromosome name: " + chromText);
    return chroms;
}
