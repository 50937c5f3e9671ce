/*
 * Turns the calls of one template cell into a haplotype for the whole chromosome and writes it out
 * as two text tables. Both entry points first open the annotation table and the two outputs, then
 * print the matrix size and obtain the calls grouped by cell, one by parsing the file and the
 * other by moving the matrix in. From there they share one path, phaseMatrix, which settles the
 * template, runs the inference twice and hands the result to the two writers. The open streams
 * travel with it and are closed there, so neither entry point touches them afterwards.
 */
#include "phase/template_phase.h"

#include <algorithm>
#include <cstring>

#include "core/errors.h"
#include "io/matrix_files.h"
#include "io/text_files.h"
#include "phase/infer_missing.h"
#include "phase/template_cell.h"

// Pairs data lines and haplotype entries purely by order, so the stream must still stand at its
// header line. POS is not compared here; only the number of lines is.
int64_t writePhasedSnpAnnot(const std::vector<Genotype>& haplotype, FILE* snpAnnot,
                            const std::string& snpAnnotPath, FILE* phasedSnpAnnot) {
    std::string line;
    readTextLine(snpAnnot, line);
    std::fprintf(phasedSnpAnnot, "%s\tPhase\n", line.c_str());
    size_t i = 0;
    while (readTextLine(snpAnnot, line)) {
        // Tested before the line is extended, because haplotype[i] is read below. With 3 SNPs, a
        // fourth data line stops the run before any of it is written.
        if (i == haplotype.size())
            stopRun(snpAnnotPath + " has more data lines than the genotype matrix has SNPs (" +
                    std::to_string(haplotype.size()) + ")");
        // as "%s" would: up to a NUL byte, if the line holds one
        line.resize(std::strlen(line.c_str()));
        line += '\t';
        line += genotypeText(haplotype[i]);
        line += '\n';
        fwrite_unlocked(line.data(), 1, line.size(), phasedSnpAnnot);
        ++i;
    }
    // Only a table that is too short gets here, as a surplus line has already stopped the run in
    // the loop. The lines paired so far have been written by then.
    if (i != haplotype.size()) stopRun("snpAnnot.txt does not have the same number of rows with gtMtx");
    return 0;
}

// Merges the haplotype with up to ten cells in one pass over the SNPs. It relies on the calls of
// each cell being in ascending SNP order and on cellStart holding an end for the last cell.
void writeCellVersusTemplate(FILE* out, const std::vector<Genotype>& haplotype, const GtMatrix& gtMtx) {
    const int64_t listed = std::min<int64_t>(gtMtx.nCells, 10);
    std::fputs("templateGeno", out);
    for (int64_t c = 0; c < listed; ++c) std::fprintf(out, " cell%lld", static_cast<long long>(c));
    std::fputc('\n', out);
    // One cursor per listed cell into its SNP-ordered calls.
    std::vector<uint64_t> cursor(gtMtx.cellStart.begin(), gtMtx.cellStart.begin() + listed);
    // Codes are single digits (0, 1, 2): a line is at most 22 bytes.
    char line[32];
    for (size_t i = 0; i < haplotype.size(); ++i) {
        // The cursors are not moved for a skipped SNP; the catch-up loop below passes over its
        // calls at the next known one.
        if (haplotype[i] == gUnknown) continue;
        char* p = line;
        *p++ = static_cast<char>('0' + static_cast<int>(haplotype[i]));
        // Cursors only move forward, so each call is passed once. For a cell with calls at SNPs 2
        // and 5, SNP 4 moves the cursor past 2 and leaves it on 5, which prints 0; SNP 5 then
        // prints that call's code.
        for (int64_t c = 0; c < listed; ++c) {
            uint64_t& k = cursor[c];
            const uint64_t end = gtMtx.cellStart[c + 1];
            while (k < end && gtMtx.cellSnp[k] < i) ++k;
            // 0 stands for a cell without a call at this SNP, including one whose calls are used
            // up.
            const int code = k < end && gtMtx.cellSnp[k] == i ? static_cast<int>(gtMtx.cellCall[k]) : 0;
            *p++ = ' ';
            *p++ = static_cast<char>('0' + code);
        }
        *p++ = '\n';
        fwrite_unlocked(line, 1, static_cast<size_t>(p - line), out);
    }
}

namespace {

// Plain handles without a destructor, copied by value on the way to phaseMatrix, which closes all
// three. snpAnnot is the one that is read.
struct PhaseOutputs {
    FILE* diagnostic = nullptr;
    FILE* snpAnnot = nullptr;
    FILE* phased = nullptr;
};

PhaseOutputs openPhaseFiles(const std::string& snpAnnotFile, const std::string& phasedSnpAnnotFile,
                            const std::string& diagnosticFile) {
    PhaseOutputs files;
    files.diagnostic = openTextForWriting(diagnosticFile);
    files.snpAnnot = openTextForReading(snpAnnotFile);
    files.phased = openTextForWriting(phasedSnpAnnotFile);
    return files;
}

void printMatrixSize(const MtxSize& size) {
    printOutput("nsnps " + std::to_string(size.rows) + "\nncells " + std::to_string(size.cols) +
                "\ntotalEntries " + std::to_string(size.entries) + "\n");
}

void phaseMatrix(const GtMatrix& gtMtx, const PhaseFileNames& names, PhaseOutputs files,
                 const TemplatePhaseSettings& settings, WorkPool* pool) {
    const std::string& gtMtxFile = names.gtMtx;
    int64_t templateCell = settings.templateCell;
    const int64_t maxExpand = settings.maxExpand;
    const double posteriorProbMin = settings.posteriorProbMin;
    const double maxDissim = settings.maxDissim;
    // Must come before the template is settled: selectTemplateCell needs at least one cell, and
    // the range in the message below would end at -1.
    if (gtMtx.nCells == 0) stopRun("the genotype matrix " + gtMtxFile + " has no cells to phase from");
    // Only -1 asks for a choice; any other negative value, such as -2, falls through to the range
    // check and stops the run.
    if (templateCell == -1) {
        templateCell = selectTemplateCell(gtMtx, kTemplatePairs, maxDissim, pool);
    } else if (templateCell < 0 || templateCell >= gtMtx.nCells) {
        stopRun("template cell " + std::to_string(templateCell) + " is not a cell of " + gtMtxFile +
                " (cells 0 to " + std::to_string(gtMtx.nCells - 1) + ")");
    }
    printOutput("template cell is " + std::to_string(templateCell) + "\n");

    // The first pass starts from the template's own calls, the second from the result of the first
    // with the correction flag set, so their order cannot be swapped.
    const std::vector<Genotype> firstPass = inferSnpGeno(cellGenotypes(gtMtx, templateCell), gtMtx,
                                                         false, maxExpand, posteriorProbMin, pool);
    printOutput("inferSnoGeno done\nrun correction\n");
    flushOutput();
    const std::vector<Genotype> haplotype =
        inferSnpGeno(firstPass, gtMtx, true, maxExpand, posteriorProbMin, pool);
    printOutput("run correction done\n");
    flushOutput();

    writeCellVersusTemplate(files.diagnostic, haplotype, gtMtx);
    // Closed before the annotation table is read, so a length mismatch found there stops the run
    // with this table already finished.
    closeText(files.diagnostic, names.diagnostic);
    writePhasedSnpAnnot(haplotype, files.snpAnnot, names.snpAnnot, files.phased);
    std::fclose(files.snpAnnot);
    closeText(files.phased, names.phasedSnpAnnot);
}

}  // namespace

int64_t templatePhase(const PhaseFileNames& names, const TemplatePhaseSettings& settings) {
    const std::string& gtMtxFile = names.gtMtx;
    FILE* gtStream = openTextForReading(gtMtxFile);
    const PhaseOutputs files = openPhaseFiles(names.snpAnnot, names.phasedSnpAnnot, names.diagnostic);

    std::string header, sizeLine;
    // The first line only has to exist, its text is not examined. Reading both lines here leaves
    // the stream at the first entry for readGtCallsByCell.
    if (!readTextLine(gtStream, header) || !readTextLine(gtStream, sizeLine))
        stopRun("matrix file " + gtMtxFile + " has no header and size line");
    const MtxSize size = parseMtxSizeLine(sizeLine, gtMtxFile);
    printMatrixSize(size);
    GtMatrix gtMtx = readGtCallsByCell(gtStream, gtMtxFile, size);
    giveEveryCellASlot(gtMtx);
    std::fclose(gtStream);
    phaseMatrix(gtMtx, names, files, settings, nullptr);
    return 0;
}

int64_t templatePhaseWritten(WrittenGtMatrix written, const PhaseFileNames& names,
                             const TemplatePhaseSettings& settings, WorkPool* pool) {
    const PhaseOutputs files = openPhaseFiles(names.snpAnnot, names.phasedSnpAnnot, names.diagnostic);
    // Refers into `written`, which lives until the function returns; only its matrix member is
    // moved out below, so the size stays valid.
    const MtxSize& size = written.size;
    printMatrixSize(size);
    // The checks the file's reader makes: the calls themselves are in range
    // and coded 1 or 2 as written.
    requireGtMatrixFits(size, names.gtMtx);
    // the phasing reads the calls by cell only
    const GtMatrix gtMtx = std::move(written.matrix);
    phaseMatrix(gtMtx, names, files, settings, pool);
    return 0;
}
