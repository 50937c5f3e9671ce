#include "io/bam_input.h"

#include <htslib/bgzf.h>

#include <cstdio>

#include "core/errors.h"

// htslib's threaded reader waits forever on its end-of-file check when the
// header is cut short, so the header is read once without threads first.
static bool bamHeaderReadable(const std::string& path) {
    samFile* file = sam_open(path.c_str(), "r");
    if (!file) return false;
    sam_hdr_t* header = sam_hdr_read(file);
    const bool readable = header != nullptr;
    if (header) sam_hdr_destroy(header);
    sam_close(file);
    return readable;
}

BamInput openBam(const std::string& path, int64_t threads, HtsPool* pool) {
    BamInput bam;
    bam.path = path;
    const auto fail = [&](const std::string& what) {
        printDiagnostic(what + "\n", true);
        stopRun("couldn't open input bam");
    };
    const std::string damagedHeader = "cannot read the header of the BAM file " + path + ": it is damaged or cut short";
    bam.file = sam_open(path.c_str(), "r");
    if (!bam.file) fail("cannot open the BAM file " + path);
    // A file cut at a block boundary reads as a shorter one; only the missing
    // end-of-file block shows it.
    if (bam.file->is_bgzf && bgzf_check_EOF(bam.file->fp.bgzf) == 0)
        fail("the BAM file " + path + " has no end-of-file block: it is cut short");
    // Standard input ("-") is read once, without threads: a second look at
    // its header, or threads reading ahead, would wait for input already
    // taken. It has no index, which stops the run below as at -t 0.
    const bool standardInput = path == "-";
    const bool threaded = !standardInput && (pool ? pool->pool.pool != nullptr : threads > 0);
    if (threaded && !bamHeaderReadable(path)) fail(damagedHeader);
    if (threaded && pool) useHtsPool(bam.file, *pool);
    else if (threaded) hts_set_threads(bam.file, static_cast<int>(threads));
    bam.header = sam_hdr_read(bam.file);
    if (!bam.header) fail(damagedHeader);
    bam.index = sam_index_load(bam.file, path.c_str());
    if (!bam.index) fail("cannot load the index of the BAM file " + path + " (a .bai or .csi file next to it)");
    return bam;
}

void closeBam(BamInput& bam) {
    if (bam.index) hts_idx_destroy(bam.index);
    if (bam.header) sam_hdr_destroy(bam.header);
    if (bam.file) sam_close(bam.file);
    bam = BamInput{};
}
