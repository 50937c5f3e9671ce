/*
 * Builds one simulated chromosome and spells the reads drawn from it. A random reference is copied
 * into two donor haplotypes, variant sites are planted in them, and each gamete becomes a mosaic:
 * a starting haplotype and sorted crossover positions. For a read, planRead must run first, as
 * readBases follows its start and CIGAR and goes on drawing from the generator left in the plan.
 * Streams are keyed by seed, purpose, chromosome and cell or read number, so a read's content does
 * not depend on the order in which reads are made.
 */
#include "sim_genome.h"

#include "sim_aneuploidy.h"

#include <htslib/sam.h>

#include <algorithm>
#include <unordered_set>

namespace {

const char kBases[4] = {'A', 'C', 'G', 'T'};

// The top two bits pick a base and a hit on the old one is drawn again, which leaves the other
// three equally likely. The number of draws varies.
char otherBase(Rng& rng, char base) {
    char b;
    do b = kBases[nextU64(rng) >> 62];
    while (b == base);
    return b;
}

// Knuth's selection sampling: `count` distinct sorted values out of [0, n).
std::vector<int64_t> selectSorted(Rng& rng, int64_t n, int64_t count) {
    std::vector<int64_t> chosen;
    chosen.reserve(static_cast<size_t>(count));
    // Index i is taken with chance (still needed) / (still left). For 2 out of 5 the first index
    // has 2/5; once it is taken, the next has 1/4. When as many are needed as are left, each is
    // taken, so the count is met exactly if it does not exceed n.
    for (int64_t i = 0; i < n && static_cast<int64_t>(chosen.size()) < count; ++i)
        if (static_cast<int64_t>(below(rng, static_cast<uint64_t>(n - i))) < count - static_cast<int64_t>(chosen.size()))
            chosen.push_back(i);
    return chosen;
}

void markFalseHets(const SimSettings& settings, ChromModel& m, int64_t snps);

// Expects hapA and hapB to be copies of the reference already, since it writes only the bases that
// differ. The chromosome needs more bases than there are records in total, or the kind ranges
// below would run past the chosen positions.
void makeSites(const SimSettings& settings, ChromModel& m, const std::vector<char>& reference) {
    Rng rng = streamRng(settings.seed, purposeSites, static_cast<uint64_t>(m.chromIndex), 0);
    const int64_t snps = snpCountOf(settings, m.chrom);
    const int64_t nMulti = extraRecordCount(settings.multiallelicFraction, snps);
    const int64_t nIndel = extraRecordCount(settings.indelRecordFraction, snps);
    const int64_t nHom = extraRecordCount(settings.homozygousFraction, snps);
    // The last base is never chosen: an indel record's REF reaches one base further.
    std::vector<int64_t> positions = selectSorted(rng, m.chrom.length - 1, snps + nMulti + nIndel + nHom);
    // Kinds are first laid out in blocks, with het SNPs in front, so the count of each kind is
    // exact.
    std::vector<SiteKind> kinds(positions.size(), siteHetSnp);
    std::fill(kinds.begin() + snps, kinds.begin() + snps + nMulti, siteMultiAllelic);
    std::fill(kinds.begin() + snps + nMulti, kinds.begin() + snps + nMulti + nIndel, siteIndel);
    std::fill(kinds.begin() + snps + nMulti + nIndel, kinds.end(), siteHomozygous);
    // A Fisher-Yates shuffle of the kinds alone: positions stay sorted while the kinds fall on
    // them at random.
    for (size_t i = kinds.size(); i > 1; --i) std::swap(kinds[i - 1], kinds[below(rng, i)]);

    m.sites.resize(positions.size());
    // Sorted and in step with m.sites; planRead searches it by bisection.
    m.sitePos0 = positions;
    for (size_t i = 0; i < positions.size(); ++i) {
        const int64_t p0 = positions[i];
        Site& s = m.sites[i];
        s.pos = p0 + 1;
        s.kind = kinds[i];
        const char ref = reference[static_cast<size_t>(p0)];
        s.ref = std::string(1, ref);
        const char alt = otherBase(rng, ref);
        switch (s.kind) {
            case siteHetSnp:
                s.alt = std::string(1, alt);
                s.alleleA = static_cast<int>(nextU64(rng) >> 63);
                // One allele is always the opposite of the other. With alleleA 1, hapA gets the
                // alternate base and hapB the reference base.
                s.alleleB = 1 - s.alleleA;
                m.hapA[p0] = s.alleleA ? alt : ref;
                m.hapB[p0] = s.alleleB ? alt : ref;
                break;
            case siteMultiAllelic: {
                char alt2;
                // Drawn until it differs from the first alternate, so the two haplotypes show
                // different bases and neither shows the reference.
                do alt2 = otherBase(rng, ref);
                while (alt2 == alt);
                s.alt = std::string(1, alt) + "," + alt2;
                s.alleleA = 1;
                s.alleleB = 2;
                m.hapA[p0] = alt;
                m.hapB[p0] = alt2;
                break;
            }
            case siteHomozygous:
                s.alt = std::string(1, alt);
                s.alleleA = s.alleleB = 1;
                m.hapA[p0] = m.hapB[p0] = alt;
                break;
            case siteIndel:
                // A record the reads do not show: half deletions, half insertions.
                if (nextU64(rng) >> 63) {
                    // The first base is the anchor VCF asks for: reference AC with alternate A
                    // deletes the C. Reading p0 + 1 stays in range because the last base is never
                    // chosen.
                    s.ref = std::string(1, ref) + reference[static_cast<size_t>(p0 + 1)];
                    s.alt = std::string(1, ref);
                } else {
                    s.alt = std::string(1, ref) + alt;
                }
                // The alleles go into the record only; hapA and hapB are not touched here.
                s.alleleA = static_cast<int>(nextU64(rng) >> 63);
                s.alleleB = 1 - s.alleleA;
                break;
        }
    }
    // Comes last because it needs the finished kind, ref and alt of the sites.
    markFalseHets(settings, m, snps);
}

// Turns round(fraction x SNPs) heterozygous SNPs homozygous in the donor while
// their VCF records stay as they are.
void markFalseHets(const SimSettings& settings, ChromModel& m, int64_t snps) {
    const int64_t count = extraRecordCount(settings.falseHetFraction, snps);
    if (count == 0) return;
    // A stream of its own, so the sites drawn above are the same whatever the false-het fraction
    // is.
    Rng rng = streamRng(settings.seed, purposeFalseHets, static_cast<uint64_t>(m.chromIndex), 0);
    std::vector<size_t> hets;
    for (size_t i = 0; i < m.sites.size(); ++i)
        if (m.sites[i].kind == siteHetSnp) hets.push_back(i);
    // k counts within hets and not within m.sites, hence the double lookup.
    for (int64_t k : selectSorted(rng, static_cast<int64_t>(hets.size()), count)) {
        Site& s = m.sites[hets[static_cast<size_t>(k)]];
        s.falseHetAllele = static_cast<int>(nextU64(rng) >> 63);
        const size_t p0 = static_cast<size_t>(s.pos - 1);
        // Both haplotypes get the same base, while alleleA and alleleB keep their heterozygous
        // values.
        m.hapA[p0] = m.hapB[p0] = s.falseHetAllele ? s.alt[0] : s.ref[0];
    }
}

// Crossovers without interference: a Poisson number at uniform positions.
void poissonCrossovers(const SimSettings& settings, int64_t length, Rng& rng, CellMosaic& cell) {
    // At most one crossover per position after the first.
    int64_t count = std::min<int64_t>(poissonDraw(rng, settings.crossoversPerChrom), length - 1);
    // Repeated positions are drawn again. Only length - 1 positions exist, 2 to length, so without
    // the cap above the loop could never end.
    std::unordered_set<int64_t> seen;
    while (static_cast<int64_t>(cell.crossovers.size()) < count) {
        int64_t x = 2 + static_cast<int64_t>(below(rng, static_cast<uint64_t>(length - 1)));
        if (seen.insert(x).second) cell.crossovers.push_back(x);
    }
    // The haplotype lookups bisect this list and need it sorted.
    std::sort(cell.crossovers.begin(), cell.crossovers.end());
}

// Crossovers with interference: chiasmata along the chromosome (taken as the
// unit interval) form a stationary renewal process with gamma(nu) spacings of
// mean 1 / (2 x mean crossovers), and each chiasma reaches a given gamete with
// probability 1/2. The first chiasma lies uniformly inside the length-biased
// spacing that covers the start, gamma(nu + 1), which makes the process
// stationary from the first base.
void gammaCrossovers(const SimSettings& settings, int64_t length, Rng& rng, CellMosaic& cell) {
    // A mean of 0 would divide by zero in the scale below; the cell then simply has no crossovers.
    if (settings.crossoversPerChrom <= 0) return;
    const double nu = settings.interference;
    // A gamma(nu) spacing has mean nu x scale. With 1.5 crossovers and nu 4 the scale is 1/12 and
    // the mean spacing 1/3: three chiasmata per chromosome, of which half reach the gamete.
    const double scale = 1.0 / (2.0 * settings.crossoversPerChrom * nu);
    double at = unitDouble(rng) * gammaDraw(rng, nu + 1) * scale;
    while (at < 1.0) {
        if (nextU64(rng) >> 63) {
            // Maps [0, 1) to positions 2 to length; 0.5 on 1001 bases gives 502.
            const int64_t x = 2 + static_cast<int64_t>(at * static_cast<double>(length - 1));
            // Positions never decrease along the walk, so the list needs no sorting and a repeat
            // can only equal the last entry.
            if (cell.crossovers.empty() || cell.crossovers.back() != x) cell.crossovers.push_back(x);
        }
        at += gammaDraw(rng, nu) * scale;
    }
}

}  // namespace

// Takes the generator by value, so the caller's stream does not advance. Interference 1 means
// exponential spacings, which is the Poisson case, and so takes the direct way.
CellMosaic drawMosaic(const SimSettings& settings, int64_t length, Rng rng) {
    CellMosaic cell;
    cell.startHap = static_cast<int>(nextU64(rng) >> 63);
    if (settings.interference == 1) poissonCrossovers(settings, length, rng, cell);
    else gammaCrossovers(settings, length, rng, cell);
    return cell;
}

namespace {

// The haplotype (0 = A) a gamete carries at a 1-based position.
int haplotypeAt(const CellMosaic& cell, int64_t pos) {
    const auto passed = std::upper_bound(cell.crossovers.begin(), cell.crossovers.end(), pos) - cell.crossovers.begin();
    return cell.startHap ^ static_cast<int>(passed & 1);
}

// Each gamete draws (from its own stream) whether it carries haplotype A at the
// locus and, when its mosaic says otherwise, swaps its two haplotypes: the
// crossovers stay, the share at the locus becomes the planted one.
void distort(const SimSettings& settings, const SimDistortion& locus, int chromIndex, uint64_t gamete,
             CellMosaic& cell) {
    Rng rng = streamRng(settings.seed, purposeDistortion, static_cast<uint64_t>(chromIndex), gamete);
    const int wanted = chance(rng, locus.share) ? 0 : 1;
    // With a share of 0.7, 70% of the gametes want haplotype A. Flipping startHap changes the
    // haplotype along the whole chromosome, so linked positions shift along with the locus.
    if (haplotypeAt(cell, locus.pos) != wanted) cell.startHap = 1 - cell.startHap;
}

}  // namespace

std::vector<char> chooseDoublets(const SimSettings& settings) {
    const int64_t count = extraRecordCount(settings.doubletFraction, settings.cells);
    // An empty vector stands for no doublets, and later code tests for that before it indexes.
    if (count == 0) return {};
    std::vector<char> doublet(static_cast<size_t>(settings.cells), 0);
    // Keyed without a chromosome, so a doublet is the same cell on every chromosome.
    Rng rng = streamRng(settings.seed, purposeDoublets, 0, 0);
    for (int64_t c : selectSorted(rng, settings.cells, count)) doublet[static_cast<size_t>(c)] = 1;
    return doublet;
}

ChromModel buildChromModel(const SimSettings& settings, int chromIndex, int64_t readsPerCellHere,
                           const std::vector<char>& doublets) {
    ChromModel m;
    m.chromIndex = chromIndex;
    m.chrom = settings.chroms[static_cast<size_t>(chromIndex)];
    m.readsPerCell = readsPerCellHere;
    const size_t length = static_cast<size_t>(m.chrom.length);

    std::vector<char> reference(length);
    Rng refRng = streamRng(settings.seed, purposeReference, static_cast<uint64_t>(chromIndex), 0);
    // One 64-bit word yields 32 bases of two bits; the inner limit cuts the last block short.
    for (size_t i = 0; i < length; i += 32) {
        uint64_t word = nextU64(refRng);
        for (size_t j = i; j < std::min(length, i + 32); ++j, word >>= 2) reference[j] = kBases[word & 3];
    }
    m.hapA = reference;
    m.hapB = reference;
    makeSites(settings, m, reference);
    // Frees one byte per base before the gametes are built; the haplotypes hold what the reads
    // need.
    reference.clear();
    reference.shrink_to_fit();

    m.cells.resize(static_cast<size_t>(settings.cells));
    for (int64_t c = 0; c < settings.cells; ++c)
        m.cells[static_cast<size_t>(c)] = drawMosaic(
            settings, m.chrom.length,
            streamRng(settings.seed, purposeMosaic, static_cast<uint64_t>(chromIndex), static_cast<uint64_t>(c)));
    if (!doublets.empty()) {
        m.doublet = doublets;
        // Sized for all cells so that the cell index fits directly; entries of single cells stay
        // at their defaults.
        m.secondGametes.resize(m.cells.size());
        for (size_t c = 0; c < m.cells.size(); ++c)
            if (doublets[c])
                m.secondGametes[c] = drawMosaic(settings, m.chrom.length,
                                                streamRng(settings.seed, purposeSecondGamete,
                                                          static_cast<uint64_t>(chromIndex), c));
    }
    for (const SimDistortion& locus : settings.distortions) {
        if (locus.chrom != m.chrom.name) continue;
        for (size_t c = 0; c < m.cells.size(); ++c) distort(settings, locus, chromIndex, c, m.cells[c]);
        // Second gametes are numbered after the first ones: with 100 cells, that of cell 7 draws
        // from stream 107, not from that of its partner.
        for (size_t c = 0; c < m.secondGametes.size(); ++c)
            if (m.doublet[c]) distort(settings, locus, chromIndex, m.cells.size() + c, m.secondGametes[c]);
    }
    plantAneuploidy(settings, m);
    return m;
}

void makeBarcodes(const SimSettings& settings, std::vector<std::string>& cellBarcodes,
                  std::vector<std::string>& foreignBarcodes) {
    Rng rng = streamRng(settings.seed, purposeBarcodes, 0, 0);
    std::unordered_set<std::string> seen;
    // Sixteen bases use the low 32 bits of a word. The set is shared by both lists, so no foreign
    // barcode equals a cell's and none occurs twice.
    auto fresh = [&]() {
        for (;;) {
            std::string b(16, 'A');
            uint64_t word = nextU64(rng);
            for (auto& ch : b) {
                ch = kBases[word & 3];
                word >>= 2;
            }
            b += "-1";
            if (seen.insert(b).second) return b;
        }
    };
    cellBarcodes.clear();
    foreignBarcodes.clear();
    for (int64_t c = 0; c < settings.cells; ++c) cellBarcodes.push_back(fresh());
    // planRead draws its foreign index below 64, so the two numbers must stay equal.
    for (int k = 0; k < 64; ++k) foreignBarcodes.push_back(fresh());
}

// Works on plan.rng by reference, which hands the advanced state on to readBases. Many values are
// drawn even when they go unused, and the order of the draws is part of the result: moving a line
// changes the reads of a given seed.
void planRead(const ChromModel& model, const SimSettings& settings, uint64_t id, ReadPlan& plan) {
    Rng& rng = plan.rng;
    rng = streamRng(settings.seed, purposeRead, static_cast<uint64_t>(model.chromIndex), id);
    // Sets only the flag; readBases still spells the bases along the forward strand, as BAM stores
    // them.
    plan.flag = (nextU64(rng) >> 63) ? BAM_FREVERSE : 0;
    if (chance(rng, settings.duplicateFraction)) plan.flag |= BAM_FDUP;
    plan.mapq = 60;
    const uint8_t lowMapq = static_cast<uint8_t>(below(rng, 20));
    if (chance(rng, settings.lowMapqFraction)) plan.mapq = lowMapq;
    plan.tag = settings.bulk ? tagNone : tagOwn;
    plan.foreignIndex = below(rng, 64);
    // Both chances are drawn in bulk mode too but have no effect there; a read that hits both ends
    // up without a tag.
    const bool noTag = chance(rng, settings.noBarcodeFraction);
    const bool foreign = chance(rng, settings.foreignBarcodeFraction);
    if (!settings.bulk) {
        if (noTag) plan.tag = tagNone;
        else if (foreign) plan.tag = tagForeign;
    }

    const int64_t readLength = settings.readLength;
    const bool clipped = chance(rng, settings.softclipFraction);
    // From 1 to a quarter of the read, so a read needs at least 4 bases.
    const int64_t clipLength = 1 + static_cast<int64_t>(below(rng, static_cast<uint64_t>(readLength / 4)));
    const bool clipLeft = nextU64(rng) >> 63;
    const bool inserted = chance(rng, settings.insertionFraction);
    const int64_t insLength = 1 + static_cast<int64_t>(below(rng, 3));
    const bool deleted = chance(rng, settings.deletionFraction);
    const int64_t delLength = 1 + static_cast<int64_t>(below(rng, 3));
    const bool delOverSite = nextU64(rng) >> 63;

    // The aligned part (between the clips): an insertion in its first half,
    // a deletion in its second half, so the two never touch.
    const int64_t aligned = readLength - (clipped ? clipLength : 0);
    const int64_t ins = inserted ? insLength : 0;
    const int64_t del = deleted ? delLength : 0;
    // With 80 aligned bases and an insertion of 3, insAt runs from 10 to 36 and the insertion ends
    // by 39, before the deletion region of 40 to 69. Both ranges must hold at least one value,
    // which very short reads would not give.
    const int64_t insLo = aligned / 8, insHi = aligned / 2 - insLength;
    const int64_t insAt = insLo + static_cast<int64_t>(below(rng, static_cast<uint64_t>(insHi - insLo)));
    const int64_t delLo = aligned / 2, delHi = aligned - aligned / 8;
    int64_t delAt = delLo + static_cast<int64_t>(below(rng, static_cast<uint64_t>(delHi - delLo)));
    // Reference bases covered: inserted ones use none, deleted ones are added. The start then
    // leaves room for the whole span, and the chromosome must be at least that long.
    const int64_t span = aligned - ins + del;
    plan.start = static_cast<int64_t>(below(rng, static_cast<uint64_t>(model.chrom.length - span + 1)));
    if (deleted && delOverSite) {
        // Put the deletion over the first site that the deletion region reaches.
        const int64_t lo = plan.start + delLo - ins, hi = plan.start + delHi - ins;
        // lo and hi turn read offsets into reference positions; ins is taken off because an
        // insertion always lies before this region.
        auto it = std::lower_bound(model.sitePos0.begin(), model.sitePos0.end(), lo);
        if (it != model.sitePos0.end() && *it < hi) {
            // Steps back by less than the deletion's length, so the site stays inside it. With
            // start 1000, insertion 3, site 1050, deletion 2 and a draw of 1, the offset is 52 and
            // bases 1049 and 1050 are deleted.
            const int64_t at = *it - plan.start + ins - static_cast<int64_t>(below(rng, static_cast<uint64_t>(delLength)));
            // Keeps the deletion in its own half; a start moved up to delLo still covers the site,
            // as the site is not before lo.
            delAt = std::max(delLo, at);
        }
    }

    plan.cigar.clear();
    auto op = [&](int64_t length, uint32_t code) {
        if (length > 0) plan.cigar.push_back(bam_cigar_gen(static_cast<uint32_t>(length), code));
    };
    if (clipped && clipLeft) op(clipLength, BAM_CSOFT_CLIP);
    // Counts aligned read bases already covered. A deletion uses none, so q ends at delAt: 80
    // bases with 3 inserted at 20 and 2 deleted at 52 give 20M3I29M2D28M.
    int64_t q = 0;
    if (inserted) {
        op(insAt, BAM_CMATCH);
        op(insLength, BAM_CINS);
        q = insAt + insLength;
    }
    if (deleted) {
        op(delAt - q, BAM_CMATCH);
        op(delLength, BAM_CDEL);
        q = delAt;
    }
    op(aligned - q, BAM_CMATCH);
    if (clipped && !clipLeft) op(clipLength, BAM_CSOFT_CLIP);
}

// Needs the plan that planRead made for the same id. Clips, insertions and matches each add one
// base and one quality, so seq and qual stay equally long.
void readBases(const ChromModel& model, const SimSettings& settings, uint64_t id, ReadPlan& plan,
               std::string& seq, std::string& qual) {
    Rng& rng = plan.rng;
    const size_t cellIndex = cellOfRead(model, id);
    const CellMosaic* gamete = &gameteOfRead(model, id);
    if (!model.doublet.empty() && model.doublet[cellIndex]) {
        // Each read of a doublet comes from either gamete with even odds.
        Rng pick = streamRng(settings.seed, purposeGameteOfRead, static_cast<uint64_t>(model.chromIndex), id);
        if (nextU64(pick) >> 63) gamete = &model.secondGametes[cellIndex];
    }
    const CellMosaic& cell = *gamete;
    seq.clear();
    qual.clear();
    int64_t ref0 = plan.start;
    // Crossovers at or before the 1-based position ref0 + 1 decide the haplotype.
    size_t nextXo = static_cast<size_t>(
        std::upper_bound(cell.crossovers.begin(), cell.crossovers.end(), ref0 + 1) - cell.crossovers.begin());
    int hap = cell.startHap ^ static_cast<int>(nextXo & 1);
    auto quality = [&]() {
        // Low qualities run from 2 to 12 and are stored as plain numbers, without the offset of 33
        // used in text formats.
        const char lowQuality = static_cast<char>(2 + below(rng, 11));
        return chance(rng, settings.lowBaseqFraction) ? lowQuality : static_cast<char>(settings.baseQuality);
    };
    for (uint32_t c : plan.cigar) {
        const uint32_t length = bam_cigar_oplen(c);
        switch (bam_cigar_op(c)) {
            case BAM_CSOFT_CLIP:
            case BAM_CINS:
                for (uint32_t k = 0; k < length; ++k) {
                    // Clipped and inserted bases are random and leave ref0 where it is.
                    seq += kBases[nextU64(rng) >> 62];
                    qual += quality();
                }
                break;
            case BAM_CDEL:
                // Crossovers inside the deletion are not applied here; the next match catches up
                // on them.
                ref0 += length;
                break;
            default:  // match
                for (uint32_t k = 0; k < length; ++k, ++ref0) {
                    // A loop and not a single test, since a deletion may have jumped over several
                    // crossovers. A crossover at 500 takes effect at ref0 499, which is base 500.
                    while (nextXo < cell.crossovers.size() && cell.crossovers[nextXo] <= ref0 + 1) {
                        hap ^= 1;
                        ++nextXo;
                    }
                    char base = (hap ? model.hapB : model.hapA)[static_cast<size_t>(ref0)];
                    // The first test keeps a zero error rate from using up draws. An error always
                    // changes the base, because otherBase never returns the one it was given.
                    if (settings.errorRate > 0 && chance(rng, settings.errorRate)) base = otherBase(rng, base);
                    seq += base;
                    qual += quality();
                }
        }
    }
}
