#include "io/bam_input.h"

#include "core/errors.h"

BamInput openBam(const std::string& path, int64_t threads, HtsPool* pool) {
    BamInput bam;
    bam.file = sam_open(path.c_str(), "r");
    if (bam.file && pool) useHtsPool(bam.file, *pool);
    else if (bam.file && threads > 0) hts_set_threads(bam.file, static_cast<int>(threads));
    if (bam.file) bam.header = sam_hdr_read(bam.file);
    if (bam.header) bam.index = sam_index_load(bam.file, path.c_str());
    if (!bam.file || !bam.header || !bam.index) stopRun("couldn't open input bam");
    return bam;
}

void closeBam(BamInput& bam) {
    if (bam.index) hts_idx_destroy(bam.index);
    if (bam.header) sam_hdr_destroy(bam.header);
    if (bam.file) sam_close(bam.file);
    bam = BamInput{};
}
