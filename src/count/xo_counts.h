// The crossover run's counting of one chromosome, or of one slice of it by
// position: the SNPs that become matrix rows and, per cell, the read counts
// of the rows where the cell's depth lies in the cell-depth window (the
// nodes of its path). Slices are counted side by side, each with its own
// BAM and VCF readers, and put together in order.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/errors.h"
#include "count/barcode_tally.h"
#include "count/chromosome_slices.h"
#include "count/snp_reads.h"
#include "io/bam_input.h"
#include "io/barcode_table.h"
#include "io/vcf_input.h"
#include "io/vcf_record_check.h"

struct XoRow {
    int64_t pos = 0;  // 1-based
    char ref = 0;     // bases as oriented by the phase in phased mode
    char alt = 0;
};
// A cell's counts at one row; row is 0-based within the slice.
struct XoNode {
    uint32_t row = 0;
    uint32_t cRef = 0;
    uint32_t cAlt = 0;
};

struct XoSliceCounts {
    std::vector<XoRow> rows;
    // The nodes grouped by cell, each cell's in row order: cell c's are
    // nodes[cellStart[c], cellStart[c + 1]). cellStart is empty when there
    // are no nodes.
    std::vector<uint32_t> cellStart;
    std::vector<XoNode> nodes;
    BarcodeTally tally;
    VcfRecordKinds recordKinds;  // of every record walked
    MessageLog log;  // what counting printed, and whether it stopped the run
};

struct XoCountSettings {
    ReadFilter filter;
    int64_t mintotal = 10, maxtotal = 25, mindp = 1, maxdp = 5;
    bool vcfGtPhased = false;
};

// The slice of the chromosome, or (vcfTid < 0) the whole chromosome as its
// region walk gives it. The last slice (and the whole chromosome) also
// reports a decoding error htslib left on the last record.
struct XoSliceAt {
    std::string chrom;
    int vcfTid = -1;
    PositionSlice slice;
    bool lastSlice = true;
};

// Messages and a stop go to out.log.
void countXoSlice(XoSliceCounts& out, VcfInput& vcf, BamInput& bam, const BarcodeTable& barcodeTable,
                  const XoSliceAt& at, const XoCountSettings& settings, bool showProgress);
