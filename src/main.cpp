/*
 * Turns the command line into settings, runs the one subcommand they select and returns that run's
 * result as the exit status.
 */
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli/options.h"
#include "core/errors.h"
#include "drivers/runs.h"

int main(int argc, char** argv) {
    stopWhenMemoryRunsOut("meioscan");
    try {
        // Starts past argv[0], so the parser sees only the arguments.
        std::vector<std::string> words(argv + 1, argv + argc);
        const RunSettings settings = parseCommandLine(words);
        switch (settings.subcommand) {
            case Subcommand::phase: return runPhase(settings);
            case Subcommand::xo: return runXo(settings);
            case Subcommand::sxo: return runSxo(settings);
            case Subcommand::swphase: return runSwphase(settings);
        }
    } catch (const std::bad_alloc&) {
        stopOutOfMemory();
    } catch (const std::length_error&) {
        stopOutOfMemory();  // a size beyond what a container can hold
    }
    // A subcommand value that matches no case leaves the switch and ends here, as a failure.
    return 1;
}
