// Bad inputs of every class, one or two representatives each, run through
// the real binary on simulated data: each must stop with its status and a
// message naming the file and the fault, leave the inputs as they were and
// leave no output behind.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>

#include "support/run_tool.h"

#ifdef MEIOSCAN_SIM_BIN

namespace fs = std::filesystem;

namespace {

// The fields are paths into one simulated folder. phasePrefix is not a file but the start of file
// names: a user appends a suffix such as "chr1_gtMtx.mtx" to reach one output of the phase run.
struct Data {
    std::string bam, vcf, barcodes;
    std::string phasePrefix;  // a phase run of chr1 on the data
};

// Simulated once for all cases of a test (ctest runs the tests side by side,
// each in its own folder), with a phase run for the sxo and swphase inputs.
const Data& simulated() {
    // The static is filled by the first call and reused for the rest of the process, so a test
    // with many cases pays for the simulation once. The folder name holds the running test's name,
    // which keeps tests in parallel processes from overwriting each other's data. It also means
    // the first call must come from inside a test, because gtest has no current test info outside
    // one.
    static const Data data = [] {
        const std::string dir = freshTestDir(std::string("bad_inputs_data_") +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        ToolResult sim = runCommand(shellQuote(MEIOSCAN_SIM_BIN) + " --out " + shellQuote(dir) +
                                    " --chroms chr1:300000 --snps-per-chrom 400 --cells 12"
                                    " --reads-per-cell 3000 --seed 5");
        // EXPECT is needed here because the lambda returns a value, and gtest's ASSERT macros work
        // only in functions returning void. A failed simulation is therefore reported, but the
        // code goes on and the later steps fail as well.
        EXPECT_EQ(sim.status, 0) << sim.err;
        Data d{dir + "/reads.bam", dir + "/snps.vcf.gz", dir + "/barcodes.tsv", dir + "/phase_"};
        ToolResult phase = runMeioscan({"phase", "--chrom", "chr1", d.bam, d.vcf, d.barcodes, d.phasePrefix});
        EXPECT_EQ(phase.status, 0) << phase.err;
        return d;
    }();
    return data;
}

// Copies let a case damage, pair or rename an input while the simulated original stays whole for
// the cases after it.
void copy(const std::string& from, const std::string& to) {
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
}

// The first `keep` bytes of a file, then the given tail.
void writeCut(const std::string& from, size_t keep, const std::string& tail, const std::string& to) {
    // A keep beyond the end of the file is clamped by substr, so the result is then the whole file
    // plus the tail.
    writeFile(to, readFile(from).substr(0, keep) + tail);
}

// The empty block that ends every BGZF file.
std::string eofBlock(const std::string& path) {
    // The block is 28 bytes long. A shorter file would make the subtraction wrap around, and
    // substr would throw.
    const std::string bytes = readFile(path);
    return bytes.substr(bytes.size() - 28);
}

// A BAM with its index, cut at `keep` bytes; the end-of-file block put back
// when asked, so that only reading finds the cut.
std::string cutBam(const std::string& dir, size_t keep, bool eofBack) {
    // The index is the one of the uncut BAM, so its offsets still point past the cut. A keep
    // worked out as the file size minus a number needs a file larger than that number, otherwise
    // it wraps and the copy is not cut at all.
    const Data& d = simulated();
    const std::string bam = dir + "/cut.bam";
    writeCut(d.bam, keep, eofBack ? eofBlock(d.bam) : "", bam);
    copy(d.bam + ".bai", bam + ".bai");
    return bam;
}

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
    // The search goes on behind the inserted text, so a replacement that contains the searched
    // string is not replaced again and the loop ends. The searched string must not be empty, since
    // an empty one is found at every position.
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// The VCF's text up to `keep` bytes into its 200th record, compressed and indexed again.
std::string recompressedCut(const std::string& dir, const std::string& vcf, size_t keep) {
    const std::string text = runCommand("zcat " + shellQuote(vcf)).out;
    // Here at is the newline before the first record, and 199 further steps bring it to the
    // newline before record 200. The cut thus keeps the header, 199 whole records and the first
    // keep bytes of the next: keep 5 leaves just "chr1" and its tab. The VCF needs at least 200
    // records, otherwise find returns npos, at + 1 wraps to 0 and the count starts over from the
    // top.
    size_t at = text.find("\nchr1\t");
    for (int record = 1; record < 200; ++record) at = text.find('\n', at + 1);
    const std::string cut = dir + "/cut.vcf";
    writeFile(cut, text.substr(0, at + 1 + keep));
    // Compressing the text after the cut gives a file with a proper end block and an index that
    // matches it, so the fault lies in the record alone and not in the container. bgzip replaces
    // cut.vcf by cut.vcf.gz, so no plain copy stays in the folder.
    EXPECT_EQ(runCommand("bgzip " + shellQuote(cut) + " && tabix -p vcf " + shellQuote(cut + ".gz")).status, 0);
    return cut + ".gz";
}

// The name also becomes the case's folder under bad_inputs, so it must be unique within the run
// and usable as a path component.
struct Case {
    const char* name;
    // Writes the case's inputs into dir and returns the command line words.
    std::function<std::vector<std::string>(const std::string& dir)> setUp;
    // Compared exactly, while the message only has to occur somewhere in stderr. Parts that depend
    // on the simulated data, such as a position or a row count, can be left out by ending the text
    // before them.
    int status;
    std::string message;  // a part of stderr, "$DIR" standing for the case's folder
};

// The order of the steps matters: setUp writes the inputs, then out/ is made, then the inputs are
// recorded, and only then does the binary run. setUp therefore cannot count on out/ being there,
// though the words it returns name it.
void runCases(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dir = freshTestDir(std::string("bad_inputs/") + c.name);
        const std::vector<std::string> words = c.setUp(dir);
        fs::create_directories(dir + "/out");
        // Holds path and content of the regular files directly in the case's folder. Subfolders
        // are skipped, and so are the shared simulated inputs that a case passes without copying
        // them.
        std::map<std::string, std::string> before;
        for (const auto& f : fs::directory_iterator(dir))
            if (f.is_regular_file()) before[f.path().string()] = readFile(f.path().string());

        // timeout ends a hanging run with status 124, which no case expects, so a deadlock shows
        // as a failed status check instead of blocking the whole test.
        std::string command = "timeout 120 " + shellQuote(MEIOSCAN_BIN);
        for (const std::string& w : words) command += " " + shellQuote(w);
        const ToolResult r = runCommand(command);
        EXPECT_EQ(r.status, c.status) << r.err;
        // The folder is known only at run time, so the case tables write $DIR and the real path is
        // put in here.
        const std::string message = replaceAll(c.message, "$DIR", dir);
        EXPECT_NE(r.err.find(message), std::string::npos) << "expected: " << message << "\ngot: " << r.err;
        for (const auto& [path, content] : before) EXPECT_EQ(readFile(path), content) << path << " changed";
        // The folder itself was made by the test, so even a single empty output file created
        // before the error was noticed fails this check.
        EXPECT_TRUE(fs::is_empty(dir + "/out")) << "outputs left behind";
    }
}

// Without options the words are 0 the subcommand, 1 the BAM, 2 the VCF, 3 the barcodes and 4 the
// output prefix. Callers rely on that: w[0] may be set to "phase", which takes the same arguments,
// and w[3] may be replaced only when no options were passed, because options shift everything
// behind the subcommand.
std::vector<std::string> xoWords(const std::string& dir, const std::string& bam, const std::string& vcf,
                                 std::vector<std::string> options = {}) {
    std::vector<std::string> words = {"xo"};
    words.insert(words.end(), options.begin(), options.end());
    // The last argument ends in a slash, so the output prefix is the folder itself and the files
    // land inside out/, where runCases looks for leftovers.
    words.insert(words.end(), {bam, vcf, simulated().barcodes, dir + "/out/"});
    return words;
}

}  // namespace

TEST(BadInputs, ReadErrorsStopTheRun) {
    const Data& d = simulated();
    // The case lambdas capture this and d by reference, which holds because runCases calls them
    // before the test returns.
    const size_t bamSize = fs::file_size(d.bam);
    runCases({
        {"bam_cut_in_the_middle",
         [&](const std::string& dir) { return xoWords(dir, cutBam(dir, bamSize / 2, true), d.vcf, {"--threads", "0"}); },
         1, "reading the BAM file $DIR/cut.bam on chr1 after position"},
        {"bam_cut_in_the_middle_threads",
         [&](const std::string& dir) {
             std::vector<std::string> w = xoWords(dir, cutBam(dir, bamSize / 2, true), d.vcf, {"--threads", "3"});
             w[0] = "phase";
             return w;
         },
         1, "reading the BAM file $DIR/cut.bam on chr1 after position"},
        // htslib's threaded reader used to wait forever on such a header.
        {"bam_cut_in_its_header",
         [&](const std::string& dir) { return xoWords(dir, cutBam(dir, 60, true), d.vcf, {"--threads", "4"}); },
         1, "cannot read the header of the BAM file $DIR/cut.bam: it is damaged or cut short\ncouldn't open input bam\n"},
        {"bam_without_its_last_bytes",
         [&](const std::string& dir) { return xoWords(dir, cutBam(dir, bamSize - 1000, false), d.vcf); },
         1, "the BAM file $DIR/cut.bam has no end-of-file block: it is cut short\ncouldn't open input bam\n"},
        {"bam_unsorted_with_its_old_index",
         [&](const std::string& dir) {
             // The header is written first and only the records are reversed by tac. The index has
             // to be the old one, since samtools refuses to index a BAM that is out of order. The
             // expected text stops after the path, so it does not pin which disorder is reported.
             const std::string bam = dir + "/unsorted.bam";
             EXPECT_EQ(runCommand("(samtools view -H " + shellQuote(d.bam) + "; samtools view " + shellQuote(d.bam) +
                                  " | tac) | samtools view -b -o " + shellQuote(bam) + " -")
                           .status,
                       0);
             copy(d.bam + ".bai", bam + ".bai");
             return xoWords(dir, bam, d.vcf);
         },
         1, "the BAM file $DIR/unsorted.bam"},
        // Cut inside a record, compressed again and indexed: the last line
        // lacks columns, or is too short for htslib to read at all.
        {"vcf_cut_mid_record_recompressed",
         [&](const std::string& dir) {
             // "chr1" and its tab take 5 of the 16 bytes. With a six-digit position and an ID and
             // REF of one character each, the cut falls right behind the fourth tab (5 + 7 + 2 +
             // 2), so a fifth column exists but is empty. Other simulation settings can move the
             // cut into another column and change the count in the message.
             std::vector<std::string> w = xoWords(dir, d.bam, recompressedCut(dir, d.vcf, 16));
             w[0] = "phase";
             return w;
         },
         2, "of the VCF file $DIR/cut.vcf.gz has 5 columns instead of 10: the file is damaged or cut short\n"},
        {"vcf_cut_after_the_chromosome_recompressed",
         [&](const std::string& dir) { return xoWords(dir, d.bam, recompressedCut(dir, d.vcf, 5)); }, 2,
         "error -2 reading the records of chr1 from the VCF file $DIR/cut.vcf.gz"},
        {"vcf_without_its_end_block",
         [&](const std::string& dir) {
             // Only the 28 bytes of the end block go; the records are all still there and the
             // copied index still fits them. Nothing but a check for the block itself can tell
             // this file from a whole one.
             const std::string vcf = dir + "/cut.vcf.gz";
             writeCut(d.vcf, fs::file_size(d.vcf) - 28, "", vcf);
             copy(d.vcf + ".tbi", vcf + ".tbi");
             return xoWords(dir, d.bam, vcf);
         },
         2, "the VCF file $DIR/cut.vcf.gz has no end-of-file block: it is cut short\n"},
        {"barcode_list_in_a_cut_gzip",
         [&](const std::string& dir) {
             std::string list;
             // The varying numbers keep the list from compressing to almost nothing, so half of
             // the gzip file still ends inside the compressed data, after some lines have been
             // readable. The largest product, 2999 * 7919 = 23749081, fits an int.
             for (int i = 0; i < 3000; ++i) list += "CELL" + std::to_string(i * 7919) + "-1\n";
             writeFile(dir + "/list.txt", list);
             EXPECT_EQ(runCommand("gzip -n " + shellQuote(dir + "/list.txt")).status, 0);
             // gzip -n stores neither name nor time, so the file, and with it the place of the
             // cut, is the same on each run.
             writeCut(dir + "/list.txt.gz", fs::file_size(dir + "/list.txt.gz") / 2, "", dir + "/cut.txt.gz");
             fs::remove(dir + "/list.txt.gz");
             std::vector<std::string> w = xoWords(dir, d.bam, d.vcf);
             w[3] = dir + "/cut.txt.gz";
             return w;
         },
         1, "error reading the barcode list $DIR/cut.txt.gz after line "},
        // A file that opens but cannot be read (a folder here, a failing disk
        // elsewhere) is not an empty one.
        {"phased_table_that_cannot_be_read",
         [&](const std::string& dir) {
             // Linux lets a folder be opened for reading and fails only at the first read, which
             // is how the case gets past the open check.
             fs::create_directories(dir + "/table");
             return std::vector<std::string>{"swphase", d.phasePrefix + "chr1_gtMtx.mtx", dir + "/table", d.vcf,
                                             dir + "/out/"};
         },
         1, "error reading $DIR/table: Is a directory\n"},
        {"phased_xo_on_a_vcf_without_samples",
         [&](const std::string& dir) {
             const std::string vcf = dir + "/sites.vcf.gz";
             // cut passes lines without a tab through unchanged, so the ## lines survive, while
             // the #CHROM line and the records lose FORMAT and the sample column. The result is a
             // valid VCF that simply has no genotypes.
             EXPECT_EQ(runCommand("zcat " + shellQuote(d.vcf) + " | cut -f1-8 | bgzip > " + shellQuote(vcf) +
                                  " && tabix -p vcf " + shellQuote(vcf))
                           .status,
                       0);
             return xoWords(dir, d.bam, vcf, {"--phased"});
         },
         1, "--phased needs the phased GT of a sample, and the VCF file $DIR/sites.vcf.gz has no sample\n"},
    });
}

// sxo on the phase run of the data, with the phased table and matrices given.
std::vector<std::string> sxoWords(const std::string& dir, const std::string& phased, const std::string& prefix) {
    // The matrices are not named one by one: sxo gets a prefix and builds names such as prefix +
    // "chr1_totalMtx.mtx", which is why cases that change a matrix have to keep its file name.
    return {"sxo", "--chrom", "chr1", phased, prefix, simulated().barcodes, dir + "/out/"};
}

// The phase run's matrices and annotation copied into dir, under the prefix dir + "/ph_".
std::string copyPhaseRun(const std::string& dir) {
    const std::string prefix = dir + "/ph_";
    // The phased table is left out because sxo takes it as an argument of its own, so a case can
    // pair these copies with a different table.
    for (const char* suffix : {"chr1_totalMtx.mtx", "chr1_altMtx.mtx", "chr1_snpAnnot.txt"})
        copy(simulated().phasePrefix + suffix, prefix + suffix);
    return prefix;
}

// Without options, word 1 is the genotype matrix, and a caller can swap in its own there. With
// options that index would hit an option instead.
std::vector<std::string> swphaseWords(const std::string& dir, const std::string& phased, const std::string& vcf,
                                      std::vector<std::string> options = {}) {
    std::vector<std::string> words = {"swphase"};
    words.insert(words.end(), options.begin(), options.end());
    words.insert(words.end(), {simulated().phasePrefix + "chr1_gtMtx.mtx", phased, vcf, dir + "/out/"});
    return words;
}

// The phased table of the data with its lines changed by edit (line 0 the header).
std::string editedTable(const std::string& dir, const std::function<void(std::vector<std::string>&)>& edit) {
    std::vector<std::string> lines = splitLines(readFile(simulated().phasePrefix + "chr1_phased_snpAnnot.txt"));
    edit(lines);
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    writeFile(dir + "/phased.txt", text);
    return dir + "/phased.txt";
}

TEST(BadInputs, InputsThatDoNotFitEachOther) {
    const Data& d = simulated();
    runCases({
        {"sxo_table_one_row_short",
         [&](const std::string& dir) {
             return sxoWords(dir, editedTable(dir, [](auto& lines) { lines.pop_back(); }), copyPhaseRun(dir));
         },
         1, "phased SNP table $DIR/phased.txt ends at line "},
        {"sxo_table_of_another_phase_run",
         [&](const std::string& dir) {
             // A different --minTotalDP makes phase keep a different set of SNPs, so its table is
             // well formed but has another number of rows than the matrices of the shared run.
             ToolResult other = runMeioscan({"phase", "--chrom", "chr1", "--minTotalDP", "3", d.bam, d.vcf,
                                             d.barcodes, dir + "/other_"});
             EXPECT_EQ(other.status, 0) << other.err;
             copy(dir + "/other_chr1_phased_snpAnnot.txt", dir + "/phased.txt");
             // Only the renamed table may stay: the other outputs of this extra run are not part
             // of the case's inputs.
             for (const auto& f : fs::directory_iterator(dir))
                 if (f.path().filename().string().rfind("other_", 0) == 0) fs::remove(f.path());
             // without the annotation table, the row count tells
             const std::string prefix = copyPhaseRun(dir);
             fs::remove(prefix + "chr1_snpAnnot.txt");
             return sxoWords(dir, dir + "/phased.txt", prefix);
         },
         1, "has no matching row: $DIR/ph_chr1_totalMtx.mtx declares "},
        {"sxo_table_of_the_same_length_from_elsewhere",
         [&](const std::string& dir) {
             const std::string phased = editedTable(dir, [](auto& lines) {
                 for (size_t i = 1; i < lines.size(); ++i) lines[i] = std::to_string(i * 10) + lines[i].substr(lines[i].find('\t'));
             });
             return sxoWords(dir, phased, copyPhaseRun(dir));
         },
         1, "position 10 in $DIR/phased.txt line 2 differs from "},
        {"sxo_phase_value_x",
         [&](const std::string& dir) {
             // Everything behind the last tab is replaced, so the phase column becomes x while the
             // number of columns stays right.
             const std::string phased = editedTable(dir, [](auto& lines) { lines[3] = lines[3].substr(0, lines[3].rfind('\t')) + "\tx"; });
             return sxoWords(dir, phased, copyPhaseRun(dir));
         },
         1, "phase x in $DIR/phased.txt line 4 is not 0, 1 or -1"},
        {"sxo_count_matrix_cut_at_a_line_boundary",
         [&](const std::string& dir) {
             const std::string prefix = copyPhaseRun(dir);
             std::vector<std::string> lines = splitLines(readFile(prefix + "chr1_altMtx.mtx"));
             std::string text;
             // The last entry is dropped together with its line, so each remaining line is
             // complete. The loss shows only when the entries are counted against the size line.
             for (size_t i = 0; i + 1 < lines.size(); ++i) text += lines[i] + "\n";
             writeFile(prefix + "chr1_altMtx.mtx", text);
             return sxoWords(dir, d.phasePrefix + "chr1_phased_snpAnnot.txt", prefix);
         },
         1, "the size line of $DIR/ph_chr1_altMtx.mtx (line 2) declares "},
        {"swphase_vcf_of_another_data_set",
         [&](const std::string& dir) {
             const std::string vcf = dir + "/half.vcf.gz";
             // Keeps the header and every second line by line number, which removes about half of
             // the SNPs that the table lists.
             EXPECT_EQ(runCommand("zcat " + shellQuote(d.vcf) + " | awk '/^#/ || NR % 2' | bgzip > " + shellQuote(vcf) +
                                  " && tabix -p vcf " + shellQuote(vcf))
                           .status,
                       0);
             return swphaseWords(dir, d.phasePrefix + "chr1_phased_snpAnnot.txt", vcf);
         },
         1, "are not in the VCF file $DIR/half.vcf.gz in the table's order; the first is position "},
        {"swphase_chromosome_the_vcf_lacks",
         [&](const std::string& dir) {
             return swphaseWords(dir, d.phasePrefix + "chr1_phased_snpAnnot.txt", d.vcf, {"--chrom", "chr2"});
         },
         1, " (region chr2) in the table's order; the first is position "},
        {"swphase_table_not_in_position_order",
         [&](const std::string& dir) {
             return swphaseWords(dir, editedTable(dir, [](auto& lines) { std::swap(lines[5], lines[6]); }), d.vcf);
         },
         1, "in the phased SNP table $DIR/phased.txt line 7 is below the position "},
    });
}

// A matrix file with its size line replaced, the entries kept.
void writeWithSizeLine(const std::string& from, const std::string& size, const std::string& to) {
    const std::string text = readFile(from);
    const size_t second = text.find('\n') + 1;
    writeFile(to, text.substr(0, second) + size + std::string(size.size() < 50 ? 50 - size.size() : 0, ' ') +
                      text.substr(text.find('\n', second)));
}

TEST(BadInputs, LyingSizeLines) {
    const Data& d = simulated();
    runCases({
        {"sxo_rows_2_to_the_63",
         [&](const std::string& dir) {
             const std::string prefix = copyPhaseRun(dir);
             for (const char* m : {"chr1_totalMtx.mtx", "chr1_altMtx.mtx"}) {
                 // The number is 2^63 - 1, the largest signed 64-bit value, so adding one to it
                 // overflows. Both matrices get it, so they still agree with each other and the
                 // table is what runs out of rows.
                 const std::string size = splitLines(readFile(prefix + m))[1];
                 writeWithSizeLine(prefix + m, "9223372036854775807" + size.substr(size.find(' ')), prefix + m);
             }
             return sxoWords(dir, d.phasePrefix + "chr1_phased_snpAnnot.txt", prefix);
         },
         1, "ends at line "},
        {"sxo_entries_beyond_the_file",
         [&](const std::string& dir) {
             const std::string prefix = copyPhaseRun(dir);
             const std::string size = splitLines(readFile(prefix + "chr1_totalMtx.mtx"))[1];
             // The size line may end in padding, so the search first goes back to the last digit
             // and then to the space before that number. From "300 12 2500  " it keeps "300 12"
             // and appends the new entry count, which is too large for a signed 32-bit integer.
             writeWithSizeLine(prefix + "chr1_totalMtx.mtx", size.substr(0, size.rfind(' ', size.find_last_not_of(' '))) + " 4000000000",
                               prefix + "chr1_totalMtx.mtx");
             return sxoWords(dir, d.phasePrefix + "chr1_phased_snpAnnot.txt", prefix);
         },
         1, "the size line of $DIR/ph_chr1_totalMtx.mtx (line 2) declares 4000000000 entries, more than its "},
        {"swphase_rows_a_billion",
         [&](const std::string& dir) {
             const std::string size = splitLines(readFile(d.phasePrefix + "chr1_gtMtx.mtx"))[1];
             // The changed matrix goes to the case's folder, because the original belongs to the
             // shared phase run and later cases read it.
             writeWithSizeLine(d.phasePrefix + "chr1_gtMtx.mtx", "1000000000" + size.substr(size.find(' ')), dir + "/gt.mtx");
             std::vector<std::string> w = swphaseWords(dir, d.phasePrefix + "chr1_phased_snpAnnot.txt", d.vcf);
             w[1] = dir + "/gt.mtx";
             return w;
         },
         1, "phased snpAnnot file does not have the same number of rows with gtMtx"},
    });
}

// A size line claiming a billion cells costs no memory: swphase holds slots
// up to the last cell with a call (and finds no window where half of a
// billion cells look mixed).
TEST(BadInputs, ABillionDeclaredCellsCostNothing) {
    const Data& d = simulated();
    const std::string dir = freshTestDir("bad_inputs/billion_cells");
    const std::string size = splitLines(readFile(d.phasePrefix + "chr1_gtMtx.mtx"))[1];
    // Only the middle number is exchanged and trailing padding is dropped. For "300 12 2500  "
    // rowsEnd is 3, cellsEnd is 6 and the last digit is at 10, so the tail is the 5 characters "
    // 2500".
    const size_t rowsEnd = size.find(' '), cellsEnd = size.find(' ', rowsEnd + 1);
    writeWithSizeLine(d.phasePrefix + "chr1_gtMtx.mtx",
                      size.substr(0, rowsEnd) + " 1000000000" + size.substr(cellsEnd, size.find_last_not_of(' ') + 1 - cellsEnd),
                      dir + "/gt.mtx");
    ToolResult r = runMeioscan({"swphase", dir + "/gt.mtx", d.phasePrefix + "chr1_phased_snpAnnot.txt", d.vcf, dir + "/"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("ncells 1000000000\nt"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("riskySnps.length 0\n"), std::string::npos) << r.out;
    struct rusage usage;
    // For children, ru_maxrss is the peak of the largest single process waited for so far, in kB
    // on Linux, not a sum. The simulation and phase runs count too, so they must also stay below
    // the limit of 1 << 20 kB, which is 1 GiB.
    getrusage(RUSAGE_CHILDREN, &usage);
    EXPECT_LT(usage.ru_maxrss, 1 << 20) << "kB at the peak of the largest run";  // a slot per cell: 8 GB
}

// Limits checked before anything is read: a thread count that would wrap or
// take minutes to fail, a chromosome name that would put output files
// outside the output folder (from --chrom or from the VCF's contigs).
TEST(BadInputs, ThreadCountsAndChromosomePaths) {
    const Data& d = simulated();
    // Takes the VCF as a parameter because one case brings its own, with a contig name that the
    // simulated file does not have.
    const auto phaseWords = [&](const std::string& dir, const std::vector<std::string>& options,
                                const std::string& vcf) {
        std::vector<std::string> words = {"phase"};
        words.insert(words.end(), options.begin(), options.end());
        words.insert(words.end(), {d.bam, vcf, d.barcodes, dir + "/out/"});
        return words;
    };
    // Filled by the setUp lambdas while runCases runs and read after it. A case with an escaping
    // name must add its folder here, because runCases looks only into out/ and would miss a file
    // written above it.
    std::vector<std::string> caseDirs;
    // 4294967297 is 2^32 + 1, which cut down to 32 bits would be a harmless looking 1. The
    // expected message repeats the number as typed, so the check has to happen before any
    // narrowing.
    runCases({
        {"threads_wrapping_to_one",
         [&](const std::string& dir) { return xoWords(dir, d.bam, d.vcf, {"--threads", "4294967297"}); }, 1,
         "invalid value for --threads: 4294967297 (a thread count from 0 to 1024 is needed)\n"},
        {"threads_huge",
         [&](const std::string& dir) { return phaseWords(dir, {"-t", "100000"}, d.vcf); }, 1,
         "invalid value for --threads: 100000 (a thread count from 0 to 1024 is needed)\n"},
        {"threads_negative",
         [&](const std::string& dir) {
             return std::vector<std::string>{"swphase", "-t", "-2", d.phasePrefix + "chr1_gtMtx.mtx",
                                             d.phasePrefix + "chr1_phased_snpAnnot.txt", d.vcf, dir + "/out/"};
         },
         1, "invalid value for --threads: -2 (a thread count from 0 to 1024 is needed)\n"},
        {"chrom_escaping_the_folder",
         [&](const std::string& dir) {
             caseDirs.push_back(dir);
             // The first name in the list is good, yet the run must be refused as a whole, with no
             // output for chr1 either.
             return xoWords(dir, d.bam, d.vcf, {"--chrom", "chr1,../escape"});
         },
         1,
         "chromosome name \"../escape\" of --chrom holds a \"/\": output file names are built from it and must "
         "stay in the output folder\n"},
        {"sxo_chrom_escaping_the_folder",
         [&](const std::string& dir) {
             caseDirs.push_back(dir);
             // Appended to dir/out/ this name would lead to the folder above dir, which is why the
             // search after the cases also covers the parent folders.
             return std::vector<std::string>{"sxo", "--chrom", "../../escape", d.phasePrefix + "chr1_phased_snpAnnot.txt",
                                             d.phasePrefix, d.barcodes, dir + "/out/"};
         },
         1, "chromosome name \"../../escape\" of --chrom holds a \"/\""},
        {"vcf_contig_escaping_the_folder",
         [&](const std::string& dir) {
             caseDirs.push_back(dir);
             // The bad name occurs only in a ##contig line and the single record is on chr1. With
             // no --chrom given, the names come from the VCF, so a declared contig without records
             // is enough to stop the run.
             writeIndexedVcf("##fileformat=VCFv4.2\n##contig=<ID=chr1>\n##contig=<ID=../escape>\n"
                             "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
                             "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tdonor\n"
                             "chr1\t100\t.\tA\tG\t.\t.\t.\tGT\t0|1\n",
                             dir + "/contigs.vcf.gz");
             return phaseWords(dir, {}, dir + "/contigs.vcf.gz");
         },
         1, "chromosome name \"../escape\" of the VCF file $DIR/contigs.vcf.gz holds a \"/\""},
    });
    // Nothing was written beside the output folders either.
    for (const std::string& dir : caseDirs)
        for (const std::string& folder : {dir, dir + "/..", dir + "/../.."})
            for (const std::string& name : listFolder(folder))
                EXPECT_EQ(name.find("escape_"), std::string::npos) << folder << ": " << name;
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// Memory that runs out (here a million-line barcode list under a small
// address-space limit) ends the run with a message of its own and status 1,
// not an abort, and leaves no output.
TEST(BadInputs, MemoryRunningOutStopsWithAMessage) {
    // Sanitizer builds leave this test out because they reserve far more address space than the
    // limit allows and would fail before reaching the code under test.
    const Data& d = simulated();
    const std::string dir = freshTestDir("bad_inputs/out_of_memory");
    std::string list;
    char line[40];
    for (int i = 0; i < 1000000; ++i) {
        // Each line is 12 + 7 + 2 characters and a newline, 22 bytes, so it fits the buffer and
        // the file comes to 22 MB. The padded counter makes all barcodes distinct and equally
        // long.
        std::snprintf(line, sizeof line, "AAAACCCCGGGG%07d-1\n", i);
        list += line;
    }
    writeFile(dir + "/whitelist.txt", list);
    fs::create_directories(dir + "/out");
    for (const char* subcommand : {"phase", "xo"}) {
        // ulimit -v counts in kB and is inherited by the binary. exec replaces the shell, so the
        // status seen is that of the binary itself. Thread stacks use address space as well, so
        // the thread count is fixed to make the limit mean the same on each machine.
        const ToolResult r = runCommand("ulimit -v 120000; exec " + shellQuote(MEIOSCAN_BIN) + " " + subcommand +
                                        " -t 0 " + shellQuote(d.bam) + " " + shellQuote(d.vcf) + " " +
                                        shellQuote(dir + "/whitelist.txt") + " " + shellQuote(dir + "/out/"));
        EXPECT_EQ(r.status, 1) << subcommand << r.err;
        // The whole of stderr is compared, so an abort message or a second error line next to the
        // expected one fails the test too.
        EXPECT_EQ(r.err, "meioscan: out of memory: an allocation failed; the run needs more memory than the system "
                         "gives it (free memory or lower --threads)\n")
            << subcommand;
        EXPECT_TRUE(fs::is_empty(dir + "/out")) << subcommand;
    }
}
#endif

TEST(BadInputs, OptionsThatLeaveTheModelUndefined) {
    const Data& d = simulated();
    // A read probability of 1.5 would leave -0.5 for the opposite outcome, and a window start
    // moved by 0 stays where it is. Both values parse as numbers, so it takes a range check to
    // refuse them.
    runCases({
        {"theta_above_one",
         [&](const std::string& dir) { return xoWords(dir, d.bam, d.vcf, {"--thetaREF", "1.5"}); }, 1,
         "invalid value for --thetaREF: 1.5 (a read probability strictly between 0 and 1 is needed)\n"},
        {"step_size_zero",
         [&](const std::string& dir) {
             return std::vector<std::string>{"swphase", "--stepSize", "0", d.phasePrefix + "chr1_gtMtx.mtx",
                                             d.phasePrefix + "chr1_phased_snpAnnot.txt", d.vcf, dir + "/out/"};
         },
         1, "invalid value for --stepSize: 0 (windows must move by at least one SNP)\n"},
    });
}

#endif  // MEIOSCAN_SIM_BIN
