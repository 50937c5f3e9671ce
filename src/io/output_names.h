// The names of every output file.
#pragma once
#include <string>
#include <vector>

#include "core/errors.h"

// Every output file is outPrefix + (chromosome) + suffix.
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

inline std::string outputName(const std::string& outPrefix, const std::string& chrom,
                              const char* fileSuffix) {
    return outPrefix + chrom + fileSuffix;
}
// Every chromosome's file of every suffix.
inline std::vector<std::string> outputNames(const std::string& outPrefix, const std::vector<std::string>& chroms,
                                            const std::vector<const char*>& suffixes) {
    std::vector<std::string> names;
    for (const std::string& chrom : chroms)
        for (const char* fileSuffix : suffixes) names.push_back(outputName(outPrefix, chrom, fileSuffix));
    return names;
}

// Stops when a chromosome name would take an output file out of its folder
// (a "/" in it: names are the prefix followed by the chromosome); source
// names where the names came from.
inline void refuseChromosomePaths(const std::vector<std::string>& chroms, const std::string& source) {
    for (const std::string& chrom : chroms)
        if (chrom.find('/') != std::string::npos)
            stopRun("chromosome name \"" + chrom + "\" of " + source +
                    " holds a \"/\": output file names are built from it and must stay in the output folder");
}
