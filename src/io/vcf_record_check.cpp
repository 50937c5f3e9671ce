/*
 * Tallies a chromosome's records by the ways they differ from a donor's biallelic heterozygous
 * SNP, and turns the tallies into warnings. startVcfRecordCheck looks up the sample and header ids
 * once, checkVcfRecord uses them to raise the counters record by record, and the warn functions
 * read the finished counters. Nothing resets a counter, so each walk starts a new check; parts
 * counted separately are joined with addVcfRecordKinds before the warning.
 */
#include "io/vcf_record_check.h"

#include <cctype>
#include <cstring>
#include <vector>

#include "core/errors.h"

namespace {

// The first sample's GT values as htslib's 32-bit codes, up to the vector end.
std::vector<int32_t> firstSampleGenotype(const VcfRecordCheck& check, bcf1_t* rec) {
    // An empty result stands for no sample, no GT in the header or no GT on this record.
    // isHeterozygous answers false for it, so in a file with a sample the record counts as
    // genotypeNotHet.
    std::vector<int32_t> values;
    if (check.gtId < 0 || check.sample.empty()) return values;
    bcf_fmt_t* fmt = bcf_get_fmt_id(rec, check.gtId);
    if (!fmt || !fmt->p || fmt->n <= 0) return values;
    for (int i = 0; i < fmt->n; ++i) {
        int32_t value;
        switch (fmt->type) {
            case BCF_BT_INT8: {
                // The first sample's values open the FORMAT block, so i needs no sample offset.
                // The 8-bit missing and end marks are mapped to the 32-bit ones, or the
                // comparisons further down would not recognise them.
                const int8_t v = reinterpret_cast<const int8_t*>(fmt->p)[i];
                value = v == bcf_int8_vector_end ? bcf_int32_vector_end : v == bcf_int8_missing ? bcf_int32_missing : v;
                break;
            }
            case BCF_BT_INT16: {
                int16_t v;
                std::memcpy(&v, fmt->p + 2 * i, 2);
                value = v == bcf_int16_vector_end ? bcf_int32_vector_end : v == bcf_int16_missing ? bcf_int32_missing : v;
                break;
            }
            case BCF_BT_INT32:
                std::memcpy(&value, fmt->p + 4 * i, 4);
                break;
            default:
                return values;
        }
        // A sample with fewer alleles than the widest one is padded with end marks; stopping here
        // leaves a haploid call with size 1.
        if (value == bcf_int32_vector_end) break;
        values.push_back(value);
    }
    return values;
}

// Two or more called alleles, not all the same (phased or not).
bool isHeterozygous(const std::vector<int32_t>& gt) {
    if (gt.size() < 2) return false;
    for (int32_t v : gt)
        if (v == bcf_int32_missing || bcf_gt_is_missing(v)) return false;
    // bcf_gt_allele drops the phase bit, so 0/1, 0|1 and 1/2 all count. Missing alleles had to go
    // first: ./1 would look like two different alleles.
    for (int32_t v : gt)
        if (bcf_gt_allele(v) != bcf_gt_allele(gt[0])) return true;
    return false;
}

bool passedFilters(const VcfRecordCheck& check, bcf1_t* rec) {
    if (rec->d.n_flt == 0) return true;  // "."
    for (int i = 0; i < rec->d.n_flt; ++i)
        if (rec->d.flt[i] == check.passId) return true;
    return false;
}

// Safe as one shell word as it is, or in single quotes.
std::string shellWord(const std::string& word) {
    bool plain = !word.empty();
    for (char c : word)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || std::strchr("_-./+,:=@%", c))) plain = false;
    if (plain) return word;
    std::string quoted = "'";
    for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

std::string keptName(const std::string& vcfPath) {
    std::string stem = vcfPath;
    for (const char* ending : {".vcf.gz", ".vcf.bgz", ".vcf", ".bcf"}) {
        const std::string e = ending;
        // An ending is cut only when something is left before it: run7.vcf.gz gives
        // run7.het_snps.vcf.gz.
        if (stem.size() > e.size() && stem.compare(stem.size() - e.size(), e.size(), e) == 0) {
            stem.resize(stem.size() - e.size());
            break;
        }
    }
    return stem + ".het_snps.vcf.gz";
}

}  // namespace

VcfRecordCheck startVcfRecordCheck(const bcf_hdr_t* header, const std::string& vcfPath) {
    VcfRecordCheck check;
    check.header = header;
    check.vcfPath = vcfPath;
    bcf_hdr_t* h = const_cast<bcf_hdr_t*>(header);
    if (bcf_hdr_nsamples(h) > 0) check.sample = h->samples[0];
    check.gtId = bcf_hdr_id2int(h, BCF_DT_ID, "GT");
    // FILTER, INFO and FORMAT share one id dictionary in htslib, so finding the id does not prove
    // that GT is declared as FORMAT.
    if (check.gtId >= 0 && !bcf_hdr_idinfo_exists(h, BCF_HL_FMT, check.gtId)) check.gtId = -1;
    check.passId = bcf_hdr_id2int(h, BCF_DT_ID, "PASS");
    return check;
}

void checkVcfRecord(VcfRecordCheck& check, bcf1_t* rec) {
    bcf_unpack(rec, BCF_UN_ALL);
    VcfRecordKinds& k = check.kinds;
    ++k.records;
    bool flagged = false;
    if (rec->n_allele != 2) {
        ++k.notBiallelic;
        flagged = true;
    }
    // A record without ALT counts under notBiallelic alone. The types of all ALTs come back as
    // combined bits: A to C,G still equals VCF_SNP, a SNP beside an indel does not.
    if (rec->n_allele >= 2 && bcf_get_variant_types(rec) != VCF_SNP) {
        ++k.notSnp;
        flagged = true;
    }
    if (!passedFilters(check, rec)) {
        ++k.filtered;
        flagged = true;
    }
    if (!check.sample.empty()) {
        // Each code is (allele + 1) * 2, plus 1 when phased: 0|1 reads 2, 5 while 0/1 reads 2, 4.
        const std::vector<int32_t> gt = firstSampleGenotype(check, rec);
        if (!isHeterozygous(gt)) {
            ++k.genotypeNotHet;
            flagged = true;
        }
        // The codes xo --phased keeps: 0|1 and 1|0.
        if (rec->n_allele == 2 && gt.size() >= 2 &&
            ((gt[0] == 2 && gt[1] == 5) || (gt[0] == 4 && gt[1] == 3)))
            ++k.phasedHet;
    }
    // Raised once per record, so the kinds can add up to more than flagged: a filtered indel
    // raises two of them.
    if (flagged) ++k.flagged;
}

std::string bcftoolsKeepCommand(const std::string& vcfPath, const std::string& sample) {
    const std::string in = shellWord(vcfPath);
    const std::string out = shellWord(keptName(vcfPath));
    std::string command;
    // With a sample, the first view trims the ALTs that sample lacks (-a) before the second counts
    // alleles. At a site with ALT C,G a 0/2 sample thus survives as biallelic, while 1/2 keeps
    // both and falls to -M2.
    if (sample.empty())
        command = "bcftools view -m2 -M2 -v snps -f PASS,. -Oz -o " + out + " " + in;
    else
        command = "bcftools view -s " + shellWord(sample) + " -a -I -Ou " + in +
                  " | bcftools view -m2 -M2 -v snps -g het -f PASS,. -Oz -o " + out;
    return command + " && bcftools index -t " + out;
}

void addVcfRecordKinds(VcfRecordKinds& into, const VcfRecordKinds& part) {
    into.records += part.records;
    into.flagged += part.flagged;
    into.genotypeNotHet += part.genotypeNotHet;
    into.notBiallelic += part.notBiallelic;
    into.notSnp += part.notSnp;
    into.filtered += part.filtered;
    into.phasedHet += part.phasedHet;
}

void warnVcfRecordKinds(const VcfRecordCheck& check, const std::string& chrom) {
    const VcfRecordKinds& k = check.kinds;
    if (k.flagged == 0) return;
    std::string kinds;
    auto add = [&](int64_t count, const std::string& what) {
        if (count == 0) return;
        kinds += (kinds.empty() ? "" : "; ") + what + ": " + std::to_string(count);
    };
    add(k.genotypeNotHet, "GT of " + check.sample + " homozygous, haploid or missing");
    add(k.notBiallelic, "multi-allelic or without ALT");
    add(k.notSnp, "indel, MNP or symbolic");
    add(k.filtered, "FILTER not PASS");
    warn(chrom + ": " + std::to_string(k.flagged) + " of " + std::to_string(k.records) + " records of " +
         check.vcfPath + " are not biallelic heterozygous SNPs with FILTER PASS (" + kinds +
         "); this keeps only those: " + bcftoolsKeepCommand(check.vcfPath, check.sample));
}

void warnNoPhasedGenotype(const VcfRecordCheck& check, const std::string& chrom) {
    if (check.kinds.records == 0 || check.kinds.phasedHet > 0) return;
    const std::string whose = check.sample.empty() ? "(the file has no sample)" : "of " + check.sample;
    warn(chrom + ": no biallelic record of " + check.vcfPath + " has a phased heterozygous genotype (0|1 or 1|0) " +
         whose + "; --phased skips every record, so the outputs of " + chrom + " are empty");
}
