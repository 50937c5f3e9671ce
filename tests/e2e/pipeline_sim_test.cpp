// The chained runs on simulated data: phase -> swphase -> sxo, and xo --phased
// on the phased VCF, judged against the simulator's truth by evaluate.py.
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "core/text.h"
#include "support/run_tool.h"

#ifdef MEIOSCAN_SIM_BIN
namespace {

// Fields of the "all" row of one table printed by evaluate.py.
std::vector<std::string> summaryRow(const std::string& report, const std::string& table) {
    const size_t at = report.find(table);
    if (at == std::string::npos) return {};
    std::istringstream in(report.substr(at));
    std::string line;
    while (std::getline(in, line)) {
        auto fields = splitWhitespace(line);
        if (!fields.empty() && fields[0] == "all") return fields;
    }
    return {};
}

// Crossovers of every cell of a segment file: cell -> list of (left end, right start).
std::map<std::string, std::vector<std::pair<long, long>>> crossoversOf(const std::string& path) {
    std::map<std::string, std::vector<std::vector<std::string>>> segments;
    std::istringstream in(readFile(path));
    std::string line;
    while (std::getline(in, line)) {
        auto f = splitWhitespace(line);
        segments[f[0]].push_back(f);
    }
    std::map<std::string, std::vector<std::pair<long, long>>> out;
    for (auto& [cell, segs] : segments) {
        // A cell's lines come last segment first.
        for (size_t i = segs.size(); i-- > 1;)
            if (segs[i][5] != segs[i - 1][5])
                out[cell].push_back({std::stol(segs[i][2]), std::stol(segs[i - 1][1])});
    }
    return out;
}

}  // namespace

TEST(PipelineOnSimulatedData, PhaseSwphaseSxoAndXoFindTheTruth) {
    const std::string dir = freshTestDir("pipeline_sim");
    const std::string data = dir + "/data";
    ToolResult sim = runCommand(shellQuote(MEIOSCAN_SIM_BIN) + " --out " + data +
                                " --chroms chr1:1500000,chr2:1200000 --snps-per-chrom 1500 --cells 40"
                                " --reads-per-cell 9000 --seed 11");
    ASSERT_EQ(sim.status, 0) << sim.err;
    const std::string bam = data + "/reads.bam", vcf = data + "/snps.vcf.gz", barcodes = data + "/barcodes.tsv";
    for (const char* sub : {"/phase", "/sxo", "/sxo_uncorrected", "/xo", "/xo_uncorrected", "/sw_chr1", "/sw_chr2"})
        ASSERT_EQ(runCommand("mkdir -p " + dir + sub).status, 0);

    ToolResult phase = runMeioscan({"phase", "--outvcf", bam, vcf, barcodes, dir + "/phase/"});
    ASSERT_EQ(phase.status, 0) << phase.err;
    std::string phaseArgs, correctedArgs, sxoArgs, xoArgs;
    for (const std::string chrom : {"chr1", "chr2"}) {
        ToolResult swphase = runMeioscan({"swphase", "--chrom", chrom, dir + "/phase/" + chrom + "_gtMtx.mtx",
                                     dir + "/phase/" + chrom + "_phased_snpAnnot.txt", vcf,
                                     dir + "/sw_" + chrom + "/"});
        ASSERT_EQ(swphase.status, 0) << swphase.err;
        const std::string sw = dir + "/sw_" + chrom + "/";
        // Crossovers from the corrected haplotype, and from phase's own one for
        // comparing xo --phased with sxo on the same haplotype.
        const std::vector<std::vector<std::string>> runs = {
            {"sxo", "--chrom", chrom, sw + "corrected_phased_snpAnnot.txt", dir + "/phase/", barcodes, dir + "/sxo/"},
            {"sxo", "--chrom", chrom, dir + "/phase/" + chrom + "_phased_snpAnnot.txt", dir + "/phase/", barcodes,
             dir + "/sxo_uncorrected/"},
            {"xo", "--phased", "--chrom", chrom, bam, sw + "corrected_phased_snpAnnot.vcf.gz", barcodes, dir + "/xo/"},
            {"xo", "--phased", "--chrom", chrom, bam, dir + "/phase/" + chrom + "_phased_snpAnnot.vcf.gz", barcodes,
             dir + "/xo_uncorrected/"},
        };
        // xo reads the phased VCFs through their index.
        ASSERT_EQ(runCommand("tabix -f -p vcf " + sw + "corrected_phased_snpAnnot.vcf.gz && tabix -f -p vcf " + dir +
                             "/phase/" + chrom + "_phased_snpAnnot.vcf.gz").status, 0);
        for (const auto& words : runs) {
            ToolResult r = runMeioscan(words);
            ASSERT_EQ(r.status, 0) << words[0] << ": " << r.err;
        }
        phaseArgs += " --phase " + chrom + " " + dir + "/phase/" + chrom + "_phased_snpAnnot.txt";
        correctedArgs += " --phase " + chrom + " " + dir + "/sw_" + chrom + "/corrected_phased_snpAnnot.txt";
        sxoArgs += " --xo " + chrom + " " + dir + "/sxo/" + chrom + "_viSegInfo.txt";
        xoArgs += " --xo " + chrom + " " + dir + "/xo/" + chrom + "_viSegInfo.txt";
    }

    const std::string evaluate = "/usr/bin/python3 " + shellQuote(sourcePath("tools/evaluate.py")) + " " + data;
    ToolResult before = runCommand(evaluate + phaseArgs);
    ToolResult after = runCommand(evaluate + correctedArgs + sxoArgs);
    ToolResult xoReport = runCommand(evaluate + xoArgs);
    ASSERT_EQ(after.status, 0) << after.err;
    std::cout << "phase:\n" << before.out << "swphase + sxo:\n" << after.out << "xo --phased:\n" << xoReport.out;

    // Phasing: most SNPs of the table phased, right up to a global flip after correction.
    auto phased = summaryRow(after.out, "phasing");
    ASSERT_EQ(phased.size(), 9u) << after.out;
    EXPECT_GT(std::stod(phased[4]), 0.85);  // fraction phased
    EXPECT_GT(std::stod(phased[5]), 0.99);  // accuracy
    auto beforeRow = summaryRow(before.out, "phasing");
    ASSERT_EQ(beforeRow.size(), 9u) << before.out;
    EXPECT_LE(std::stol(phased[6]), std::stol(beforeRow[6]));  // switch errors

    // Crossovers from sxo and from xo --phased against the truth.
    for (const std::string& report : {after.out, xoReport.out}) {
        auto xo = summaryRow(report, "crossovers");
        ASSERT_EQ(xo.size(), 9u) << report;
        EXPECT_GT(std::stod(xo[5]), 0.85) << "precision";
        EXPECT_GT(std::stod(xo[6]), 0.7) << "recall";
    }

    // On the same haplotype xo --phased and sxo differ only in their depth
    // windows: most crossovers agree.
    size_t agreeing = 0, total = 0;
    for (const std::string chrom : {"chr1", "chr2"}) {
        auto fromSxo = crossoversOf(dir + "/sxo_uncorrected/" + chrom + "_viSegInfo.txt");
        auto fromXo = crossoversOf(dir + "/xo_uncorrected/" + chrom + "_viSegInfo.txt");
        for (const auto& [cell, list] : fromSxo)
            for (const auto& [left, right] : list) {
                ++total;
                for (const auto& [l2, r2] : fromXo[cell])
                    if (l2 <= right && left <= r2) {
                        ++agreeing;
                        break;
                    }
            }
    }
    std::cout << "sxo crossovers also called by xo --phased: " << agreeing << " of " << total << "\n";
    ASSERT_GT(total, 0u);
    EXPECT_GT(double(agreeing) / total, 0.75);
}
#endif
