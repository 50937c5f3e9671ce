// The simulator's command line.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct SimChrom {
    std::string name;
    int64_t length = 0;
};

// A locus where haplotype A reaches the given share of the gametes.
struct SimDistortion {
    std::string chrom;
    int64_t pos = 0;  // 1-based
    double share = 0.5;
};

struct SimSettings {
    std::string outDir;
    std::vector<SimChrom> chroms;
    int64_t snpsPerChrom = 2000;
    double snpsPerMb = -1;  // when given, replaces snpsPerChrom per chromosome
    int64_t cells = 50;
    int64_t readsPerCell = 10000;
    int64_t readLength = 100;
    int64_t baseQuality = 30;
    double errorRate = 0.001;
    double crossoversPerChrom = 1.0;
    uint64_t seed = 1;
    std::string barcodeTag = "CB";
    int64_t threads = 2;
    bool unphasedVcf = false;
    bool bulk = false;
    // Per read.
    double duplicateFraction = 0;
    double lowMapqFraction = 0;
    double noBarcodeFraction = 0;
    double foreignBarcodeFraction = 0;
    double softclipFraction = 0;
    double insertionFraction = 0;
    double deletionFraction = 0;
    // Per base.
    double lowBaseqFraction = 0;
    // Extra VCF records, as a fraction of the SNP count.
    double multiallelicFraction = 0;
    double indelRecordFraction = 0;
    double homozygousFraction = 0;
    // Per heterozygous SNP: the donor is in fact homozygous there.
    double falseHetFraction = 0;
    // Per cell: reads of two gametes under one barcode.
    double doubletFraction = 0;
    // Gamma shape of the spacing of chiasmata; 1 is no interference (Poisson).
    double interference = 1;
    // Expected aneuploid chromosomes per gamete (losses, MI and MII gains).
    double aneuploidyRate = 0;
    // Transmission distortion, at most one locus per chromosome.
    std::vector<SimDistortion> distortions;
};

extern const char* const kSimUsage;

// Parses and checks the words after the program name; stops with a message
// and status 1 on anything wrong, prints the usage and exits 0 on -h.
SimSettings parseSimArgs(const std::vector<std::string>& words);

// The number of SNPs of a chromosome under the settings.
int64_t snpCountOf(const SimSettings& settings, const SimChrom& chrom);
// The number of extra (non-SNP) records of each kind for a SNP count.
int64_t extraRecordCount(double fraction, int64_t snps);
