// Warnings for mismatched inputs: the run goes on, the outputs are written,
// and stderr says what will make them empty.
#include <gtest/gtest.h>

#include "support/run_tool.h"

namespace {
// Builds a small BAM, VCF and barcode list for each test, runs the tool's subcommands on names,
// tags, folders or barcodes that do not fit together, and checks the exit status and stderr.
// makeInputs comes first in a test and fills a folder; the test then varies the command line or
// writes a second VCF or list beside those files. Where stderr is compared whole, an extra warning
// fails the test just as a missing one does; where it is searched, other messages may stand beside
// the expected one. Mismatched names and barcodes keep status 0, a missing output folder gives 1.
struct Inputs {
    std::string dir, bam, vcf, barcodes;
};

// Each test its own folder: ctest runs them side by side.
Inputs makeInputs(const std::string& name = "input_warnings") {
    Inputs in;
    in.dir = freshTestDir(name);
    in.bam = in.dir + "/reads.bam";
    in.vcf = in.dir + "/snps.vcf.gz";
    in.barcodes = in.dir + "/barcodes.txt";
    std::string sam = "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:chr1\tLN:10000\n";
    // Each read starts at 100 and has G as its fifth base, so it shows the ALT allele at 100 + 4 =
    // 104, the one SNP written below. Even reads carry TTTT-1 and odd ones GGGG-1, and the first
    // test expects the values in that order.
    for (int i = 0; i < 12; ++i)
        sam += "r" + std::to_string(i) + "\t0\tchr1\t100\t60\t10M\t*\t0\t0\tAAAAGAAAAA\tIIIIIIIIII\tCB:Z:" +
               (i % 2 ? "GGGG-1" : "TTTT-1") + "\n";
    writeIndexedBam(sam, in.bam);
    writeIndexedVcf("##fileformat=VCFv4.2\n##contig=<ID=chr1>\n"
                    "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n"
                    "chr1\t104\t.\tA\tG\t.\t.\t.\n",
                    in.vcf);
    // Neither barcode occurs in the reads, so a run with this list counts nothing for its cells.
    writeFile(in.barcodes, "AAAC-1\nAAAG-1\n");
    return in;
}
}  // namespace

TEST(InputWarnings, ChromosomeNamesAndBarcodesThatMatchNothing) {
    const Inputs in = makeInputs();
    for (const char* sub : {"xo", "phase"}) {
        // Both names are missing from the BAM and from the VCF, so more warnings can appear than
        // the two searched for; a comparison of the whole text would not fit here.
        ToolResult r = runMeioscan({sub, "--chrom", "1,chr9", in.bam, in.vcf, in.barcodes, in.dir + "/" + sub});
        EXPECT_EQ(r.status, 0) << sub << r.err;
        EXPECT_NE(r.err.find("warning: chromosome \"1\" is not in the header of " + in.bam +
                             ": no read will be counted on it (the BAM has \"chr1\")\n"),
                  std::string::npos)
            << sub << r.err;
        EXPECT_NE(r.err.find("warning: chromosome \"chr9\" of --chrom is not in " + in.vcf), std::string::npos)
            << sub << r.err;
    }

    // chr1 is in the BAM and in the VCF, which leaves the barcode list as the single mismatch.
    ToolResult wrongList = runMeioscan({"xo", "--chrom", "chr1", in.bam, in.vcf, in.barcodes, in.dir + "/list"});
    EXPECT_EQ(wrongList.status, 0);
    EXPECT_EQ(wrongList.err,
              "warning: no read carried a barcode of the list in its CB tag; values seen: TTTT-1, GGGG-1\n");

    // The list matches nothing here either, yet the message must be about the tag: no read has an
    // XB value to compare with the list.
    ToolResult wrongTag = runMeioscan(
        {"phase", "--barcodeTag", "XB", "--chrom", "chr1", in.bam, in.vcf, in.barcodes, in.dir + "/tag"});
    EXPECT_EQ(wrongTag.status, 0);
    EXPECT_EQ(wrongTag.err, "warning: no read had the barcode tag XB (set the tag with --barcodeTag)\n");
}

// A VCF whose names lack (or carry) the "chr" of --chrom: the warning says so.
TEST(InputWarnings, VcfChromosomeNameHintsThePrefix) {
    const Inputs in = makeInputs("input_warnings_vcf_hint");
    const std::string bare = in.dir + "/bare.vcf.gz";
    // chr7 is declared in the header but has no record, so the hint for "7" cannot come from the
    // records.
    writeIndexedVcf("##fileformat=VCFv4.2\n##contig=<ID=1>\n##contig=<ID=chr7>\n"
                    "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n"
                    "1\t104\t.\tA\tG\t.\t.\t.\n",
                    bare);
    ToolResult r = runMeioscan({"phase", "--chrom", "chr1,7,chr9", in.bam, bare, in.barcodes, in.dir + "/hint"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The newline right after "no SNPs" in the chr9 line matters: neither 9 nor chr9 is in the
    // VCF, so no hint may follow.
    for (const std::string& line :
         {"warning: chromosome \"chr1\" of --chrom is not in " + bare +
              ": it will have no SNPs (the VCF has \"1\": its names lack the \"chr\" prefix)\n",
          "warning: chromosome \"7\" of --chrom is not in " + bare +
              ": it will have no SNPs (the VCF has \"chr7\": its names carry the \"chr\" prefix)\n",
          "warning: chromosome \"chr9\" of --chrom is not in " + bare + ": it will have no SNPs\n"})
        EXPECT_NE(r.err.find(line), std::string::npos) << line << r.err;
}

// A missing output folder stops phase, xo and sxo before any read is
// counted, naming the folder and the first output that cannot be made.
TEST(InputWarnings, MissingOutputFolderStopsBeforeCounting) {
    const Inputs in = makeInputs("input_warnings_out_folder");
    // The path ends in a file name prefix, run_: the warning must name the part up to the last
    // slash, the error the whole prefix plus chromosome and suffix.
    const std::string out = in.dir + "/no/such/folder/run_";
    for (const char* sub : {"phase", "xo"}) {
        ToolResult r = runMeioscan({sub, "--chrom", "chr1", in.bam, in.vcf, in.barcodes, out});
        EXPECT_EQ(r.status, 1) << sub;
        EXPECT_EQ(r.err, "warning: the output folder " + in.dir + "/no/such/folder/ does not exist\n"
                         "cannot open file stream: " + out + "chr1_" +
                         (std::string(sub) == "phase" ? "gtMtx.mtx" : "snpAnnot.txt"))
            << sub;
        // phase and xo are held to have stopped early by the absence of "generating" on stdout.
        EXPECT_EQ(r.out.find("generating"), std::string::npos) << sub << r.out;
    }
    // none.txt is not written by this test, so stderr is searched for the folder warning instead
    // of being compared whole.
    ToolResult sxo = runMeioscan({"sxo", "--chrom", "chr1", in.dir + "/none.txt", in.dir + "/", in.barcodes, out});
    EXPECT_EQ(sxo.status, 1);
    EXPECT_NE(sxo.err.find("warning: the output folder " + in.dir + "/no/such/folder/ does not exist\n"),
              std::string::npos)
        << sxo.err;
}

// Listed barcodes that lost (or gained) the reads' "-1": the run goes on
// with those cells empty and says which barcodes the reads carry instead.
TEST(InputWarnings, ListedBarcodesDifferingFromTheReadsBySuffix) {
    const Inputs in = makeInputs("input_warnings_suffix");
    const std::string list = in.dir + "/suffix.txt";
    struct Case {
        // The first list has two cells without reads, GGGG and AAAC-1, but only GGGG becomes a
        // read barcode by a change of suffix: hence "2 of 3" and "1 of them".
        std::string list, warning;
    } cases[] = {
        {"TTTT-1\nGGGG\nAAAC-1\n",
         "warning: 2 of 3 listed barcodes got no read while the others did, and 1 of them differ only by a suffix "
         "from barcodes the reads carry: GGGG-1 for GGGG (check the barcode list against the reads' tag values)\n"},
        {"TTTT-1\nGGGG-2\n",
         "warning: 1 of 2 listed barcodes got no read while the others did, and 1 of them differ only by a suffix "
         "from barcodes the reads carry: GGGG-1 for GGGG-2 (check the barcode list against the reads' tag values)\n"},
        {"TTTT-1\nGGGG-1\nAAAC\n", ""},  // an empty cell whose barcode no read resembles
    };
    for (const Case& c : cases) {
        writeFile(list, c.list);
        for (const char* sub : {"phase", "xo"}) {
            // Two threads must still give each warning once and with the same counts, since stderr
            // is compared whole below.
            ToolResult r = runMeioscan({sub, "--chrom", "chr1", "--threads", "2", in.bam, in.vcf, list,
                                        in.dir + "/" + sub + "_suffix"});
            EXPECT_EQ(r.status, 0) << sub << r.err;
            EXPECT_EQ(r.err, c.warning) << sub << " list " << c.list;
        }
    }
}
