#include "drivers/runs.h"

#include "core/errors.h"

int runPhase(const RunSettings&) { stopRun("meioscan phase: not implemented yet"); }
