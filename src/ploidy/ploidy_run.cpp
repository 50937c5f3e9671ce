/*
 * Runs ploidy calling from end to end: settles the chromosome list, checks output paths against
 * inputs, reads the counts in parallel, calls copies and writes two tables. A reading failure is
 * kept as text in its chromosome's slot and acted on afterwards, in list order. Counts,
 * centromeres and calls are matched by position alone, so chromosomes to be left out must be
 * dropped before the centromeres are looked up. The summary goes to stderr once both tables are
 * written.
 */
#include "ploidy/ploidy_run.h"

#include <algorithm>
#include <cstdio>
#include <map>

#include "core/errors.h"
#include "core/work_pool.h"
#include "io/barcode_table.h"
#include "io/output_files.h"
#include "io/text_files.h"

namespace {

// One chromosome's slot in the parallel read. A task writes only to the slot of its own index, so
// the slots need no lock.
struct ChromRead {
    ChromCounts counts;
    std::string error;  // empty: read
    bool empty = false;  // the error is a chromosome without SNPs
};

// Slots behind a failing chromosome can stay untouched, with no counts and no error text. The
// caller must therefore walk the result in order and stop at the first error before it takes such
// a slot for a good one. An empty chromosome ends the reading too unless skipEmpty is set.
std::vector<ChromRead> readAllChromosomes(const PloidyRunSettings& settings, const std::vector<std::string>& chroms,
                                          int64_t cells) {
    std::vector<ChromRead> read(chroms.size());
    // --threads N: N chromosomes read side by side, the calling thread one of them.
    const int64_t atOnce =
        std::max<int64_t>(1, std::min<int64_t>(std::clamp<int64_t>(settings.threads, 1, 64),
                                               static_cast<int64_t>(chroms.size())));
    // With 8 threads and 22 chromosomes atOnce is 8 and the pool gets 7 workers; with 8 threads
    // and 3 chromosomes it gets 2, with one thread none.
    RunPool pool(startWorkPool(static_cast<int>(atOnce - 1)));
    // As in one thread, reading ends at the first chromosome that fails.
    pipelineInOrder(
        pool.get(), chroms.size(), chroms.size(),
        [&](size_t k) {
            // These failures become text here, so that the caller decides in list order which one
            // ends the run. An exception of another type still leaves the task.
            try {
                read[k].counts = readChromCounts(
                    chroms[k], chromFiles(settings.phasePrefix, settings.linkPrefix, chroms[k]), cells);
            } catch (const EmptyChromosome& e) {
                read[k].error = e.what();
                read[k].empty = true;
            } catch (const PloidyInputError& e) {
                read[k].error = e.what();
            } catch (const std::bad_alloc&) {
                read[k].error = "out of memory reading chromosome " + chroms[k];
            }
        },
        [&](size_t k) { return read[k].error.empty() || (read[k].empty && settings.skipEmpty); });
    return read;
}

// Turns the map from barcode to cell into a list indexed by cell. The index is not checked, so the
// cells in the table must lie below nColumns.
std::vector<std::string> barcodeNames(const BarcodeTable& table) {
    // A repeated barcode keeps its first index; the later ones have no name.
    std::vector<std::string> names(static_cast<size_t>(table.nColumns), "NA");
    for (const auto& [barcode, cell] : table.cellOf) names[static_cast<size_t>(cell)] = barcode;
    return names;
}

// Returns one position per entry of `chroms`, in the same order, because callPloidy looks
// centromeres up by chromosome index.
std::vector<double> centromerePositions(const PloidyRunSettings& settings, const std::vector<ChromCounts>& chroms) {
    // The known names go beyond this run's chromosomes: they include the counted ones under the
    // phase prefix even when --chrom picks a few. A name can appear twice.
    std::vector<std::string> known = findCountedChromosomes(settings.phasePrefix);
    known.insert(known.end(), settings.chroms.begin(), settings.chroms.end());
    std::map<std::string, double> given;
    if (!settings.centromeres.empty()) {
        try {
            given = readCentromeres(settings.centromeres, known);
        } catch (const PloidyInputError& e) {
            stopRun(e.what());
        }
    }
    std::vector<double> positions;
    std::string missing;
    for (const ChromCounts& k : chroms) {
        auto it = given.find(k.chrom);
        if (it != given.end()) {
            positions.push_back(it->second);
            continue;
        }
        // SNPs from 1,000,000 to 5,000,000 give 3,000,000. The position is pushed even without a
        // given centromere, which keeps the list aligned with `chroms`.
        positions.push_back((static_cast<double>(k.firstPos) + static_cast<double>(k.lastPos)) / 2.0);
        missing += (missing.empty() ? "" : ", ") + k.chrom;
    }
    // Without a file every chromosome is missing, so a general warning replaces the list of names.
    if (settings.centromeres.empty())
        warn("no --centromeres file: the midpoint of each chromosome's SNP span stands in for its centromere");
    else if (!missing.empty())
        warn(settings.centromeres + " has no centromere of " + missing +
             ": the midpoint of the SNP span stands in (see --centromeres)");
    return positions;
}

std::string fixed(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// The first table has a row for each loss or gain only; the second has a row for every cell and a
// column for every chromosome.
void writeTables(const PloidyRunSettings& settings, const std::vector<ChromCounts>& chroms,
                 const std::vector<std::string>& barcodes, const PloidyResult& r) {
    const std::string aneuploidyPath = settings.outPrefix + "aneuploidy.tsv";
    const std::string cellsPath = settings.outPrefix + "ploidy_cells.tsv";
    // Both files are opened and closed between the begin and the commit of one group; a further
    // table belongs inside the same pair of calls.
    beginOutputGroup();
    FILE* table = openTextForWriting(aneuploidyPath);
    std::fputs("barcode\tcell\tchrom\tkind\tcopies\tscore\treads\texpected\tminor_share\n", table);
    for (size_t c = 0; c < barcodes.size(); ++c)
        for (size_t k = 0; k < chroms.size(); ++k) {
            const CopyCall& call = r.calls[k][c];
            // Cells that failed the quality check drop out here too, since callPloidy leaves their
            // kind at normal.
            if (call.kind == kindNormal) continue;
            // The strings made by fixed() live until this whole call ends, so their c_str()
            // pointers hold while it prints.
            std::fprintf(table, "%s\t%zu\t%s\t%s\t%d\t%s\t%lld\t%s\t%s\n", barcodes[c].c_str(), c,
                         chroms[k].chrom.c_str(), copyKindName(call.kind), call.kind == kindLoss ? 0 : 2,
                         fixed(call.score, 2).c_str(), static_cast<long long>(chroms[k].reads[c]),
                         fixed(call.expected, 1).c_str(),
                         call.minorShare < 0 ? "NA" : fixed(call.minorShare, 3).c_str());
        }
    closeText(table, aneuploidyPath);

    FILE* cells = openTextForWriting(cellsPath);
    std::fputs("barcode\tcell\tqc\treads", cells);
    for (const ChromCounts& k : chroms) std::fprintf(cells, "\t%s", k.chrom.c_str());
    std::fputc('\n', cells);
    for (size_t c = 0; c < barcodes.size(); ++c) {
        std::fprintf(cells, "%s\t%zu\t%s\t%lld", barcodes[c].c_str(), c, cellQcName(r.qc[c]),
                     static_cast<long long>(r.totalReads[c]));
        for (size_t k = 0; k < chroms.size(); ++k) {
            // The ratio is near 1 for one copy, near 2 for a gain and near 0 for a loss: 150 reads
            // against 100 expected print 1.500. Cells that failed the quality check get ratios as
            // well. Expected reads of 0, as in a run with one chromosome, give NA.
            const double expected = r.calls[k][c].expected;
            std::fprintf(cells, "\t%s",
                         expected > 0 ? fixed(static_cast<double>(chroms[k].reads[c]) / expected, 3).c_str() : "NA");
        }
        std::fputc('\n', cells);
    }
    closeText(cells, cellsPath);
    commitOutputGroup();
}

std::string summaryLine(const std::vector<ChromCounts>& chroms, const PloidyResult& r) {
    // The arrays are indexed by the enum values themselves, so a new CellQc or CopyKind needs a
    // longer array here.
    int64_t qc[3] = {0, 0, 0}, kinds[5] = {0, 0, 0, 0, 0};
    for (CellQc q : r.qc) ++qc[q];
    for (const auto& perCell : r.calls)
        for (const CopyCall& call : perCell) ++kinds[call.kind];
    // Normal is left out of the sum and of the text, as it also holds the chromosomes of cells
    // that were never judged.
    const int64_t aneuploid = kinds[kindLoss] + kinds[kindGain] + kinds[kindGainMI] + kinds[kindGainMII];
    return "meioscan-ploidy: " + std::to_string(r.qc.size()) + " cells (" + std::to_string(qc[qcPass]) + " pass, " +
           std::to_string(qc[qcDoublet]) + " doublet, " + std::to_string(qc[qcLowCoverage]) + " low_coverage), " +
           std::to_string(chroms.size()) + " chromosomes, " + std::to_string(aneuploid) +
           " aneuploid chromosomes: " + std::to_string(kinds[kindLoss]) + " loss, " +
           std::to_string(kinds[kindGain]) + " gain, " + std::to_string(kinds[kindGainMI]) + " gain_MI, " +
           std::to_string(kinds[kindGainMII]) + " gain_MII";
}

}  // namespace

int runPloidy(const PloidyRunSettings& settings) {
    std::vector<std::string> chroms = settings.chroms;
    if (chroms.empty()) {
        chroms = findCountedChromosomes(settings.phasePrefix);
        if (chroms.empty())
            stopRun("no depth matrix " + settings.phasePrefix + "<chromosome>_totalMtx.mtx found; give the prefix "
                    "of a phase run (e.g. out_) or --chrom");
    }
    // Collected before anything is read, so a clash of paths shows up ahead of the long work. An
    // input added to the run must join this list to be checked.
    std::vector<std::string> inputs = {settings.barcodes};
    if (!settings.centromeres.empty()) inputs.push_back(settings.centromeres);
    for (const std::string& chrom : chroms) {
        const ChromFiles f = chromFiles(settings.phasePrefix, settings.linkPrefix, chrom);
        inputs.insert(inputs.end(), {f.totalMtx, f.altMtx, f.snpAnnot, f.phasedTable, f.cellTable});
    }
    // These two names must stay the same as those writeTables builds.
    refuseOutputsOverInputs({settings.outPrefix + "aneuploidy.tsv", settings.outPrefix + "ploidy_cells.tsv"}, inputs);

    const BarcodeTable table = readBarcodeTable(settings.barcodes);
    const std::vector<std::string> barcodes = barcodeNames(table);
    std::vector<ChromRead> read = readAllChromosomes(settings, chroms, table.nColumns);
    std::vector<ChromCounts> counts;
    // Moves the good counts out, so `read` is spent after this loop. Indices from here on refer to
    // `counts`, which can be shorter than `chroms`.
    for (ChromRead& k : read) {
        if (k.empty && settings.skipEmpty) {
            warn(k.error + ": left out");
            continue;
        }
        if (!k.error.empty()) stopRun(k.error);
        counts.push_back(std::move(k.counts));
    }
    const std::vector<double> centromeres = centromerePositions(settings, counts);
    if (counts.size() < 3)
        warn("calls need at least 3 chromosomes (a cell's depth comes from its other chromosomes); this run has " +
             std::to_string(counts.size()) + ": no chromosome is called");
    const PloidyResult result = callPloidy(counts, centromeres, settings.model);
    // With fewer than 3 chromosomes the tables are still written: the first holds just its header,
    // the second still shows the quality and read total of each cell.
    writeTables(settings, counts, barcodes, result);
    std::fflush(stdout);
    std::fprintf(stderr, "%s\n", summaryLine(counts, result).c_str());
    return 0;
}
