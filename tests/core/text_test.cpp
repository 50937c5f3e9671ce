/*
 * Pins the exact text forms of numbers, string lists and genotypes, and the strictness of the
 * parsers, which return an empty result for input they refuse.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/records.h"
#include "core/text.h"

// Whole numbers keep a trailing .0, and NaN loses its sign while infinity keeps it.
TEST(DoubleToText, FormsOfTheWrittenNumbers) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case { double value; const char* text; } cases[] = {
        {57.0, "57.0"}, {0.1, "0.1"}, {1e-05, "1e-05"}, {0.0, "0.0"}, {-3.0, "-3.0"},
        {1e22, "1e+22"}, {-2.302585092994046, "-2.302585092994046"},
        {std::nan(""), "nan"}, {-std::nan(""), "nan"}, {inf, "inf"}, {-inf, "-inf"}};
    for (const auto& c : cases) EXPECT_EQ(doubleToText(c.value), c.text);
}

TEST(StringListText, QuotesAndEscapes) {
    EXPECT_EQ(stringListText({"chr1", "chr2"}), "@[\"chr1\", \"chr2\"]");
    EXPECT_EQ(stringListText({}), "@[]");
    EXPECT_EQ(stringListText({"a\"b\\c", ""}), "@[\"a\\\"b\\\\c\", \"\"]");
}

TEST(NumberParsing, StrictForms) {
    EXPECT_EQ(parseInt64("-12"), -12);
    EXPECT_EQ(parseInt64("+7"), 7);
    // Surrounding spaces are not skipped, and the last entry is refused because it exceeds the
    // 64-bit range.
    for (const char* bad : {"", "1.5", " 3", "3 ", "abc", "-", "99999999999999999999"})
        EXPECT_FALSE(parseInt64(bad)) << bad;
    EXPECT_EQ(parseDouble("0.0099"), 0.0099);
    EXPECT_EQ(parseDouble("5e-1"), 0.5);
    EXPECT_EQ(parseDouble("50."), 50.0);
    // The C function strtod would accept nan, inf and 0x10; this parser must not.
    for (const char* bad : {"", "abc", "nan", "inf", "0x10", "1e", ".", "1.2.3"})
        EXPECT_FALSE(parseDouble(bad)) << bad;
}

TEST(Splitting, WhitespaceRunsAndCommas) {
    // Runs of blanks, including the carriage return, yield no empty fields, whereas the comma
    // splitter keeps them, even after a final comma.
    EXPECT_EQ(splitWhitespace("  1\t 2  3\r"), (std::vector<std::string>{"1", "2", "3"}));
    EXPECT_EQ(splitKeepEmpty("chr1,,chr2,", ','),
              (std::vector<std::string>{"chr1", "", "chr2", ""}));
}

TEST(GenotypeText, TextFormsAndMatrixCodes) {
    EXPECT_STREQ(genotypeText(gUnknown), "-1");
    EXPECT_STREQ(genotypeText(gREF), "0");
    EXPECT_STREQ(genotypeText(gALT), "1");
    // Adding 1 to the text form gives the matrix code, here 2 for ALT.
    EXPECT_EQ(std::stoi(genotypeText(gALT)) + 1, 2);
}
