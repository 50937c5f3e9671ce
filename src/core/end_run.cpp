/*
 * Ends the process through std::exit, so exit handlers run first.
 */
#include <cstdlib>

#include "core/errors.h"

void endRun(int status) { std::exit(status); }
