// The command line of a companion program (meioscan-linkphase,
// meioscan-ploidy): docopt over its usage text, and options converted with a
// message that names the program, the option and the value.
#pragma once
#include <docopt/docopt.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

using CompanionArgs = std::map<std::string, docopt::value>;

struct CompanionCommand {
    std::string program;  // meioscan-linkphase
    std::string usage;  // the usage text; "$version" stands for the version
    std::string synopsis;  // "[options] <phaseOutputPrefix> <out_prefix>", for a command line that does not fit
};

// The usage text with the version filled in.
std::string companionUsage(const CompanionCommand& command);

// Parses the command line into args. Prints the help or the version (status
// 0), or what does not fit with the synopsis (status 1), and returns false
// with the status when the program should end there.
bool parseCompanionArgs(const CompanionCommand& command, int argc, char** argv, CompanionArgs& args,
                        int& status);

// The text of an option or argument; "" when it is not given.
std::string optionText(const CompanionArgs& args, const std::string& key);

bool flagOption(const CompanionArgs& args, const std::string& key);

// A number in [lowest, highest] (above lowest with openLow), or a stop naming
// the option and the text.
double realOption(const CompanionCommand& command, const CompanionArgs& args, const std::string& key,
                  double lowest, double highest, bool openLow);

// An integer of at least lowest, or a stop naming the option and the text.
int64_t integerOption(const CompanionCommand& command, const CompanionArgs& args, const std::string& key,
                      int64_t lowest);

// The names of --chrom, separated by commas; none when it is not given.
std::vector<std::string> chromosomeOption(const CompanionCommand& command, const CompanionArgs& args);
