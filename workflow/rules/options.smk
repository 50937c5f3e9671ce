# Options of phase, xo and sxo chosen from the data (workflow/scripts/choose_options.py):
# the reads per SNP over all cells from the BAM index and a sample of reads, the
# SNPs from the VCF index. The table says what was chosen and why; phase, xo and
# sxo read it when they start, so a dry run plans every job. Options the config
# sets for a step stay as written and are not chosen.


def _config_option_words():
    words = []
    for step in ("phase", "xo", "sxo"):
        words += ["--option", "%s=%s" % (step, options(step))]
    return words


rule choose_options:
    input:
        bam=BAM,
        vcf=VCF,
        barcodes=BARCODES,
    output:
        CHOSEN,
    params:
        script=os.path.join(SCRIPTS, "choose_options.py"),
        input_vcf=INPUT_VCF or VCF,
        tag=barcode_tag(),
        cm=CM_PER_MB,
        config_options=_config_option_words(),
        chroms=CHROMS,
    log:
        LOGS + "choose_options.log",
    shell:
        "{PYTHON:q} {params.script:q} --bam {input.bam:q} --vcf {input.vcf:q} --input-vcf {params.input_vcf:q}"
        " --barcodes {input.barcodes:q} --tag {params.tag:q} --cm-per-mb {params.cm}"
        " --samtools {SAMTOOLS:q} --bcftools {BCFTOOLS:q} {params.config_options:q}"
        " --out {output:q} {params.chroms:q} > {log:q} 2>&1 && cat {log:q}"


# After phasing (phasing: linkage): the thetas of xo and sxo from how often
# the cells' calls disagree with their own haplotype path, and the map density
# (unless the config names cm_per_mb) from the crossovers on those paths.
rule choose_model:
    input:
        cells=expand(LINK + "{chrom}_linkphase_cells.tsv", chrom=CHROMS),
        snps=expand(LINK + "{chrom}_linkphase_snps.tsv", chrom=CHROMS),
    output:
        CHOSEN_MODEL,
    params:
        script=os.path.join(SCRIPTS, "choose_options.py"),
        cells=lambda w, input: [w for c, s in zip(input.cells, input.snps) for w in ("--cells", c, "--snps", s)],
        cm_configured="--cm-per-mb-configured" if CM_PER_MB_CONFIGURED else "",
        config_options=_config_option_words(),
    log:
        LOGS + "choose_model.log",
    shell:
        "{PYTHON:q} {params.script:q} --model {params.cells:q} {params.cm_configured} {params.config_options:q}"
        " --out {output:q} > {log:q} 2>&1 && cat {log:q}"
