# Donor level, the last step: one crossover table, the cells with their qc,
# the map with its interval, the interference shape, the windowed map and the
# transmission of the two haplotypes (tools/donor_summary.py, docs/donor.md),
# and their plots. Included from workflow/Snakefile after its rules.
#
#   donor_window: 1000000   window of genetic_map.tsv and transmission.tsv (bp)
#   the aneuploidy.tsv and ploidy_cells.tsv of the ploidy step (rules/ploidy.smk),
#   whenever that step runs: the donor step leaves aneuploid chromosomes out
#   options: donor: ""      more options of tools/donor_summary.py, as written

DONOR_WINDOW = config.get("donor_window", 1000000)
try:
    DONOR_WINDOW = int(DONOR_WINDOW)
except (TypeError, ValueError):
    raise WorkflowError("config: 'donor_window' must be a whole number of bp, not '%s'" % DONOR_WINDOW)
if DONOR_WINDOW < 1:
    raise WorkflowError("config: 'donor_window' must be at least 1 bp, not %d" % DONOR_WINDOW)
DONOR_PLOIDY = bool(PLOIDY_OUTPUTS)
DONOR_TABLES = ["crossovers", "cells", "chromosomes", "genetic_map", "transmission"]
DONOR_PLOTS = ["donor_crossovers_per_cell.png", "donor_map.png", "donor_spacing.png", "donor_transmission.png"]
DONOR_PLOTS += ["donor_ploidy.png"] if DONOR_PLOIDY else []


def donor_suffix(run):
    return "" if run == "sxo" else "_" + run


def donor_tables(run):
    return [OUT + "/" + name + donor_suffix(run) + ".tsv" for name in DONOR_TABLES]


DONOR_OUTPUTS = [t for run in RUNS for t in donor_tables(run)]
DONOR_PLOT_FILES = [OUT + "/" + run + "/plots/" + name for run in RUNS for name in DONOR_PLOTS]


def donor_inputs(run):
    prefix = OUT + "/" + run + "/"
    files = {
        "barcodes": BARCODES,
        "calls": expand(prefix + "{chrom}_{kind}", chrom=CHROMS,
                        kind=["snpAnnot.txt", "vi.mtx", "viSegInfo.txt"]),
        "reads": expand(READS + "{chrom}.tsv", chrom=CHROMS),
    }
    if PHASING == "linkage":
        files["flags"] = expand(LINK + "{chrom}_linkphase_cells.tsv", chrom=CHROMS)
    if DONOR_PLOIDY:
        files["aneuploidy"] = OUT + "/aneuploidy.tsv"
        files["ploidy_cells"] = OUT + "/ploidy_cells.tsv"
    return files


def donor_command(run):
    """The whole command line of the donor step for the calls of one caller."""
    words = [PYTHON, os.path.join(TOOLS, "donor_summary.py"), "--barcodes", BARCODES,
             "--prefix", OUT + "/" + run + "/", "--out-dir", OUT, "--suffix", donor_suffix(run),
             "--window", str(DONOR_WINDOW)]
    for path in donor_inputs(run)["reads"]:
        words += ["--reads", path]
    if PHASING == "linkage":
        words += ["--linkphase-prefix", LINK]
    if DONOR_PLOIDY:
        words += ["--aneuploidy", OUT + "/aneuploidy.tsv", "--ploidy-cells", OUT + "/ploidy_cells.tsv"]
    if ALLOW_EMPTY:
        words.append("--allow-empty")
    command = " ".join(shlex.quote(w) for w in words)
    extra = options("donor")
    return command + (" " + extra if extra else "") + " " + " ".join(shlex.quote(c) for c in CHROMS)


def donor_plot_command(run):
    words = [PYTHON, os.path.join(TOOLS, "plot_crossovers.py"), "--donor", OUT, "--donor-suffix",
             donor_suffix(run), "--out-dir", OUT + "/" + run + "/plots", "--source", run]
    return " ".join(shlex.quote(w) for w in words)


rule donor:
    input:
        **donor_inputs("sxo"),
    output:
        donor_tables("sxo"),
    params:
        command=donor_command("sxo"),
    log:
        LOGS + "donor/sxo.log",
    shell:
        "{params.command} > {log:q} 2>&1"


rule donor_xo:
    input:
        **donor_inputs("xo"),
    output:
        donor_tables("xo"),
    params:
        command=donor_command("xo"),
    log:
        LOGS + "donor/xo.log",
    shell:
        "{params.command} > {log:q} 2>&1"


rule donor_plots:
    input:
        lambda w: donor_tables(w.run) + ([OUT + "/ploidy_cells.tsv", OUT + "/aneuploidy.tsv"] if DONOR_PLOIDY else []),
    output:
        [OUT + "/{run}/plots/" + name for name in DONOR_PLOTS],
    wildcard_constraints:
        run="sxo|xo",
    params:
        command=lambda w: donor_plot_command(w.run),
    log:
        LOGS + "plots/donor_{run}.log",
    shell:
        "{params.command} > {log:q} 2>&1"
