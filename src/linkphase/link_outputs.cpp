#include "linkphase/link_outputs.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "core/errors.h"
#include "core/text.h"
#include "io/output_files.h"
#include "io/phased_vcf.h"
#include "io/text_files.h"
#include "phase/template_phase.h"

namespace {

// Each output is written under a temporary name unique to the run (see
// io/output_files.h), removed on failure, on exit and on the signals that
// end a process; a chromosome's files come into place together.
FILE* openPending(const std::string& path) {
    std::string temporary;
    const int fd = createOutputFile(path, temporary);
    FILE* file = fd < 0 ? nullptr : fdopen(fd, "w");
    if (!file) throw LinkInputError("cannot create " + path + ": " + std::strerror(errno));
    std::setvbuf(file, nullptr, _IOFBF, 1 << 20);
    return file;
}

void closePending(FILE* file, const std::string& path) {
    bool failed = std::ferror(file) != 0;
    if (std::fclose(file) != 0) failed = true;
    if (failed) throw LinkInputError("error writing " + path + ": " + std::strerror(errno));
    outputClosed(path);
}

// Left open by a chromosome that failed: its temporaries go with the run.
struct ChromosomeGroup {
    ChromosomeGroup() { beginOutputGroup(); }
    ~ChromosomeGroup() {
        if (!committed) leaveOutputGroup();
    }
    // Complete: kept under temporary names, to be committed by whoever
    // prints the chromosome's line, in list order.
    uint64_t hand() {
        committed = true;
        return leaveOutputGroup();
    }
    bool committed = false;
};

std::vector<Genotype> haplotypeGenotypes(const Haplotype& haplotype) {
    std::vector<Genotype> out(haplotype.size(), gUnknown);
    for (size_t s = 0; s < haplotype.size(); ++s)
        if (haplotype[s] >= 0) out[s] = haplotype[s] == 0 ? gREF : gALT;
    return out;
}

}  // namespace

void removePendingOutputs() { discardOutputs(); }

LinkOutputNames linkOutputNames(const std::string& outPrefix, const std::string& chrom, bool withVcf) {
    LinkOutputNames names;
    names.phasedTable = outPrefix + chrom + "_phased_snpAnnot.txt";
    names.snpVotes = outPrefix + chrom + "_linkphase_snps.tsv";
    names.cellFigures = outPrefix + chrom + "_linkphase_cells.tsv";
    if (withVcf) names.vcf = outPrefix + chrom + "_phased_snpAnnot.vcf.gz";
    return names;
}

namespace {

char* putNumber(char* p, uint64_t v) {
    char digits[20];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v);
    while (n) *p++ = digits[--n];
    return p;
}

}  // namespace

void writeSnpVotes(FILE* out, const LinkCalls& m, const LinkPhasing& p) {
    std::fputs("POS\tcells_called\tvotes_for\tvotes_against\tPhase\n", out);
    char line[96];
    for (int64_t s = 0; s < m.nSnps; ++s) {
        const int8_t phase = p.haplotype[s];
        uint32_t forPhase = p.votes0[s], against = p.votes1[s];
        if (phase == 1 || (phase < 0 && against > forPhase)) std::swap(forPhase, against);
        char* at = line;
        if (m.positions[s] < 0) *at++ = '-';
        at = putNumber(at, static_cast<uint64_t>(m.positions[s] < 0 ? -m.positions[s] : m.positions[s]));
        *at++ = '\t';
        at = putNumber(at, p.cellsCalled[s]);
        *at++ = '\t';
        at = putNumber(at, forPhase);
        *at++ = '\t';
        at = putNumber(at, against);
        *at++ = '\t';
        if (phase < 0) *at++ = '-';
        *at++ = phase < 0 ? '1' : static_cast<char>('0' + phase);
        *at++ = '\n';
        fwrite_unlocked(line, 1, static_cast<size_t>(at - line), out);
    }
}

void writeCellFigures(FILE* out, const LinkCalls& m, const LinkPhasing& p) {
    std::fputs("cell\tcolumn\tcalls_used\tdisagreement\tcrossovers\tflag\n", out);
    // A line per matrix column; the columns without a call (no cell of
    // the run has figures there) have none to show and are never flagged.
    const int64_t columns = std::max<int64_t>(m.nColumns, static_cast<int64_t>(p.cells.size()));
    size_t c = 0;
    for (int64_t column = 0; column < columns; ++column) {
        if (c < p.cells.size() && cellColumnOf(m, static_cast<int64_t>(c)) == column) {
            const CellPathStats& st = p.cells[c];
            const double share =
                st.callsUsed ? static_cast<double>(st.disagreements) / static_cast<double>(st.callsUsed) : 0.0;
            std::fprintf(out, "%lld\t%lld\t%lld\t%s\t%lld\t%d\n", static_cast<long long>(column),
                         static_cast<long long>(column + 1), static_cast<long long>(st.callsUsed),
                         doubleToText(share).c_str(), static_cast<long long>(st.crossovers),
                         static_cast<int>(p.flagged[c]));
            ++c;
        } else {
            std::fprintf(out, "%lld\t%lld\t0\t0.0\t0\t0\n", static_cast<long long>(column),
                         static_cast<long long>(column + 1));
        }
    }
}

uint64_t writeLinkOutputs(const LinkOutputNames& names, const std::string& chrom, const LinkCalls& calls,
                      const LinkPhasing& phasing, const std::string& snpAnnotPath, const std::string& inputVcf,
                      const std::string& vcfHeaderLine) {
    ChromosomeGroup group;
    {
        FILE* table = openPending(names.phasedTable);
        FILE* annot = std::fopen(snpAnnotPath.c_str(), "r");
        if (!annot) {
            std::fclose(table);
            throw LinkInputError("cannot open " + snpAnnotPath + ": " + std::strerror(errno));
        }
        writePhasedSnpAnnot(haplotypeGenotypes(phasing.haplotype), annot, snpAnnotPath, table);
        std::fclose(annot);
        closePending(table, names.phasedTable);
    }
    FILE* votes = openPending(names.snpVotes);
    writeSnpVotes(votes, calls, phasing);
    closePending(votes, names.snpVotes);
    FILE* cells = openPending(names.cellFigures);
    writeCellFigures(cells, calls, phasing);
    closePending(cells, names.cellFigures);

    if (!names.vcf.empty()) {
        // The index is built as the records are written, under a temporary
        // name of its own; the VCF writer reads the table from its temporary.
        const std::string index = names.vcf + ".tbi";
        std::string indexTemp;
        const int fd = createOutputFile(index, indexTemp);
        if (fd < 0) throw LinkInputError("cannot create " + index + ": " + std::strerror(errno));
        close(fd);
        PhasedVcfOptions options;
        options.announce = false;
        options.indexPath = indexTemp;
        // The table's rows are the annotation's, line for line.
        options.tableShownAs = snpAnnotPath;
        writePhaseToVCF(inputVcf, names.vcf, names.phasedTable, 0, vcfHeaderLine, chrom, options);
        outputClosed(index);
    }
    return group.hand();
}
