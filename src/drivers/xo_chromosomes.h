// Crossover calling straight from the reads, chromosome by chromosome.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "count/xo_counts.h"
#include "hmm/viterbi_forward.h"
#include "io/bam_input.h"
#include "io/barcode_table.h"
#include "io/vcf_input.h"

struct WorkPool;

// The xo run's settings: how reads are counted (the read filters, whose bulk
// mode callXo sets from the barcode list, the depth windows, phased mode)
// and the crossover model.
struct XoSettings {
    XoCountSettings counting;
    HmmSettings hmm;
};

// Writes, per chromosome, outPrefix + chrom + "_snpAnnot.txt", "_totalCount.mtx",
// "_altCount.mtx", "_vi.mtx" and "_viSegInfo.txt". With vcfGtPhased only
// 0|1 and 1|0 records are used, 1|0 with REF and ALT exchanged.
//
// With a pool of workers, its threads count chromosomes, and slices of them
// by position, side by side, each with its own readers, and decode the
// cells of a chromosome side by side; the calling thread prints every
// message and writes every file in the order of a one-thread run. A list
// naming "*" (the VCF read on from where it stands) needs the given readers
// alone: no pool, or one without workers.
int64_t callXo(VcfInput& ivcf, const BarcodeTable& barcodeTable, BamInput& ibam, const std::string& outPrefix,
               const std::vector<std::string>& s_Chrs, const XoSettings& settings, WorkPool* pool = nullptr);

// Chromosomes of fewer compressed BAM bytes are never sliced (default 4 MiB);
// tests make it small to slice small files.
void setSmallestXoPart(int64_t bytes);
