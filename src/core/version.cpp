/*
 * Defines the release text; the header's extern gives it external linkage.
 */
#include "core/version.h"

const char* const kVersion = "0.3.6";
