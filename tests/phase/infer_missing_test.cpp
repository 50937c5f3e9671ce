/*
 * Checks how unknown template alleles are filled from the calls of many cells. The two posterior
 * rules come first, inferGeno for vote counts and matchTemplateHap for a cell's agreement with the
 * template, then inferSnpGeno on small text matrices. The last test compares it on simulated cells
 * with offsetScanReference, a plain scan that calls the same two rules, so it checks the neighbour
 * search and the voting and leaves the rules to the first tests. There the result of a first pass
 * is the template of the correction pass.
 */
#include "phase/infer_missing.h"

#include <gtest/gtest.h>

#include <random>

#include "core/work_pool.h"
#include "phase/gt_rows.h"

// With error 0.1 the expected results follow odds of 9 to the power of the vote difference: 3:0
// gives 729/730, about 0.9986, and passes 0.99, while 2:0 gives 81/82, about 0.988, and stays
// unknown, as does 5:3 with the same difference. A tie has posterior 0.5, and where the minimum
// lets that through the call is ALT.
TEST(InferGeno, VoteDifferencesAndMinimumPosterior) {
    struct Case {
        int64_t ref, alt;
        double minPosterior;
        Genotype expected;
    } cases[] = {{3, 0, 0.99, gREF},     {2, 0, 0.99, gUnknown}, {1, 4, 0.99, gALT},
                 {0, 0, 0.99, gUnknown}, {5, 3, 0.99, gUnknown}, {0, 0, 0.5, gALT},
                 {2, 2, 0.4, gALT},      {4, 1, 0.99, gREF}};
    for (const auto& c : cases)
        EXPECT_EQ(inferGeno(c.ref, c.alt, 0.1, c.minPosterior).genotype, c.expected)
            << c.ref << ":" << c.alt << " P " << c.minPosterior;
    EXPECT_EQ(inferGeno(0, 0, 0.1, 0.99).pRef, 0.5);
}

TEST(MatchTemplateHap, StateAndPosterior) {
    TemplateMatch same = matchTemplateHap(5, 0, 0.1);
    EXPECT_EQ(same.state, 0.0);
    EXPECT_GT(same.posterior, 0.999);
    TemplateMatch weak = matchTemplateHap(4, 1, 0.1);  // 729/730
    EXPECT_EQ(weak.state, 0.0);
    EXPECT_LT(weak.posterior, 0.999);
    TemplateMatch other = matchTemplateHap(1, 6, 0.1);
    EXPECT_EQ(other.state, 1.0);
    EXPECT_GT(other.posterior, 0.999);
    // A tie belongs to neither haplotype, and its 0.5 is below the 0.999 a cell needs to vote.
    TemplateMatch tie = matchTemplateHap(3, 3, 0.1);
    EXPECT_EQ(tie.state, -1.0);
    EXPECT_EQ(tie.posterior, 0.5);
}

TEST(InferSnpGeno, FirstPassCases) {
    const std::string full = "RRRRRARRRRR", opposite = "AAAAARAAAAA";
    struct Case {
        const char* name;
        std::string templ;
        std::vector<std::string> cells;
        int64_t maxWindow;
        std::string expected;
    } cases[] = {
        {"three agreeing votes", "RRRRR.RRRRR", {full, full, full}, 1000, "RRRRRARRRRR"},
        {"two votes are not enough", "RRRRR.RRRRR", {full, full}, 1000, "RRRRR.RRRRR"},
        {"cells on the other haplotype vote the other allele", "RRRRR.RRRRR",
         {opposite, opposite, full}, 1000, "RRRRRARRRRR"},
        {"four neighbours: no vote", "RRRRR.RRRRR", {full, full, "RR...A...RR"}, 1000, "RRRRR.RRRRR"},
        {"five neighbours: a vote", "RRRRR.RRRRR", {full, full, "RR..RA...RR"}, 1000, "RRRRRARRRRR"},
        // neighbours only to the right, offsets 1 to 5: the window reaches offset W - 1
        {"window 6", ".RRRRR", {"ARRRRR", "ARRRRR", "ARRRRR"}, 6, "ARRRRR"},
        {"window 5", ".RRRRR", {"ARRRRR", "ARRRRR", "ARRRRR"}, 5, ".RRRRR"},
        {"window 1", "RRRRR.RRRRR", {full, full, full}, 1, "RRRRR.RRRRR"},
        // the count is checked before each offset: the last offset adds two,
        // eleven neighbours in all (7 agree, 4 differ), so the cell does not
        // vote; with ten it would vote ALT and tie the REF votes at 3:1
        {"eleven neighbours", "RRRRRR.RRRRRR",
         {"RRRRRRRRRRRRR", "RRRRRRRRRRRRR", "RRRRRRRRRRRRR", "AAAAR.ARRRRRR"}, 1000, "RRRRRRRRRRRRR"},
        // SNP 3 is filled in this pass, but the last cell's neighbours at SNP
        // 6 are counted against the input template: 4, no vote
        {"input template only", "RRR.RR.RRR",
         {"RRRRRR.RRR", "RRRRRR.RRR", "RRRRRR.RRR", "RRRRRRARRR", "RRRRRRARRR", "...RRRARR."}, 1000,
         "RRRRRR.RRR"},
    };
    for (const auto& c : cases) {
        GtMatrix m = matrixOf(c.cells);
        EXPECT_EQ(haplotypeText(inferSnpGeno(haplotypeOf(c.templ), m, false, c.maxWindow, 0.99)), c.expected)
            << c.name;
    }
}

// SNP 5, counted from 0, gets three ALT votes, so its REF call is overturned. The last SNP has two
// REF votes, too few for 0.99, so its call is removed. With the flag off nothing changes, since
// this template has no unknown SNP.
TEST(InferSnpGeno, CorrectionPassOverturnsAndRemovesTemplateCalls) {
    GtMatrix m = matrixOf({"RRRRRARRRRR", "RRRRRARRRRR", "RRRRRARRRR."});
    const auto templ = haplotypeOf("RRRRRRRRRRR");
    EXPECT_EQ(haplotypeText(inferSnpGeno(templ, m, true, 1000, 0.99)), "RRRRRARRRR.");
    EXPECT_EQ(haplotypeText(inferSnpGeno(templ, m, false, 1000, 0.99)), "RRRRRRRRRRR");
}

namespace {

// Neighbour search by SNP offsets over one byte per cell and SNP.
std::vector<Genotype> offsetScanReference(const std::vector<Genotype>& t, const std::vector<std::string>& cells,
                                          bool allSnps, int64_t maxWindow, double minPosterior) {
    // Neighbours are judged against t while results go to r, so a SNP filled here cannot serve as
    // a neighbour in the same pass.
    std::vector<Genotype> r = t;
    const int64_t n = static_cast<int64_t>(t.size());
    for (int64_t i = 0; i < n; ++i) {
        if (!allSnps && t[i] != gUnknown) continue;
        int64_t refVotes = 0, altVotes = 0;
        for (const std::string& cell : cells) {
            const Genotype g = genotypeOf(cell[i]);
            if (g == gUnknown) continue;
            std::vector<int64_t> list;
            for (int64_t k = 1;; ++k) {
                if (list.size() >= 10 || k >= maxWindow) break;
                for (int64_t s : {i + k, i - k})
                    if (s >= 0 && s < n && genotypeOf(cell[s]) != gUnknown && t[s] != gUnknown) list.push_back(s);
            }
            // Needed besides the posterior: four agreeing neighbours would already give 6561/6562,
            // which is above 0.999.
            if (list.size() < 5) continue;
            int64_t matches = 0;
            for (int64_t s : list) matches += genotypeOf(cell[s]) == t[s];
            const TemplateMatch tm = matchTemplateHap(matches, static_cast<int64_t>(list.size()) - matches, 0.1);
            if (!(tm.posterior > 0.999)) continue;
            // Ties were dropped above, so the state is 0 or 1 here. For a cell on the other
            // haplotype the allele is swapped: its ALT is a vote for REF.
            const bool ref = tm.state == 1.0 ? g == gALT : g == gREF;
            (ref ? refVotes : altVotes)++;
        }
        // Without votes this gives unknown at 0.99, so the correction pass also clears template
        // calls that no cell supports.
        r[i] = inferGeno(refVotes, altVotes, 0.1, minPosterior).genotype;
    }
    return r;
}

}  // namespace

// Enough SNPs for several ranges voted side by side, their neighbours
// across the ranges' borders, on one thread and on a pool.
TEST(InferSnpGeno, MatchesTheOffsetScanOnSimulatedCells) {
    std::mt19937 rng(11);
    const int nSnps = 20000, nCells = 30;
    std::vector<int> hap(nSnps);
    for (int& h : hap) h = rng() % 2;
    std::vector<std::string> cells;
    for (int c = 0; c < nCells; ++c) {
        const bool other = rng() % 2;
        const int crossover = static_cast<int>(rng() % nSnps);
        const int coverage = 2 + static_cast<int>(rng() % 30);  // percent
        std::string row(nSnps, '.');
        for (int s = 0; s < nSnps; ++s) {
            if (static_cast<int>(rng() % 100) >= coverage) continue;
            // The two flips cancel: past its crossover a cell of the other haplotype carries hap
            // again.
            int allele = hap[s] ^ (other ? 1 : 0) ^ (s >= crossover ? 1 : 0);
            if (rng() % 100 < 2) allele ^= 1;
            row[s] = allele ? 'A' : 'R';
        }
        cells.push_back(row);
    }
    GtMatrix m = matrixOf(cells);
    const std::vector<Genotype> templ = cellGenotypes(m, 5);
    // Window 3 reaches offsets 1 and 2, at most four neighbours, so no cell votes: the first pass
    // fills nothing and the second clears every SNP.
    for (int64_t window : {3, 40, 1000}) {
        const auto expectedFirst = offsetScanReference(templ, cells, false, window, 0.99);
        const auto expectedSecond = offsetScanReference(expectedFirst, cells, true, window, 0.99);
        for (int threads : {0, 3}) {
            RunPool pool(startWorkPool(threads));
            const auto first = inferSnpGeno(templ, m, false, window, 0.99, pool.get());
            const auto second = inferSnpGeno(first, m, true, window, 0.99, pool.get());
            pool.reset();
            EXPECT_EQ(first, expectedFirst) << window << " " << threads;
            EXPECT_EQ(second, expectedSecond) << window << " " << threads;
        }
    }
}
