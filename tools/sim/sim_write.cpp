/*
 * Writes the simulated data set: the BAM and the bgzipped VCF with their indexes, the barcode
 * list, the truth tables and, on request, the reference. SimOutputs carries the open files and
 * their paths from openSimOutputs through the writers of each chromosome to closeSimOutputs, and
 * the chromosomes must come in the order of the settings. Outputs are first written under
 * temporary names, and the group begun at opening is committed as the very last step. Reads are
 * planned twice, once to sort them by position and once to write them.
 */
#include "sim_write.h"

#include <htslib/faidx.h>
#include <htslib/hts.h>
#include <htslib/tbx.h>

#include <algorithm>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <filesystem>

#include "core/errors.h"
#include "core/text.h"
#include "io/output_files.h"
#include "sim_aneuploidy.h"

namespace {

// The temporary file behind an output; its name in tempPath.
void createTemporary(const std::string& path, std::string& tempPath) {
    // For outputs that htslib opens by name: only the name is wanted, so the descriptor is closed
    // again at once.
    const int fd = createOutputFile(path, tempPath);
    if (fd < 0) stopRun("meioscan-sim: cannot create " + path + ": " + std::strerror(errno));
    close(fd);
}

// For text outputs written through stdio. The FILE takes over the descriptor, so fclose releases
// both. The temporary name is not kept, because later calls refer to the output by its final path.
FILE* createText(const std::string& path) {
    std::string tempPath;
    const int fd = createOutputFile(path, tempPath);
    FILE* f = fd < 0 ? nullptr : fdopen(fd, "w");
    if (!f) stopRun("meioscan-sim: cannot create " + path + ": " + std::strerror(errno));
    return f;
}

void closeText(FILE* file, const std::string& path) {
    // The writes in between are mostly unchecked; ferror reports any that failed, and fclose
    // reports a failure to flush the last buffer. The output is marked as closed only when both
    // succeeded.
    if (std::ferror(file) != 0 || std::fclose(file) != 0) stopRun("meioscan-sim: cannot write " + path);
    outputClosed(path);
}

void vcfWrite(SimOutputs& out, const std::string& text) {
    if (bgzf_write(out.vcf, text.data(), text.size()) < 0) stopRun("meioscan-sim: cannot write " + out.vcfPath);
}

std::string genotypeText(const SimSettings& settings, const Site& s) {
    return std::to_string(s.alleleA) + (settings.unphasedVcf ? "/" : "|") + std::to_string(s.alleleB);
}

}  // namespace

// These two give other source files the helpers that the unnamed namespace hides from them.
FILE* createSimText(const std::string& path) { return createText(path); }
void closeSimText(FILE* file, const std::string& path) { closeText(file, path); }

void openSimOutputs(SimOutputs& out, const SimSettings& settings, const std::vector<std::string>& cellBarcodes) {
    std::error_code ec;
    // The return value is no use as a test, since it is false for a folder that already exists;
    // the error code and the check for a directory decide instead.
    std::filesystem::create_directories(settings.outDir, ec);
    if (ec || !std::filesystem::is_directory(settings.outDir))
        stopRun("meioscan-sim: cannot create the folder " + settings.outDir);
    const std::filesystem::path dir(settings.outDir);
    out.bamPath = (dir / "reads.bam").string();
    out.vcfPath = (dir / "snps.vcf.gz").string();
    // htslib keeps the index name until the index is saved.
    out.bamIndexPath = out.bamPath + ".bai";
    out.barcodePath = (dir / "barcodes.tsv").string();
    out.haplotypePath = (dir / "truth_haplotype.tsv").string();
    out.crossoverPath = (dir / "truth_crossovers.tsv").string();
    out.falseHetPath = (dir / "truth_false_hets.tsv").string();
    out.doubletPath = (dir / "truth_doublets.tsv").string();
    out.distortionPath = (dir / "truth_td.tsv").string();

    // Has to come before the first output is created, so that they all belong to the group that
    // closeSimOutputs commits.
    beginOutputGroup();
    FILE* barcodes = createText(out.barcodePath);
    if (settings.bulk) std::fputs("bulk\n", barcodes);
    else
        for (const auto& b : cellBarcodes) std::fprintf(barcodes, "%s\n", b.c_str());
    closeText(barcodes, out.barcodePath);

    // The truth tables stay open and gain rows with each chromosome. Their header lines are
    // written now, so a run without false SNPs or doublets still leaves tables with a header and
    // no rows.
    out.haplotypeTruth = createText(out.haplotypePath);
    std::fputs("chrom\tpos\tref\talt\thapA\n", out.haplotypeTruth);
    out.crossoverTruth = createText(out.crossoverPath);
    std::fputs("cell\tbarcode\tchrom\tstart_haplotype\tcrossovers\n", out.crossoverTruth);
    out.falseHetTruth = createText(out.falseHetPath);
    std::fputs("chrom\tpos\tref\talt\tallele\n", out.falseHetTruth);
    out.doubletTruth = createText(out.doubletPath);
    std::fputs("cell\tbarcode\tchrom\tstart_haplotype\tcrossovers\n", out.doubletTruth);
    openAneuploidyOutputs(out, settings);
    // Written whole here: the loci are known from the command line.
    FILE* distortions = createText(out.distortionPath);
    std::fputs("chrom\tpos\tshare\n", distortions);
    for (const auto& d : settings.distortions)
        std::fprintf(distortions, "%s\t%lld\t%s\n", d.chrom.c_str(), static_cast<long long>(d.pos),
                     doubleToText(d.share).c_str());
    closeText(distortions, out.distortionPath);

    // closeSimOutputs looks at out.reference to tell whether there is a FASTA to close and index.
    if (settings.reference) {
        out.referencePath = (dir / "reference.fa").string();
        out.reference = createText(out.referencePath);
    }

    std::string header = "##fileformat=VCFv4.2\n##source=meioscan-sim\n";
    header += "##FILTER=<ID=PASS,Description=\"All filters passed\">\n";
    for (const auto& c : settings.chroms)
        header += "##contig=<ID=" + c.name + ",length=" + std::to_string(c.length) + ">\n";
    header += "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n";
    header += "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tdonor\n";
    createTemporary(out.vcfPath, out.vcfTemp);
    // Written as BGZF, whose independent blocks let tabix seek; an ordinary gzip stream could not
    // be indexed.
    out.vcf = bgzf_open(out.vcfTemp.c_str(), "w");
    if (!out.vcf) stopRun("meioscan-sim: cannot create " + out.vcfPath);
    vcfWrite(out, header);

    // The header promises coordinate order. It holds because writeChromReads sorts within a
    // chromosome and the chromosomes are written in the order of these @SQ lines.
    std::string samHeader = "@HD\tVN:1.6\tSO:coordinate\n";
    for (const auto& c : settings.chroms)
        samHeader += "@SQ\tSN:" + c.name + "\tLN:" + std::to_string(c.length) + "\n";
    out.bamHeader = sam_hdr_parse(samHeader.size(), samHeader.c_str());
    createTemporary(out.bamPath, out.bamTemp);
    createTemporary(out.bamIndexPath, out.bamIndexTemp);
    out.bam = sam_open(out.bamTemp.c_str(), "wb");
    if (!out.bamHeader || !out.bam) stopRun("meioscan-sim: cannot create " + out.bamPath);
    if (settings.threads > 1) hts_set_threads(out.bam, static_cast<int>(settings.threads));
    // The index is built while the reads are written, so it is set up after the header and before
    // the first read. The 0 asks for a BAI index.
    if (sam_hdr_write(out.bam, out.bamHeader) < 0 || sam_idx_init(out.bam, out.bamHeader, 0, out.bamIndexTemp.c_str()) < 0)
        stopRun("meioscan-sim: cannot write " + out.bamPath);
}

void writeChromRecords(SimOutputs& out, const SimSettings& settings, const ChromModel& model,
                       const std::vector<std::string>& cellBarcodes) {
    const std::string& name = model.chrom.name;
    std::string lines;
    for (const Site& s : model.sites) {
        lines += name + "\t" + std::to_string(s.pos) + "\t.\t" + s.ref + "\t" + s.alt + "\t.\tPASS\t.\tGT\t" +
                 genotypeText(settings, s) + "\n";
        // Lines are handed on whenever more than 65536 bytes have gathered, which bounds the
        // memory and saves a call per record.
        if (lines.size() > (1 << 16)) {
            vcfWrite(out, lines);
            lines.clear();
        }
        // A false heterozygous SNP goes to its own table only, since both haplotypes carry the
        // same allele there and it says nothing about phase. The other kinds of site appear in the
        // VCF but in neither table.
        if (s.kind == siteHetSnp && s.falseHetAllele >= 0)
            std::fprintf(out.falseHetTruth, "%s\t%lld\t%s\t%s\t%d\n", name.c_str(), static_cast<long long>(s.pos),
                         s.ref.c_str(), s.alt.c_str(), s.falseHetAllele);
        else if (s.kind == siteHetSnp)
            std::fprintf(out.haplotypeTruth, "%s\t%lld\t%s\t%s\t%d\n", name.c_str(), static_cast<long long>(s.pos),
                         s.ref.c_str(), s.alt.c_str(), s.alleleA);
    }
    vcfWrite(out, lines);
    // One row per cell, shared by both mosaic tables: a cell that starts on haplotype B and
    // changes at 500 and 900 ends in "B", "500,900", and one without crossovers has "." in the
    // last column.
    auto writeMosaic = [&](FILE* file, size_t c, const CellMosaic& cell) {
        std::string positions;
        for (int64_t x : cell.crossovers) positions += (positions.empty() ? "" : ",") + std::to_string(x);
        std::fprintf(file, "%zu\t%s\t%s\t%s\t%s\n", c, cellBarcodes[c].c_str(), name.c_str(),
                     cell.startHap ? "B" : "A", positions.empty() ? "." : positions.c_str());
    };
    for (size_t c = 0; c < model.cells.size(); ++c) writeMosaic(out.crossoverTruth, c, model.cells[c]);
    // The doublet vector is empty when there are no doublets, so the loop then does nothing and
    // secondGametes is not touched.
    for (size_t c = 0; c < model.doublet.size(); ++c)
        if (model.doublet[c]) writeMosaic(out.doubletTruth, c, model.secondGametes[c]);
    writeAneuploidyTruth(out, model, cellBarcodes);
}

void writeChromReference(SimOutputs& out, const ChromModel& model) {
    // Haplotype A with the REF base of every record: what both haplotypes
    // share, and REF wherever the donor has a record.
    std::vector<char> sequence = model.hapA;
    // Site positions are 1-based, the sequence 0-based. Only the first base of REF is set, also
    // for an indel record, whose REF is longer.
    for (const Site& s : model.sites) sequence[static_cast<size_t>(s.pos - 1)] = s.ref[0];
    std::string text = ">" + model.chrom.name + "\n";
    const size_t width = 60;
    // Every line but the last must have the same width for the .fai index to work: 130 bases
    // become lines of 60, 60 and 10.
    for (size_t at = 0; at < sequence.size(); at += width) {
        text.append(sequence.data() + at, std::min(width, sequence.size() - at));
        text += '\n';
    }
    if (std::fwrite(text.data(), 1, text.size(), out.reference) != text.size())
        stopRun("meioscan-sim: cannot write " + out.referencePath);
}

uint64_t writeChromReads(SimOutputs& out, const SimSettings& settings, const ChromModel& model,
                         const std::vector<std::string>& cellBarcodes, const std::vector<std::string>& foreignBarcodes) {
    const uint64_t ids = readIdCount(model, settings);
    // Position in the high half, read number in the low half: sorting the keys
    // sorts the reads; each read is then drawn again from its own stream.
    std::vector<uint64_t> keys;
    keys.reserve(ids);
    ReadPlan plan;
    for (uint64_t id = 0; id < ids; ++id) {
        // Numbers that readKept refuses are never written; they leave gaps in the read names and
        // are not part of the returned count.
        if (!readKept(model, id)) continue;
        planRead(model, settings, id, plan);
        // Start 1000 and read 7 give 1000 * 2^32 + 7. Starts stay below 2^29, and parseSimArgs
        // keeps read numbers below 2^32, so the halves cannot mix. Reads with equal starts are
        // ordered by number, which makes every key different and the sorted order unique.
        keys.push_back((static_cast<uint64_t>(plan.start) << 32) | id);
    }
    const uint64_t total = keys.size();
    std::sort(keys.begin(), keys.end());

    const int tid = sam_hdr_name2tid(out.bamHeader, model.chrom.name.c_str());
    // One record is used again for every read; bam_set1 replaces its contents.
    bam1_t* read = bam_init1();
    std::string seq, qual, name;
    for (uint64_t key : keys) {
        const uint64_t id = key & 0xFFFFFFFFull;
        // The plan still holds the previous read. Planning again from the read's own stream gives
        // the start found in the first pass and leaves plan.rng where readBases has to continue.
        // Keeping only 8-byte keys between the passes saves holding every plan in memory.
        planRead(model, settings, id, plan);
        readBases(model, settings, id, plan, seq, qual);
        name = "r" + std::to_string(model.chromIndex) + "." + std::to_string(id);
        // Stays null for a read without a tag, which is then written without the barcode field.
        const std::string* barcode = nullptr;
        if (plan.tag == tagOwn) barcode = &cellBarcodes[cellOfRead(model, id)];
        else if (plan.tag == tagForeign) barcode = &foreignBarcodes[plan.foreignIndex];
        // The reads are unpaired, hence -1, -1 and 0 for the mate. The extra 4 bytes are the
        // two-character tag, its type and the closing NUL: a barcode of 18 characters takes 22.
        if (bam_set1(read, name.size(), name.c_str(), plan.flag, tid, plan.start, plan.mapq, plan.cigar.size(),
                     plan.cigar.data(), -1, -1, 0, seq.size(), seq.c_str(), qual.c_str(),
                     barcode ? barcode->size() + 4 : 0) < 0 ||
            (barcode && bam_aux_append(read, settings.barcodeTag.c_str(), 'Z', static_cast<int>(barcode->size() + 1),
                                       reinterpret_cast<const uint8_t*>(barcode->c_str())) < 0) ||
            sam_write1(out.bam, out.bamHeader, read) < 0)
            stopRun("meioscan-sim: cannot write " + out.bamPath);
    }
    bam_destroy1(read);
    return total;
}

void closeSimOutputs(SimOutputs& out) {
    // The index lives in the open file's handle, so it must be saved before sam_close frees it.
    if (sam_idx_save(out.bam) < 0) stopRun("meioscan-sim: cannot write the index of " + out.bamPath);
    if (sam_close(out.bam) < 0) stopRun("meioscan-sim: cannot write " + out.bamPath);
    // The index is saved before the BAM's last block is written; a BAM newer than its
    // index makes every reader warn that the index may be stale.
    if (utimensat(AT_FDCWD, out.bamIndexTemp.c_str(), nullptr, 0) != 0)
        stopRun("meioscan-sim: cannot update the time of " + out.bamIndexPath);
    outputClosed(out.bamPath);
    outputClosed(out.bamIndexPath);
    sam_hdr_destroy(out.bamHeader);
    // Closing writes the last block, and the indexer below reads the file by name, so it has to be
    // complete first.
    if (bgzf_close(out.vcf) < 0) stopRun("meioscan-sim: cannot write " + out.vcfPath);
    outputClosed(out.vcfPath);
    const std::string vcfIndexPath = out.vcfPath + ".tbi";
    std::string vcfIndexTemp;
    createTemporary(vcfIndexPath, vcfIndexTemp);
    if (tbx_index_build2(out.vcfTemp.c_str(), vcfIndexTemp.c_str(), 0, &tbx_conf_vcf) < 0)
        stopRun("meioscan-sim: cannot index " + out.vcfPath);
    outputClosed(vcfIndexPath);
    closeText(out.haplotypeTruth, out.haplotypePath);
    closeText(out.crossoverTruth, out.crossoverPath);
    closeText(out.falseHetTruth, out.falseHetPath);
    closeText(out.doubletTruth, out.doubletPath);
    if (out.reference) {
        closeText(out.reference, out.referencePath);
        const std::string faiPath = out.referencePath + ".fai";
        std::string faiTemp;
        createTemporary(faiPath, faiTemp);
        // fai_build3 reads the finished FASTA under its current name, which outputReadPath finds
        // from the final path. The null stands for the index of a compressed FASTA, which this is
        // not.
        if (fai_build3(outputReadPath(out.referencePath).c_str(), faiTemp.c_str(), nullptr) != 0)
            stopRun("meioscan-sim: cannot index " + out.referencePath);
        outputClosed(faiPath);
    }
    closeAneuploidyOutputs(out);
    // Comes after every file is closed and indexed, so a failure in any step above ends the run
    // with the group uncommitted.
    commitOutputGroup();
}
