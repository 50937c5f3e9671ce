#include <string>
#include <vector>

#include "cli/options.h"
#include "drivers/runs.h"

int main(int argc, char** argv) {
    std::vector<std::string> words(argv + 1, argv + argc);
    const RunSettings settings = parseCommandLine(words);
    switch (settings.subcommand) {
        case Subcommand::phase: return runPhase(settings);
        case Subcommand::xo: return runXo(settings);
        case Subcommand::sxo: return runSxo(settings);
        case Subcommand::swphase: return runSwphase(settings);
    }
    return 1;
}
