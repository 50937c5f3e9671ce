#include "linkphase/link_outputs.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <vector>

#include "core/errors.h"
#include "core/text.h"
#include "io/phased_vcf.h"
#include "io/text_files.h"
#include "phase/template_phase.h"

namespace {

// Never destroyed: a stage that stops the run from one thread must not pull
// it from under another.
std::mutex pendingLock;
std::set<std::string>& pendingFiles() {
    static auto* files = new std::set<std::string>;
    return *files;
}

void removeAtExit() { removePendingOutputs(); }

void addPending(const std::string& path) {
    std::lock_guard<std::mutex> hold(pendingLock);
    static bool registered = false;
    if (!registered) {
        std::atexit(removeAtExit);
        registered = true;
    }
    pendingFiles().insert(path);
}

void finishPending(const std::string& temporary, const std::string& final) {
    std::lock_guard<std::mutex> hold(pendingLock);
    if (std::rename(temporary.c_str(), final.c_str()) != 0)
        throw LinkInputError("cannot rename " + temporary + " to " + final + ": " + std::strerror(errno));
    pendingFiles().erase(temporary);
}

// "x.txt" -> "x.txt.partial"; a VCF keeps its ending, which chooses the compression.
std::string temporaryName(const std::string& final) {
    const std::string vcfEnd = ".vcf.gz";
    if (final.size() > vcfEnd.size() && final.compare(final.size() - vcfEnd.size(), vcfEnd.size(), vcfEnd) == 0)
        return final.substr(0, final.size() - vcfEnd.size()) + ".partial" + vcfEnd;
    return final + ".partial";
}

FILE* openPending(const std::string& temporary) {
    addPending(temporary);
    FILE* file = std::fopen(temporary.c_str(), "w");
    if (!file) throw LinkInputError("cannot create " + temporary + ": " + std::strerror(errno));
    std::setvbuf(file, nullptr, _IOFBF, 1 << 20);
    return file;
}

void closePending(FILE* file, const std::string& temporary) {
    bool failed = std::ferror(file) != 0;
    if (std::fclose(file) != 0) failed = true;
    if (failed) throw LinkInputError("error writing " + temporary + ": " + std::strerror(errno));
}

std::vector<Genotype> haplotypeGenotypes(const Haplotype& haplotype) {
    std::vector<Genotype> out(haplotype.size(), gUnknown);
    for (size_t s = 0; s < haplotype.size(); ++s)
        if (haplotype[s] >= 0) out[s] = haplotype[s] == 0 ? gREF : gALT;
    return out;
}

}  // namespace

void removePendingOutputs() {
    std::lock_guard<std::mutex> hold(pendingLock);
    for (const std::string& path : pendingFiles()) std::remove(path.c_str());
    pendingFiles().clear();
}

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

void writeCellFigures(FILE* out, const LinkPhasing& p) {
    std::fputs("cell\tcolumn\tcalls_used\tdisagreement\tcrossovers\tflag\n", out);
    for (size_t c = 0; c < p.cells.size(); ++c) {
        const CellPathStats& st = p.cells[c];
        const double share =
            st.callsUsed ? static_cast<double>(st.disagreements) / static_cast<double>(st.callsUsed) : 0.0;
        std::fprintf(out, "%zu\t%zu\t%lld\t%s\t%lld\t%d\n", c, c + 1, static_cast<long long>(st.callsUsed),
                     doubleToText(share).c_str(), static_cast<long long>(st.crossovers),
                     static_cast<int>(p.flagged[c]));
    }
}

void writeLinkOutputs(const LinkOutputNames& names, const std::string& chrom, const LinkCalls& calls,
                      const LinkPhasing& phasing, const std::string& snpAnnotPath, const std::string& inputVcf,
                      const std::string& vcfHeaderLine) {
    const std::string tableTemp = temporaryName(names.phasedTable);
    {
        FILE* table = openPending(tableTemp);
        FILE* annot = std::fopen(snpAnnotPath.c_str(), "r");
        if (!annot) {
            std::fclose(table);
            throw LinkInputError("cannot open " + snpAnnotPath + ": " + std::strerror(errno));
        }
        writePhasedSnpAnnot(haplotypeGenotypes(phasing.haplotype), annot, snpAnnotPath, table);
        std::fclose(annot);
        closePending(table, tableTemp);
    }
    const std::string votesTemp = temporaryName(names.snpVotes);
    FILE* votes = openPending(votesTemp);
    writeSnpVotes(votes, calls, phasing);
    closePending(votes, votesTemp);
    const std::string cellsTemp = temporaryName(names.cellFigures);
    FILE* cells = openPending(cellsTemp);
    writeCellFigures(cells, phasing);
    closePending(cells, cellsTemp);

    std::string vcfTemp, indexTemp;
    if (!names.vcf.empty()) {
        vcfTemp = temporaryName(names.vcf);
        indexTemp = vcfTemp + ".tbi";
        addPending(vcfTemp);
        addPending(indexTemp);
        writePhaseToVCF(inputVcf, vcfTemp, tableTemp, 0, vcfHeaderLine, chrom, false, indexTemp);
    }

    // The tables first, the phased table and the VCF last: what the next
    // steps read appears only when everything else is in place.
    finishPending(votesTemp, names.snpVotes);
    finishPending(cellsTemp, names.cellFigures);
    if (!names.vcf.empty()) {
        finishPending(vcfTemp, names.vcf);
        finishPending(indexTemp, names.vcf + ".tbi");
    }
    finishPending(tableTemp, names.phasedTable);
}
