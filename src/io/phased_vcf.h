// Writes the records of a VCF whose positions a phased SNP table lists, with
// GT set from the table's phase column (0 -> 0|1, 1 -> 1|0).
#pragma once
#include <cstdint>
#include <string>

struct PhasedVcfOptions {
    // The progress lines on stdout (callers that run several writers at once
    // leave them out).
    bool announce = true;
    // Also write a tabix index there, built as the records are written.
    std::string indexPath;
    // The table's name in messages, when the table read is a temporary copy
    // of it row for row (a corrected table being written): the file the
    // user can look at. Empty: phasedAnnotFile.
    std::string tableShownAs;
};

// region: "nil" or "*" walks the whole input; anything else is an htslib
// region read through the input's index.
int64_t writePhaseToVCF(const std::string& inputVcf, const std::string& outputVcf,
                        const std::string& phasedAnnotFile, int64_t threads,
                        const std::string& headerLine, const std::string& region,
                        const PhasedVcfOptions& options = {});
