#pragma once
#include <string>

#include "core/version.h"

extern const char* const kUsageTemplate;  // holds "$version" on its first line

// The usage text with the version in place.
std::string usageText();
// "Usage:" up to the last pattern line, surrounding whitespace removed.
std::string usageSection();
// Leading and trailing whitespace removed.
std::string trimWhitespace(const std::string& text);
