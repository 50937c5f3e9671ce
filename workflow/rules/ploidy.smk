# Aneuploid chromosomes of every gamete (meioscan-ploidy), from the phase
# matrices and the linkage phasing of all chromosomes together: a cell's depth
# comes from its other chromosomes, so it runs for three chromosomes or more.
# Included at the end of the Snakefile, it uses its names (OUT, PHASE, LINK,
# CHROMS, PLOIDY_OUTPUTS, ...).
#
# config:
#   meioscan_ploidy  the executable [beside meioscan, else meioscan-ploidy]
#   centromeres      BED of the centromeres (chrom, start, end); without it the
#                    midpoint of each chromosome's SNP span stands in (a warning
#                    in logs/ploidy.log); it may list the whole genome: the
#                    lines of the configured chromosomes are copied to
#                    ploidy/centromeres.bed, which meioscan-ploidy reads
#   options.ploidy   extra options, e.g. "--minScore 20"

PLOIDY = companion("meioscan_ploidy", "meioscan-ploidy")
CENTROMERES = str(config.get("centromeres", None) or "")
# meioscan-ploidy refuses a centromere file naming chromosomes outside the run.
RUN_CENTROMERES = OUT + "/ploidy/centromeres.bed" if CENTROMERES else ""


rule ploidy_centromeres:
    input:
        CENTROMERES or [],
    output:
        OUT + "/ploidy/centromeres.bed",
    params:
        script=os.path.join(SCRIPTS, "bed_chromosomes.py"),
        chroms=CHROMS,
    log:
        LOGS + "ploidy_centromeres.log",
    shell:
        "{PYTHON:q} {params.script:q} --bed {input:q} --out {output:q} {params.chroms:q} > {log:q} 2>&1"


rule ploidy:
    input:
        total=expand(PHASE + "{chrom}_totalMtx.mtx", chrom=CHROMS),
        alt=expand(PHASE + "{chrom}_altMtx.mtx", chrom=CHROMS),
        annot=expand(PHASE + "{chrom}_snpAnnot.txt", chrom=CHROMS),
        phased=expand(LINK + "{chrom}_phased_snpAnnot.txt", chrom=CHROMS),
        cells=expand(LINK + "{chrom}_linkphase_cells.tsv", chrom=CHROMS),
        barcodes=BARCODES,
        centromeres=[RUN_CENTROMERES] if CENTROMERES else [],
    output:
        table=OUT + "/aneuploidy.tsv",
        cells=OUT + "/ploidy_cells.tsv",
    params:
        chroms="--chrom=" + ",".join(CHROMS),
        centromeres="--centromeres " + shlex.quote(RUN_CENTROMERES) + " " if CENTROMERES else "",
        phase_prefix=PHASE,
        link_prefix=LINK,
        prefix=OUT + "/",
        # allow_empty: a chromosome left without SNPs is left out, not refused.
        skip_empty="--skipEmpty " if ALLOW_EMPTY else "",
        options=options("ploidy"),
    log:
        LOGS + "ploidy.log",
    resources:
        mem_mb=mem_mb("ploidy", 4000),
    threads: THREADS
    shell:
        "{PLOIDY:q} {params.chroms:q} {params.centromeres}{params.skip_empty}--threads {threads} {params.options}"
        " {params.phase_prefix:q} {params.link_prefix:q} {input.barcodes:q} {params.prefix:q} > {log:q} 2>&1"
