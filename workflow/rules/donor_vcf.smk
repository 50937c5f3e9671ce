# The donor haplotype in one VCF: every chromosome's switch-corrected phased
# SNPs, concatenated in the config's chromosome order by bcftools, written
# under a temporary name and indexed with tabix.


rule donor_vcf:
    input:
        expand(SWPHASE + "{chrom}/corrected_phased_snpAnnot.vcf.gz", chrom=CHROMS),
    output:
        vcf=DONOR_VCF,
        tbi=DONOR_VCF + ".tbi",
    log:
        LOGS + "donor_vcf.log",
    shell:
        "partial={output.vcf:q}.$$.partial.vcf.gz"
        " && ( {BCFTOOLS:q} concat --no-version -O z -o \"$partial\" {input:q}"
        " && {TABIX:q} -f -p vcf \"$partial\""
        " && mv -f \"$partial\" {output.vcf:q} && mv -f \"$partial.tbi\" {output.tbi:q} ) > {log:q} 2>&1"
        " || {{ rm -f \"$partial\" \"$partial.tbi\"; exit 1; }}"
