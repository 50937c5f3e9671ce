#include "io/phased_vcf.h"

#include <htslib/hts.h>
#include <htslib/vcf.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

#include "core/errors.h"
#include "core/text.h"
#include "io/output_files.h"
#include "io/text_files.h"
#include "io/text_lines.h"
#include "io/vcf_input.h"

namespace {

bool endsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// The phased table is held in memory and read one row at a time, in step
// with the VCF walk.
struct PhasedTable {
    FILE* stream = nullptr;
    TextLines lines;
    std::string path;
    int64_t lineNumber = 0;
};

// Position and phase texts of a row (its first and fourth fields); both
// empty when there was no row.
struct PhasedFields {
    std::string pos, phase;
};

// Next row whose phase is not "-1"; at the end of the table the last row read
// is returned as it is (phase "-1"), or empty texts when there was none.
PhasedFields readNextPhased(PhasedTable& table) {
    PhasedFields fields;
    std::string_view line;
    while (nextTextLine(table.lines, line)) {
        ++table.lineNumber;
        std::string_view found[5];
        const size_t fieldCount = firstFields(line, found, 5);
        if (fieldCount != 4) {
            // The fixed text, then where and what.
            const std::string text(line);
            stopRun("len not 4 at " + text + (textLinesAtEnd(table.lines) ? "true" : "false") + " (" + table.path +
                    " line " + std::to_string(table.lineNumber) + ": " + std::to_string(fieldCount) +
                    (fieldCount == 5 ? " or more" : "") + " fields, not 4)");
        }
        fields.pos.assign(found[0]);
        fields.phase.assign(found[3]);
        if (fields.phase != "-1") return fields;
    }
    return fields;
}

struct PhasedRow {
    bool present = false;  // false: the table had no data row at all
    int64_t pos = 0;
    int64_t phase = -1;
};

PhasedRow parsePhasedRow(const PhasedFields& fields, const PhasedTable& table) {
    PhasedRow row;
    if (fields.pos.empty() && fields.phase.empty()) return row;
    auto where = [&] { return " in " + table.path + " line " + std::to_string(table.lineNumber); };
    auto pos = parseInt64(fields.pos);
    if (!pos) stopRun("invalid integer" + where() + ": " + fields.pos);
    auto phase = parseInt64(fields.phase);
    if (!phase) stopRun("invalid integer" + where() + ": " + fields.phase);
    if (*phase != 0 && *phase != 1 && *phase != -1)
        stopRun("phase " + fields.phase + where() + " is not 0, 1 or -1");
    row.present = true;
    row.pos = *pos;
    row.phase = *phase;
    return row;
}

[[noreturn]] void stopCannotOpenVcf(const std::string& path, const char* failure) {
    const int error = errno;
    printDiagnostic(path + ": " + std::strerror(error) + "\n", true);
    stopRun(failure);
}

htsFile* openVcfOrStop(const std::string& path, const char* mode, const char* failure) {
    htsFile* file = hts_open(path.c_str(), mode);
    if (!file) stopCannotOpenVcf(path, failure);
    return file;
}

// The output goes to its temporary file; messages name the output itself.
htsFile* createVcfOrStop(const std::string& path, const char* mode, const char* failure) {
    std::string tempPath;
    const int fd = createOutputFile(path, tempPath);
    if (fd < 0) stopCannotOpenVcf(path, failure);
    close(fd);
    htsFile* file = hts_open(tempPath.c_str(), mode);
    if (!file) stopCannotOpenVcf(path, failure);
    return file;
}

const char* outputMode(const std::string& path) {
    if (endsWith(path, ".gz")) return "wz";
    if (endsWith(path, ".bcf")) return "wb";
    return "w";
}

}  // namespace

int64_t writePhaseToVCF(const std::string& inputVcf, const std::string& outputVcf,
                        const std::string& phasedAnnotFile, int64_t threads,
                        const std::string& headerLine, const std::string& region,
                        const PhasedVcfOptions& options) {
    const bool announce = options.announce;
    const std::string& indexPath = options.indexPath;
    const std::string& tableName = options.tableShownAs.empty() ? phasedAnnotFile : options.tableShownAs;
    if (announce)
        printOutput("ivcffile " + inputVcf + "\novcfFile " + outputVcf + "\nphasedAnnotFile " + phasedAnnotFile +
                    "\n");

    VcfInput input;
    input.path = inputVcf;
    input.file = openVcfOrStop(inputVcf, "r", "couldn't open input vcf file");
    requireVcfEnd(input.file, inputVcf);
    if (threads != 0 && hts_set_threads(input.file, static_cast<int>(threads)) != 0)
        stopRun("error setting number of threads");
    input.header = bcf_hdr_read(input.file);
    if (!input.header) stopRun("could not read the header of the VCF file " + inputVcf);
    // The phased GT is one diploid pair: it fits a VCF with exactly one sample.
    const int nSamples = bcf_hdr_nsamples(input.header);
    if (nSamples == 0)
        stopRun("the VCF file " + inputVcf + " has no sample to carry the phased GT");
    if (nSamples != 1)
        stopRun("set GT failed: the VCF file " + inputVcf + " has " + std::to_string(nSamples) +
                " samples, the phased GT fits exactly one");

    // The table is opened before the output is created, so a missing table
    // leaves no half-written VCF behind.
    PhasedTable table;
    table.path = tableName;
    table.stream = openTextForReading(phasedAnnotFile);
    table.lines = startTextLines(table.stream, table.path);

    htsFile* output = createVcfOrStop(outputVcf, outputMode(outputVcf), "couldn't open output vcf file");
    bcf_hdr_t* outHeader = bcf_hdr_dup(input.header);
    if (bcf_hdr_append(outHeader, headerLine.c_str()) == 0 && bcf_hdr_sync(outHeader) != 0)
        stopRun("could not add the header line " + headerLine + " for " + outputVcf);
    if (bcf_hdr_write(output, outHeader) < 0) stopRun("could not write the header of " + outputVcf);
    if (!indexPath.empty() && bcf_idx_init(output, outHeader, 0, indexPath.c_str()) < 0)
        stopRun("could not start the index " + indexPath + " of " + outputVcf);

    std::string_view discarded;
    nextTextLine(table.lines, discarded);
    ++table.lineNumber;
    PhasedRow current = parsePhasedRow(readNextPhased(table), table);
    const bool tableAtEnd = textLinesAtEnd(table.lines);
    if (announce) printOutput(tableAtEnd ? "true\n" : "false\n");

    const std::string walkRegion = region == "nil" ? "*" : region;
    if (announce) printOutput("wrote headers, and now starting write phased VCF\n");

    VcfRegionWalk walk = startRegionWalk(input, walkRegion);
    bcf1_t* rec = bcf_init();
    std::string lastRecord = "(none)";
    int64_t written = 0;
    bool currentWritten = false;
    int64_t currentLine = table.lineNumber;
    int writtenContig = -1;  // of the records written, in a walk of the whole file
    int32_t writtenPos = 0;
    while (current.present && nextRegionRecord(input, walk, rec)) {
        const int32_t pos1 = static_cast<int32_t>(rec->pos + 1);
        lastRecord = std::string(bcf_seqname_safe(input.header, rec)) + ":" + std::to_string(pos1);
        if (pos1 != current.pos) continue;
        bcf_unpack(rec, BCF_UN_ALL);
        if (current.phase == -1) break;
        int32_t gt[2];
        if (current.phase == 0) {
            gt[0] = bcf_gt_unphased(0);
            gt[1] = bcf_gt_phased(1);
        } else {
            gt[0] = bcf_gt_unphased(1);
            gt[1] = bcf_gt_phased(0);
        }
        // The table holds one chromosome. A walk of the whole file matches by
        // position alone: a record of another chromosome at a table position
        // would be written in place of the right one, which is then lost.
        if (walkRegion == "*") {
            if (writtenContig >= 0 && rec->rid != writtenContig)
                stopRun("the phased SNPs of " + tableName + " were met on two chromosomes of the VCF file " +
                        inputVcf + ": " + bcf_hdr_id2name(input.header, writtenContig) + " (position " +
                        std::to_string(writtenPos) + ") and " + lastRecord + " (" + tableName + " line " +
                        std::to_string(table.lineNumber) +
                        "); the table holds one chromosome: give it with --chrom");
            writtenContig = rec->rid;
            writtenPos = pos1;
        }
        if (bcf_update_format(outHeader, rec, "GT", gt, 2, BCF_HT_INT) < 0) stopRun("set GT failed");
        if (bcf_write(output, outHeader, rec) < 0)
            stopRun("write vcf failed for " + std::to_string(pos1));
        ++written;
        currentWritten = true;
        if (textLinesAtEnd(table.lines)) break;
        current = parsePhasedRow(readNextPhased(table), table);
        currentWritten = false;
        currentLine = table.lineNumber;
    }
    if (walk.lastStatus < -1) {
        stopRun("error " + std::to_string(walk.lastStatus) + " reading " + inputVcf + " after the record " +
                    lastRecord,
                2);
    }
    // A phased SNP the walk did not meet: the table and the VCF (or the
    // region) are not of one data set, and the VCF would lack its records.
    if (current.present && current.phase != -1 && !currentWritten) {
        int64_t missing = 1;
        while (!textLinesAtEnd(table.lines))
            if (parsePhasedRow(readNextPhased(table), table).phase != -1) ++missing;
        stopRun(std::to_string(missing) + " of the " + std::to_string(written + missing) +
                " phased SNPs of " + tableName + " are not in the VCF file " + inputVcf +
                (walkRegion == "*" ? std::string() : " (region " + walkRegion + ")") +
                " in the table's order; the first is position " + std::to_string(current.pos) + " (" +
                tableName + " line " + std::to_string(currentLine) +
                "): the table and the VCF are not of one data set");
    }
    bcf_destroy(rec);
    endRegionWalk(walk);

    std::fclose(table.stream);
    if (!indexPath.empty() && bcf_idx_save(output) < 0) stopRun("could not write the index " + indexPath);
    bcf_hdr_destroy(outHeader);
    if (hts_close(output) != 0) stopRun("error writing " + outputVcf);
    outputClosed(outputVcf);
    closeVcf(input);
    flushOutput();
    return 0;
}
