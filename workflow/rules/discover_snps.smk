# Without a donor VCF (config: reference, no vcf): the donor's heterozygous
# SNPs from the pooled reads of the listed cells. Per chromosome, in pieces
# side by side (workflow/scripts/discover_snps.py): the reads phase would
# count (primary, not duplicate, MAPQ >= 20, a listed barcode in the tag) ->
# bcftools mpileup on the reference -> bcftools call (multiallelic caller,
# variant sites) -> biallelic heterozygous SNPs of quality >=
# discovery_min_qual. Then one VCF of all chromosomes that every later step
# reads. False SNPs left (repeats, errors) show in every cell with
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
        script=os.path.join(SCRIPTS, "discover_snps.py"),
        tag=barcode_tag(),
        qual=DISCOVERY_MIN_QUAL,
        name=DONOR_NAME,
    log:
        LOGS + "discover_snps/{chrom}.log",
    resources:
        mem_mb=mem_mb("discover_snps", 2000),
    threads: THREADS
    shell:
        "{PYTHON:q} {params.script:q} --bam {input.bam:q} --reference {input.reference:q}"
        " --barcodes {input.barcodes:q} --tag {params.tag:q} --chrom {wildcards.chrom:q} --threads {threads}"
        " --min-qual {params.qual} --name {params.name:q} --samtools {SAMTOOLS:q} --bcftools {BCFTOOLS:q}"
        " --out {output:q} > {log:q} 2>&1"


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
