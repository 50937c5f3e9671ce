// Outputs come into place whole or not at all: a run that fails leaves the
// files of an earlier run as they were and no partial file beside them; an
// output that would replace one of the run's inputs is refused before
// anything is written. The data are the golden set's inputs and outputs.
#include <gtest/gtest.h>

#include "support/run_tool.h"

namespace {

const std::string kGolden = sourcePath("tests/fixtures/golden");

// A fresh folder with the golden inputs in inputs/ and, as the earlier run's
// results, the golden outputs of `earlier` in out/.
std::string goldenWorkFolder(const std::string& name, const std::string& earlier) {
    const std::string dir = freshTestDir("atomic_outputs/" + name);
    EXPECT_EQ(runCommand("cp -r " + shellQuote(kGolden + "/inputs") + " " + shellQuote(dir) + " && cp -r " +
                         shellQuote(kGolden + "/expected/" + earlier) + " " + shellQuote(dir + "/out"))
                  .status,
              0);
    return dir;
}

// The out folder still holds exactly the earlier results, byte for byte.
void expectEarlierResultsKept(const std::string& dir, const std::string& earlier) {
    const ToolResult diff = runCommand("diff -r " + shellQuote(kGolden + "/expected/" + earlier) + " " +
                                       shellQuote(dir + "/out"));
    EXPECT_EQ(diff.status, 0) << diff.out;
}

// The golden VCF up to its record at chr1:`position`, cut before its sample
// column (htslib refuses a FORMAT without samples); bgzipped and indexed again.
void writeVcfCutAt(const std::string& path, const std::string& position) {
    const ToolResult text = runCommand("zcat " + shellQuote(kGolden + "/inputs/snps.vcf.gz"));
    std::string cut;
    for (const std::string& line : splitLines(text.out)) {
        if (line.rfind("chr1\t" + position + "\t", 0) == 0) {
            cut += line.substr(0, line.rfind('\t')) + "\n";
            break;
        }
        cut += line + "\n";
    }
    writeIndexedVcf(cut, path);
}

}  // namespace

TEST(AtomicOutputs, FailedRunLeavesEarlierResultsAndNoPartialFile) {
    struct Case {
        const char* name;
        const char* earlier;  // golden outputs already in out/
        int status;
        const char* message;
        // The command run in the work folder; $M is the binary.
        std::string command;
        std::string prepare = "true";
    } cases[] = {
        // every output of chr1 written, the phasing refuses its template cell
        {"phase", "phase", 1, "template cell 99 is not a cell",
         "$M phase --outvcf --chrom chr1 --templateCell 99 inputs/reads.bam inputs/snps.vcf.gz "
         "inputs/barcodes.tsv out/"},
        // a record cut short in the middle of the first chromosome
        {"xo", "xo", 2, "error .* reading the records of chr1",
         "$M xo inputs/reads.bam inputs/cut.vcf.gz inputs/barcodes.tsv out/"},
        // score file (other scores than before) and corrected table
        // complete, then the VCF is missing
        {"swphase_vcf", "sw_chr1", 1, "couldn't open input vcf file",
         "$M swphase --chrom chr1 --binSize 200 --stepSize 50 --lookBeyondSnps 5 phase/chr1_gtMtx.mtx "
         "phase/chr1_phased_snpAnnot.txt inputs/missing.vcf.gz out/",
         "cp -r " + shellQuote(kGolden + "/expected/phase") + " ."},
        // a genotype the matrix may not hold: the score file was created first
        {"swphase_matrix", "sw_chr1", 1, "mtx file geno is not 1 or 2",
         "$M swphase --chrom chr1 phase/chr1_gtMtx.mtx phase/chr1_phased_snpAnnot.txt inputs/snps.vcf.gz out/",
         "cp -r " + shellQuote(kGolden + "/expected/phase") + " . && echo '5 5 3' >>phase/chr1_gtMtx.mtx"},
        // a position that is not a number, 99 rows into the table
        {"sxo", "sxo", 1, "invalid integer in phased.txt line 100: 85043x",
         "$M sxo --chrom chr1 phased.txt phase/ inputs/barcodes.tsv out/",
         "cp -r " + shellQuote(kGolden + "/expected/phase") + " . && sed '100s/^\\([0-9]*\\)/\\1x/' " +
             shellQuote(kGolden + "/expected/sw_chr1/corrected_phased_snpAnnot.txt") + " >phased.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dir = goldenWorkFolder(c.name, c.earlier);
        if (std::string(c.name) == "xo") writeVcfCutAt(dir + "/inputs/cut.vcf.gz", "85043");
        ASSERT_EQ(runCommand("cd " + shellQuote(dir) + " && (" + c.prepare + ")").status, 0);
        const ToolResult run =
            runCommand("cd " + shellQuote(dir) + " && M=" + shellQuote(MEIOSCAN_BIN) + " && " + c.command);
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_TRUE(testing::internal::RE::PartialMatch(run.err, c.message)) << run.err;
        expectEarlierResultsKept(dir, c.earlier);
    }
}

TEST(AtomicOutputs, OutputThatIsAnInputIsRefusedBeforeAnythingIsWritten) {
    struct Case {
        const char* name;
        const char* earlier;
        std::string prepare;  // run in the work folder before the command
        std::string command;
        const char* output;  // the output named in the message
        const char* input;   // and the input it would replace
    } cases[] = {
        // the case: swphase on its own corrected table, same prefix
        {"swphase_own_table", "sw_chr1", "cp -r " + shellQuote(kGolden + "/expected/phase") + " .",
         "$M swphase phase/chr1_gtMtx.mtx out/corrected_phased_snpAnnot.txt inputs/snps.vcf.gz out/",
         "out/corrected_phased_snpAnnot.txt", "out/corrected_phased_snpAnnot.txt"},
        // the same file under another name: a link from the output to the VCF
        {"swphase_linked_vcf", "sw_chr1",
         "cp -r " + shellQuote(kGolden + "/expected/phase") +
             " . && rm out/corrected_phased_snpAnnot.vcf.gz && ln inputs/snps.vcf.gz out/corrected_phased_snpAnnot.vcf.gz",
         "$M swphase phase/chr1_gtMtx.mtx phase/chr1_phased_snpAnnot.txt inputs/snps.vcf.gz out/",
         "out/corrected_phased_snpAnnot.vcf.gz", "inputs/snps.vcf.gz"},
        // phase on the phased VCF it writes itself
        {"phase_own_vcf", "phase",
         "cp inputs/snps.vcf.gz out/chr1_phased_snpAnnot.vcf.gz && cp inputs/snps.vcf.gz.tbi "
         "out/chr1_phased_snpAnnot.vcf.gz.tbi",
         "$M phase --outvcf --chrom chr1 inputs/reads.bam out/chr1_phased_snpAnnot.vcf.gz inputs/barcodes.tsv out/",
         "out/chr1_phased_snpAnnot.vcf.gz", "out/chr1_phased_snpAnnot.vcf.gz"},
        // sxo given a phased table that sits where its annotation goes
        {"sxo_table", "sxo",
         "cp -r " + shellQuote(kGolden + "/expected/phase") + " . && cp " +
             shellQuote(kGolden + "/expected/sw_chr1/corrected_phased_snpAnnot.txt") + " out/chr1_snpAnnot.txt",
         "$M sxo --chrom chr1 out/chr1_snpAnnot.txt phase/ inputs/barcodes.tsv out/", "out/chr1_snpAnnot.txt",
         "out/chr1_snpAnnot.txt"},
        // sxo with the prefix of the phase run it reads: its annotation
        // table would replace the one of the phase run
        {"sxo_phase_prefix", "phase", "cp " + shellQuote(kGolden + "/expected/sw_chr1/corrected_phased_snpAnnot.txt") + " phased.txt",
         "$M sxo --chrom chr1 phased.txt out/ inputs/barcodes.tsv out/", "out/chr1_snpAnnot.txt",
         "out/chr1_snpAnnot.txt"},
        // xo's barcode list linked from one of its outputs
        {"xo_linked_barcodes", "xo", "ln -f inputs/barcodes.tsv out/chr2_viSegInfo.txt",
         "$M xo inputs/reads.bam inputs/snps.vcf.gz inputs/barcodes.tsv out/", "out/chr2_viSegInfo.txt",
         "inputs/barcodes.tsv"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dir = goldenWorkFolder(c.name, c.earlier);
        ASSERT_EQ(runCommand("cd " + shellQuote(dir) + " && (" + c.prepare + ")").status, 0);
        const ToolResult before = runCommand("cd " + shellQuote(dir) + " && (ls -lR --time-style=full-iso . && md5sum out/* inputs/*)");
        const ToolResult run =
            runCommand("cd " + shellQuote(dir) + " && M=" + shellQuote(MEIOSCAN_BIN) + " && " + c.command);
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_NE(run.err.find("the output file " + std::string(c.output) + " is the input file " + c.input),
                  std::string::npos)
            << run.err;
        // Nothing written, nothing replaced: every name, size, time and content as before.
        EXPECT_EQ(runCommand("cd " + shellQuote(dir) + " && (ls -lR --time-style=full-iso . && md5sum out/* inputs/*)").out,
                  before.out);
    }
}

// Chromosomes phased side by side: when one fails at its last output (its
// phased VCF cannot be created), the printed lines in the order of the
// merged streams, the status and the folder are those of a one-thread run;
// the chromosomes before it are complete, nothing of those after it is left.
TEST(AtomicOutputs, FailingChromosomeAmongParallelOnesAsInOneThread) {
    for (const char* failing : {"chr1", "chr2"}) {
        ToolResult oneThread;
        std::string oneThreadFolder;
        for (const char* threads : {"0", "1", "3", "8"}) {
            SCOPED_TRACE(std::string(failing) + " fails, --threads " + threads);
            const std::string dir = goldenWorkFolder(std::string("parallel_") + failing + "_" + threads, "phase");
            ASSERT_EQ(runCommand("cd " + shellQuote(dir) + " && rm -r out && mkdir -p out/" + failing +
                                 "_phased_snpAnnot.vcf.gz")
                          .status,
                      0);
            // The argument line shows --threads: put back to one value.
            ToolResult run = runCommand("(cd " + shellQuote(dir) + " && " + shellQuote(MEIOSCAN_BIN) +
                                        " phase --outvcf -t " + threads +
                                        " inputs/reads.bam inputs/snps.vcf.gz inputs/barcodes.tsv out/ >printed 2>&1;"
                                        " s=$?; sed '1s/\"--threads\": [0-9]*,/\"--threads\": 4,/' printed; exit $s)");
            const std::string folder = runCommand("cd " + shellQuote(dir + "/out") + " && ls -A").out;
            EXPECT_EQ(run.status, 1);
            EXPECT_NE(run.out.find(std::string("out/") + failing + "_phased_snpAnnot.vcf.gz: Is a directory\n"
                                   "couldn't open output vcf file\n"),
                      std::string::npos)
                << run.out;
            if (std::string(threads) == "0") {
                oneThread = run;
                oneThreadFolder = folder;
            } else {
                EXPECT_EQ(run.out, oneThread.out);
                EXPECT_EQ(folder, oneThreadFolder);
            }
            const bool chr1Done = std::string(failing) == "chr2";
            // of chr2 at most the folder in the way of its VCF
            EXPECT_EQ(folder.find("chr2_"), folder.find("chr2_phased_snpAnnot.vcf.gz")) << folder;
            EXPECT_EQ(folder.find("partial"), std::string::npos) << folder;
            for (const char* file : {"_gtMtx.mtx", "_totalMtx.mtx", "_altMtx.mtx", "_snpAnnot.txt",
                                     "_phased_snpAnnot.txt", "_cellGenoVersusTemplate.txt",
                                     "_phased_snpAnnot.vcf.gz"}) {
                const std::string name = std::string("chr1") + file;
                if (chr1Done)
                    EXPECT_EQ(readFile(dir + "/out/" + name), readFile(kGolden + "/expected/phase/" + name)) << name;
                else if (std::string(file) != "_phased_snpAnnot.vcf.gz")
                    EXPECT_FALSE(fileExists(dir + "/out/" + name)) << name;
            }
        }
    }
}
