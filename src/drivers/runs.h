// The four subcommand runs; each returns the exit status.
#pragma once
#include "cli/options.h"

int runPhase(const RunSettings& settings);
int runXo(const RunSettings& settings);
int runSxo(const RunSettings& settings);
int runSwphase(const RunSettings& settings);
