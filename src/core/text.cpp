/*
 * Turns numbers and string lists into text and parses numbers and fields back. Both parsers check
 * the whole text by hand before calling the C library, because strtoll and strtod accept more than
 * is wanted here, such as leading blanks, and strtod also takes hex and "inf". Text that fails the
 * check gives nullopt.
 */
#include "core/text.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

std::string doubleToText(double value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.16g", value);
    std::string text(buffer);
    bool hasPointOrLetter = false;
    for (char& c : text) {
        // The C locale setting may make snprintf write a decimal comma.
        if (c == ',') c = '.';
        if (c == '.' || std::isalpha(static_cast<unsigned char>(c))) hasPointOrLetter = true;
    }
    // 3 becomes "3.0", while 1e20 prints as "1e+20" and its letter leaves it unchanged.
    if (!hasPointOrLetter) text += ".0";
    return text;
}

std::string stringListText(const std::vector<std::string>& items) {
    std::string out = "@[";
    for (size_t i = 0; i < items.size(); ++i) {
        if (i) out += ", ";
        out += '"';
        // Unsigned, so bytes from 0x80 up don't turn negative and pass for control characters
        // below; UTF-8 text goes through unchanged.
        for (unsigned char c : items[i]) {
            switch (c) {
                case '"': out += "\\\""; break;
                case '\\': out += "\\\\"; break;
                case '\n': out += "\\n"; break;
                case '\t': out += "\\t"; break;
                case '\r': out += "\\r"; break;
                default:
                    if (c < 0x20 || c == 0x7f) {
                        char esc[8];
                        std::snprintf(esc, sizeof esc, "\\x%02X", c);
                        out += esc;
                    } else {
                        out += static_cast<char>(c);
                    }
            }
        }
        out += '"';
    }
    out += "]";
    return out;
}

std::optional<int64_t> parseInt64(const std::string& text) {
    size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    // Refuses empty text and a lone sign.
    if (i == text.size()) return std::nullopt;
    for (size_t j = i; j < text.size(); ++j)
        if (!std::isdigit(static_cast<unsigned char>(text[j]))) return std::nullopt;
    // strtoll sets errno on overflow but never clears it, so an old ERANGE would refuse a good
    // number.
    errno = 0;
    char* end = nullptr;
    long long v = std::strtoll(text.c_str(), &end, 10);
    if (errno == ERANGE || *end != '\0') return std::nullopt;
    return static_cast<int64_t>(v);
}

std::optional<double> parseDouble(const std::string& text) {
    size_t i = 0, n = text.size();
    if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
    // Counts digits on both sides of the point: "5." and ".5" pass, "." does not.
    size_t digits = 0;
    while (i < n && std::isdigit(static_cast<unsigned char>(text[i]))) ++i, ++digits;
    if (i < n && text[i] == '.') {
        ++i;
        while (i < n && std::isdigit(static_cast<unsigned char>(text[i]))) ++i, ++digits;
    }
    if (digits == 0) return std::nullopt;
    if (i < n && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
        size_t expDigits = 0;
        while (i < n && std::isdigit(static_cast<unsigned char>(text[i]))) ++i, ++expDigits;
        // Without this "1e" would pass, as strtod would read the 1 and stop there.
        if (expDigits == 0) return std::nullopt;
    }
    if (i != n) return std::nullopt;
    // The range is not checked: "1e999" gives infinity, not nullopt.
    return std::strtod(text.c_str(), nullptr);
}

std::vector<std::string> splitWhitespace(const std::string& line) {
    std::vector<std::string> fields;
    size_t i = 0, n = line.size();
    while (i < n) {
        while (i < n && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r' || line[i] == '\n')) ++i;
        size_t start = i;
        while (i < n && !(line[i] == ' ' || line[i] == '\t' || line[i] == '\r' || line[i] == '\n')) ++i;
        // Blanks at the end of the line leave an empty run here, which is no field.
        if (i > start) fields.emplace_back(line, start, i - start);
    }
    return fields;
}

std::vector<std::string> splitKeepEmpty(const std::string& text, char separator) {
    std::vector<std::string> pieces;
    size_t start = 0;
    for (;;) {
        size_t at = text.find(separator, start);
        if (at == std::string::npos) {
            // The rest after the last separator is a piece even when empty: "a,,b," split at
            // commas gives "a", "", "b", "", and empty text gives one empty piece.
            pieces.emplace_back(text, start);
            return pieces;
        }
        pieces.emplace_back(text, start, at - start);
        start = at + 1;
    }
}
