// meioscan-linkphase's readers: a genotype matrix and its SNP annotation
// (the bytes after a line "====" are the annotation, else a fixed one of
// three SNPs), then the phasing of what they give.
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "linkphase/link_calls.h"
#include "linkphase/refine_phase.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const std::string mark = "\n====\n";
    const size_t split = bytes.find(mark);
    const std::string matrix = bytes.substr(0, split);
    const std::string annotation =
        split == std::string::npos ? "POS\tREF\tALT\n100\tA\tG\n200\tC\tT\n300\tG\tA\n" : bytes.substr(split + mark.size());
    const std::string matrixPath = scratchFile(reinterpret_cast<const uint8_t*>(matrix.data()), matrix.size(), "gt.mtx");
    const std::string annotPath =
        scratchFile(reinterpret_cast<const uint8_t*>(annotation.data()), annotation.size(), "snpAnnot.txt");
    parseOrStop([&] {
        try {
            const LinkCalls calls = readLinkCalls(matrixPath, annotPath);
            // every call lies inside the size line, cells ascending
            if (calls.nCells > calls.nColumns || calls.cellStart.size() != static_cast<size_t>(calls.nCells) + 1)
                __builtin_trap();
            for (uint32_t call : calls.calls)
                if (callSnp(call) >= calls.nSnps) __builtin_trap();
            if (calls.calls.size() <= 4096) linkPhase(calls, LinkSettings{});
        } catch (const LinkInputError&) {
        }
    });
    return 0;
}
