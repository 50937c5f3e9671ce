# Without a donor VCF (config: reference, no vcf): the donor's heterozygous
# SNPs from the pooled reads of the listed cells. Per chromosome, in parallel:
# the reads phase would count (primary, not duplicate, MAPQ >= 20, a listed
# barcode in the tag) -> bcftools mpileup on the reference -> bcftools call
# (multiallelic caller, variant sites) -> biallelic heterozygous SNPs of
# quality >= discovery_min_qual. Then one VCF of all chromosomes that every
# later step reads. False SNPs left (repeats, errors) show in every cell with
# one allele, and the linkage phasing leaves them unphased.

DISCOVERY_MIN_QUAL = float(config.get("discovery_min_qual", 30))
DONOR_NAME = str(config.get("donor_name", "donor"))


def discovery_log_paths():
    return ([LOGS + "discover_snps/" + c + ".log" for c in CHROMS]
            + [LOGS + "discover_snps/barcodes.log", LOGS + "discover_snps/merge.log"])


rule discovery_barcodes:
    input:
        BARCODES,
    output:
        DISCOVERED + "barcodes.txt",
    params:
        script=os.path.join(SCRIPTS, "cell_summary.py"),
    log:
        LOGS + "discover_snps/barcodes.log",
    run:
        # The listed barcodes one per line, as samtools view -D reads them.
        sys.path.insert(0, SCRIPTS)
        from cell_summary import read_barcodes
        partial = output[0] + ".%d.partial" % os.getpid()
        with open(partial, "w") as stream:
            for _, barcode in read_barcodes(input[0]):
                stream.write(barcode + "\n")
        os.replace(partial, output[0])


rule discover_snps_chrom:
    input:
        bam=BAM,
        reference=REFERENCE or [],
        fai=(REFERENCE + ".fai") if REFERENCE else [],
        barcodes=DISCOVERED + "barcodes.txt",
    output:
        DISCOVERED + "{chrom}.vcf.gz",
    params:
        tag=barcode_tag(),
        qual=DISCOVERY_MIN_QUAL,
        name=DONOR_NAME,
        partial=lambda w: DISCOVERED + w.chrom + ".partial",
    log:
        LOGS + "discover_snps/{chrom}.log",
    shell:
        "partial={params.partial:q}.$$"
        " && ( printf '%s\\n' {params.name:q} > \"$partial.name\""
        " && {SAMTOOLS:q} view -u -F 0xD04 -q 20 -D {params.tag:q}:{input.barcodes:q} {input.bam:q} {wildcards.chrom:q}"
        " | {BCFTOOLS:q} mpileup --no-version -f {input.reference:q} -a AD,DP -d 100000 -q 20 -Q 13 -Ou -"
        " | {BCFTOOLS:q} call --no-version -mv -Ou"
        " | {BCFTOOLS:q} view --no-version -m2 -M2 -v snps -i 'GT=\"het\" && QUAL>={params.qual}'"
        " -Ob -o \"$partial.bcf\""
        " && {BCFTOOLS:q} reheader -s \"$partial.name\" \"$partial.bcf\""
        " | {BCFTOOLS:q} view --no-version -Oz -o \"$partial.vcf.gz\""
        " && mv -f \"$partial.vcf.gz\" {output:q} && rm -f \"$partial.name\" \"$partial.bcf\" ) > {log:q} 2>&1"
        " || {{ rm -f \"$partial.name\" \"$partial.bcf\" \"$partial.vcf.gz\"; exit 1; }}"


rule discovered_vcf:
    input:
        expand(DISCOVERED + "{chrom}.vcf.gz", chrom=CHROMS),
    output:
        vcf=DISCOVERED + "snps.vcf.gz",
        tbi=DISCOVERED + "snps.vcf.gz.tbi",
    log:
        LOGS + "discover_snps/merge.log",
    shell:
        "partial={output.vcf:q}.$$.partial.vcf.gz"
        " && ( {BCFTOOLS:q} concat --no-version -O z -o \"$partial\" {input:q}"
        " && {TABIX:q} -f -p vcf \"$partial\""
        " && mv -f \"$partial\" {output.vcf:q} && mv -f \"$partial.tbi\" {output.tbi:q} ) > {log:q} 2>&1"
        " || {{ rm -f \"$partial\" \"$partial.tbi\"; exit 1; }}"
