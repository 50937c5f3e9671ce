/*
 * Checks the warnings that two input checks write to stderr, by capturing the stream around the
 * call and comparing its whole text. One test hands over a header parsed in memory with a list of
 * chromosome names. The other feeds reads one at a time into a tally and then asks for the warning
 * that the tally leads to.
 */
#include <gtest/gtest.h>

#include "run/input_checks.h"

namespace {
sam_hdr_t* headerWith(const std::string& text) { return sam_hdr_parse(text.size(), text.c_str()); }
}  // namespace

TEST(InputChecks, MissingChromosomeNamesTheChrVariant) {
    // One name has the chr prefix and one lacks it, so "1" and "chr2" each have a counterpart to
    // suggest, "chr1" matches as it stands and "chr3" has neither spelling.
    sam_hdr_t* header = headerWith("@SQ\tSN:chr1\tLN:100\n@SQ\tSN:2\tLN:100\n");
    testing::internal::CaptureStderr();
    warnChromosomesMissingFromBam({"chr1", "1", "chr2", "chr3"}, header, "x.bam");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "warning: chromosome \"1\" is not in the header of x.bam: no read will be counted on it"
              " (the BAM has \"chr1\")\n"
              "warning: chromosome \"chr2\" is not in the header of x.bam: no read will be counted on it"
              " (the BAM has \"2\")\n"
              "warning: chromosome \"chr3\" is not in the header of x.bam: no read will be counted on it\n");
    sam_hdr_destroy(header);
}

TEST(InputChecks, BarcodeTallyWarnsOnlyWhenNothingMatched) {
    struct Case { std::vector<std::pair<std::string, bool>> reads; bool anyTag; const char* warning; } cases[] = {
        {{}, false, "warning: no read had the barcode tag CB (set the tag with --barcodeTag)\n"},
        {{{"AAAC-1", false}, {"AAAG-1", false}, {"AAAC-1", false}}, true,
         "warning: no read carried a barcode of the list in its CB tag; values seen: AAAC-1, AAAG-1\n"},
        {{{"AAAC-1", false}, {"AAAG-1", true}}, true, ""},
    };
    for (const auto& c : cases) {
        BarcodeTally tally;
        // In the first case this is the sole read. It makes the tally differ from the untouched
        // one at the end of the test, which must print nothing.
        tallyBarcode(tally, false, "", false);  // a read without the tag
        for (const auto& [barcode, inList] : c.reads) tallyBarcode(tally, true, barcode, inList);
        testing::internal::CaptureStderr();
        warnWhenNoBarcodeMatched(tally, "CB");
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.warning);
    }
    // No read at all (no SNP reached the BAM): nothing to say about barcodes.
    testing::internal::CaptureStderr();
    warnWhenNoBarcodeMatched(BarcodeTally{}, "CB");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}
