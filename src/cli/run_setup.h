// Shared setup of the phase, xo and sxo runs: barcode table, chromosome list,
// inputs, and every output file name.
#pragma once
#include <htslib/sam.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "cli/options.h"
#include "io/vcf_input.h"

struct BarcodeTable {
    std::unordered_map<std::string, int64_t> cellOf;  // barcode -> 0-based cell index
    // Highest index + 1. A repeated barcode keeps its first index but still
    // uses one up, so this can exceed the number of keys; every per-cell table
    // and every size line's column count uses it.
    int64_t nColumns = 0;
};

// The table's barcodes for the read filters: looked up straight from the
// bytes of a read's tag, without making a string of them. Open addressing
// with the keys' bytes back to back in one block.
struct BarcodeLookup {
    struct Slot {
        uint64_t hash = 0;
        uint32_t keyStart = 0;
        uint32_t keyLength = 0;
        int64_t cell = -1;  // -1: empty slot
    };
    std::vector<Slot> slots;  // a power of two, at most half full
    std::string keyBytes;
};
BarcodeLookup makeBarcodeLookup(const BarcodeTable& table);
uint64_t barcodeHash(const char* bytes, size_t length);
// The cell index of the barcode, -1 when the table does not have it.
inline int64_t lookupCell(const BarcodeLookup& lookup, const char* bytes, size_t length) {
    const uint64_t hash = barcodeHash(bytes, length);
    const size_t mask = lookup.slots.size() - 1;
    for (size_t i = static_cast<size_t>(hash) & mask;; i = (i + 1) & mask) {
        const BarcodeLookup::Slot& slot = lookup.slots[i];
        if (slot.cell < 0) return -1;
        if (slot.hash == hash && slot.keyLength == length &&
            (length == 0 || std::memcmp(lookup.keyBytes.data() + slot.keyStart, bytes, length) == 0))
            return slot.cell;
    }
}

// Plain, gzip or bgzip; "#" lines are comments; the first empty line ends it.
BarcodeTable readBarcodeTable(const std::string& path);
bool isBulkMode(const BarcodeTable& table);

struct BamInput {
    samFile* file = nullptr;
    sam_hdr_t* header = nullptr;
    hts_idx_t* index = nullptr;
};
// Stops with "couldn't open input bam" when the file or its index fails.
BamInput openBam(const std::string& path, int64_t threads);
void closeBam(BamInput& bam);

// From --chrom (split at commas, empty pieces kept) or the VCF's contigs.
std::vector<std::string> chromosomeList(const std::string& chromText, VcfInput* vcf);

// What the phase and xo runs read: the barcode table, the BAM and VCF, and
// the chromosome list, with warnings for names that match nothing.
struct ReadRunInputs {
    BarcodeTable barcodeTable;
    BamInput bam;
    VcfInput vcf;
    std::vector<std::string> chroms;
};
ReadRunInputs openReadRunInputs(const RunSettings& settings);
// Warns when no read carried a listed barcode, then closes the BAM and the VCF.
void closeReadRunInputs(ReadRunInputs& inputs, const RunSettings& settings);

// Every output file is out_dir + (chromosome) + suffix.
namespace suffix {
inline constexpr const char* gtMtx = "_gtMtx.mtx";
inline constexpr const char* totalMtx = "_totalMtx.mtx";
inline constexpr const char* altMtx = "_altMtx.mtx";
inline constexpr const char* snpAnnot = "_snpAnnot.txt";
inline constexpr const char* phasedSnpAnnot = "_phased_snpAnnot.txt";
inline constexpr const char* cellGenoVersusTemplate = "_cellGenoVersusTemplate.txt";
inline constexpr const char* phasedVcf = "_phased_snpAnnot.vcf.gz";
inline constexpr const char* totalCount = "_totalCount.mtx";
inline constexpr const char* altCount = "_altCount.mtx";
inline constexpr const char* vi = "_vi.mtx";
inline constexpr const char* viSegInfo = "_viSegInfo.txt";
inline constexpr const char* correctedPhased = "corrected_phased_snpAnnot.txt";
inline constexpr const char* switchScore = "switch_score.txt";
inline constexpr const char* correctedPhasedVcf = "corrected_phased_snpAnnot.vcf.gz";
}  // namespace suffix

inline std::string outputName(const std::string& out_dir, const std::string& chrom,
                              const char* fileSuffix) {
    return out_dir + chrom + fileSuffix;
}
