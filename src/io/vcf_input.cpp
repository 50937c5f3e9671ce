#include "io/vcf_input.h"

#include <htslib/bgzf.h>

#include <algorithm>
#include <cstdio>

#include "core/errors.h"

void requireVcfEnd(htsFile* file, const std::string& path) {
    // A file cut at a block boundary reads as a shorter one; only the missing
    // end-of-file block shows it.
    if (file->is_bgzf && bgzf_check_EOF(file->fp.bgzf) == 0)
        stopRun("the VCF file " + path + " has no end-of-file block: it is cut short", 2);
}

VcfInput openVcf(const std::string& path, int64_t threads, HtsPool* pool) {
    VcfInput vcf;
    vcf.path = path;
    vcf.file = hts_open(path.c_str(), "r");
    if (!vcf.file) stopRun("couldn't open: vcf file " + path);
    requireVcfEnd(vcf.file, path);
    // Standard input ("-") is read without threads, as the BAM is: it has
    // no index, and the run stops on that as at -t 0.
    if (path == "-") {
    } else if (pool) useHtsPool(vcf.file, *pool);
    else if (threads > 0 && hts_set_threads(vcf.file, static_cast<int>(threads)) != 0)
        stopRun("error setting number of threads");
    vcf.header = bcf_hdr_read(vcf.file);
    if (!vcf.header) stopRun("couldn't open: vcf file " + path + " (its header cannot be read)");
    return vcf;
}

void closeVcf(VcfInput& vcf) {
    if (vcf.tbx) tbx_destroy(vcf.tbx);
    if (vcf.bcfIndex) hts_idx_destroy(vcf.bcfIndex);
    if (vcf.header) bcf_hdr_destroy(vcf.header);
    if (vcf.file) hts_close(vcf.file);
    vcf = VcfInput{};
}

static bool loadIndexQuietly(VcfInput& vcf) {
    if (vcf.tbx || vcf.bcfIndex) return true;
    if (hts_get_format(vcf.file)->format == bcf) {
        vcf.bcfIndex = bcf_index_load(vcf.path.c_str());
    } else {
        vcf.tbx = tbx_index_load(vcf.path.c_str());
    }
    return vcf.tbx || vcf.bcfIndex;
}

void requireVcfIndex(VcfInput& vcf) {
    if (!loadIndexQuietly(vcf))
        stopRun("could not load the index of the VCF file " + vcf.path +
                    " (a tabix .tbi or .csi index is needed)",
                2);
}

std::vector<std::string> vcfContigNames(VcfInput& vcf) {
    std::vector<std::string> names;
    int n = 0;
    const char** seqnames = bcf_hdr_seqnames(vcf.header, &n);
    for (int i = 0; i < n; ++i) names.emplace_back(seqnames[i]);
    free(seqnames);
    if (!names.empty() || !loadIndexQuietly(vcf)) return names;
    const char** indexNames =
        vcf.tbx ? tbx_seqnames(vcf.tbx, &n) : bcf_index_seqnames(vcf.bcfIndex, vcf.header, &n);
    for (int i = 0; indexNames && i < n; ++i) names.emplace_back(indexNames[i]);
    free(indexNames);
    return names;
}

bool vcfHasContig(VcfInput& vcf, const std::string& chrom) {
    if (bcf_hdr_name2id(vcf.header, chrom.c_str()) >= 0) return true;
    for (const auto& name : vcfContigNames(vcf))
        if (name == chrom) return true;
    return false;
}

int64_t vcfRecordCount(VcfInput& vcf, const std::string& chrom) {
    if (!loadIndexQuietly(vcf)) return 0;
    hts_idx_t* index = vcf.tbx ? vcf.tbx->idx : vcf.bcfIndex;
    const int tid = vcf.tbx ? tbx_name2id(vcf.tbx, chrom.c_str()) : bcf_hdr_name2id(vcf.header, chrom.c_str());
    uint64_t mapped = 0, unmapped = 0;
    if (tid < 0 || hts_idx_get_stat(index, tid, &mapped, &unmapped) < 0) return 0;
    return static_cast<int64_t>(mapped);
}

static bool plainContigName(const std::string& name) {
    return !name.empty() && name != "." && name[0] != '{' && name.find(':') == std::string::npos;
}

// The end of a whole-contig walk: the format's limit for a .tbi index, an
// open end otherwise.
static hts_pos_t wholeContigEnd(const VcfInput& vcf) {
    return vcf.tbx && hts_idx_fmt(vcf.tbx->idx) == HTS_FMT_TBI ? hts_pos_t(1) << 29 : HTS_POS_MAX;
}

VcfRegionWalk startRegionWalk(VcfInput& vcf, const std::string& region) {
    VcfRegionWalk walk;
    if (region == "*") {
        walk.sequential = true;
        return walk;
    }
    requireVcfIndex(vcf);
    // A whole contig of a .tbi-indexed file: the query the region text gives
    // (0 to an open end), with the end at the format's limit instead, which
    // covers every record the index can hold and spares htslib a walk over
    // the bins of an open end. Texts the region parser could read otherwise
    // (colon, braces, ".") or unknown names take the text query.
    if (vcf.tbx && hts_idx_fmt(vcf.tbx->idx) == HTS_FMT_TBI && plainContigName(region)) {
        const int tid = tbx_name2id(vcf.tbx, region.c_str());
        if (tid >= 0) {
            walk.iterator = tbx_itr_queryi(vcf.tbx, tid, 0, wholeContigEnd(vcf));
            if (!walk.iterator) walk.empty = true;
            return walk;
        }
    }
    walk.iterator = vcf.tbx ? tbx_itr_querys(vcf.tbx, region.c_str())
                            : bcf_itr_querys(vcf.bcfIndex, vcf.header, region.c_str());
    if (!walk.iterator) walk.empty = true;
    return walk;
}

// htslib reads a text line cut short, e.g. by a file cut mid-record and
// compressed again, as a record without its last columns.
static void requireAllColumns(const VcfInput& vcf, const kstring_t& line, const bcf1_t* rec) {
    const int nSamples = bcf_hdr_nsamples(vcf.header);
    const size_t expected = nSamples > 0 ? 9 + static_cast<size_t>(nSamples) : 8;
    // Parsing leaves a NUL where it split the line at a tab.
    size_t columns = 1;
    for (size_t i = 0; i < line.l; ++i)
        if ((line.s[i] == '\t' || line.s[i] == '\0') && ++columns >= expected) return;
    stopRun("the record at " + std::string(bcf_seqname_safe(vcf.header, rec)) + ":" + std::to_string(rec->pos + 1) +
                " of the VCF file " + vcf.path + " has " + std::to_string(columns) + " columns instead of " +
                std::to_string(expected) + ": the file is damaged or cut short",
            2);
}

int sliceableVcfContig(VcfInput& vcf, const std::string& chrom) {
    if (chrom == "*" || !plainContigName(chrom) || !loadIndexQuietly(vcf)) return -1;
    return vcf.tbx ? tbx_name2id(vcf.tbx, chrom.c_str()) : bcf_hdr_name2id(vcf.header, chrom.c_str());
}

VcfRegionWalk startSliceWalk(VcfInput& vcf, int tid, int64_t beg, int64_t end) {
    requireVcfIndex(vcf);
    VcfRegionWalk walk;
    walk.sliced = true;
    walk.sliceBeg = beg;
    walk.sliceEnd = end;
    const hts_pos_t queryEnd = std::min<hts_pos_t>(end, wholeContigEnd(vcf));
    walk.iterator = vcf.tbx ? tbx_itr_queryi(vcf.tbx, tid, beg, queryEnd)
                            : bcf_itr_queryi(vcf.bcfIndex, tid, beg, queryEnd);
    if (!walk.iterator) walk.empty = true;
    return walk;
}

static bool nextWalkRecord(VcfInput& vcf, VcfRegionWalk& walk, bcf1_t* rec);

bool nextRegionRecord(VcfInput& vcf, VcfRegionWalk& walk, bcf1_t* rec) {
    if (!walk.sliced) return nextWalkRecord(vcf, walk, rec);
    while (nextWalkRecord(vcf, walk, rec)) {
        if (rec->pos >= walk.sliceEnd) {
            walk.empty = true;
            return false;
        }
        if (rec->pos >= walk.sliceBeg) return true;
    }
    return false;
}

static bool nextWalkRecord(VcfInput& vcf, VcfRegionWalk& walk, bcf1_t* rec) {
    if (walk.empty) return false;
    int status;
    if (walk.sequential) {
        status = bcf_read(vcf.file, vcf.header, rec);
    } else if (vcf.tbx) {
        status = tbx_itr_next(vcf.file, vcf.tbx, walk.iterator, &walk.line);
        if (status >= 0) {
            if (vcf_parse(&walk.line, vcf.header, rec) < 0) status = -2;
        }
    } else {
        status = bcf_itr_next(vcf.file, walk.iterator, rec);
    }
    // The threaded reader turns a damaged block into an early end; the
    // stream's error code tells the two apart.
    if (status == -1 && vcf.file->is_bgzf && vcf.file->fp.bgzf->errcode) status = -2;
    if (status >= 0 && hts_get_format(vcf.file)->format == htsExactFormat::vcf)
        requireAllColumns(vcf, walk.sequential ? vcf.file->line : walk.line, rec);
    walk.lastStatus = status;
    return status >= 0;
}

void endRegionWalk(VcfRegionWalk& walk) {
    if (walk.iterator) hts_itr_destroy(walk.iterator);
    free(walk.line.s);
    walk = VcfRegionWalk{};
}
