// A SNP annotation table as phase reads it to write the phased table: its
// lines against a haplotype of as many SNPs as the first byte says.
#include <cstdio>
#include <vector>

#include "fuzz_support.h"
#include "phase/template_phase.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    std::vector<Genotype> haplotype(data[0]);
    for (size_t i = 0; i < haplotype.size(); ++i) haplotype[i] = static_cast<Genotype>(i % 3);
    FILE* stream = memoryStream(data + 1, size - 1);
    FILE* sink = std::fopen("/dev/null", "w");
    parseOrStop([&] { writePhasedSnpAnnot(haplotype, stream, "fuzz_snpAnnot.txt", sink); });
    std::fclose(sink);
    std::fclose(stream);
    return 0;
}
