#include "drivers/runs.h"

#include "core/errors.h"

int runSxo(const RunSettings&) { stopRun("meioscan sxo: not implemented yet"); }
