// Bad inputs of every class, one or two representatives each, run through
// the real binary on simulated data: each must stop with its status and a
// message naming the file and the fault, leave the inputs as they were and,
// where the fault is found before writing, leave no output behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>

#include "support/run_tool.h"

#ifdef MEIOSCAN_SIM_BIN

namespace fs = std::filesystem;

namespace {

struct Data {
    std::string bam, vcf, barcodes;
    std::string phasePrefix;  // a phase run of chr1 on the data
};

// Simulated once for all cases of a test (ctest runs the tests side by side,
// each in its own folder), with a phase run for the sxo and swphase inputs.
const Data& simulated() {
    static const Data data = [] {
        const std::string dir = freshTestDir(std::string("bad_inputs_data_") +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        ToolResult sim = runCommand(shellQuote(MEIOSCAN_SIM_BIN) + " --out " + shellQuote(dir) +
                                    " --chroms chr1:300000 --snps-per-chrom 400 --cells 12"
                                    " --reads-per-cell 3000 --seed 5");
        EXPECT_EQ(sim.status, 0) << sim.err;
        Data d{dir + "/reads.bam", dir + "/snps.vcf.gz", dir + "/barcodes.tsv", dir + "/phase_"};
        ToolResult phase = runMeioscan({"phase", "--chrom", "chr1", d.bam, d.vcf, d.barcodes, d.phasePrefix});
        EXPECT_EQ(phase.status, 0) << phase.err;
        return d;
    }();
    return data;
}

void copy(const std::string& from, const std::string& to) {
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
}

// The first `keep` bytes of a file, then the given tail.
void writeCut(const std::string& from, size_t keep, const std::string& tail, const std::string& to) {
    writeFile(to, readFile(from).substr(0, keep) + tail);
}

// The empty block that ends every BGZF file.
std::string eofBlock(const std::string& path) {
    const std::string bytes = readFile(path);
    return bytes.substr(bytes.size() - 28);
}

// A BAM with its index, cut at `keep` bytes; the end-of-file block put back
// when asked, so that only reading finds the cut.
std::string cutBam(const std::string& dir, size_t keep, bool eofBack) {
    const Data& d = simulated();
    const std::string bam = dir + "/cut.bam";
    writeCut(d.bam, keep, eofBack ? eofBlock(d.bam) : "", bam);
    copy(d.bam + ".bai", bam + ".bai");
    return bam;
}

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// The VCF's text up to `keep` bytes into its 200th record, compressed and indexed again.
std::string recompressedCut(const std::string& dir, const std::string& vcf, size_t keep) {
    const std::string text = runCommand("zcat " + shellQuote(vcf)).out;
    size_t at = text.find("\nchr1\t");
    for (int record = 1; record < 200; ++record) at = text.find('\n', at + 1);
    const std::string cut = dir + "/cut.vcf";
    writeFile(cut, text.substr(0, at + 1 + keep));
    EXPECT_EQ(runCommand("bgzip " + shellQuote(cut) + " && tabix -p vcf " + shellQuote(cut + ".gz")).status, 0);
    return cut + ".gz";
}

struct Case {
    const char* name;
    // Writes the case's inputs into dir and returns the command line words.
    std::function<std::vector<std::string>(const std::string& dir)> setUp;
    int status;
    std::string message;  // a part of stderr, "$DIR" standing for the case's folder
    bool leavesNoOutput;  // refused before any output file is created
};

void runCases(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dir = freshTestDir(std::string("bad_inputs/") + c.name);
        const std::vector<std::string> words = c.setUp(dir);
        fs::create_directories(dir + "/out");
        std::map<std::string, std::string> before;
        for (const auto& f : fs::directory_iterator(dir))
            if (f.is_regular_file()) before[f.path().string()] = readFile(f.path().string());

        std::string command = "timeout 120 " + shellQuote(MEIOSCAN_BIN);
        for (const std::string& w : words) command += " " + shellQuote(w);
        const ToolResult r = runCommand(command);
        EXPECT_EQ(r.status, c.status) << r.err;
        const std::string message = replaceAll(c.message, "$DIR", dir);
        EXPECT_NE(r.err.find(message), std::string::npos) << "expected: " << message << "\ngot: " << r.err;
        for (const auto& [path, content] : before) EXPECT_EQ(readFile(path), content) << path << " changed";
        if (c.leavesNoOutput) {
            EXPECT_TRUE(fs::is_empty(dir + "/out")) << "outputs left behind";
        }
    }
}

std::vector<std::string> xoWords(const std::string& dir, const std::string& bam, const std::string& vcf,
                                 std::vector<std::string> options = {}) {
    std::vector<std::string> words = {"xo"};
    words.insert(words.end(), options.begin(), options.end());
    words.insert(words.end(), {bam, vcf, simulated().barcodes, dir + "/out/"});
    return words;
}

}  // namespace

TEST(BadInputs, ReadErrorsStopTheRun) {
    const Data& d = simulated();
    const size_t bamSize = fs::file_size(d.bam);
    runCases({
        {"bam_cut_in_the_middle",
         [&](const std::string& dir) { return xoWords(dir, cutBam(dir, bamSize / 2, true), d.vcf, {"--threads", "0"}); },
         1, "reading the BAM file $DIR/cut.bam on chr1 after position", false},
        {"bam_cut_in_the_middle_threads",
         [&](const std::string& dir) {
             std::vector<std::string> w = xoWords(dir, cutBam(dir, bamSize / 2, true), d.vcf, {"--threads", "3"});
             w[0] = "phase";
             return w;
         },
         1, "reading the BAM file $DIR/cut.bam on chr1 after position", false},
        // htslib's threaded reader used to wait forever on such a header.
        {"bam_cut_in_its_header",
         [&](const std::string& dir) { return xoWords(dir, cutBam(dir, 60, true), d.vcf, {"--threads", "4"}); },
         1, "cannot read the header of the BAM file $DIR/cut.bam: it is damaged or cut short\ncouldn't open input bam\n",
         true},
        {"bam_without_its_last_bytes",
         [&](const std::string& dir) { return xoWords(dir, cutBam(dir, bamSize - 1000, false), d.vcf); },
         1, "the BAM file $DIR/cut.bam has no end-of-file block: it is cut short\ncouldn't open input bam\n", true},
        {"bam_unsorted_with_its_old_index",
         [&](const std::string& dir) {
             const std::string bam = dir + "/unsorted.bam";
             EXPECT_EQ(runCommand("(samtools view -H " + shellQuote(d.bam) + "; samtools view " + shellQuote(d.bam) +
                                  " | tac) | samtools view -b -o " + shellQuote(bam) + " -")
                           .status,
                       0);
             copy(d.bam + ".bai", bam + ".bai");
             return xoWords(dir, bam, d.vcf);
         },
         1, "the BAM file $DIR/unsorted.bam", false},
        // Cut inside a record, compressed again and indexed: the last line
        // lacks columns, or is too short for htslib to read at all.
        {"vcf_cut_mid_record_recompressed",
         [&](const std::string& dir) {
             std::vector<std::string> w = xoWords(dir, d.bam, recompressedCut(dir, d.vcf, 16));
             w[0] = "phase";
             return w;
         },
         2, "of the VCF file $DIR/cut.vcf.gz has 5 columns instead of 10: the file is damaged or cut short\n",
         false},
        {"vcf_cut_after_the_chromosome_recompressed",
         [&](const std::string& dir) { return xoWords(dir, d.bam, recompressedCut(dir, d.vcf, 5)); }, 2,
         "error -2 reading the records of chr1 from the VCF file $DIR/cut.vcf.gz", false},
        {"vcf_without_its_end_block",
         [&](const std::string& dir) {
             const std::string vcf = dir + "/cut.vcf.gz";
             writeCut(d.vcf, fs::file_size(d.vcf) - 28, "", vcf);
             copy(d.vcf + ".tbi", vcf + ".tbi");
             return xoWords(dir, d.bam, vcf);
         },
         2, "the VCF file $DIR/cut.vcf.gz has no end-of-file block: it is cut short\n", true},
        {"barcode_list_in_a_cut_gzip",
         [&](const std::string& dir) {
             std::string list;
             for (int i = 0; i < 3000; ++i) list += "CELL" + std::to_string(i * 7919) + "-1\n";
             writeFile(dir + "/list.txt", list);
             EXPECT_EQ(runCommand("gzip -n " + shellQuote(dir + "/list.txt")).status, 0);
             writeCut(dir + "/list.txt.gz", fs::file_size(dir + "/list.txt.gz") / 2, "", dir + "/cut.txt.gz");
             fs::remove(dir + "/list.txt.gz");
             std::vector<std::string> w = xoWords(dir, d.bam, d.vcf);
             w[3] = dir + "/cut.txt.gz";
             return w;
         },
         1, "error reading the barcode list $DIR/cut.txt.gz after line ", true},
        {"phased_xo_on_a_vcf_without_samples",
         [&](const std::string& dir) {
             const std::string vcf = dir + "/sites.vcf.gz";
             EXPECT_EQ(runCommand("zcat " + shellQuote(d.vcf) + " | cut -f1-8 | bgzip > " + shellQuote(vcf) +
                                  " && tabix -p vcf " + shellQuote(vcf))
                           .status,
                       0);
             return xoWords(dir, d.bam, vcf, {"--phased"});
         },
         1, "--phased needs the phased GT of a sample, and the VCF file $DIR/sites.vcf.gz has no sample\n", true},
    });
}

TEST(BadInputs, OptionsThatLeaveTheModelUndefined) {
    const Data& d = simulated();
    runCases({
        {"theta_above_one",
         [&](const std::string& dir) { return xoWords(dir, d.bam, d.vcf, {"--thetaREF", "1.5"}); }, 1,
         "invalid value for --thetaREF: 1.5 (a read probability strictly between 0 and 1 is needed)\n", true},
        {"step_size_zero",
         [&](const std::string& dir) {
             return std::vector<std::string>{"swphase", "--stepSize", "0", d.phasePrefix + "chr1_gtMtx.mtx",
                                             d.phasePrefix + "chr1_phased_snpAnnot.txt", d.vcf, dir + "/out/"};
         },
         1, "invalid value for --stepSize: 0 (windows must move by at least one SNP)\n", true},
    });
}

#endif  // MEIOSCAN_SIM_BIN
