// A genotype matrix file as phase and swphase read it: header, size line,
// then the entries into the by-cell calls.
#include <cstdio>
#include <string>

#include "fuzz_support.h"
#include "io/gt_matrix_reader.h"
#include "io/matrix_files.h"
#include "io/text_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FILE* stream = memoryStream(data, size);
    parseOrStop([&] {
        const std::string path = "fuzz_gtMtx.mtx";
        std::string header, sizeLine;
        if (!readTextLine(stream, header) || !readTextLine(stream, sizeLine)) return;
        const MtxSize matrixSize = parseMtxSizeLine(sizeLine, path);
        const GtMatrix m = readGtCallsByCell(stream, path, matrixSize);
        // every call the reader kept lies inside the declared size
        for (uint32_t snp : m.cellSnp)
            if (snp >= m.nSnps) __builtin_trap();
    });
    std::fclose(stream);
    // The entry lines alone, through the general reader of any matrix.
    stream = memoryStream(data, size);
    parseOrStop([&] {
        MtxEntryReader reader = startMtxEntries(stream, "fuzz.mtx");
        MtxEntry e;
        while (nextMtxEntry(reader, e)) {
        }
        endMtxEntries(reader);
    });
    std::fclose(stream);
    return 0;
}
