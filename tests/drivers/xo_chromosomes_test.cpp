// The crossover run spread over threads: the compact decoding against the
// path records it replaces, and whole runs with chromosomes sliced by
// position against the golden outputs, at several thread counts.
#include <gtest/gtest.h>

#include <algorithm>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "count/barcode_tally.h"
#include "drivers/runs.h"
#include "hmm/viterbi_traceback.h"
#include "core/work_pool.h"
#include "drivers/xo_chromosomes.h"
#include "hmm/xo_model.h"
#include "io/text_files.h"
#include "phase/genotype_calls.h"
#include "io/matrix_files.h"
#include "support/run_tool.h"

namespace {

struct RandomChromosome {
    std::vector<XoSliceCounts> slices;
    XoChromosomeCounts counts;
};

// Cells with random counts over a few slices; positions repeat now and then
// (a zero distance gives a switch probability of 0) and some counts lie
// beyond the emission table.
void makeRandomChromosome(RandomChromosome& chromosome, int64_t nCells, unsigned seed) {
    std::mt19937_64 random(seed);
    chromosome.slices.resize(3);
    int64_t pos = 100;
    for (XoSliceCounts& slice : chromosome.slices) {
        chromosome.counts.firstRow.push_back(static_cast<int64_t>(chromosome.counts.rowPos.size()) + 1);
        const int rows = 40 + static_cast<int>(random() % 40);
        std::vector<std::vector<XoNode>> byCell(static_cast<size_t>(nCells));
        for (int r = 0; r < rows; ++r) {
            if (random() % 7) pos += 1 + static_cast<int64_t>(random() % 3000000);
            slice.rows.push_back(XoRow{pos, 'A', 'C'});
            chromosome.counts.rowPos.push_back(pos);
            for (int64_t c = 0; c < nCells; ++c) {
                if (random() % 3) continue;
                const uint32_t depth = random() % 11 ? 2 + random() % 3 : 60 + random() % 20;
                const uint32_t alt = static_cast<uint32_t>(random() % (depth + 1));
                byCell[static_cast<size_t>(c)].push_back(XoNode{static_cast<uint32_t>(r), depth - alt, alt});
            }
        }
        slice.cellStart.push_back(0);
        for (const auto& nodes : byCell) {
            slice.nodes.insert(slice.nodes.end(), nodes.begin(), nodes.end());
            slice.cellStart.push_back(static_cast<uint32_t>(slice.nodes.size()));
        }
        chromosome.counts.slices.push_back(&slice);
    }
}

}  // namespace

TEST(XoModel, CompactDecodingWritesWhatThePathRecordsWrite) {
    const int64_t nCells = 23;
    const double thetaREF = 0.1, thetaALT = 0.9;
    for (const double cmPmb : {0.1, 40.0}) {
        RandomChromosome chromosome;
        makeRandomChromosome(chromosome, nCells, 5u + static_cast<unsigned>(cmPmb));
        // The path records, filled SNP by SNP as addViNode does.
        std::vector<ViPath> paths(static_cast<size_t>(nCells));
        std::string total, alt;
        for (int64_t c = 0; c < nCells; ++c)
            for (size_t k = 0; k < chromosome.slices.size(); ++k) {
                const XoSliceCounts& slice = chromosome.slices[k];
                for (uint32_t i = slice.cellStart[c]; i < slice.cellStart[c + 1]; ++i) {
                    const XoNode& n = slice.nodes[i];
                    const int64_t row = chromosome.counts.firstRow[k] + n.row;
                    const int64_t pos = chromosome.counts.rowPos[static_cast<size_t>(row - 1)];
                    addViNodeIthSperm(paths, c, n.cAlt, n.cRef, getEmission(n.cRef, n.cAlt, thetaREF, thetaALT),
                                      SnpAt{row, pos}, HmmSettings{thetaREF, thetaALT, cmPmb});
                    appendEntryText(total, row, c + 1, int64_t{n.cRef} + n.cAlt);
                    appendEntryText(alt, row, c + 1, n.cAlt);
                }
            }
        const std::string dir = freshTestDir("xo_model");
        MtxWriter vi;
        vi.file = std::fopen((dir + "/vi").c_str(), "w");
        vi.path = dir + "/vi";
        FILE* seg = std::fopen((dir + "/seg").c_str(), "w");
        pathTrackBack(paths, vi, seg, HmmSettings{thetaREF, thetaALT, cmPmb});
        std::fclose(vi.file);
        std::fclose(seg);

        const EmissionTable emissions = makeEmissionTable(5, thetaREF, thetaALT);
        // All cells at once, and in ranges put together in order.
        for (const std::vector<int64_t>& bounds : {std::vector<int64_t>{0, nCells}, {0, 1, 7, 8, 20, nCells}}) {
            XoCellLines lines;
            for (size_t r = 0; r + 1 < bounds.size(); ++r) {
                XoCellLines part;
                decodeXoCells(chromosome.counts, bounds[r], bounds[r + 1], emissions, cmPmb, initProb, part);
                lines.total += part.total;
                lines.alt += part.alt;
                lines.vi += part.vi;
                lines.seg += part.seg;
            }
            EXPECT_EQ(lines.total, total);
            EXPECT_EQ(lines.alt, alt);
            EXPECT_EQ(lines.vi, readFile(dir + "/vi"));
            EXPECT_EQ(lines.seg, readFile(dir + "/seg"));
        }
    }
}

TEST(XoModel, EmissionTableHoldsTheSameDoubles) {
    const EmissionTable table = makeEmissionTable(9, 0.1, 0.9);
    for (int64_t r = 0; r < 12; ++r)
        for (int64_t a = 0; a < 12; ++a) {
            const EmissionPair direct = getEmission(r, a, 0.1, 0.9);
            const EmissionPair cached = emissionOf(table, r, a);
            EXPECT_EQ(std::memcmp(direct.data(), cached.data(), sizeof direct), 0) << r << " " << a;
        }
}

namespace {

const char* const kFiles[] = {"_snpAnnot.txt", "_totalCount.mtx", "_altCount.mtx", "_vi.mtx", "_viSegInfo.txt"};

// callXo on the golden inputs into dir; with a barcode list of its own when given.
void runGoldenXo(const std::string& dir, bool phased, int64_t threads, const std::vector<std::string>& chroms,
                 const std::string& tag = "CB", const std::string& barcodeList = "") {
    const std::string inputs = sourcePath("tests/fixtures/golden/inputs");
    const BarcodeTable table = readBarcodeTable(barcodeList.empty() ? inputs + "/barcodes.tsv" : barcodeList);
    BamInput bam = openBam(inputs + "/reads.bam", 0);
    VcfInput vcf = openVcf(inputs + "/snps.vcf.gz", 0);
    ::testing::internal::CaptureStdout();
    const bool inOrder = std::find(chroms.begin(), chroms.end(), "*") != chroms.end();
    RunPool pool(startWorkPool(inOrder ? 0 : static_cast<int>(threads)));
    XoSettings settings;  // the run's defaults
    settings.counting.filter.barcodeTag = tag;
    settings.counting.vcfGtPhased = phased;
    callXo(vcf, table, bam, dir + "/", chroms, settings, pool.get());
    pool.reset();
    ::testing::internal::GetCapturedStdout();
    closeBam(bam);
    closeVcf(vcf);
}

}  // namespace

// Chromosomes sliced into parts of a few kilobytes of the BAM, so that many
// reads overlap a slice border, counted on 0 to 8 worker threads.
TEST(XoParallel, SlicedChromosomesGiveTheGoldenFiles) {
    const std::string expected = sourcePath("tests/fixtures/golden/expected");
    for (const bool phased : {false, true}) {
        for (const int64_t smallest : {int64_t{4} << 20, int64_t{2000}}) {
            setSmallestXoPart(smallest);
            for (const int64_t threads : {0, 1, 3, 8}) {
                const std::string dir = freshTestDir("xo_parallel_" + std::to_string(phased) + "_" +
                                                     std::to_string(smallest) + "_" + std::to_string(threads));
                runGoldenXo(dir, phased, threads, {"chr1", "chr2"});
                for (const char* chrom : {"chr1", "chr2"})
                    for (const char* file : kFiles)
                        EXPECT_EQ(readFile(dir + "/" + chrom + file),
                                  readFile(expected + (phased ? "/xo_phased/" : "/xo/") + chrom + file))
                            << chrom << file << " threads " << threads << " parts of " << smallest;
            }
        }
    }
    setSmallestXoPart(int64_t{4} << 20);
}

// A list no read matches, and a tag no read carries: the run's barcode
// tally, put together from the parts, is the one a one-thread run keeps.
TEST(XoParallel, BarcodeTallyAsInOneThread) {
    const std::string list = freshTestDir("xo_tally") + "/none.txt";
    writeFile(list, "NOSUCHCELL-1\n");
    setSmallestXoPart(2000);
    for (const char* tag : {"CB", "XB"}) {
        BarcodeTally tallies[2];
        for (int run = 0; run < 2; ++run) {
            runBarcodeTally() = BarcodeTally();
            runGoldenXo(freshTestDir(std::string("xo_tally_") + tag + std::to_string(run)), false, run == 0 ? 0 : 6,
                        {"chr2", "chr1", "chr2"}, tag, list);
            tallies[run] = runBarcodeTally();
        }
        EXPECT_GT(tallies[0].readsSeen, 1000);
        EXPECT_EQ(tallies[0].sampleValues.size(), std::string(tag) == "CB" ? 5u : 0u);
        EXPECT_EQ(tallies[1].readsSeen, tallies[0].readsSeen) << tag;
        EXPECT_EQ(tallies[1].readsWithTag, tallies[0].readsWithTag) << tag;
        EXPECT_EQ(tallies[1].readsInList, 0) << tag;
        EXPECT_EQ(tallies[1].sampleValues, tallies[0].sampleValues) << tag;
    }
    setSmallestXoPart(int64_t{4} << 20);
    runBarcodeTally() = BarcodeTally();
}

// The phase run's counting, sliced the same way: the golden matrices and
// annotation tables at every thread count; chr2 comes whole after a sliced
// chr1, on the same readers in the same process.
TEST(GtParallel, SlicedChromosomesGiveTheGoldenMatrices) {
    const std::string inputs = sourcePath("tests/fixtures/golden/inputs");
    const std::string expected = sourcePath("tests/fixtures/golden/expected/phase");
    const BarcodeTable table = readBarcodeTable(inputs + "/barcodes.tsv");
    for (const int64_t threads : {0, 1, 3, 8}) {
        const std::string dir = freshTestDir("gt_parallel_" + std::to_string(threads));
        BamInput bam = openBam(inputs + "/reads.bam", 0);
        VcfInput vcf = openVcf(inputs + "/snps.vcf.gz", 0);
        for (const char* chrom : {"chr1", "chr2"}) {
            setSmallestGtPart(std::string(chrom) == "chr1" ? 2000 : int64_t{1} << 40);
            const std::string p = dir + "/" + chrom;
            auto out = [](const std::string& path) { return OutFile{openTextForWriting(path), path}; };
            ::testing::internal::CaptureStdout();
            RunPool pool(startWorkPool(static_cast<int>(threads)));
            GtMatrixSettings settings;  // the run's defaults
            settings.refBound = kRefCallBound;
            settings.altBound = kAltCallBound;
            settings.barcodeTag = "CB";
            GtMatrixFiles files;
            files.gtMtx = out(p + "_gtMtx.mtx");
            files.snpAnnot = out(p + "_snpAnnot.txt");
            files.totalCountMtx = out(p + "_totalMtx.mtx");
            files.altCountMtx = out(p + "_altMtx.mtx");
            getGtMtx(bam, vcf, table, files, settings, chrom, nullptr, GtSliceWork{pool.get(), nullptr, nullptr});
            pool.reset();
            const std::string printed = ::testing::internal::GetCapturedStdout();
            EXPECT_NE(printed.find("processed 327 variants\n"), std::string::npos) << printed;
            for (const char* file : {"_gtMtx.mtx", "_snpAnnot.txt", "_totalMtx.mtx", "_altMtx.mtx"})
                EXPECT_EQ(readFile(p + file), readFile(expected + "/" + chrom + file))
                    << chrom << file << " threads " << threads;
        }
        closeBam(bam);
        closeVcf(vcf);
    }
    setSmallestGtPart(int64_t{4} << 20);
}

// Whole phase runs, chromosomes sliced into parts of a few kilobytes: at 3
// and 8 threads the two chromosomes go side by side and each is also counted
// in slices, on one thread they go side by side whole, and a run of one
// chromosome is sliced on the run's pool. Every file is the golden one and
// what is printed does not depend on the thread count.
TEST(PhaseParallel, ChromosomesAndSlicesSideBySideGiveTheGoldenFiles) {
    const std::string inputs = sourcePath("tests/fixtures/golden/inputs");
    const std::string expected = sourcePath("tests/fixtures/golden/expected/phase");
    const char* files[] = {"_altMtx.mtx", "_cellGenoVersusTemplate.txt", "_gtMtx.mtx", "_phased_snpAnnot.txt",
                           "_phased_snpAnnot.vcf.gz", "_snpAnnot.txt", "_totalMtx.mtx"};
    setSmallestGtPart(2000);
    for (const char* chromText : {"nil", "chr2"}) {
        std::string printedAlone;
        for (const int64_t threads : {0, 1, 3, 8}) {
            RunSettings settings;
            settings.bamfile = inputs + "/reads.bam";
            settings.vcff = inputs + "/snps.vcf.gz";
            settings.barcodeFile = inputs + "/barcodes.tsv";
            settings.outPrefix = freshTestDir(std::string("phase_parallel_") + chromText + std::to_string(threads)) + "/";
            settings.outvcf = true;
            settings.threads = threads;
            settings.chromText = chromText;
            ::testing::internal::CaptureStdout();
            ASSERT_EQ(runPhase(settings), 0);
            std::string printed = ::testing::internal::GetCapturedStdout();
            for (size_t at; (at = printed.find(settings.outPrefix)) != std::string::npos;)
                printed.replace(at, settings.outPrefix.size(), "OUT/");
            if (threads == 0) printedAlone = printed;
            EXPECT_EQ(printed, printedAlone) << chromText << " threads " << threads;
            for (const char* chrom : {"chr1", "chr2"}) {
                if (std::string(chromText) != "nil" && chromText != std::string(chrom)) continue;
                for (const char* file : files)
                    EXPECT_EQ(readFile(settings.outPrefix + chrom + file), readFile(expected + "/" + chrom + file))
                        << chrom << file << " threads " << threads;
            }
        }
    }
    setSmallestGtPart(int64_t{4} << 20);
}
