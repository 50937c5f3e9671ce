// Crossover calling straight from the reads, chromosome by chromosome.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "io/bam_input.h"
#include "io/barcode_table.h"
#include "io/vcf_input.h"

struct WorkPool;

// Writes, per chromosome, out_dir + chrom + "_snpAnnot.txt", "_totalCount.mtx",
// "_altCount.mtx", "_vi.mtx" and "_viSegInfo.txt". With vcfGtPhased only
// 0|1 and 1|0 records are used, 1|0 with REF and ALT exchanged.
//
// With a pool of workers, its threads count chromosomes, and slices of them
// by position, side by side, each with its own readers, and decode the
// cells of a chromosome side by side; the calling thread prints every
// message and writes every file in the order of a one-thread run. A list
// naming "*" (the VCF read on from where it stands) needs the given readers
// alone: no pool, or one without workers.
int64_t callXo(VcfInput& ivcf, const BarcodeTable& barcodeTable, BamInput& ibam,
               const std::string& out_dir, int64_t mapq, int64_t minbsq, double thetaREF,
               double thetaALT, double cmPmb, int64_t mintotal, int64_t maxtotal, int64_t mindp,
               int64_t maxdp, const std::vector<std::string>& s_Chrs,
               const std::string& barcodeTag, bool vcfGtPhased, WorkPool* pool = nullptr);

// Chromosomes of fewer compressed BAM bytes are never sliced (default 4 MiB);
// tests make it small to slice small files.
void setSmallestXoPart(int64_t bytes);
