/*
 * Opens one chromosome's five crossover outputs inside an output group and hands them to the
 * caller in one struct. The matrices start with a blank size line, so the row, column and entry
 * counts are needed only at the close, which fills them in and commits the group.
 */
#include "io/crossover_files.h"

#include "io/output_files.h"
#include "io/output_names.h"
#include "io/text_files.h"

CrossoverFiles createCrossoverFiles(const std::string& outPrefix, const std::string& chrom, bool altFirst) {
    CrossoverFiles f;
    // The five files of a chromosome come into place together, or none of them.
    beginOutputGroup();
    f.snpAnnotPath = outputName(outPrefix, chrom, suffix::snpAnnot);
    f.segPath = outputName(outPrefix, chrom, suffix::viSegInfo);
    const std::string totalPath = outputName(outPrefix, chrom, suffix::totalCount);
    const std::string altPath = outputName(outPrefix, chrom, suffix::altCount);
    const std::string viPath = outputName(outPrefix, chrom, suffix::vi);
    FILE *total, *alt;
    if (altFirst) {
        alt = openTextForWriting(altPath);
        total = openTextForWriting(totalPath);
        f.snpAnnot = openTextForWriting(f.snpAnnotPath);
    } else {
        f.snpAnnot = openTextForWriting(f.snpAnnotPath);
        total = openTextForWriting(totalPath);
        alt = openTextForWriting(altPath);
    }
    FILE* vi = openTextForWriting(viPath);
    f.seg = openTextForWriting(f.segPath);
    // With true the writer holds the entries in memory until its size line is written.
    f.total = startMtxOn(total, totalPath, true);
    f.alt = startMtxOn(alt, altPath, true);
    f.vi = startMtxOn(vi, viPath);
    writeSnpAnnotHeader(f.snpAnnot);
    return f;
}

void closeCrossoverFiles(CrossoverFiles& f, int64_t rows, int64_t columns, int64_t entries) {
    // The size line must precede closeMtx: writing it also sorts and writes the held total and ALT
    // entries.
    for (MtxWriter* w : {&f.total, &f.alt, &f.vi}) {
        writeMtxSizeLine(*w, rows, columns, entries);
        closeMtx(*w);
    }
    closeText(f.snpAnnot, f.snpAnnotPath);
    closeText(f.seg, f.segPath);
    commitOutputGroup();
}
