// Warnings for mismatched inputs: the run goes on, the outputs are written,
// and stderr says what will make them empty.
#include <gtest/gtest.h>

#include "support/run_tool.h"

namespace {
struct Inputs {
    std::string dir, bam, vcf, barcodes;
};

Inputs makeInputs() {
    Inputs in;
    in.dir = freshTestDir("input_warnings");
    in.bam = in.dir + "/reads.bam";
    in.vcf = in.dir + "/snps.vcf.gz";
    in.barcodes = in.dir + "/barcodes.txt";
    std::string sam = "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:chr1\tLN:10000\n";
    for (int i = 0; i < 12; ++i)
        sam += "r" + std::to_string(i) + "\t0\tchr1\t100\t60\t10M\t*\t0\t0\tAAAAGAAAAA\tIIIIIIIIII\tCB:Z:" +
               (i % 2 ? "GGGG-1" : "TTTT-1") + "\n";
    writeIndexedBam(sam, in.bam);
    writeIndexedVcf("##fileformat=VCFv4.2\n##contig=<ID=chr1>\n"
                    "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n"
                    "chr1\t104\t.\tA\tG\t.\t.\t.\n",
                    in.vcf);
    writeFile(in.barcodes, "AAAC-1\nAAAG-1\n");
    return in;
}
}  // namespace

TEST(InputWarnings, ChromosomeNamesAndBarcodesThatMatchNothing) {
    const Inputs in = makeInputs();
    for (const char* sub : {"xo", "phase"}) {
        ToolResult r = runMeioscan({sub, "--chrom", "1,chr9", in.bam, in.vcf, in.barcodes, in.dir + "/" + sub});
        EXPECT_EQ(r.status, 0) << sub << r.err;
        EXPECT_NE(r.err.find("warning: chromosome \"1\" is not in the header of " + in.bam +
                             ": no read will be counted on it (the BAM has \"chr1\")\n"),
                  std::string::npos)
            << sub << r.err;
        EXPECT_NE(r.err.find("warning: chromosome \"chr9\" of --chrom is not in " + in.vcf), std::string::npos)
            << sub << r.err;
    }

    ToolResult wrongList = runMeioscan({"xo", "--chrom", "chr1", in.bam, in.vcf, in.barcodes, in.dir + "/list"});
    EXPECT_EQ(wrongList.status, 0);
    EXPECT_EQ(wrongList.err,
              "warning: no read carried a barcode of the list in its CB tag; values seen: TTTT-1, GGGG-1\n");

    ToolResult wrongTag = runMeioscan(
        {"phase", "--barcodeTag", "XB", "--chrom", "chr1", in.bam, in.vcf, in.barcodes, in.dir + "/tag"});
    EXPECT_EQ(wrongTag.status, 0);
    EXPECT_EQ(wrongTag.err, "warning: no read had the barcode tag XB (set the tag with --barcodeTag)\n");
}
