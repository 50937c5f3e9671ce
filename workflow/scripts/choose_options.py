#!/usr/bin/env python3
"""Option values of phase, xo and sxo chosen from the data.

Measures the reads per SNP over all cells (D) and the reads per cell from the
BAM index (samtools idxstats) and a sample of reads spread along each
chromosome (the share that phase would count: primary, not duplicate, MAPQ at
least 20, a listed barcode in the tag), counts the VCF's records per
chromosome (bcftools index -s), and writes a table of the options it chose and
why:

  step  option  value  source  why

with source "data" (a measured figure, step "measured"), "chosen", or
"config" (the config's options already set it; nothing added). The same
text goes to stdout. `--get TABLE... STEP` prints the chosen options of a step
as words for its command line (a later table's value of an option replaces
an earlier one's).

`--model` instead reads the per-cell tables of meioscan-linkphase after
phasing (--cells, one per chromosome) and chooses the thetas of xo and sxo
from the share of calls that disagree with their cell's own haplotype path
(cells flagged as doublets left out): --thetaREF = min(0.1, max(0.0005, 1.5 x
that share)), --thetaALT = 1 - --thetaREF; and, unless the config names the
map density (--cm-per-mb), --cmPmb = 100 x the crossovers per unflagged cell
on the decoded paths over the Mb between each chromosome's first and last SNP
(--snps, meioscan-linkphase's per-SNP tables).

The choice (see docs/defaults.md, and tools/design_grid.py's "chosen" rows):
  phase, xo   --minTotalDP 1 --maxTotalDP max(25, ceil(3 D))
  xo          --minDP 0 --maxDP 1000 (every cell with a read at the SNP)
  xo, sxo     --cmPmb <cm_per_mb> --thetaREF 0.05 --thetaALT 0.95
"""
import argparse
import math
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from cell_summary import read_barcodes  # noqa: E402

HEADER = ["step", "option", "value", "source", "why"]
SAMPLED_READS = 200000
SAMPLE_REGIONS = 8
MIN_MAPQ = 20
# The chosen --thetaREF is THETA_FACTOR x the measured share, within bounds.
# The share is the errors themselves; the margin keeps sxo from taking one
# odd read for a crossover. A larger factor or floor makes sxo treat the one
# or two reads between two close crossovers, or beyond a crossover near a
# chromosome end, as errors: on 1,000 cells at 0.016x and 1 SNP/kb (share
# 0.00036) F1 0.995 at 0.00054, 0.994 at 0.0011 (3 x), 0.993 at 0.002; on
# 1,200 cells at 0.012x, 9 cM/Mb, a floor of 0.01 gave recall 0.944 and nu
# 1.07 against 0.955 and 1.03 at 0.002. Noisy sets (share 0.003) score the same from
# 1.5 x to 3 x their share, and the donor sets of docs/donor.md the same at
# 0.00072 as at 0.002.
THETA_FACTOR = 1.5
THETA_FLOOR = 0.0005
THETA_CAP = 0.1


def fail(message):
    sys.stderr.write("choose_options: " + message + "\n")
    sys.exit(1)


def command_output(words):
    result = subprocess.run(words, stdout=subprocess.PIPE, stderr=subprocess.PIPE, universal_newlines=True)
    if result.returncode != 0:
        fail("%s failed: %s" % (" ".join(words), result.stderr.strip()))
    return result.stdout


def bam_contigs(samtools, bam):
    """name -> (length, mapped reads), from the index."""
    contigs = {}
    for line in command_output([samtools, "idxstats", bam]).splitlines():
        fields = line.split("\t")
        if len(fields) >= 3 and fields[0] != "*":
            contigs[fields[0]] = (int(fields[1]), int(fields[2]))
    return contigs


def vcf_records(bcftools, vcf):
    """name -> records, from the index (contigs without records are absent)."""
    records = {}
    for line in command_output([bcftools, "index", "-s", vcf]).splitlines():
        fields = line.split("\t")
        if len(fields) >= 3:
            records[fields[0]] = int(fields[2])
    return records


def prefix_variant(name, names):
    """The name that differs from name only by a "chr" prefix, when present."""
    other = name[3:] if name.startswith("chr") else "chr" + name
    return other if other and other in names else None


def check_names(chroms, contigs, records, bam, vcf_named):
    """Warnings for configured chromosomes missing from the inputs (their
    phase jobs then come out empty and fail, unless allow_empty)."""
    for chrom in chroms:
        if chrom not in contigs:
            hint = prefix_variant(chrom, contigs)
            print("warning: chromosome \"%s\" is not in the header of %s%s" % (
                chrom, bam, " (the BAM has \"%s\")" % hint if hint else ""))
        if chrom not in records:
            hint = prefix_variant(chrom, records)
            why = ""
            if hint:
                why = " (the VCF has \"%s\": its names %s the \"chr\" prefix)" % (
                    hint, "lack" if chrom.startswith("chr") else "carry")
            print("warning: chromosome \"%s\" has no record in %s%s" % (chrom, vcf_named, why))


def sample_reads(samtools, bam, chrom, length, tag, listed, budget):
    """(reads sampled, reads phase would count, their bases, barcodes seen) over
    a few regions spread along the chromosome."""
    marker = ("\t%s:Z:" % tag).encode()
    sampled = usable = bases = 0
    seen = set()
    per_region = max(1, budget // SAMPLE_REGIONS)
    for k in range(SAMPLE_REGIONS):
        start = 1 + length * k // SAMPLE_REGIONS
        region = "%s:%d-%d" % (chrom, start, max(start, length * (k + 1) // SAMPLE_REGIONS))
        taken = 0
        with subprocess.Popen([samtools, "view", bam, region], stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE) as process:
            for line in process.stdout:
                fields = line.split(b"\t", 10)
                taken += 1
                flag, mapq = int(fields[1]), int(fields[4])
                if not flag & 0x4:
                    sampled += 1
                    at = line.find(marker)
                    if at >= 0 and not flag & 0xD04 and mapq >= MIN_MAPQ:
                        value = line[at + len(marker):].split(b"\t", 1)[0].rstrip(b"\r\n").decode(
                            errors="replace")
                        if value in listed:
                            usable += 1
                            bases += len(fields[9]) if fields[9] != b"*" else 0
                            seen.add(value)
                if taken >= per_region:
                    process.kill()
                    break
            process.wait()
            error = process.stderr.read().decode(errors="replace")
        if process.returncode not in (0, -9) or (process.returncode != 0 and taken < per_region):
            fail("samtools view %s %s failed: %s" % (bam, region, error.strip()))
    return sampled, usable, bases, seen


def measure(args, chroms, listed):
    contigs = bam_contigs(args.samtools, args.bam)
    records = vcf_records(args.bcftools, args.vcf)
    check_names(chroms, contigs, records, args.bam, args.input_vcf or args.vcf)
    present = [c for c in chroms if c in contigs and contigs[c][0] > 0]
    budget = max(SAMPLE_REGIONS * 500, SAMPLED_READS // max(1, len(present)))
    length = mapped = usable_reads = bases = sampled = usable_sampled = 0
    seen = set()
    for chrom in present:
        chrom_length, chrom_mapped = contigs[chrom]
        n, u, b, s = sample_reads(args.samtools, args.bam, chrom, chrom_length, args.tag, listed, budget)
        share = u / n if n else 0.0
        length += chrom_length
        mapped += chrom_mapped
        usable_reads += chrom_mapped * share
        bases += b
        sampled += n
        usable_sampled += u
        seen |= s
    read_length = bases / usable_sampled if usable_sampled else 0.0
    depth = usable_reads * read_length / length if length else 0.0
    snps = sum(records.get(c, 0) for c in chroms)
    return {"D": depth, "reads_per_cell": usable_reads / len(listed) if listed else 0.0,
            "read_length": read_length, "share": usable_sampled / sampled if sampled else 0.0,
            "mapped": mapped, "usable": usable_reads, "length": length, "snps": snps,
            "cells": len(listed), "cells_seen": len(seen), "sampled": sampled}


def choose(depth, cm_per_mb):
    """{step: [(option, value, why)]} for reads per SNP over all cells = depth."""
    top = max(25, int(math.ceil(3 * depth)))
    window = [("--minTotalDP", "1", "keep SNPs with any read: at D = %.3g the default 10..25 drops most of them"
               % depth if depth < 10 else "keep SNPs with any read (the default 10 drops the thinly covered)"),
              ("--maxTotalDP", str(top), "max(25, 3 D): above it lie repeats and copy-number gains")]
    model = [("--cmPmb", "%g" % cm_per_mb, "map density of the organism (config cm_per_mb, else 1 until a linkage "
              "phasing measures it in chosen_model.tsv), not the 0.1 default"),
             ("--thetaREF", "0.05", "chance a read shows the other haplotype's allele (errors, contamination); "
              "after a linkage phasing chosen_model.tsv sets it from the data"),
             ("--thetaALT", "0.95", "one minus --thetaREF")]
    cells = [("--minDP", "0", "every cell with a read at the SNP: xo's bounds are exclusive, the default "
              "drops single-read cells"),
             ("--maxDP", "1000", "no upper bound per cell")]
    return {"phase": window, "xo": window + cells + model, "sxo": model}


def given(option, text):
    return re.search(r"(^|\s)%s([=\s]|$)" % re.escape(option), text) is not None


def table_rows(measured, chosen, config_options):
    m = measured
    rows = [
        ("measured", "D", "%.3f" % m["D"], "data",
         "reads per SNP over all cells: %.0f usable reads x %.1f bp / %d bp" % (m["usable"], m["read_length"],
                                                                                  m["length"])),
        ("measured", "reads_per_cell", "%.1f" % m["reads_per_cell"], "data",
         "usable reads / %d listed cells (%d of them seen in the sample)" % (m["cells"], m["cells_seen"])),
        ("measured", "depth_per_cell", "%.5f" % (m["reads_per_cell"] * m["read_length"] / m["length"]
                                                 if m["length"] else 0.0), "data",
         "reads per cell x read length / length of the chromosomes"),
        ("measured", "usable_share", "%.4f" % m["share"], "data",
         "of %d sampled mapped reads: primary, not duplicate, MAPQ >= %d, listed barcode (of %d mapped)"
         % (m["sampled"], MIN_MAPQ, m["mapped"])),
        ("measured", "snps", str(m["snps"]), "data", "VCF records on the chromosomes"),
    ]
    for step in ("phase", "xo", "sxo"):
        rows += step_rows(step, chosen[step], config_options)
    return rows


def step_rows(step, chosen, config_options):
    """The table rows of one step's chosen (option, value, why): an option the
    config's options of the step already set stays the config's."""
    return [(step, option, "", "config", "set in the config's options")
            if given(option, config_options.get(step, "")) else (step, option, value, "chosen", why)
            for option, value, why in chosen]


def unflagged_cells(path, columns):
    """(line number, line, the named fields) of the unflagged cells of one of
    meioscan-linkphase's per-cell tables."""
    try:
        with open(path) as stream:
            lines = stream.read().splitlines()
    except OSError as error:
        fail("cannot read %s: %s" % (path, error.strerror))
    header = lines[0].split("\t") if lines else []
    if not set(columns) | {"flag"} <= set(header):
        fail("%s has no columns %s and flag" % (path, ", ".join(columns)))
    wanted = [header.index(n) for n in columns]
    flag = header.index("flag")
    rows = []
    for number, line in enumerate(lines[1:], start=2):
        fields = line.split("\t")
        if len(fields) != len(header):
            fail("%s line %d: %s" % (path, number, line))
        if fields[flag] == "0":
            rows.append((number, line, [fields[i] for i in wanted]))
    return rows


def disagreement_share(paths):
    """(calls, share of them disagreeing with their cell's path) over the
    unflagged cells of meioscan-linkphase's per-cell tables."""
    calls = disagreeing = 0.0
    for path in paths:
        for number, line, (used, share) in unflagged_cells(path, ("calls_used", "disagreement")):
            if share in ("NA", ""):
                continue
            try:
                n = int(used)
                calls += n
                disagreeing += n * float(share)
            except ValueError:
                fail("%s line %d: %s" % (path, number, line))
    return calls, disagreeing / calls if calls else 0.0


def map_density(cell_paths, snp_paths):
    """(crossovers, cell-Mb) over the unflagged cells with calls: the
    crossovers on their decoded paths, and each cell counted over the span of
    its chromosome's SNPs."""
    crossovers = cell_mb = 0.0
    for cells_path, snps_path in zip(cell_paths, snp_paths):
        try:
            with open(snps_path) as stream:
                positions = [line.split("\t", 1)[0] for line in stream.read().splitlines()[1:] if line]
            span = (int(positions[-1]) - int(positions[0])) / 1e6 if len(positions) > 1 else 0.0
        except (OSError, ValueError) as error:
            fail("cannot read %s: %s" % (snps_path, error))
        for number, line, (used, count) in unflagged_cells(cells_path, ("calls_used", "crossovers")):
            try:
                if int(used) == 0:
                    continue
                crossovers += int(count)
                cell_mb += span
            except ValueError:
                fail("%s line %d: %s" % (cells_path, number, line))
    return crossovers, cell_mb


def chosen_theta(share):
    """--thetaREF for a disagreement share: two significant digits, within bounds."""
    return min(THETA_CAP, max(THETA_FLOOR, float("%.2g" % (THETA_FACTOR * share))))


def model_rows(paths, config_options, snp_paths=(), cm_configured=False):
    calls, share = disagreement_share(paths)
    rows = [("measured", "disagreement", "%.5f" % share, "data",
             "share of %d calls of unflagged cells showing the allele of their cell's other haplotype "
             "(meioscan-linkphase)" % calls)]
    if calls == 0:
        return rows
    chosen = []
    if snp_paths and not cm_configured:
        crossovers, cell_mb = map_density(paths, snp_paths)
        if cell_mb > 0 and crossovers > 0:
            density = min(1000.0, max(0.01, float("%.3g" % (100 * crossovers / cell_mb))))
            rows.append(("measured", "cm_per_mb", "%g" % density, "data",
                         "100 x %d crossovers on the decoded paths of unflagged cells / %.1f cell-Mb"
                         % (crossovers, cell_mb)))
            chosen.append(("--cmPmb", "%g" % density, "the map density measured after phasing"))
    theta = chosen_theta(share)
    chosen += [("--thetaREF", "%g" % theta, "%g x the disagreement share, within [%g, %g]"
                % (THETA_FACTOR, THETA_FLOOR, THETA_CAP)),
               ("--thetaALT", "%g" % round(1 - theta, 8), "one minus --thetaREF")]
    for step in ("xo", "sxo"):
        rows += step_rows(step, chosen, config_options)
    return rows


def write_table(path, rows):
    temporary = "%s.tmp.%d" % (path, os.getpid())
    with open(temporary, "w") as stream:
        stream.write("\t".join(HEADER) + "\n")
        for row in rows:
            stream.write("\t".join(row) + "\n")
    os.replace(temporary, path)


def chosen_words(paths, step):
    values = {}  # option -> value, in the order first chosen
    for path in paths:
        try:
            with open(path) as stream:
                lines = stream.read().splitlines()
        except OSError as error:
            fail("cannot read %s: %s" % (path, error.strerror))
        if not lines or lines[0].split("\t") != HEADER:
            fail("%s is not a table of chosen options (header %s)" % (path, " ".join(HEADER)))
        for line in lines[1:]:
            fields = line.split("\t")
            if len(fields) != len(HEADER):
                fail("%s: line of %d fields: %s" % (path, len(fields), line))
            if fields[0] == step and fields[3] == "chosen":
                values[fields[1]] = fields[2]
    return [w for option, value in values.items() for w in (option, value)]


def main(argv):
    if argv[:1] == ["--get"]:
        if len(argv) < 3:
            fail("usage: --get TABLE... STEP")
        print(" ".join(chosen_words(argv[1:-1], argv[-1])))
        return 0
    if argv[:1] == ["--model"]:
        model = argparse.ArgumentParser(description="thetas from meioscan-linkphase's per-cell tables")
        model.add_argument("--cells", action="append", required=True)
        model.add_argument("--snps", action="append", default=[], help="per-SNP tables, one per --cells")
        model.add_argument("--cm-per-mb-configured", action="store_true",
                           help="the config names the map density: keep it")
        model.add_argument("--option", action="append", default=[], metavar="STEP=TEXT")
        model.add_argument("--out", required=True)
        args = model.parse_args(argv[1:])
        if args.snps and len(args.snps) != len(args.cells):
            fail("give one --snps table per --cells table")
        rows = model_rows(args.cells, dict(o.split("=", 1) for o in args.option if "=" in o), args.snps,
                          args.cm_per_mb_configured)
        write_table(args.out, rows)
        for row in rows:
            print("%-9s %-15s %-9s %-7s %s" % row)
        return 0
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--bam", required=True)
    parser.add_argument("--vcf", required=True, help="the VCF the steps read (indexed)")
    parser.add_argument("--input-vcf", help="the config's VCF, named in messages when --vcf was made from it")
    parser.add_argument("--barcodes", required=True)
    parser.add_argument("--tag", default="CB")
    parser.add_argument("--cm-per-mb", type=float, default=1.0)
    parser.add_argument("--option", action="append", default=[], metavar="STEP=TEXT",
                        help="options the config sets for a step")
    parser.add_argument("--samtools", default="samtools")
    parser.add_argument("--bcftools", default="bcftools")
    parser.add_argument("--out", required=True)
    parser.add_argument("chroms", nargs="+")
    args = parser.parse_args(argv)
    if not args.cm_per_mb > 0:
        fail("cm_per_mb must be positive, not %s" % args.cm_per_mb)
    listed = {barcode for _, barcode in read_barcodes(args.barcodes)}
    if not listed:
        fail("the barcode list %s holds no barcode" % args.barcodes)
    measured = measure(args, args.chroms, listed)
    if measured["usable"] <= 0:
        print("warning: no sampled read of %s on the chromosomes carries a listed barcode in its %s tag; "
              "options chosen for D = 0" % (args.bam, args.tag))
    config_options = dict(o.split("=", 1) for o in args.option if "=" in o)
    rows = table_rows(measured, choose(measured["D"], args.cm_per_mb), config_options)
    write_table(args.out, rows)
    for row in rows:
        print("%-9s %-15s %-9s %-7s %s" % row)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
