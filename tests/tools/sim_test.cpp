// The simulator against its own truth, through htslib and the project's
// read-base rule.
#include <gtest/gtest.h>
#include <htslib/faidx.h>
#include <htslib/hts.h>
#include <htslib/sam.h>
#include <htslib/tbx.h>
#include <htslib/vcf.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "core/text.h"
#include "count/read_base.h"
#include "support/run_tool.h"

namespace {

// Quotes the words one by one, so an argument with blanks or shell characters reaches the
// simulator unchanged.
ToolResult runSim(const std::vector<std::string>& words) {
    std::string line = shellQuote(MEIOSCAN_SIM_BIN);
    for (const auto& w : words) line += " " + shellQuote(w);
    return runCommand(line);
}

// Drops the header line and keeps empty fields, so a column keeps its index. A file that cannot be
// opened gives no rows and no error, so the callers check the number of rows or entries where it
// matters.
std::vector<std::vector<std::string>> readTable(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::vector<std::string>> rows;
    std::string line;
    std::getline(in, line);  // header
    while (std::getline(in, line)) rows.push_back(splitKeepEmpty(line, '\t'));
    return rows;
}

// alleleA is the allele on haplotype A, 0 for REF and 1 for ALT; haplotype B carries the other
// one.
struct TruthSnp {
    char ref, alt;
    int alleleA;
};
// startHap is 0 for haplotype A and 1 for B. The crossovers must be in ascending order, because
// truthBase searches them by bisection.
struct TruthCell {
    int startHap;
    std::vector<int64_t> crossovers;
};

struct Truth {
    std::map<std::string, std::map<int64_t, TruthSnp>> snps;                   // chrom -> pos -> SNP
    std::map<std::string, std::map<std::string, TruthCell>> cells;             // chrom -> barcode -> mosaic
    std::vector<std::string> barcodes;
};

// Reads the three truth files of a run into maps keyed by chromosome. The results of parseInt64
// are used unchecked, so the position columns have to hold numbers; a "." in the crossover column
// stands for none and leaves the list empty.
Truth loadTruth(const std::string& dir) {
    Truth t;
    for (const auto& r : readTable(dir + "/truth_haplotype.tsv"))
        t.snps[r[0]][*parseInt64(r[1])] = TruthSnp{r[2][0], r[3][0], r[4] == "1"};
    for (const auto& r : readTable(dir + "/truth_crossovers.tsv")) {
        TruthCell cell{r[3] == "B", {}};
        if (r[4] != ".")
            for (const auto& x : splitKeepEmpty(r[4], ',')) cell.crossovers.push_back(*parseInt64(x));
        t.cells[r[2]][r[1]] = cell;
    }
    std::ifstream in(dir + "/barcodes.tsv");
    std::string line;
    while (std::getline(in, line)) t.barcodes.push_back(line);
    return t;
}

// The base the cell carries at a 1-based position according to the truth.
char truthBase(const TruthCell& cell, const TruthSnp& snp, int64_t pos) {
    // Counts the crossovers at or before the position, so a SNP right at a crossover already lies
    // on the new haplotype. An odd count flips the start: starting on A with crossovers at 100 and
    // 200, position 100 has passed one and is on B, position 250 has passed two and is on A again.
    auto passed = std::upper_bound(cell.crossovers.begin(), cell.crossovers.end(), pos) - cell.crossovers.begin();
    int hap = cell.startHap ^ static_cast<int>(passed & 1);
    int allele = hap == 0 ? snp.alleleA : 1 - snp.alleleA;
    return allele ? snp.alt : snp.ref;
}

// The base of most runs below: two chromosomes with 300 SNPs each, and 20 cells with 1500 reads
// each over both chromosomes together, 30000 reads in all. Many expected counts in the tests are
// worked out from these numbers, so a change here has to be carried through to them.
const std::vector<std::string> kSmallRun = {
    "--chroms", "chrA:150000,chrB:80000", "--snps-per-chrom", "300", "--cells", "20",
    "--reads-per-cell", "1500", "--read-length", "120", "--crossovers-per-chrom", "2", "--seed", "11"};

// Takes the base list by value, so the shared one stays as it is. The additions go to the end,
// where a repeated option such as --seed replaces the earlier value.
std::vector<std::string> with(std::vector<std::string> base, const std::vector<std::string>& more) {
    base.insert(base.end(), more.begin(), more.end());
    return base;
}

}  // namespace

// Every read's base at every SNP it covers, through readBaseAt, is the cell's
// haplotype there; clips, insertions and deletions move bases but change none.
TEST(Simulator, ReadsShowTheCellsHaplotypeAtEverySnp) {
    const std::string dir = freshTestDir("sim_truth");
    // With an error rate of 0 a base that differs from the truth can come only from a wrong
    // position or a wrong haplotype, while the three fractions make the CIGARs uneven enough to
    // put the position arithmetic to work.
    auto r = runSim(with(kSmallRun, {"--out", dir, "--error-rate", "0", "--softclip-fraction", "0.3",
                                     "--insertion-fraction", "0.3", "--deletion-fraction", "0.5"}));
    ASSERT_EQ(r.status, 0) << r.err;
    const Truth truth = loadTruth(dir);
    ASSERT_EQ(truth.barcodes.size(), 20u);
    ASSERT_EQ(truth.snps.at("chrA").size(), 300u);
    ASSERT_EQ(truth.snps.at("chrB").size(), 300u);

    samFile* bam = sam_open((dir + "/reads.bam").c_str(), "r");
    ASSERT_TRUE(bam);
    sam_hdr_t* header = sam_hdr_read(bam);
    hts_idx_t* index = sam_index_load(bam, (dir + "/reads.bam").c_str());
    ASSERT_TRUE(header && index);
    bam1_t* read = bam_init1();
    int64_t reads = 0, checkedBases = 0, deletedSnps = 0, lastTid = -1, lastPos = -1;
    while (sam_read1(bam, header, read) >= 0) {
        ++reads;
        const int64_t tid = read->core.tid, start = read->core.pos;
        EXPECT_TRUE(tid > lastTid || (tid == lastTid && start >= lastPos)) << "unsorted at read " << reads;
        lastTid = tid;
        lastPos = start;
        // The reverse strand is the one flag allowed here: a duplicate, secondary or unmapped read
        // would fail.
        EXPECT_EQ(read->core.flag & ~BAM_FREVERSE, 0);
        EXPECT_EQ(read->core.qual, 60);
        const uint8_t* tag = bam_aux_get(read, "CB");
        ASSERT_TRUE(tag);
        const std::string chrom = sam_hdr_tid2name(header, static_cast<int>(tid));
        const TruthCell& cell = truth.cells.at(chrom).at(bam_aux2Z(tag));
        const auto& snps = truth.snps.at(chrom);
        // An exclusive 0-based end has the same number as the last covered 1-based position. A
        // plain read of 120 bases with start 99 has the end 219 and covers the SNPs at 100..219,
        // hence the start + 1 and the <= in the loop below.
        const int64_t end = bam_endpos(read);  // 0-based, exclusive
        for (auto it = snps.lower_bound(start + 1); it != snps.end() && it->first <= end; ++it) {
            const ReadBase b = readBaseAt(read, it->first);
            // A dot means that the read has no base at the SNP because a deletion spans it. These
            // are counted apart, so that the test can require that the case occurs at all.
            if (b.base == '.') {
                ++deletedSnps;
                continue;
            }
            ++checkedBases;
            ASSERT_EQ(b.base, truthBase(cell, it->second, it->first))
                << chrom << ":" << it->first << " read " << bam_get_qname(read);
            EXPECT_EQ(b.quality, 30);
        }
    }
    // The number of reads is exact, not a mean: --reads-per-cell holds for the cell over all its
    // chromosomes.
    EXPECT_EQ(reads, 20 * 1500);
    EXPECT_GT(checkedBases, 5000);
    EXPECT_GT(deletedSnps, 20);  // deletions over SNPs happen

    // The index answers region queries with the same reads.
    hts_itr_t* itr = sam_itr_querys(index, header, "chrB:40000-40000");
    ASSERT_TRUE(itr);
    int64_t overlapping = 0;
    while (sam_itr_next(bam, itr, read) >= 0) {
        ++overlapping;
        EXPECT_LE(read->core.pos, 39999);
        EXPECT_GE(bam_endpos(read), 40000);
    }
    EXPECT_GT(overlapping, 0);
    hts_itr_destroy(itr);
    bam_destroy1(read);
    hts_idx_destroy(index);
    sam_hdr_destroy(header);
    sam_close(bam);
}

// The VCF holds the truth's SNPs, phased A|B, with one donor sample and contig lines.
TEST(Simulator, VcfHoldsTheTruthPhasedOrNot) {
    for (bool unphased : {false, true}) {
        const std::string dir = freshTestDir(unphased ? "sim_vcf_unphased" : "sim_vcf_phased");
        auto words = with(kSmallRun, {"--out", dir});
        if (unphased) words.push_back("--unphased-vcf");
        auto r = runSim(words);
        ASSERT_EQ(r.status, 0) << r.err;
        const Truth truth = loadTruth(dir);
        const std::string vcfPath = dir + "/snps.vcf.gz";
        htsFile* vcf = bcf_open(vcfPath.c_str(), "r");
        ASSERT_TRUE(vcf);
        bcf_hdr_t* header = bcf_hdr_read(vcf);
        ASSERT_EQ(bcf_hdr_nsamples(header), 1);
        int nContigs = 0;
        const char** contigs = bcf_hdr_seqnames(header, &nContigs);
        ASSERT_EQ(nContigs, 2);
        EXPECT_STREQ(contigs[0], "chrA");
        EXPECT_STREQ(contigs[1], "chrB");
        // The caller owns the array but not the names in it, which belong to the header. That is
        // why the array alone is freed, and why the names are compared before the header goes.
        free(contigs);
        bcf1_t* rec = bcf_init();
        // bcf_get_genotypes allocates this buffer on first use and reuses it for the later
        // records, so it is freed once, after the loop.
        int32_t* gt = nullptr;
        int nGt = 0;
        size_t records = 0;
        while (bcf_read(vcf, header, rec) == 0) {
            ++records;
            bcf_unpack(rec, BCF_UN_ALL);
            // The record's position is 0-based and the truth's is 1-based. A record that the truth
            // lacks makes at() throw, which fails the test.
            const TruthSnp& snp = truth.snps.at(bcf_hdr_id2name(header, rec->rid)).at(rec->pos + 1);
            ASSERT_EQ(rec->n_allele, 2);
            EXPECT_EQ(rec->d.allele[0], std::string(1, snp.ref));
            EXPECT_EQ(rec->d.allele[1], std::string(1, snp.alt));
            // Two values are one sample times two alleles. Their order is haplotype A and then B,
            // and it is checked in the unphased file too, where just the separator differs.
            ASSERT_EQ(bcf_get_genotypes(header, rec, &gt, &nGt), 2);
            EXPECT_EQ(bcf_gt_allele(gt[0]), snp.alleleA);
            EXPECT_EQ(bcf_gt_allele(gt[1]), 1 - snp.alleleA);
            // In BCF the phase bit of an allele tells of the separator before it, so the second
            // allele is the one to ask.
            EXPECT_EQ(bcf_gt_is_phased(gt[1]) != 0, !unphased);
        }
        // Two chromosomes of 300 SNPs. As each record was found in the truth above, the full count
        // shows that none was left out.
        EXPECT_EQ(records, 600u);
        free(gt);
        bcf_destroy(rec);
        bcf_hdr_destroy(header);
        hts_close(vcf);

        tbx_t* tabix = tbx_index_load(vcfPath.c_str());
        ASSERT_TRUE(tabix);
        tbx_destroy(tabix);
    }
}

// Same seed, same bytes in every file; another seed, other data.
TEST(Simulator, SameSeedSameFiles) {
    const std::vector<std::string> noisy = {
        "--duplicate-fraction", "0.1", "--low-mapq-fraction", "0.1", "--no-barcode-fraction", "0.1",
        "--foreign-barcode-fraction", "0.1", "--softclip-fraction", "0.1", "--insertion-fraction", "0.1",
        "--deletion-fraction", "0.1", "--low-baseq-fraction", "0.1", "--multiallelic-fraction", "0.05",
        "--indel-record-fraction", "0.05", "--homozygous-fraction", "0.05", "--false-het-fraction", "0.05",
        "--doublet-fraction", "0.1", "--interference", "3", "--threads", "3"};
    const std::string a = freshTestDir("sim_seed_a"), b = freshTestDir("sim_seed_b"), c = freshTestDir("sim_seed_c");
    ASSERT_EQ(runSim(with(with(kSmallRun, noisy), {"--out", a})).status, 0);
    // Run b has the same seed but one thread in place of three, so equal files also show that the
    // number of threads does not reach the data.
    ASSERT_EQ(runSim(with(with(kSmallRun, noisy), {"--out", b, "--threads", "1"})).status, 0);
    ASSERT_EQ(runSim(with(with(kSmallRun, noisy), {"--out", c, "--seed", "12"})).status, 0);
    for (const char* file : {"reads.bam", "reads.bam.bai", "snps.vcf.gz", "snps.vcf.gz.tbi", "barcodes.tsv",
                             "truth_haplotype.tsv", "truth_crossovers.tsv", "truth_false_hets.tsv", "truth_doublets.tsv"}) {
        const std::string first = readFile(a + "/" + file);
        // readFile gives an empty string for a missing file, and two missing files would compare
        // as equal; this check rules that out.
        EXPECT_FALSE(first.empty()) << file;
        // Compared inside EXPECT_TRUE, so that a failure prints the file name and not the bytes of
        // two binary files.
        EXPECT_TRUE(first == readFile(b + "/" + file)) << file;
    }
    EXPECT_FALSE(readFile(a + "/reads.bam") == readFile(c + "/reads.bam"));
    EXPECT_FALSE(readFile(a + "/truth_haplotype.tsv") == readFile(c + "/truth_haplotype.tsv"));
}

// Each noise option shows in the data, roughly at its fraction.
TEST(Simulator, NoiseOptionsShowInTheData) {
    const std::string dir = freshTestDir("sim_noise");
    auto r = runSim(with(kSmallRun, {"--out", dir, "--duplicate-fraction", "0.2", "--low-mapq-fraction", "0.2",
                                     "--no-barcode-fraction", "0.2", "--foreign-barcode-fraction", "0.2",
                                     "--softclip-fraction", "0.2", "--low-baseq-fraction", "0.2",
                                     "--multiallelic-fraction", "0.1", "--indel-record-fraction", "0.1",
                                     "--homozygous-fraction", "0.1", "--barcode-tag", "XB"}));
    ASSERT_EQ(r.status, 0) << r.err;
    const Truth truth = loadTruth(dir);
    samFile* bam = sam_open((dir + "/reads.bam").c_str(), "r");
    sam_hdr_t* header = sam_hdr_read(bam);
    bam1_t* read = bam_init1();
    int64_t reads = 0, dups = 0, lowMapq = 0, noTag = 0, foreign = 0, clipped = 0, bases = 0, lowBaseq = 0;
    while (sam_read1(bam, header, read) >= 0) {
        ++reads;
        dups += (read->core.flag & BAM_FDUP) != 0;
        lowMapq += read->core.qual < 20;
        // The run names its barcode tag XB, so the default tag must not appear beside it.
        EXPECT_FALSE(bam_aux_get(read, "CB"));
        const uint8_t* tag = bam_aux_get(read, "XB");
        if (!tag) ++noTag;
        else foreign += std::find(truth.barcodes.begin(), truth.barcodes.end(), bam_aux2Z(tag)) == truth.barcodes.end();
        const uint32_t* cigar = bam_get_cigar(read);
        // Counts clip operations, not reads: a read clipped at both ends would add two.
        for (uint32_t k = 0; k < read->core.n_cigar; ++k) clipped += bam_cigar_op(cigar[k]) == BAM_CSOFT_CLIP;
        const uint8_t* q = bam_get_qual(read);
        // Base quality is drawn per base, so its share is taken of all bases and not of the reads.
        for (int k = 0; k < read->core.l_qseq; ++k, ++bases) lowBaseq += q[k] < 13;
    }
    bam_destroy1(read);
    sam_hdr_destroy(header);
    sam_close(bam);
    // The margin is 0.05 of the total on both sides, not 5 % of the expected count: for 30000
    // reads and a fraction of 0.2 the count must lie between 4500 and 7500.
    auto near = [&](int64_t count, int64_t total, double fraction) {
        return count > total * (fraction - 0.05) && count < total * (fraction + 0.05);
    };
    EXPECT_TRUE(near(dups, reads, 0.2)) << dups;
    EXPECT_TRUE(near(lowMapq, reads, 0.2)) << lowMapq;
    EXPECT_TRUE(near(noTag, reads, 0.2)) << noTag;
    EXPECT_TRUE(near(foreign, reads, 0.8 * 0.2)) << foreign;  // tagless reads cannot be foreign
    EXPECT_TRUE(near(clipped, reads, 0.2)) << clipped;
    EXPECT_TRUE(near(lowBaseq, bases, 0.2)) << lowBaseq;

    // 30 records of each extra kind per chromosome, none of them in the truth.
    auto vcf = runCommand("bcftools query -f '%CHROM %POS %REF %ALT [%GT]\\n' " + shellQuote(dir + "/snps.vcf.gz"));
    ASSERT_EQ(vcf.status, 0);
    int multi = 0, indel = 0, hom = 0, snps = 0;
    std::istringstream lines(vcf.out);
    std::string chrom, pos, ref, alt, gt;
    // The query prints five fields without blanks inside, so reading by whitespace keeps them in
    // step from one record to the next.
    while (lines >> chrom >> pos >> ref >> alt >> gt) {
        const bool inTruth = truth.snps.at(chrom).count(*parseInt64(pos)) > 0;
        // The genotype is looked at before the lengths, because the ALT of a record with two
        // alternatives, such as "C,G", is longer than its REF and would otherwise count as an
        // indel.
        if (gt == "1|2") ++multi;
        else if (gt == "1|1") ++hom;
        else if (ref.size() != alt.size()) ++indel;
        else {
            // A plain SNP has to be in the truth and leaves the loop here; the three extra kinds
            // go on to the check that the truth does not list them.
            ++snps;
            EXPECT_TRUE(inTruth) << pos;
            continue;
        }
        EXPECT_FALSE(inTruth) << pos;
    }
    EXPECT_EQ(snps, 600);
    // A fraction of 0.1 of 300 SNPs is 30 records per chromosome, so 60 over both, and the same
    // holds for the two kinds below.
    EXPECT_EQ(multi, 60);
    EXPECT_EQ(indel, 60);
    EXPECT_EQ(hom, 60);
}

TEST(Simulator, BulkReadsCarryNoBarcode) {
    const std::string dir = freshTestDir("sim_bulk");
    auto r = runSim(with(kSmallRun, {"--out", dir, "--bulk"}));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readFile(dir + "/barcodes.tsv"), "bulk\n");
    auto tagged = runCommand("samtools view " + shellQuote(dir + "/reads.bam") + " | grep -c CB:Z");
    // grep -c prints 0 but exits with 1 when nothing matches, so the output is compared and the
    // status is not.
    EXPECT_EQ(tagged.out, "0\n");
}

TEST(Simulator, RefusesBadParameters) {
    // The text is a part of the message that stderr must contain. The count in "cannot hold 6000"
    // is 4000 SNPs plus half as many homozygous records, too many for 5000 bases.
    // 9223372036854775807 is the largest 64-bit integer, so it is read and then refused by the
    // limit, while 99999999999999999999 does not fit and is refused as no integer. 4294967297 is
    // 2^32 + 1, which would turn into 1 if it were cut to 32 bits.
    struct Case { std::vector<std::string> words; const char* says; } cases[] = {
        {{"--cells", "-3"}, "--cells must be at least 1"},
        {{"--reads-per-cell", "-1"}, "--reads-per-cell must be at least 0"},
        {{"--cells", "many"}, "--cells needs an integer"},
        {{"--frobnicate", "1"}, "unknown option"},
        {{"--chroms", "chr1:5000", "--snps-per-chrom", "5000"}, "cannot hold 5000 VCF records"},
        {{"--chroms", "chr1:5000", "--snps-per-mb", "999999"}, "cannot hold"},
        {{"--chroms", "chr1:5000", "--snps-per-chrom", "4000", "--homozygous-fraction", "0.5"}, "cannot hold 6000"},
        {{"--chroms", "chr1"}, "name:length"},
        {{"--duplicate-fraction", "1.5"}, "--duplicate-fraction needs a number in [0.0, 1.0]"},
        {{"--barcode-tag", "CBX"}, "two characters"},
        {{"--cells"}, "--cells needs a value"},
        {{"--interference", "0"}, "--interference needs a number in [0.1, 1000.0]"},
        {{"--doublet-fraction", "-0.1"}, "--doublet-fraction needs a number in [0.0, 1.0]"},
        {{"--false-het-fraction", "2"}, "--false-het-fraction needs a number in [0.0, 1.0]"},
        // Values whose sums and products overflowed (a segfault, files left).
        {{"--read-length", "9223372036854775807"}, "--read-length must be at most 100000"},
        {{"--snps-per-chrom", "9223372036854775807"}, "--snps-per-chrom must be at most 536870912"},
        {{"--cells", "9223372036854775807"}, "--cells must be at most 10000000"},
        {{"--reads-per-cell", "9223372036854775807"}, "--reads-per-cell must be at most 4294967296"},
        {{"--threads", "4294967297"}, "--threads must be at most 1024"},
        {{"--chroms", "chr1:9223372036854775807"}, "must be at most 536870912"},
        {{"--read-length", "99999999999999999999"}, "--read-length needs an integer"},
        {{"--chroms", "a:1000,b:1000", "--aneuploidy", "2.5"}, "cannot exceed the number of chromosomes (2)"},
        {{"--aneuploidy", "-1"}, "--aneuploidy needs a number"},
        {{"--chroms", "chr1:5000", "--td", "chr2:100:0.6"}, "--td names chromosome chr2"},
        {{"--chroms", "chr1:5000", "--td", "chr1:5001:0.6"}, "beyond the end of chr1"},
        {{"--chroms", "chr1:5000", "--td", "chr1:100:1.5"}, "needs a number in [0.0, 1.0]"},
        {{"--chroms", "chr1:5000", "--td", "chr1:100"}, "chrom:pos:share"},
        {{"--chroms", "chr1:5000", "--td", "chr1:100:0.6,chr1:200:0.6"}, "two loci"},
    };
    const std::string dir = freshTestDir("sim_refuses");
    for (const auto& c : cases) {
        // The output folder is a subfolder that does not exist yet, so the check below can tell
        // whether a refused run left something behind. It may have made the folder, but no file in
        // it.
        auto r = runSim(with({"--out", dir + "/out"}, c.words));
        EXPECT_EQ(r.status, 1) << c.says;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_TRUE(!fileExists(dir + "/out") || listFolder(dir + "/out").empty()) << c.says;
    }
    auto noOut = runSim({"--cells", "3"});
    EXPECT_NE(noOut.status, 0);
    EXPECT_NE(noOut.err.find("--out"), std::string::npos);
}

// Every file is written under a temporary name and comes into place when all
// are complete: a run stopped by a signal leaves none, nor any temporary; an
// earlier run's files stay whole.
TEST(Simulator, StoppedRunLeavesNoFileAndKeepsEarlierOnes) {
    const std::string dir = freshTestDir("sim_stopped");
    const std::string sim = shellQuote(MEIOSCAN_SIM_BIN);
    // The run has to be large enough to be still at work when the signal comes after half a
    // second. One that had already ended would print the status 0 and fail the check on it. Its
    // own output goes to /dev/null, so that stdout holds nothing but the status from echo.
    const std::string big = " --chroms chr1:20000000,chr2:20000000 --cells 200 --reads-per-cell 20000 > /dev/null";
    // SEGV stands for a crash (no core file written); AddressSanitizer
    // takes that signal itself, reporting the crash.
    std::vector<const char*> signals = {"TERM", "INT", "HUP"};
#if !defined(__SANITIZE_ADDRESS__)
    signals.push_back("SEGV");
#endif
    for (const char* signal : signals) {
        const std::string out = dir + "/" + signal;
        // A background job starts with SIGINT ignored: env gives it back.
        ToolResult r = runCommand("ulimit -c 0; env --default-signal=INT " + sim + " --out " + shellQuote(out) + big +
                                  " & pid=$!; sleep 0.5; kill -" + signal + " $pid; wait $pid; echo $?");
        // The shell reports a process ended by a signal as 128 plus the signal's number, 143 for
        // TERM; a run that catches the signal may choose its own status, so the test asks just for
        // one other than 0.
        EXPECT_NE(r.out, "0\n") << signal;
        // (a signal that comes before the folder is made finds none)
        EXPECT_TRUE(!fileExists(out) || listFolder(out).empty()) << signal;
    }
    const std::string kept = dir + "/kept";
    // A small run is completed first, and then a large one into the same folder is stopped. The
    // equal listing shows that no temporary name stays behind, the equal bytes that the earlier
    // BAM was not replaced or cut.
    ASSERT_EQ(runSim({"--out", kept, "--chroms", "chr1:100000", "--snps-per-chrom", "100", "--cells", "5",
                      "--reads-per-cell", "100"})
                  .status,
              0);
    const std::vector<std::string> files = listFolder(kept);
    const std::string bam = readFile(kept + "/reads.bam");
    runCommand(sim + " --out " + shellQuote(kept) + big + " & pid=$!; sleep 0.5; kill -TERM $pid; wait $pid");
    EXPECT_EQ(listFolder(kept), files);
    EXPECT_EQ(readFile(kept + "/reads.bam"), bam);
}

// The data of a seed stay what they were before doublets, false heterozygous
// records and interference existed, with those options absent or off: test
// sets and the demo depend on them. Digests of the decompressed records, so
// that the compression library's version does not matter.
TEST(Simulator, SeedsKeepTheirDataWhenTheNewNoisesAreOff) {
    const std::vector<std::string> run = {
        "--chroms", "chrA:150000,chrB:80000", "--snps-per-chrom", "300", "--cells", "20", "--reads-per-cell", "1500",
        "--read-length", "120", "--crossovers-per-chrom", "2", "--seed", "11", "--softclip-fraction", "0.1",
        "--deletion-fraction", "0.1", "--insertion-fraction", "0.1", "--multiallelic-fraction", "0.05",
        "--homozygous-fraction", "0.05"};
    const std::vector<std::string> off = {"--doublet-fraction", "0", "--false-het-fraction", "0", "--interference", "1",
                                          "--aneuploidy", "0"};
    // The digests must come out the same when the options are absent and when they are given with
    // their neutral values, so merely naming an option may not shift the data of a seed.
    for (bool explicitOff : {false, true}) {
        const std::string dir = freshTestDir(explicitOff ? "sim_seed_data_off" : "sim_seed_data");
        auto r = runSim(with(with(run, explicitOff ? off : std::vector<std::string>{}), {"--out", dir}));
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string q = shellQuote(dir);
        EXPECT_EQ(runCommand("samtools view " + q + "/reads.bam | md5sum").out,
                  "ab86da885ddcca378ecc06e7c4a3405c  -\n");
        EXPECT_EQ(runCommand("bcftools view -H " + q + "/snps.vcf.gz | md5sum").out,
                  "2223c41c2f827323a594c87352494f99  -\n");
        // The digest is taken over the three files joined in this order; another order gives
        // another digest.
        EXPECT_EQ(runCommand("cd " + q + " && cat truth_crossovers.tsv truth_haplotype.tsv barcodes.tsv | md5sum").out,
                  "4e3cab605300102e53503ed86a1f238f  -\n");
        // The truth files of the noises are written even when nothing was planted, with the header
        // line alone.
        EXPECT_EQ(readFile(dir + "/truth_false_hets.tsv"), "chrom\tpos\tref\talt\tallele\n");
        EXPECT_EQ(readFile(dir + "/truth_doublets.tsv"), "cell\tbarcode\tchrom\tstart_haplotype\tcrossovers\n");
        EXPECT_EQ(readFile(dir + "/truth_aneuploidy.tsv"), "barcode\tchrom\tkind\n");
        // The centromere lies in the middle and reaches 1 % of the length to both sides: for chrA
        // 75000 plus and minus 1500, the bases 73500..76500. BED starts are 0-based and ends
        // exclusive, hence 73499 and 76500.
        EXPECT_EQ(readFile(dir + "/centromeres.bed"), "chrA\t73499\t76500\nchrB\t39199\t40800\n");
    }
}

// A lost chromosome has no reads, a gained one twice a copy's, from a second
// copy that shows the other haplotype at the centromere (meiosis I) or the
// same one (meiosis II); every other cell and chromosome keeps the reads of
// the plain run.
TEST(Simulator, AneuploidyPlantsLossesAndGainsWithTheirTruth) {
    const std::string plain = freshTestDir("sim_aneuploidy_plain"), dir = freshTestDir("sim_aneuploidy");
    const std::vector<std::string> run = {"--chroms", "chrA:400000,chrB:300000,chrC:300000", "--snps-per-chrom",
                                          "1500", "--cells", "60", "--reads-per-cell", "3000", "--error-rate", "0",
                                          "--doublet-fraction", "0.05", "--seed", "4"};
    // Both runs share the seed and all options but --aneuploidy, so the plain one tells how many
    // reads a pair of cell and chromosome has with one copy.
    ASSERT_EQ(runSim(with(run, {"--out", plain})).status, 0);
    auto r = runSim(with(run, {"--out", dir, "--aneuploidy", "1"}));
    ASSERT_EQ(r.status, 0) << r.err;
    const Truth truth = loadTruth(dir);
    std::map<std::pair<std::string, std::string>, std::string> planted;  // (barcode, chrom) -> kind
    std::map<std::string, int> kinds;
    for (const auto& row : readTable(dir + "/truth_aneuploidy.tsv")) {
        ASSERT_EQ(row.size(), 3u);
        // A pair of barcode and chromosome has one kind at most, so the pair serves as the key;
        // pairs that are absent from this map are normal.
        planted[{row[0], row[1]}] = row[2];
        ++kinds[row[2]];
    }
    std::set<std::string> doublets;
    for (const auto& row : readTable(dir + "/truth_doublets.tsv")) doublets.insert(row[1]);
    // About 60 of 180 pairs, losses : MI : MII about 2 : 1 : 1, no doublet among them.
    EXPECT_GE(kinds["loss"], 15);
    EXPECT_GE(kinds["gain_MI"], 6);
    EXPECT_GE(kinds["gain_MII"], 6);
    EXPECT_LE(planted.size(), 90u);
    for (const auto& [key, kind] : planted) EXPECT_FALSE(doublets.count(key.first)) << key.first;

    // Reads per (barcode, chrom), and per gained pair the haplotypes shown by
    // reads within 3 kb of the centromere.
    auto readCounts = [](const std::string& path) {
        std::map<std::pair<std::string, std::string>, int64_t> counts;
        samFile* bam = sam_open(path.c_str(), "r");
        sam_hdr_t* header = sam_hdr_read(bam);
        bam1_t* read = bam_init1();
        while (sam_read1(bam, header, read) >= 0)
            ++counts[{bam_aux2Z(bam_aux_get(read, "CB")), sam_hdr_tid2name(header, read->core.tid)}];
        bam_destroy1(read);
        sam_hdr_destroy(header);
        sam_close(bam);
        return counts;
    };
    const auto before = readCounts(plain + "/reads.bam"), after = readCounts(dir + "/reads.bam");
    // Goes through the pairs that have reads in the plain run and expects the exact multiple: none
    // for a loss, twice for a gain and the same number for the rest. A lost pair has no entry in
    // the second count, so it is looked up with count() before at(), which would throw.
    for (const auto& [key, reads] : before) {
        auto it = planted.find(key);
        const int64_t copies = it == planted.end() ? 1 : it->second == "loss" ? 0 : 2;
        EXPECT_EQ(after.count(key) ? after.at(key) : 0, copies * reads) << key.first << " " << key.second;
    }

    std::map<std::pair<std::string, std::string>, std::set<int>> haplotypesAtCentromere;
    const std::map<std::string, int64_t> centromere = {{"chrA", 200000}, {"chrB", 150000}, {"chrC", 150000}};
    samFile* bam = sam_open((dir + "/reads.bam").c_str(), "r");
    sam_hdr_t* header = sam_hdr_read(bam);
    bam1_t* read = bam_init1();
    while (sam_read1(bam, header, read) >= 0) {
        const std::string chrom = sam_hdr_tid2name(header, read->core.tid);
        const std::pair<std::string, std::string> key{bam_aux2Z(bam_aux_get(read, "CB")), chrom};
        // Farther from the centromere a crossover can bring the other haplotype into either kind
        // of gain, so reads there say little about which kind it is.
        if (!planted.count(key) || std::llabs(read->core.pos - centromere.at(chrom)) > 3000) continue;
        const auto& snps = truth.snps.at(chrom);
        for (auto s = snps.lower_bound(read->core.pos + 1); s != snps.end() && s->first <= bam_endpos(read); ++s) {
            const char base = readBaseAt(read, s->first).base;
            // A base other than ALT is taken as REF. That holds because this run has no base
            // errors and no deletions; with either of them the haplotype below could be wrong.
            const int allele = base == s->second.alt ? 1 : 0;
            haplotypesAtCentromere[key].insert(allele == s->second.alleleA ? 0 : 1);
        }
    }
    bam_destroy1(read);
    sam_hdr_destroy(header);
    sam_close(bam);
    std::map<std::string, int> mixed, single;  // by kind
    for (const auto& [key, kind] : planted) {
        if (kind == "loss" || !haplotypesAtCentromere.count(key)) continue;
        // Two haplotypes seen near the centromere count as mixed, one as single. The condition
        // picks the map, and the increment goes to the entry of the pair's kind.
        ++(haplotypesAtCentromere.at(key).size() == 2 ? mixed : single)[kind];
    }
    // Near the centromere an MI gain's reads show both copies' haplotypes, an
    // MII gain's one; a few may come from one copy only, or a crossover close by.
    EXPECT_GT(mixed["gain_MI"], 3 * single["gain_MI"]);
    EXPECT_GT(single["gain_MII"], 3 * mixed["gain_MII"]);
    EXPECT_EQ(readFile(dir + "/centromeres.bed"), "chrA\t195999\t204000\nchrB\t146999\t153000\nchrC\t146999\t153000\n");
}

// A doublet's every read shows one of its two gametes, and both gametes show;
// at a false heterozygous record every read shows the one allele. The VCF,
// the first gametes and the reads' layout stay those of the plain run.
TEST(Simulator, DoubletsAndFalseHetsShowInTheReads) {
    const std::string plain = freshTestDir("sim_doublets_plain"), dir = freshTestDir("sim_doublets");
    ASSERT_EQ(runSim(with(kSmallRun, {"--out", plain, "--error-rate", "0"})).status, 0);
    auto r = runSim(with(kSmallRun, {"--out", dir, "--error-rate", "0", "--doublet-fraction", "0.2",
                                     "--false-het-fraction", "0.1"}));
    ASSERT_EQ(r.status, 0) << r.err;
    const Truth truth = loadTruth(dir);
    // False heterozygous records stay in the VCF as ordinary heterozygous ones, so the file must
    // not change; they show in the reads and in their own truth file alone.
    EXPECT_EQ(readFile(dir + "/snps.vcf.gz"), readFile(plain + "/snps.vcf.gz"));
    EXPECT_EQ(readFile(dir + "/truth_crossovers.tsv"), readFile(plain + "/truth_crossovers.tsv"));

    // 10 % of each chromosome's 300 SNPs are false, out of the haplotype truth.
    std::map<std::string, std::map<int64_t, char>> falseHets;  // chrom -> pos -> the base every read shows
    for (const auto& row : readTable(dir + "/truth_false_hets.tsv")) {
        const int64_t pos = *parseInt64(row[1]);
        ASSERT_TRUE(row[4] == "0" || row[4] == "1") << row[4];
        // The last column names the allele that the reads show, 1 for ALT in column 3 and 0 for
        // REF in column 2.
        falseHets[row[0]][pos] = (row[4] == "1" ? row[3] : row[2])[0];
        EXPECT_EQ(truth.snps.at(row[0]).count(pos), 0u) << pos;
    }
    for (const char* chrom : {"chrA", "chrB"}) {
        // A tenth of 300 SNPs is 30, and these leave the haplotype truth, which keeps 270.
        EXPECT_EQ(falseHets[chrom].size(), 30u) << chrom;
        EXPECT_EQ(truth.snps.at(chrom).size(), 270u) << chrom;
    }
    // Every record is still listed heterozygous.
    auto gts = runCommand("bcftools query -f '%CHROM %POS [%GT]\\n' " + shellQuote(dir + "/snps.vcf.gz"));
    ASSERT_EQ(gts.status, 0);
    std::istringstream gtLines(gts.out);
    std::string chrom, pos, gt;
    int records = 0, listedFalse = 0;
    while (gtLines >> chrom >> pos >> gt) {
        ++records;
        EXPECT_TRUE(gt == "0|1" || gt == "1|0") << chrom << ":" << pos << " " << gt;
        listedFalse += falseHets[chrom].count(*parseInt64(pos)) > 0;
    }
    EXPECT_EQ(records, 600);
    EXPECT_EQ(listedFalse, 60);

    // 20 % of the 20 cells, the same on both chromosomes, with their barcodes.
    std::map<std::string, std::map<std::string, TruthCell>> second;  // chrom -> barcode -> second gamete
    std::map<std::string, int> doubletCells;                          // barcode -> chromosomes listed
    for (const auto& row : readTable(dir + "/truth_doublets.tsv")) {
        // The first column is the cell's 0-based place in barcodes.tsv, so it has to lead to the
        // barcode in the second.
        EXPECT_EQ(truth.barcodes.at(static_cast<size_t>(*parseInt64(row[0]))), row[1]);
        TruthCell cell{row[3] == "B", {}};
        if (row[4] != ".")
            for (const auto& x : splitKeepEmpty(row[4], ',')) cell.crossovers.push_back(*parseInt64(x));
        second[row[2]][row[1]] = cell;
        ++doubletCells[row[1]];
    }
    // 20 % of 20 cells are 4. Each is listed once per chromosome, hence the two rows per barcode
    // checked next.
    ASSERT_EQ(doubletCells.size(), 4u);
    for (const auto& [barcode, chroms] : doubletCells) EXPECT_EQ(chroms, 2) << barcode;

    samFile* bam = sam_open((dir + "/reads.bam").c_str(), "r");
    ASSERT_TRUE(bam);
    sam_hdr_t* header = sam_hdr_read(bam);
    bam1_t* read = bam_init1();
    int64_t falseHetBases = 0, onlyFirst = 0, onlySecond = 0;
    while (sam_read1(bam, header, read) >= 0) {
        const std::string chromName = sam_hdr_tid2name(header, read->core.tid);
        const std::string barcode = bam_aux2Z(bam_aux_get(read, "CB"));
        const TruthCell& first = truth.cells.at(chromName).at(barcode);
        const bool doublet = doubletCells.count(barcode) > 0;
        // Both start as true and are struck out by the first SNP that contradicts them. For a cell
        // that is no doublet the second one starts as false, so the assertion after the loop then
        // demands the first gamete.
        bool fitsFirst = true, fitsSecond = doublet;
        const int64_t start = read->core.pos, end = bam_endpos(read);
        for (const auto& [p, base] : falseHets[chromName]) {
            // The SNP position is 1-based and the start 0-based, so a position equal to the start
            // lies just before the read, while one equal to the end is its last base.
            if (p <= start || p > end) continue;
            const ReadBase b = readBaseAt(read, p);
            if (b.base == '.') continue;
            ++falseHetBases;
            ASSERT_EQ(b.base, base) << chromName << ":" << p << " read " << bam_get_qname(read);
        }
        const auto& snps = truth.snps.at(chromName);
        for (auto it = snps.lower_bound(start + 1); it != snps.end() && it->first <= end; ++it) {
            const ReadBase b = readBaseAt(read, it->first);
            if (b.base == '.') continue;
            fitsFirst = fitsFirst && b.base == truthBase(first, it->second, it->first);
            if (doublet)
                fitsSecond = fitsSecond && b.base == truthBase(second.at(chromName).at(barcode), it->second, it->first);
        }
        ASSERT_TRUE(fitsFirst || fitsSecond) << "read " << bam_get_qname(read);
        // A read that fits both gametes, because it covers no SNP or just SNPs where they agree,
        // counts on neither side; the comparison at the end uses the reads that tell them apart.
        onlyFirst += doublet && fitsFirst && !fitsSecond;
        onlySecond += doublet && fitsSecond && !fitsFirst;
    }
    bam_destroy1(read);
    sam_hdr_destroy(header);
    sam_close(bam);
    EXPECT_GT(falseHetBases, 300);
    // Half of a doublet's reads come from each gamete; reads that tell them
    // apart split about evenly.
    EXPECT_GT(onlyFirst, 50);
    EXPECT_GT(onlySecond, 50);
    // With 400 such reads the two sides may differ by less than 100, so 240 to 160 still passes.
    EXPECT_LT(std::abs(onlyFirst - onlySecond), (onlyFirst + onlySecond) / 4) << onlyFirst << " " << onlySecond;
}

// Interference keeps the mean number of crossovers but spaces them: fewer
// close pairs and a smaller variance than without. The shape below 1 clusters them.
TEST(Simulator, InterferenceSpacesCrossoversAndKeepsTheirMean) {
    struct Case { const char* nu; double closeLow, closeHigh, varianceLow, varianceHigh; } cases[] = {
        {"1", 0.2, 0.4, 1.7, 2.3},    // Poisson: variance = mean
        {"10", 0.0, 0.02, 0.9, 1.4},  // even spacing
        {"0.5", 0.38, 0.6, 2.4, 3.4},
    };
    const int64_t length = 1000000;
    for (const auto& c : cases) {
        const std::string dir = freshTestDir(std::string("sim_interference_") + c.nu);
        // No reads are made, as the crossovers are taken from the truth file. That keeps 2000
        // cells cheap, enough for a steady mean and variance.
        auto r = runSim({"--out", dir, "--chroms", "chrA:1000000", "--snps-per-chrom", "10", "--cells", "2000",
                         "--reads-per-cell", "0", "--crossovers-per-chrom", "2", "--interference", c.nu});
        ASSERT_EQ(r.status, 0) << r.err;
        const Truth truth = loadTruth(dir);
        double sum = 0, sumSquares = 0;
        int64_t gaps = 0, close = 0;
        for (const auto& [barcode, cell] : truth.cells.at("chrA")) {
            const double n = static_cast<double>(cell.crossovers.size());
            sum += n;
            sumSquares += n * n;
            for (size_t k = 0; k < cell.crossovers.size(); ++k) {
                // A crossover counts from its own position on, so one at position 1 would lie
                // before the whole chromosome and amount to another start haplotype; 2 is the
                // first position that divides it.
                ASSERT_GE(cell.crossovers[k], 2);
                ASSERT_LE(cell.crossovers[k], length);
                if (k == 0) continue;
                ASSERT_GT(cell.crossovers[k], cell.crossovers[k - 1]) << barcode;
                ++gaps;
                // Close means less than a tenth of the chromosome, 100000 bases, between
                // neighbours in the same cell. The first crossover of a cell has no gap and was
                // skipped above.
                close += cell.crossovers[k] - cell.crossovers[k - 1] < length / 10;
            }
        }
        // The variance is the mean of the squares minus the square of the mean. The 2000 is the
        // --cells value of the run, and both have to change together.
        const double mean = sum / 2000, variance = sumSquares / 2000 - mean * mean;
        const double closeShare = static_cast<double>(close) / static_cast<double>(gaps);
        // At a variance of 2 the mean of 2000 cells has a standard error of about 0.03, so the
        // margin is about three of them.
        EXPECT_NEAR(mean, 2.0, 0.1) << "nu " << c.nu;
        EXPECT_GT(variance, c.varianceLow) << "nu " << c.nu;
        EXPECT_LT(variance, c.varianceHigh) << "nu " << c.nu;
        EXPECT_GE(closeShare, c.closeLow) << "nu " << c.nu;
        EXPECT_LE(closeShare, c.closeHigh) << "nu " << c.nu;
    }
}

// --reference writes the genome the reads align to: every read matches it
// except at the donor's records, each record's REF is its base, the .fai
// indexes it, and the other files of the seed stay byte for byte the same.
TEST(Simulator, ReferenceIsTheGenomeTheReadsAlignTo) {
    const std::string plain = freshTestDir("sim_reference_plain");
    const std::string dir = freshTestDir("sim_reference");
    const std::vector<std::string> run = with(kSmallRun, {"--error-rate", "0", "--homozygous-fraction", "0.05",
                                                          "--multiallelic-fraction", "0.05"});
    ASSERT_EQ(runSim(with(run, {"--out", plain})).status, 0);
    auto r = runSim(with(run, {"--out", dir, "--reference"}));
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* name : {"reads.bam", "snps.vcf.gz", "truth_haplotype.tsv", "truth_crossovers.tsv", "barcodes.tsv"})
        EXPECT_EQ(readFile(dir + "/" + name), readFile(plain + "/" + name)) << name;
    EXPECT_FALSE(fileExists(plain + "/reference.fa"));
    // The columns are name, length, offset of the first base, bases per line and bytes per line.
    // The line ">chrA" with its line feed takes 6 bytes. Then 150000 / 60 = 2500 lines of 61 bytes
    // make 152500, and with the 6 bytes of the second header line chrB starts at 6 + 152500 + 6 =
    // 152512.
    EXPECT_EQ(readFile(dir + "/reference.fa.fai"), "chrA\t150000\t6\t60\t61\nchrB\t80000\t152512\t60\t61\n");

    faidx_t* fai = fai_load((dir + "/reference.fa").c_str());
    ASSERT_TRUE(fai);
    std::map<std::string, std::string> genome;
    for (const char* chrom : {"chrA", "chrB"}) {
        hts_pos_t length = 0;
        // The end is cut to the length of the sequence, so this fetches the whole chromosome. The
        // buffer belongs to the caller and is freed once it is copied.
        char* seq = faidx_fetch_seq64(fai, chrom, 0, HTS_POS_MAX, &length);
        ASSERT_TRUE(seq);
        genome[chrom].assign(seq, static_cast<size_t>(length));
        free(seq);
    }
    fai_destroy(fai);

    std::map<std::string, std::map<int64_t, std::string>> refOf;  // chrom -> pos -> REF
    for (const auto& line : splitLines(runCommand("bcftools query -f '%CHROM\\t%POS\\t%REF\\n' " +
                                                  shellQuote(dir + "/snps.vcf.gz")).out)) {
        const auto f = splitKeepEmpty(line, '\t');
        refOf[f[0]][*parseInt64(f[1])] = f[2];
        // POS is 1-based and the string 0-based, hence the minus one. One base is enough, because
        // the extra kinds in this run have a REF of a single base too.
        EXPECT_EQ(genome[f[0]].substr(static_cast<size_t>(*parseInt64(f[1]) - 1), 1), f[2]) << line;
    }
    // More than the 300 SNPs, because the homozygous and multiallelic records are in the VCF as
    // well. Without them the loop below would take the donor's own bases for mismatches.
    ASSERT_GT(refOf["chrA"].size(), 300u);

    samFile* bam = sam_open((dir + "/reads.bam").c_str(), "r");
    sam_hdr_t* header = sam_hdr_read(bam);
    bam1_t* read = bam_init1();
    int64_t compared = 0, atRecords = 0;
    while (sam_read1(bam, header, read) >= 0) {
        const std::string chrom = sam_hdr_tid2name(header, read->core.tid);
        const uint8_t* seq = bam_get_seq(read);
        for (int i = 0; i < read->core.l_qseq; ++i) {
            const int64_t pos1 = read->core.pos + i + 1;  // the reads of this run are plain matches
            const char base = seq_nt16_str[bam_seqi(seq, i)];
            // At a record the donor may carry ALT where the genome has REF, so those bases are
            // counted but not compared.
            if (refOf[chrom].count(pos1)) {
                ++atRecords;
                continue;
            }
            ++compared;
            ASSERT_EQ(base, genome[chrom][static_cast<size_t>(pos1 - 1)]) << chrom << ":" << pos1;
        }
    }
    // 30000 reads of 120 bases are 3.6 million bases, so this bound fails if the loop ended early
    // or skipped most of them.
    EXPECT_GT(compared, 1000000);
    EXPECT_GT(atRecords, 1000);
    bam_destroy1(read);
    sam_hdr_destroy(header);
    sam_close(bam);
}

// A planted locus: haplotype A reaches the share there (and, through linkage,
// less of it far away), the other chromosome stays fair; every crossover, the
// VCF and the second gametes' positions are those of the run without it.
TEST(Simulator, TransmissionDistortionPlantsTheShare) {
    const std::vector<std::string> run = {"--chroms", "chrA:1000000,chrB:500000", "--snps-per-chrom", "10",
                                          "--cells", "3000", "--reads-per-cell", "0", "--doublet-fraction", "0.01"};
    const std::string plain = freshTestDir("sim_td_plain"), planted = freshTestDir("sim_td");
    ASSERT_EQ(runSim(with(run, {"--out", plain})).status, 0);
    auto r = runSim(with(run, {"--out", planted, "--td", "chrA:400000:0.7"}));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readFile(planted + "/truth_td.tsv"), "chrom\tpos\tshare\nchrA\t400000\t0.7\n");
    EXPECT_EQ(readFile(plain + "/truth_td.tsv"), "chrom\tpos\tshare\n");
    EXPECT_EQ(readFile(plain + "/snps.vcf.gz"), readFile(planted + "/snps.vcf.gz"));
    const Truth a = loadTruth(plain), b = loadTruth(planted);
    auto shareOfA = [](const Truth& t, const std::string& chrom, int64_t pos) {
        double onA = 0;
        for (const auto& [barcode, cell] : t.cells.at(chrom)) {
            // The same rule as in truthBase: an even number of crossovers at or before the
            // position leaves the cell on its start haplotype, an odd number puts it on the other.
            const auto passed = std::upper_bound(cell.crossovers.begin(), cell.crossovers.end(), pos) -
                                cell.crossovers.begin();
            onA += (cell.startHap ^ static_cast<int>(passed & 1)) == 0;
        }
        return onA / static_cast<double>(t.cells.at(chrom).size());
    };
    // With 3000 cells a share of 0.7 has a standard error of about 0.008 and one of 0.5 about
    // 0.009, so the margins here and below are about three of them.
    EXPECT_NEAR(shareOfA(b, "chrA", 400000), 0.7, 0.025);
    EXPECT_NEAR(shareOfA(a, "chrA", 400000), 0.5, 0.03);
    EXPECT_NEAR(shareOfA(b, "chrB", 250000), 0.5, 0.03);
    // The start haplotypes are not compared, since the planted share needs some cells to carry the
    // other haplotype at the locus; the crossover positions must not move for it.
    for (const char* chrom : {"chrA", "chrB"})
        for (const auto& [barcode, cell] : a.cells.at(chrom))
            ASSERT_EQ(cell.crossovers, b.cells.at(chrom).at(barcode).crossovers) << chrom << " " << barcode;
    auto positions = [](const std::string& path) {
        std::string kept;
        // Keeps the cell, the chromosome and the crossovers and leaves out the start haplotype in
        // column 3, which the planted locus may change for a second gamete as well.
        for (const auto& row : readTable(path)) kept += row[0] + row[2] + row[4] + "\n";
        return kept;
    };
    EXPECT_EQ(positions(plain + "/truth_doublets.tsv"), positions(planted + "/truth_doublets.tsv"));
}
