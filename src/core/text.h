// Number and list text forms shared by every writer, and strict number parsing.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// "%.16g", ".0" appended when there is neither "." nor a letter,
// "nan", "inf", "-inf"; never a decimal comma.
std::string doubleToText(double value);

// @["a", "b"] with quotes and backslashes escaped.
std::string stringListText(const std::vector<std::string>& items);

// Decimal integer with optional sign, nothing else (no blanks, no overflow).
std::optional<int64_t> parseInt64(const std::string& text);
// Decimal floating-point number with optional sign and exponent.
std::optional<double> parseDouble(const std::string& text);

// Splits at runs of blanks and tabs (and a trailing CR/LF); no empty fields.
std::vector<std::string> splitWhitespace(const std::string& line);
// Splits at every occurrence of the separator, empty pieces kept.
std::vector<std::string> splitKeepEmpty(const std::string& text, char separator);
