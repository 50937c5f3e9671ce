#!/usr/bin/python3
"""Accuracy of meioscan's outputs against the truth that meioscan-sim wrote.

Usage:
  tools/evaluate.py SIM_DIR [--xo CHROM SEGFILE]... [--phase CHROM TABLE]...
                            [--flags FILE]... [--barcodes FILE]
                            [--exclude-doublets]
                            [--flag-cell-column NAME] [--flag-column NAME]

SIM_DIR holds truth_haplotype.tsv and truth_crossovers.tsv (and barcodes.tsv,
the list the tool was run with unless --barcodes names another), and from
simulations with false heterozygous records or doublets truth_false_hets.tsv
and truth_doublets.tsv (when missing: none).

--xo CHROM SEGFILE   a "_viSegInfo.txt" file of `meioscan xo` or `sxo` for CHROM.
    The segments of a cell, ordered along the chromosome, bound a called
    crossover wherever two consecutive ones differ in state; the call is the
    interval from the first segment's end to the second one's start. A call
    matches a true crossover (first position on the new haplotype) lying in
    (end, start]; one true crossover matches at most one call and one call at
    most one true crossover. Reported: true crossovers of the listed cells,
    calls, matches, precision, recall, F1 and the median call width in bp.

--phase CHROM TABLE  a phased SNP table (columns POS REF ALT Phase, "-1" for
    no phase), e.g. "_phased_snpAnnot.txt" or "corrected_phased_snpAnnot.txt".
    Rows that are no true SNP (other VCF records, false heterozygous SNPs) are
    ignored. Reported: true SNPs of CHROM, those in the table, those phased
    and their fraction of the true SNPs, accuracy up to a global flip, switch
    errors (changes of agreement between consecutive phased SNPs), the false
    heterozygous SNPs in the table and how many of them are unphased (-1), as
    they should be.

--flags FILE         a per-cell table with a header line, e.g.
    "_linkphase_cells.tsv": the cell in the column --flag-cell-column (default
    "cell"; a cell index into the barcode list, or a barcode) and a flag in
    the column --flag-column (default "flag"). A cell is flagged unless its
    flag is 0, no, false, ok, pass, "." or empty (any case). Reported: cells
    of the file, true doublets among them, flagged cells, doublets flagged,
    flagged cells that are no doublet; with several files an "any" line
    counts a cell flagged in any of them.

--exclude-doublets   leave doublet cells out of the --xo counts (their calls
    follow two gametes, the truth only the first).

Both options repeat; each file gives one line, and an "all" line sums them.
Python 3 standard library only.
"""
import argparse
import os
import statistics
import sys


def fail(message):
    sys.stderr.write("evaluate: " + message + "\n")
    sys.exit(1)


def read_lines(path):
    # Bytes that are no text do not stop the reading: the line that holds
    # them is reported by its parser, naming the file and the line.
    try:
        with open(path, "r", encoding="utf-8", errors="surrogateescape") as handle:
            return handle.read().splitlines()
    except OSError as error:
        fail("cannot open %s: %s" % (path, error.strerror))


def read_tsv(path, parse):
    """parse(fields) of every row after the header line, split at tabs; a row
    it cannot take stops naming the file and the line."""
    parsed = []
    for number, line in enumerate(read_lines(path)[1:], 2):
        if not line:
            continue
        try:
            parsed.append(parse(line.split("\t")))
        except (ValueError, IndexError):
            fail("%s line %d is not a line of this table: %s" % (path, number, line))
    return parsed


def load_truth_haplotype(sim_dir):
    """chrom -> pos -> (ref, alt, allele on haplotype A)."""
    truth = {}
    for chrom, pos, snp in read_tsv(os.path.join(sim_dir, "truth_haplotype.tsv"),
                                    lambda row: (row[0], int(row[1]), (row[2], row[3], int(row[4])))):
        truth.setdefault(chrom, {})[pos] = snp
    return truth


def load_truth_crossovers(sim_dir):
    """chrom -> barcode -> sorted crossover positions."""
    truth = {}
    for chrom, barcode, positions in read_tsv(
            os.path.join(sim_dir, "truth_crossovers.tsv"),
            lambda row: (row[2], row[1], [] if row[4] == "." else sorted(int(x) for x in row[4].split(",")))):
        truth.setdefault(chrom, {})[barcode] = positions
    return truth


def load_false_hets(sim_dir):
    """chrom -> pos -> the allele every gamete carries; none when the file is missing."""
    path = os.path.join(sim_dir, "truth_false_hets.tsv")
    if not os.path.exists(path):
        return {}
    truth = {}
    for chrom, pos, allele in read_tsv(path, lambda row: (row[0], int(row[1]), int(row[4]))):
        truth.setdefault(chrom, {})[pos] = allele
    return truth


def load_doublets(sim_dir):
    """Barcodes of the doublet cells; none when the file is missing."""
    path = os.path.join(sim_dir, "truth_doublets.tsv")
    if not os.path.exists(path):
        return set()
    return set(read_tsv(path, lambda row: row[1]))


def load_barcode_list(path):
    """The barcodes by the cell index the tool gives them: comments skipped,
    the list ends at its first empty line."""
    barcodes = []
    for number, line in enumerate(read_lines(path)):
        line = line.rstrip("\r")
        # An editor's byte-order mark is no part of the first line.
        if number == 0 and line.startswith("\ufeff"):
            line = line[1:]
        if line == "":
            break
        if not line.startswith("#"):
            barcodes.append(line)
    return barcodes


def read_segments(path):
    """cell index -> segments (start, end, state) ordered along the chromosome.
    The file lists a cell's segments last one first."""
    cells = {}
    for number, line in enumerate(read_lines(path), 1):
        fields = line.split()
        if not fields:
            continue
        if len(fields) != 6 or not fields[0].startswith("ithSperm"):
            fail("%s line %d is no segment line: %s" % (path, number, line))
        try:
            cell = int(fields[0][len("ithSperm"):])
            segment = (int(fields[1]), int(fields[2]), int(fields[5]))
        except ValueError:
            fail("%s line %d is no segment line: %s" % (path, number, line))
        cells.setdefault(cell, []).append(segment)
    for segments in cells.values():
        segments.sort()
    return cells


def called_crossovers(segments):
    """(left, right) of every change of state between consecutive segments."""
    return [(a[1], b[0]) for a, b in zip(segments, segments[1:]) if a[2] != b[2]]


def match_calls(calls, true_positions):
    """Number of calls matched one-to-one to true crossovers in (left, right]."""
    used = set()
    matched = 0
    for left, right in calls:
        for k, x in enumerate(true_positions):
            if k not in used and left < x <= right:
                used.add(k)
                matched += 1
                break
    return matched


def evaluate_crossovers(segment_cells, truth_cells, barcodes, left_out=frozenset()):
    """Counts for one segment file: true, called, matched and the call widths,
    over the listed cells except those left out."""
    listed = {i: b for i, b in enumerate(barcodes) if b in truth_cells and b not in left_out}
    result = {"cells": len(listed), "true": 0, "called": 0, "matched": 0, "widths": []}
    for index, barcode in listed.items():
        true_positions = truth_cells[barcode]
        calls = called_crossovers(segment_cells.get(index, []))
        result["true"] += len(true_positions)
        result["called"] += len(calls)
        result["matched"] += match_calls(calls, true_positions)
        result["widths"].extend(right - left for left, right in calls)
    return result


def read_phased_table(path):
    """(pos, ref, alt, phase) rows after the header."""
    rows = []
    for number, line in enumerate(read_lines(path)[1:], 2):
        fields = line.split()
        if not fields:
            continue
        try:
            rows.append((int(fields[0]), fields[1], fields[2], int(fields[3])))
        except (ValueError, IndexError):
            fail("%s line %d is no phased SNP line: %s" % (path, number, line))
    return rows


def evaluate_phase(rows, truth_snps, false_hets):
    """Counts for one phased table against the true SNPs of its chromosome and
    its false heterozygous SNPs."""
    in_table = 0
    false_in_table = false_unphased = 0
    mismatches = []  # per phased true SNP in position order: phase differs from haplotype A
    for pos, _ref, _alt, phase in sorted(rows):
        if pos in false_hets:
            false_in_table += 1
            false_unphased += phase == -1
            continue
        snp = truth_snps.get(pos)
        if snp is None:
            continue
        in_table += 1
        if phase != -1:
            mismatches.append(phase != snp[2])
    phased = len(mismatches)
    agree = mismatches.count(False)
    switches = sum(1 for a, b in zip(mismatches, mismatches[1:]) if a != b)
    return {"snps": len(truth_snps), "in_table": in_table, "phased": phased,
            "agree": max(agree, phased - agree), "switch_errors": switches,
            "false_hets": false_in_table, "false_hets_unphased": false_unphased}


FLAG_OFF = {"0", "", ".", "no", "false", "ok", "pass"}


def read_flags(path, cell_column, flag_column, barcodes):
    """barcode -> flagged, for every cell of a per-cell table."""
    lines = read_lines(path)
    if not lines:
        fail("%s is empty: a header line is needed" % path)
    header = lines[0].rstrip("\r").split("\t")
    for name in (cell_column, flag_column):
        if name not in header:
            fail("%s has no column %s (columns: %s)" % (path, name, " ".join(header)))
    cell_at, flag_at = header.index(cell_column), header.index(flag_column)
    flags = {}
    for number, line in enumerate(lines[1:], 2):
        fields = line.rstrip("\r").split("\t")
        if fields == [""]:
            continue
        if len(fields) <= max(cell_at, flag_at):
            fail("%s line %d has too few columns: %s" % (path, number, line))
        cell = fields[cell_at]
        if cell.isdigit():
            if int(cell) >= len(barcodes):
                fail("%s line %d: cell %s is beyond the %d barcodes of the list"
                     % (path, number, cell, len(barcodes)))
            cell = barcodes[int(cell)]
        elif cell not in barcodes:
            fail("%s line %d: %s is neither a cell index nor a barcode of the list" % (path, number, cell))
        flags[cell] = fields[flag_at].strip().lower() not in FLAG_OFF
    return flags


def evaluate_flags(flags, doublets):
    """Counts for one per-cell table against the true doublets."""
    flagged = {b for b, f in flags.items() if f}
    return {"cells": len(flags), "doublets": len(doublets & flags.keys()), "flagged": len(flagged),
            "doublets_flagged": len(flagged & doublets), "flagged_not_doublet": len(flagged - doublets)}


def ratio(numerator, denominator):
    return numerator / denominator if denominator else None


def number_text(value, digits=3):
    return "-" if value is None else "%.*f" % (digits, value)


def print_table(title, header, rows):
    widths = [max(len(str(row[k])) for row in [header] + rows) for k in range(len(header))]
    print(title)
    for row in [header] + rows:
        print("  " + "  ".join(str(cell).rjust(w) if k else str(cell).ljust(w)
                               for k, (cell, w) in enumerate(zip(row, widths))))


def width_text(value):
    if value is None:
        return "-"
    return "%d" % value if value == int(value) else "%.1f" % value


def crossover_row(label, chrom, r):
    precision = ratio(r["matched"], r["called"])
    recall = ratio(r["matched"], r["true"])
    f1 = (2 * precision * recall / (precision + recall)
          if precision is not None and recall is not None and precision + recall > 0 else None)
    median = statistics.median(r["widths"]) if r["widths"] else None
    return [label, chrom, r["cells"], r["true"], r["called"], r["matched"], number_text(precision),
            number_text(recall), number_text(f1), width_text(median)]


def phase_row(label, chrom, r):
    return [label, chrom, r["snps"], r["in_table"], r["phased"], number_text(ratio(r["phased"], r["snps"])),
            number_text(ratio(r["agree"], r["phased"]), 4), r["switch_errors"], r["false_hets"],
            r["false_hets_unphased"]]


def flag_row(label, r):
    return [label, r["cells"], r["doublets"], r["flagged"], r["doublets_flagged"], r["flagged_not_doublet"]]


def main(argv):
    parser = argparse.ArgumentParser(
        description="Accuracy of meioscan outputs against meioscan-sim's truth.")
    parser.add_argument("sim_dir", help="folder written by meioscan-sim")
    parser.add_argument("--xo", nargs=2, action="append", default=[], metavar=("CHROM", "SEGFILE"),
                        help="a _viSegInfo.txt file of xo or sxo for CHROM")
    parser.add_argument("--phase", nargs=2, action="append", default=[], metavar=("CHROM", "TABLE"),
                        help="a phased SNP table for CHROM")
    parser.add_argument("--flags", action="append", default=[], metavar="FILE",
                        help="a per-cell table with a cell and a flag column, e.g. _linkphase_cells.tsv")
    parser.add_argument("--flag-cell-column", default="cell", metavar="NAME",
                        help="column of --flags holding the cell index or barcode (default: cell)")
    parser.add_argument("--flag-column", default="flag", metavar="NAME",
                        help="column of --flags holding the flag (default: flag)")
    parser.add_argument("--exclude-doublets", action="store_true",
                        help="leave the simulated doublet cells out of the --xo counts")
    parser.add_argument("--barcodes", help="the barcode list the tool was run with "
                                           "(default: SIM_DIR/barcodes.tsv)")
    args = parser.parse_args(argv)
    if not args.xo and not args.phase and not args.flags:
        fail("nothing to evaluate: give --xo, --phase and/or --flags")
    barcodes = None
    if args.xo or args.flags:
        barcodes = load_barcode_list(args.barcodes or os.path.join(args.sim_dir, "barcodes.tsv"))
    doublets = load_doublets(args.sim_dir)

    if args.xo:
        truth = load_truth_crossovers(args.sim_dir)
        left_out = doublets if args.exclude_doublets else frozenset()
        rows, total = [], {"cells": 0, "true": 0, "called": 0, "matched": 0, "widths": []}
        for chrom, path in args.xo:
            if chrom not in truth:
                fail("chromosome %s is not in the truth of %s" % (chrom, args.sim_dir))
            r = evaluate_crossovers(read_segments(path), truth[chrom], barcodes, left_out)
            rows.append(crossover_row(os.path.basename(path), chrom, r))
            for key in ("true", "called", "matched", "widths"):
                total[key] = total[key] + r[key]
            total["cells"] = max(total["cells"], r["cells"])
        if len(rows) > 1:
            rows.append(crossover_row("all", "", total))
        print_table("crossovers", ["file", "chrom", "cells", "true", "called", "matched", "precision",
                                   "recall", "F1", "median_width_bp"], rows)

    if args.phase:
        truth = load_truth_haplotype(args.sim_dir)
        false_hets = load_false_hets(args.sim_dir)
        rows, total = [], {"snps": 0, "in_table": 0, "phased": 0, "agree": 0, "switch_errors": 0,
                           "false_hets": 0, "false_hets_unphased": 0}
        for chrom, path in args.phase:
            if chrom not in truth:
                fail("chromosome %s is not in the truth of %s" % (chrom, args.sim_dir))
            r = evaluate_phase(read_phased_table(path), truth[chrom], false_hets.get(chrom, {}))
            rows.append(phase_row(os.path.basename(path), chrom, r))
            for key in total:
                total[key] += r[key]
        if len(rows) > 1:
            rows.append(phase_row("all", "", total))
        if args.xo:
            print()
        print_table("phasing", ["file", "chrom", "snps", "in_table", "phased", "frac_phased",
                                "accuracy", "switch_errors", "false_hets", "false_hets_unphased"], rows)

    if args.flags:
        rows, any_flags = [], {}
        for path in args.flags:
            flags = read_flags(path, args.flag_cell_column, args.flag_column, barcodes)
            rows.append(flag_row(os.path.basename(path), evaluate_flags(flags, doublets)))
            for barcode, flagged in flags.items():
                any_flags[barcode] = any_flags.get(barcode, False) or flagged
        if len(rows) > 1:
            rows.append(flag_row("any", evaluate_flags(any_flags, doublets)))
        if args.xo or args.phase:
            print()
        print_table("cell flags", ["file", "cells", "doublets", "flagged", "doublets_flagged",
                                   "flagged_not_doublet"], rows)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
