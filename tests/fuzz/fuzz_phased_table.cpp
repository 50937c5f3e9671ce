// A phased SNP table as swphase reads it, its data rows matched against as
// many SNPs as the table has lines after its header.
#include <cstdio>
#include <string>

#include "fuzz_support.h"
#include "io/text_files.h"
#include "switch/correct_phase.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    int64_t rows = -1;
    for (size_t i = 0; i < size; ++i) rows += data[i] == '\n';
    if (size && data[size - 1] != '\n') ++rows;
    FILE* stream = memoryStream(data, size);
    parseOrStop([&] {
        std::string header;
        readTextLine(stream, header);
        readPhasedSnpAnnot(stream, rows < 0 ? 0 : rows, "fuzz_phased_snpAnnot.txt", "fuzz_gtMtx.mtx");
    });
    std::fclose(stream);
    return 0;
}
