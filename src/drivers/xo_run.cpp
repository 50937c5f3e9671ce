#include "drivers/runs.h"

#include "core/errors.h"

int runXo(const RunSettings&) { stopRun("meioscan xo: not implemented yet"); }
