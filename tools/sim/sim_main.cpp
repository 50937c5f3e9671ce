// meioscan-sim: simulated single-gamete sequencing data with its truth.
#include <cstdio>
#include <string>
#include <vector>

#include "core/errors.h"
#include "sim_genome.h"
#include "sim_settings.h"
#include "sim_write.h"

// Barcodes and doublets are drawn once, ahead of the loop, because every chromosome must agree on
// them. Chromosomes go in the order of the settings, which is also their order in the BAM header,
// as a coordinate-sorted file needs.
int main(int argc, char** argv) {
    stopWhenMemoryRunsOut("meioscan-sim");
    const SimSettings settings = parseSimArgs(std::vector<std::string>(argv + 1, argv + argc));
    std::vector<std::string> cellBarcodes, foreignBarcodes;
    makeBarcodes(settings, cellBarcodes, foreignBarcodes);
    const std::vector<char> doublets = chooseDoublets(settings);
    SimOutputs out;
    openSimOutputs(out, settings, cellBarcodes);

    // Each chromosome gets its share of every cell's reads by length.
    int64_t totalLength = 0;
    for (const auto& c : settings.chroms) totalLength += c.length;
    int64_t lengthSoFar = 0, readsSoFar = 0;
    for (size_t k = 0; k < settings.chroms.size(); ++k) {
        lengthSoFar += settings.chroms[k].length;
        // Rounding down the running total, not each share, makes the shares add up to
        // readsPerCell: 10 reads over three equal chromosomes give totals 3, 6, 10 and shares 3,
        // 3, 4. The product is 128 bits wide because 2^32 reads times a few chromosomes of 2^29
        // bases would overflow int64_t.
        const int64_t readsUpToHere = static_cast<int64_t>(
            static_cast<__int128>(settings.readsPerCell) * lengthSoFar / totalLength);
        const ChromModel model = buildChromModel(settings, static_cast<int>(k), readsUpToHere - readsSoFar, doublets);
        readsSoFar = readsUpToHere;
        writeChromRecords(out, settings, model, cellBarcodes);
        if (settings.reference) writeChromReference(out, model);
        const uint64_t reads = writeChromReads(out, settings, model, cellBarcodes, foreignBarcodes);
        std::printf("%s: %zu VCF records, %llu reads\n", model.chrom.name.c_str(), model.sites.size(),
                    static_cast<unsigned long long>(reads));
        std::fflush(stdout);
    }
    closeSimOutputs(out);
    std::printf("wrote %s\n", settings.outDir.c_str());
    return 0;
}
