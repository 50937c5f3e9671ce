// What a chromosome's VCF records hold besides the donor's biallelic
// heterozygous SNPs. The runs read such records like any other (a 0|0 or an
// indel gets phased), so they are counted while the records stream by and
// reported once per chromosome, with the bcftools command that drops them.
#pragma once
#include <htslib/vcf.h>

#include <cstdint>
#include <string>

struct VcfRecordKinds {
    int64_t records = 0;
    int64_t flagged = 0;          // records of at least one kind below
    int64_t genotypeNotHet = 0;   // first sample homozygous, haploid or missing
    int64_t notBiallelic = 0;     // several ALT alleles, or none
    int64_t notSnp = 0;           // indel, MNP, symbolic or other non-SNP ALT
    int64_t filtered = 0;         // FILTER neither PASS nor "."
    int64_t phasedHet = 0;        // first sample 0|1 or 1|0 on a biallelic record
};

struct VcfRecordCheck {
    const bcf_hdr_t* header = nullptr;
    std::string vcfPath;
    std::string sample;  // the first sample; empty for a sites-only file
    int gtId = -1;       // -1: no GT in the header
    int passId = -1;
    VcfRecordKinds kinds;
};

// One check per chromosome walk.
VcfRecordCheck startVcfRecordCheck(const bcf_hdr_t* header, const std::string& vcfPath);
// Counts the record's kinds.
void checkVcfRecord(VcfRecordCheck& check, bcf1_t* rec);
// The kinds of a chromosome counted in parts, added up.
void addVcfRecordKinds(VcfRecordKinds& into, const VcfRecordKinds& part);

// A copy-pasteable command that keeps the sample's biallelic heterozygous PASS SNPs.
std::string bcftoolsKeepCommand(const std::string& vcfPath, const std::string& sample);
// One line for the chromosome when any record is flagged.
void warnVcfRecordKinds(const VcfRecordCheck& check, const std::string& chrom);
// xo --phased: the chromosome has records but none with a phased heterozygous genotype.
void warnNoPhasedGenotype(const VcfRecordCheck& check, const std::string& chrom);
