/*
 * Builds small BAM files from described reads and checks the REF and ALT counts per cell that
 * countAllele returns at a SNP. A list of Read values becomes SAM text through samText and is then
 * written as an indexed BAM. The opened file feeds one read source per chromosome, which serves a
 * whole series of countAllele calls. Results are compared as short strings made by countsText. In
 * each test the source is ended before its BAM is closed.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "run/run_setup.h"
#include "count/allele_count.h"
#include "support/run_tool.h"

namespace {

// A 10-base read with the SNP base at the given offset.
struct Read {
    // 1-based, like the SAM position, which is snpPos - offset: a SNP at 1000 with offset 4 gives
    // a read over 996 to 1005.
    int64_t snpPos;
    std::string tag = "CB:Z:AAA";  // "" for none
    char base = 'A';
    // SAM flag bits; the cases use 4 for unmapped, 256 for secondary and 1024 for duplicate.
    int flag = 0;
    int mapq = 60;
    char qual = 'I';
    // Must consume ten read bases, since the sequence always has ten.
    std::string cigar = "10M";
    // 0-based index of the SNP base in the sequence, from 0 to 9. With a deletion in the CIGAR it
    // only fixes the start: 4M2D6M at offset 4 puts the SNP on the first deleted base.
    int offset = 4;
};

// Takes the list by value because it sorts it. Reads must be ordered by their start, not by their
// SNP, because a BAM index needs a coordinate-sorted file; the stable sort keeps reads with equal
// starts in the order given.
std::string samText(std::vector<Read> reads) {
    std::stable_sort(reads.begin(), reads.end(), [](const Read& a, const Read& b) {
        return a.snpPos - a.offset < b.snpPos - b.offset;
    });
    std::ostringstream sam;
    sam << "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:chr1\tLN:100000\n";
    int n = 0;
    for (const auto& r : reads) {
        // All bases but the one at the offset are T, so a test can count at a neighbouring
        // position by taking T as REF.
        std::string seq(10, 'T'), qual(10, 'I');
        seq[r.offset] = r.base;
        qual[r.offset] = r.qual;
        sam << "r" << n++ << '\t' << r.flag << "\tchr1\t" << r.snpPos - r.offset << '\t' << r.mapq << '\t'
            << r.cigar << "\t*\t0\t0\t" << seq << '\t' << qual;
        // The tag is a complete SAM field such as CB:Z:AAA, so a case can also choose another tag
        // name or type.
        if (!r.tag.empty()) sam << '\t' << r.tag;
        sam << '\n';
    }
    return sam.str();
}

// Cell numbers follow the order of the list: AAA, CCC, X become 0, 1, 2, the numbers seen in the
// expected strings.
BarcodeTable tableOf(const std::vector<std::string>& barcodes) {
    BarcodeTable t;
    for (size_t i = 0; i < barcodes.size(); ++i) t.cellOf.emplace(barcodes[i], int64_t(i));
    t.nColumns = int64_t(barcodes.size());
    return t;
}

// Writes each cell as number:REF/ALT with a space after it. A cell present with no REF or ALT base
// gives 0:0/0, which differs from the empty string of a SNP without cells.
std::string countsText(const CellCounts& counts) {
    std::string s;
    for (const auto& [cell, c] : counts)
        s += std::to_string(cell) + ":" + std::to_string(c.cref) + "/" + std::to_string(c.calt) + " ";
    return s;
}

}  // namespace

// The SNPs lie at least 100 bases apart and a read spans at most 12, so no read reaches the SNP of
// another case. The placed reads use offset 0 because htslib treats an unmapped read as one base
// long: it is found only if its start is the SNP itself. The mapped twin shows that the flag alone
// makes the difference.
TEST(CountAllele, ReadFiltersInTheirOrder) {
    // Each case is alone at its own SNP: REF A, ALT G.
    struct Case { const char* what; Read read; const char* counts; } cases[] = {
        {"REF base", {1000}, "0:1/0 "},
        {"ALT base", {2000, "CB:Z:CCC", 'G'}, "1:0/1 "},
        {"third base counts in the total only", {3000, "CB:Z:AAA", 'C'}, "0:0/0 "},
        {"no barcode tag", {4000, ""}, ""},
        {"integer barcode tag", {5000, "CB:i:7"}, ""},
        {"one-character tag", {5500, "CB:A:X"}, "2:1/0 "},
        // An unmapped read placed at the SNP still comes back from the index.
        {"placed at the SNP, mapped", {6000, "CB:Z:AAA", 'A', 0, 60, 'I', "10M", 0}, "0:1/0 "},
        {"placed at the SNP, unmapped", {6100, "CB:Z:AAA", 'A', 4, 60, 'I', "10M", 0}, ""},
        {"MAPQ equal to the minimum", {7000, "CB:Z:AAA", 'A', 0, 20}, "0:1/0 "},
        {"MAPQ one below", {8000, "CB:Z:AAA", 'A', 0, 19}, ""},
        {"duplicate", {9000, "CB:Z:AAA", 'A', 1024}, ""},
        {"secondary is kept", {9500, "CB:Z:AAA", 'A', 256}, "0:1/0 "},
        {"unknown barcode", {10000, "CB:Z:GGG"}, ""},
        {"base quality 12", {11000, "CB:Z:AAA", 'A', 0, 60, char(33 + 12)}, ""},
        {"base quality 13", {12000, "CB:Z:AAA", 'A', 0, 60, char(33 + 13)}, "0:1/0 "},
        {"deletion at the SNP", {13000, "CB:Z:AAA", 'A', 0, 60, 'I', "4M2D6M"}, ""},
        {"empty barcode", {14000, "CB:Z:"}, ""},
        {"prefix of a listed barcode", {15000, "CB:Z:CC"}, ""},
        {"listed barcode extended", {16000, "CB:Z:CCCC"}, ""},
        {"other tag with a listed value", {17000, "CR:Z:AAA"}, ""},
    };
    std::vector<Read> reads;
    for (const auto& c : cases) reads.push_back(c.read);
    const std::string dir = freshTestDir("count_filters");
    writeIndexedBam(samText(reads), dir + "/reads.bam");
    BamInput bam = openBam(dir + "/reads.bam", 0);
    SnpReadSource source = startSnpReads(bam, "chr1");
    // CCC is listed while CC and CCCC are not, so a barcode must match as a whole. X serves the
    // one-character tag and is cell 2.
    const BarcodeTable table = tableOf({"AAA", "CCC", "X"});
    ReadFilter filter;  // MAPQ 20, base quality 13, tag CB
    for (const auto& c : cases) {
        // The ALT base is passed before the REF base. The window from 0 to 100 keeps the total
        // depth from hiding the effect of the read filters.
        const CellCounts counts = countAllele(source, {0, 100}, filter, table, c.read.snpPos, 'G', 'A');
        EXPECT_EQ(countsText(counts), c.counts) << c.what;
    }
    // Same first letter for REF and ALT: the read counts as REF.
    EXPECT_EQ(countsText(countAllele(source, {0, 100}, filter, table, 1000, 'A', 'A')), "0:1/0 ");
    endSnpReads(source);
    closeBam(bam);
}

TEST(CountAllele, TotalDepthWindowIsInclusive) {
    // Totals 9, 10, 25 and 26 at four SNPs, spread over two cells.
    const int totals[] = {9, 10, 25, 26};
    std::vector<Read> reads;
    for (int i = 0; i < 4; ++i)
        for (int k = 0; k < totals[i]; ++k)
            reads.push_back({1000 * (i + 1), k % 2 ? "CB:Z:CCC" : "CB:Z:AAA", k % 3 ? 'A' : 'G'});
    const std::string dir = freshTestDir("count_depth_window");
    writeIndexedBam(samText(reads), dir + "/reads.bam");
    BamInput bam = openBam(dir + "/reads.bam", 0);
    SnpReadSource source = startSnpReads(bam, "chr1");
    const BarcodeTable table = tableOf({"AAA", "CCC"});
    ReadFilter filter;
    // Even k goes to cell 0 and odd k to cell 1, and every third read is ALT. For 10 reads, cell 0
    // gets k = 0, 2, 4, 6, 8, of which 0 and 6 are ALT: 3/2. For 25 reads it gets 13, of which 0,
    // 6, 12, 18 and 24 are ALT: 8/5.
    const char* expected[] = {"", "0:3/2 1:3/2 ", "0:8/5 1:8/4 ", ""};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(countsText(countAllele(source, {10, 25}, filter, table, 1000 * (i + 1), 'G', 'A')),
                  expected[i])
            << totals[i];
    endSnpReads(source);
    closeBam(bam);
}

TEST(CountAllele, BulkModeCountsUntaggedReads) {
    // One read without a tag, one with a barcode missing from the first table, and one ALT read
    // tagged bulk.
    const std::vector<Read> reads = {{1000, ""}, {1000, "CB:Z:AAA"}, {1000, "CB:Z:bulk", 'G'}};
    const std::string dir = freshTestDir("count_bulk");
    writeIndexedBam(samText(reads), dir + "/reads.bam");
    BamInput bam = openBam(dir + "/reads.bam", 0);
    SnpReadSource source = startSnpReads(bam, "chr1");
    ReadFilter filter;

    const BarcodeTable bulkOnly = tableOf({"bulk"});
    ASSERT_TRUE(isBulkMode(bulkOnly));
    // The caller has to set the mode in the filter. The untagged read then counts for the bulk
    // cell as REF and the tagged one as ALT, giving 1/1, while the read tagged AAA is still
    // dropped as unknown.
    filter.bulk = true;
    EXPECT_EQ(countsText(countAllele(source, {0, 100}, filter, bulkOnly, 1000, 'G', 'A')), "0:1/1 ");

    const BarcodeTable mixed = tableOf({"AAA", "bulk"});
    ASSERT_FALSE(isBulkMode(mixed));
    // With a second barcode in the table, bulk is an ordinary barcode and the untagged read is
    // dropped.
    filter.bulk = false;
    EXPECT_EQ(countsText(countAllele(source, {0, 100}, filter, mixed, 1000, 'G', 'A')),
              "0:1/0 1:0/1 ");
    endSnpReads(source);
    closeBam(bam);
}

// Cells come out ascending however their reads are ordered, for a few cells
// among many columns as for many cells, and nothing of one SNP stays behind
// for the next (also when a SNP's counts are dropped for its total).
TEST(CountAllele, CellsAscendingAtEverySnp) {
    std::vector<std::string> barcodes;
    for (int i = 0; i < 2000; ++i) barcodes.push_back("BC" + std::to_string(i));
    // Cells are listed out of order, and cell 5 twice at 2000, which must add up to 2/0 in a
    // single entry.
    struct Snp { int pos; std::vector<int> cells; const char* counts; } snps[] = {
        {1000, {1999, 64, 63}, "63:1/0 64:1/0 1999:1/0 "},
        {2000, {127, 5, 1999, 64, 5, 0, 128, 63}, "0:1/0 5:2/0 63:1/0 64:1/0 127:1/0 128:1/0 1999:1/0 "},
        {3000, {7, 8, 9, 10, 11, 12}, ""},  // 6 reads: over the maximum of 5
        {4000, {1, 2}, "1:1/0 2:1/0 "},
        {5000, {12, 11, 10, 9}, "9:1/0 10:1/0 11:1/0 12:1/0 "},
    };
    std::vector<Read> reads;
    for (const Snp& snp : snps)
        for (int cell : snp.cells) reads.push_back({snp.pos, "CB:Z:" + barcodes[cell]});
    const std::string dir = freshTestDir("count_cell_order");
    writeIndexedBam(samText(reads), dir + "/reads.bam");
    BamInput bam = openBam(dir + "/reads.bam", 0);
    SnpReadSource source = startSnpReads(bam, "chr1");
    const BarcodeTable table = tableOf(barcodes);
    ReadFilter filter;
    // The maximum total is 5, raised to 8 at 2000 for the eight reads there. The six reads at 3000
    // exceed it and give nothing, and their cells 7 to 12 must not turn up at 4000.
    for (const Snp& snp : snps)
        EXPECT_EQ(countsText(countAllele(source, {0, 5 + (snp.pos == 2000 ? 3 : 0)}, filter, table, snp.pos, 'G', 'A')),
                  snp.counts)
            << snp.pos;
    endSnpReads(source);
    closeBam(bam);
}

TEST(CountAllele, ReadOverSeveralSnpsMeetsTheFiltersOfEachCount) {
    // Every read covers 19996..20005; the SNPs at 20000, 20003, 20004 and
    // 20005 all lie inside each of them. The outcome of the read-level
    // filters is kept from SNP to SNP, but must follow each count's filter
    // and table; the base quality is checked at each SNP.
    std::vector<Read> reads = {
        {20000, "CB:Z:AAA", 'A', 0, 25},
        {20000, "CB:Z:CCC"},
        {20000, "CB:Z:GGG"},
        {20000, "CB:Z:AAA", 'A', 1024},
        {20000, "CB:Z:X", 'A', 0, 60, char(33 + 12)},
    };
    const std::string dir = freshTestDir("count_kept_filters");
    writeIndexedBam(samText(reads), dir + "/reads.bam");
    BamInput bam = openBam(dir + "/reads.bam", 0);
    SnpReadSource source = startSnpReads(bam, "chr1");
    const BarcodeTable table = tableOf({"AAA", "CCC", "X"});
    const BarcodeTable other = tableOf({"GGG"});
    ReadFilter loose;
    ReadFilter strict;
    // Lies above the mapping quality 25 of the first read, which therefore passes the loose filter
    // with its minimum of 20 but not this one.
    strict.minMapq = 30;
    // At 20000 the read of X fails on its base quality 12, but at the later SNPs its base has
    // quality 40 and counts. At 20003 the strict filter drops AAA, and at 20004 the loose one
    // brings it back. At 20005 the other table knows only GGG, now as cell 0. REF is T after the
    // first step because the reads carry T there.
    struct Step { int64_t pos; const ReadFilter* filter; const BarcodeTable* table; char ref; const char* counts; } steps[] = {
        {20000, &loose, &table, 'A', "0:1/0 1:1/0 "},
        {20003, &strict, &table, 'T', "1:1/0 2:1/0 "},
        {20004, &loose, &table, 'T', "0:1/0 1:1/0 2:1/0 "},
        {20005, &loose, &other, 'T', "0:1/0 "},
    };
    for (const auto& s : steps) {
        const CellCounts counts = countAllele(source, {0, 100}, *s.filter, *s.table, s.pos, 'G', s.ref);
        EXPECT_EQ(countsText(counts), s.counts) << "SNP at " << s.pos;
    }
    endSnpReads(source);
    closeBam(bam);
}
