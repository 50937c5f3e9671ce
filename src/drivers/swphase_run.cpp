#include "drivers/runs.h"

#include "core/errors.h"

int runSwphase(const RunSettings&) { stopRun("meioscan swphase: not implemented yet"); }
