/*
 * Walks the VCF records of each chromosome, counts the reads of each cell at every usable SNP and
 * builds the cells' Viterbi paths on the way. callXo sets up one read filter and runs
 * callXoChromosome for each chromosome in list order, with shared readers but separate files,
 * paths and counters. The total and ALT matrices are written during the walk; states and segments
 * follow once the last SNP is in, because decoding starts from the end of a path.
 */
#include "hmm/xo_chromosome.h"

#include <cstdio>
#include <cstdlib>

#include "core/errors.h"
#include "core/progress.h"
#include "count/allele_count.h"
#include "hmm/viterbi_forward.h"
#include "hmm/viterbi_traceback.h"
#include "io/matrix_files.h"
#include "io/text_files.h"
#include "io/vcf_record_check.h"

// The first sample's genotype decides the allele coding: 0|1 keeps it, 1|0
// exchanges REF and ALT, anything else drops the record.
enum class PhasedUse { keep, exchange, skip };

// gt and gtCapacity are a buffer that bcf_get_genotypes grows as needed. The caller keeps it from
// record to record and frees it after the walk.
static PhasedUse phasedGenotypeUse(VcfInput& vcf, bcf1_t* rec, int32_t*& gt, int& gtCapacity) {
    const int nValues = bcf_get_genotypes(vcf.header, rec, &gt, &gtCapacity);
    const int nSamples = bcf_hdr_nsamples(vcf.header);
    // A negative count means the genotypes are absent or unreadable. Fewer than two values per
    // sample would leave gt[1] without a second allele of the first sample.
    if (nValues <= 0 || nSamples <= 0 || nValues / nSamples < 2) return PhasedUse::skip;
    // htslib codes: (allele + 1) * 2, plus 1 when phased with the allele before.
    if (gt[0] == 2 && gt[1] == 5) return PhasedUse::keep;
    // 1|0 is stored as (1 + 1) * 2 = 4 and (0 + 1) * 2 + 1 = 3. An unphased 1/0 has 2 in second
    // place and is skipped.
    if (gt[0] == 4 && gt[1] == 3) return PhasedUse::exchange;
    return PhasedUse::skip;
}

static void callXoChromosome(VcfInput& vcf, const BarcodeTable& barcodeTable, BamInput& bam,
                             const std::string& out_dir, const std::string& chrom,
                             const ReadFilter& filter, double thetaREF, double thetaALT,
                             double cmPmb, int64_t mintotal, int64_t maxtotal, int64_t mindp,
                             int64_t maxdp, bool vcfGtPhased) {
    // One path per matrix column, indexed by the 0-based cell.
    std::vector<ViPath> paths(static_cast<size_t>(barcodeTable.nColumns));
    int64_t snpIndex = 0;
    int64_t entryCounter = 0;

    CrossoverFiles files = createCrossoverFiles(out_dir, chrom, false);

    SnpReadSource reads = startSnpReads(bam, chrom);
    VcfRegionWalk walk = startRegionWalk(vcf, chrom);
    bcf1_t* rec = bcf_init();
    int32_t* gt = nullptr;
    int gtCapacity = 0;
    CellCounts counts;
    VcfRecordCheck recordCheck = startVcfRecordCheck(vcf.header, vcf.path);
    ProgressMeter progress = startProgress(chrom, vcfRecordCount(vcf, chrom));
    while (nextRegionRecord(vcf, walk, rec)) {
        advanceProgress(progress);
        checkVcfRecord(recordCheck, rec);
        bcf_unpack(rec, BCF_UN_STR);
        if (rec->n_allele != 2) continue;
        char refBase = rec->d.allele[0][0];
        char altBase = rec->d.allele[1][0];
        if (vcfGtPhased) {
            const PhasedUse use = phasedGenotypeUse(vcf, rec, gt, gtCapacity);
            if (use == PhasedUse::skip) continue;
            // After the exchange refBase is the allele of the first haplotype for both phasings: a
            // 1|0 record with REF A and ALT G goes on as G and A, in the counts and in the
            // annotation.
            if (use == PhasedUse::exchange) std::swap(refBase, altBase);
        }
        // htslib positions are 0-based; the counting, the annotation and the nodes use 1-based
        // ones.
        const int64_t pos = static_cast<int64_t>(rec->pos) + 1;
        countAlleleInto(counts, reads, maxtotal, mintotal, filter, barcodeTable, pos, altBase, refBase);
        if (counts.empty()) continue;
        // Only a SNP with counts takes a row, so row k of the matrices matches line k written to
        // the annotation. It keeps the row even if the depth window then drops all its cells.
        ++snpIndex;
        writeSnpAnnotLine(files.snpAnnot, pos, std::string(1, refBase), std::string(1, altBase));
        addViNode(counts, paths, files.total, files.alt, thetaREF, thetaALT, cmPmb, entryCounter, mindp,
                  maxdp, snpIndex, pos, initProb);
    }
    endProgress(progress);
    // -1 is the normal end of the records and anything lower a read error. The check comes before
    // decoding, so a walk that broke off is not taken for a whole chromosome.
    if (walk.lastStatus < -1)
        stopRun("error " + std::to_string(walk.lastStatus) + " reading the records of " + chrom +
                    " from the VCF file " + vcf.path,
                2);
    // A decoding error is only reported and the run goes on. It is read from the record, so this
    // must come before bcf_destroy.
    if (rec->errcode)
        std::fprintf(stderr, "VCF record decoding error code %d on chromosome %s in %s\n",
                     rec->errcode, chrom.c_str(), vcf.path.c_str());
    if (vcfGtPhased) warnNoPhasedGenotype(recordCheck, chrom);
    warnVcfRecordKinds(recordCheck, chrom);
    std::free(gt);
    bcf_destroy(rec);
    endRegionWalk(walk);
    endSnpReads(reads);

    // snpIndex is the last row given out and so also the number of rows.
    finishCrossoverFiles(files, paths, snpIndex, barcodeTable.nColumns, entryCounter, thetaREF,
                         thetaALT, cmPmb);
}

int64_t callXo(VcfInput& ivcf, const BarcodeTable& barcodeTable, BamInput& ibam,
               const std::string& out_dir, int64_t mapq, int64_t minbsq, double thetaREF,
               double thetaALT, double cmPmb, int64_t mintotal, int64_t maxtotal, int64_t mindp,
               int64_t maxdp, const std::vector<std::string>& s_Chrs,
               const std::string& barcodeTag, bool vcfGtPhased) {
    ReadFilter filter;
    filter.minMapq = mapq;
    filter.minBaseQuality = minbsq;
    filter.barcodeTag = barcodeTag;
    filter.bulk = isBulkMode(barcodeTable);
    if (filter.bulk)
        std::printf("running in bulk mode and all reads are regarded as from one sample/cell\n");
    else
        std::printf("running meioscan xo for %zu single cells\n", barcodeTable.cellOf.size());
    for (const std::string& chrom : s_Chrs)
        callXoChromosome(ivcf, barcodeTable, ibam, out_dir, chrom, filter, thetaREF, thetaALT,
                         cmPmb, mintotal, maxtotal, mindp, maxdp, vcfGtPhased);
    return 0;
}
