// A barcode list far longer than the cells with data (a lab passing the
// chemistry's whole whitelist): phase takes time that grows with the list,
// not with its square, and phases as with the cells alone.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>

#include "support/run_tool.h"

#ifdef MEIOSCAN_SIM_BIN
TEST(LongBarcodeList, PhaseTimeGrowsWithTheListAndTheResultStays) {
    const std::string dir = freshTestDir("long_barcode_list");
    const std::string data = dir + "/data";
    // Twelve cells dense enough for template pairs (over 999 shared SNPs).
    ToolResult sim = runCommand(shellQuote(MEIOSCAN_SIM_BIN) + " --out " + data +
                                " --chroms chr1:1000000 --snps-per-chrom 2500 --cells 12 --reads-per-cell 30000 "
                                "--seed 3");
    ASSERT_EQ(sim.status, 0) << sim.err;
    // The cells keep their indices; 300,000 barcodes without reads follow.
    std::string list = readFile(data + "/barcodes.tsv");
    char pad[32];
    for (int i = 0; i < 300000; ++i) {
        std::snprintf(pad, sizeof pad, "PAD%07d-1\n", i);
        list += pad;
    }
    writeFile(dir + "/whitelist.txt", list);
    ASSERT_EQ(runCommand("mkdir " + dir + "/cells " + dir + "/whitelist").status, 0);

    const auto phase = [&](const std::string& barcodes, const std::string& out) {
        return runMeioscan({"phase", "--maxTotalDP", "200", "--maxDP", "50", data + "/reads.bam",
                            data + "/snps.vcf.gz", barcodes, dir + "/" + out + "/"});
    };
    ToolResult cells = phase(data + "/barcodes.tsv", "cells");
    ASSERT_EQ(cells.status, 0) << cells.err;
    ASSERT_NE(cells.out.find("selected cell: "), std::string::npos) << "no template pair: the set is too sparse";
    const auto start = std::chrono::steady_clock::now();
    ToolResult whitelist = phase(dir + "/whitelist.txt", "whitelist");
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_EQ(whitelist.status, 0) << whitelist.err;
    // The pair scan once walked every pair of listed cells (4.7 s for
    // 100,000 lines, 455 s for a million); now about a second.
    EXPECT_LT(seconds, 20.0);
    EXPECT_EQ(readFile(dir + "/whitelist/chr1_phased_snpAnnot.txt"), readFile(dir + "/cells/chr1_phased_snpAnnot.txt"));
}
#endif
