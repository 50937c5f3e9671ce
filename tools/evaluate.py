#!/usr/bin/python3
"""Accuracy of meioscan's outputs against the truth that meioscan-sim wrote.

Usage:
  tools/evaluate.py SIM_DIR [--xo CHROM SEGFILE]... [--phase CHROM TABLE]...
                            [--flags FILE]... [--barcodes FILE]
                            [--exclude-doublets] [--aneuploidy FILE]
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

--aneuploidy FILE    an "aneuploidy.tsv" of meioscan-ploidy (columns barcode,
    chrom and kind, one row per call) against truth_aneuploidy.tsv (barcode,
    chrom, kind; none when missing). A call matches a true aneuploid
    chromosome of the same cell and chromosome. Reported per kind: true,
    called, matched, precision, recall; "loss" and "gain" match any loss and
    any gain (gain, gain_MI, gain_MII), "gain_MI" and "gain_MII" their own kind
    only. Then the true MI and MII gains found as a gain, those named with
    their own kind ("told apart") and their share, and calls in doublet cells.
--donor OUTDIR       the tables of tools/donor_summary.py in OUTDIR (with
    --donor-suffix, e.g. _xo): crossovers.tsv rows with qc "pass" against the
    true crossovers of the cells and chromosomes counted (qc pass, or aneuploid
    on another chromosome, see aneuploidy.tsv when present; chromosomes
    aneuploid in truth_aneuploidy.tsv left out), matched as --xo does, with
    the passing rows that come from doublets and from truly aneuploid
    chromosomes of single gametes, and their share; the doublets that
    cells.tsv marks, the single gametes counted (qc pass or aneuploid), those
    without an aneuploid chromosome that pass and those with one marked
    aneuploid; per chromosome the map
    length against the truth (100 x the mean true crossovers of the single
    gametes) and whether its interval covers it; nu and its interval (against
    --nu, the simulated shape); and for every locus of truth_td.tsv the
    strongest transmission signal (smallest p) with its distance, and the
    chromosomes without a planted locus that have a q <= 0.05.

Both options repeat; each file gives one line, and an "all" line sums them.
Python 3 standard library only.

Truth files (tab-separated, one header line), for scoring a lab's own truth:
  truth_crossovers.tsv  cell barcode chrom start_haplotype crossovers: one line per
                        cell and chromosome; crossovers = comma-separated first
                        positions on the new haplotype, "." for none
  truth_haplotype.tsv   chrom pos ref alt hapA: the allele (0 REF, 1 ALT) of one haplotype
  truth_doublets.tsv    as truth_crossovers.tsv, the second gamete of doublet cells (optional)
  truth_false_hets.tsv  chrom pos ref alt allele: listed SNPs where the donor is homozygous (optional)
  truth_td.tsv          chrom pos share: distorted loci (optional)
  truth_aneuploidy.tsv  barcode chrom kind: aneuploid chromosomes, kind loss, gain_MI
                        or gain_MII (optional)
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


def read_tsv(path, parse=list):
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


ANEUPLOID_KINDS = ("loss", "gain", "gain_MI", "gain_MII")


def load_aneuploid_table(path, required):
    """(barcode, chrom) -> kind from a table with barcode, chrom and kind columns."""
    if not os.path.exists(path) and not required:
        return {}
    lines = read_lines(path)
    if not lines:
        fail("%s is empty (no header line)" % path)
    header = lines[0].split("\t")
    columns = {}
    for name in ("barcode", "chrom", "kind"):
        if name not in header:
            fail("%s line 1: no column %s" % (path, name))
        columns[name] = header.index(name)
    table = {}
    for number, line in enumerate(lines[1:], start=2):
        if not line:
            continue
        row = line.split("\t")
        if len(row) != len(header):
            fail("%s line %d: %d fields, the header has %d" % (path, number, len(row), len(header)))
        kind = row[columns["kind"]]
        if kind not in ANEUPLOID_KINDS:
            fail("%s line %d: kind %s is none of %s" % (path, number, kind, ", ".join(ANEUPLOID_KINDS)))
        key = (row[columns["barcode"]], row[columns["chrom"]])
        if key in table:
            fail("%s line %d: cell %s on %s given twice" % (path, number, key[0], key[1]))
        table[key] = kind
    return table


def kind_group(kind):
    return "loss" if kind == "loss" else "gain"


def evaluate_aneuploidy(calls, truth, doublets):
    """Per kind counts, the gains told apart and the calls in doublet cells."""
    rows = {}
    for kind in ANEUPLOID_KINDS:
        if kind in ("loss", "gain"):
            same = lambda a, b: kind_group(a) == kind_group(b) == kind
            in_kind = lambda k: kind_group(k) == kind
        else:
            same = lambda a, b, kind=kind: a == b == kind
            in_kind = lambda k, kind=kind: k == kind
        rows[kind] = {
            "true": sum(1 for k in truth.values() if in_kind(k)),
            "called": sum(1 for k in calls.values() if in_kind(k)),
            "matched": sum(1 for key, k in calls.items() if key in truth and same(k, truth[key]))}
    found = [(truth[key], k) for key, k in calls.items()
             if key in truth and truth[key] in ("gain_MI", "gain_MII") and kind_group(k) == "gain"]
    told = sum(1 for true_kind, k in found if k == true_kind)
    return {"kinds": rows, "gains_found": len(found), "told_apart": told,
            "doublet_calls": sum(1 for barcode, _ in calls if barcode in doublets)}
def load_distortions(sim_dir):
    path = os.path.join(sim_dir, "truth_td.tsv")
    if not os.path.exists(path):
        return []
    return read_tsv(path, lambda row: (row[0], int(row[1]), float(row[2])))


def read_named(path):
    """Rows (dicts) of a table of tools/donor_summary.py."""
    lines = read_lines(path)
    if not lines:
        fail("%s is empty: a header line is needed" % path)
    header = lines[0].split("\t")
    return [dict(zip(header, line.split("\t"))) for line in lines[1:] if line]


def number_or_none(text):
    try:
        value = float(text)
    except (TypeError, ValueError):
        return None
    return value if value == value else None


def evaluate_donor(sim_dir, folder, suffix, nu_truth):
    """Prints the donor-level scores; see --donor."""
    def table(name):
        return read_named(os.path.join(folder, name + suffix + ".tsv"))

    truth = load_truth_crossovers(sim_dir)
    doublets = load_doublets(sim_dir)
    cells = table("cells")
    crossovers = table("crossovers")
    chromosomes = table("chromosomes")
    transmission = table("transmission")
    aneuploid = set()
    if os.path.exists(os.path.join(folder, "aneuploidy.tsv")):
        aneuploid = {(row["barcode"], row["chrom"]) for row in read_named(os.path.join(folder, "aneuploidy.tsv"))}
    # The truth of a truly aneuploid chromosome is no crossover list: a lost one
    # has no reads, a gained one two chromatids (truth_crossovers.tsv holds the
    # first only). Its passing rows are counted apart, as those of doublets.
    truly_aneuploid = set(load_aneuploid_table(os.path.join(sim_dir, "truth_aneuploidy.tsv"), False))
    qc = {row["barcode"]: row["qc"] for row in cells}
    chroms = [row["chrom"] for row in chromosomes if row["chrom"] != "all"]
    for chrom in chroms:
        if chrom not in truth:
            fail("chromosome %s is not in the truth of %s" % (chrom, sim_dir))

    calls = {}
    for row in crossovers:
        if row["qc"] == "pass":
            calls.setdefault((row["barcode"], row["chrom"]), []).append((int(row["left"]), int(row["right"])))
    rows, total = [], {"cells": 0, "true": 0, "called": 0, "matched": 0, "widths": []}
    from_doublets = sum(len(v) for (barcode, _), v in calls.items() if barcode in doublets)
    from_aneuploid = sum(len(v) for key, v in calls.items() if key in truly_aneuploid and key[0] not in doublets)
    for chrom in chroms:
        counted = [b for b in truth[chrom] if qc.get(b) in ("pass", "aneuploid") and (b, chrom) not in aneuploid
                   and (b, chrom) not in truly_aneuploid]
        r = {"cells": len(counted), "true": 0, "called": 0, "matched": 0, "widths": []}
        for barcode in counted:
            mine = calls.get((barcode, chrom), [])
            r["true"] += len(truth[chrom][barcode])
            r["called"] += len(mine)
            r["matched"] += match_calls(mine, truth[chrom][barcode])
            r["widths"] += [right - left for left, right in mine]
        rows.append(crossover_row("crossovers" + suffix + ".tsv", chrom, r))
        for key in ("true", "called", "matched", "widths"):
            total[key] = total[key] + r[key]
        total["cells"] = max(total["cells"], r["cells"])
    rows.append(crossover_row("all", "", total))
    print_table("donor crossovers (qc pass)", ["file", "chrom", "cells", "true", "called", "matched", "precision",
                                               "recall", "F1", "median_width_bp"], rows)
    passing_rows = sum(len(v) for v in calls.values())
    print("  passing rows from doublets: %d, from aneuploid chromosomes: %d; together %d of %d (%s)"
          % (from_doublets, from_aneuploid, from_doublets + from_aneuploid, passing_rows,
             number_text(ratio(from_doublets + from_aneuploid, passing_rows), 4)))

    # A single gamete with an aneuploid chromosome is right to be marked
    # aneuploid (its other chromosomes still count); the others should pass.
    singles = [b for b in qc if b not in doublets]
    with_aneuploid = {barcode for barcode, _ in truly_aneuploid}
    euploid = [b for b in singles if b not in with_aneuploid]
    aneuploid_singles = [b for b in singles if b in with_aneuploid]
    euploid_pass = sum(1 for b in euploid if qc[b] == "pass")
    counted = sum(1 for b in singles if qc[b] in ("pass", "aneuploid"))
    print()
    print_table("donor cells", ["doublets", "doublets_marked", "singles", "singles_counted", "share_counted",
                                "euploid", "euploid_pass", "share_pass", "aneuploid", "aneuploid_marked"],
                [[len(doublets & qc.keys()), sum(1 for b in doublets if qc.get(b) == "doublet"), len(singles),
                  counted, number_text(ratio(counted, len(singles))), len(euploid), euploid_pass,
                  number_text(ratio(euploid_pass, len(euploid))), len(aneuploid_singles),
                  sum(1 for b in aneuploid_singles if qc[b] == "aneuploid")]])

    map_rows, within, covered = [], 0, 0
    for row in chromosomes:
        if row["chrom"] == "all":
            singles_here = [b for b in truth[chroms[0]] if b not in doublets]
            true_cm = sum(100.0 * sum(len(truth[c][b]) for b in singles_here) / len(singles_here) for c in chroms)
        else:
            singles_here = [b for b in truth[row["chrom"]] if b not in doublets]
            true_cm = 100.0 * sum(len(truth[row["chrom"]][b]) for b in singles_here) / len(singles_here)
        found, low, high = (number_or_none(row[k]) for k in ("map_cM", "map_cM_low", "map_cM_high"))
        error = (found - true_cm) / true_cm if found is not None and true_cm else None
        inside = low is not None and high is not None and low <= true_cm <= high
        if row["chrom"] != "all":
            within += error is not None and abs(error) <= 0.05
            covered += inside
        map_rows.append([row["chrom"], "%.2f" % true_cm, row["map_cM"], row["map_cM_low"], row["map_cM_high"],
                         number_text(error, 4), "yes" if inside else "no"])
    print()
    print_table("donor map", ["chrom", "truth_cM", "map_cM", "low", "high", "rel_error", "covered"], map_rows)
    print("  chromosomes within 5 %%: %d of %d; intervals covering the truth: %d of %d"
          % (within, len(chroms), covered, len(chroms)))

    every = [row for row in chromosomes if row["chrom"] == "all"][0]
    nu, low, high = (number_or_none(every[k]) for k in ("nu", "nu_low", "nu_high"))
    verdict = "-"
    if nu_truth is not None and low is not None and high is not None:
        verdict = "yes" if low <= nu_truth <= high else "no"
    print()
    print_table("interference", ["nu", "low", "high", "truth", "covered"],
                [[every["nu"], every["nu_low"], every["nu_high"], "-" if nu_truth is None else nu_truth, verdict]])

    tested = [(row["chrom"], int(row["pos"]), number_or_none(row["p"]), number_or_none(row["q"]), row["share"])
              for row in transmission if number_or_none(row["p"]) is not None]
    planted = load_distortions(sim_dir)
    planted_chroms = {chrom for chrom, _, _ in planted}
    others = sorted({chrom for chrom, _, _, q, _ in tested if q is not None and q <= 0.05
                     and chrom not in planted_chroms})
    strongest = min(tested, key=lambda t: t[2]) if tested else None
    td_rows = []
    for chrom, pos, share in planted:
        here = [t for t in tested if t[0] == chrom]
        best = min(here, key=lambda t: t[2]) if here else None
        td_rows.append([chrom, pos, share,
                        "%s:%d" % strongest[:2] if strongest else "-",
                        abs(strongest[1] - pos) if strongest and strongest[0] == chrom else "-",
                        "%s:%d" % best[:2] if best else "-", best[4] if best else "-",
                        "%.3g" % best[3] if best and best[3] is not None else "-"])
    print()
    print_table("transmission", ["chrom", "pos", "share", "strongest_genome", "distance_bp", "strongest_chrom",
                                 "share_found", "q"], td_rows or [["-"] * 8])
    print("  chromosomes without a planted locus with q <= 0.05: %d (%s)"
          % (len(others), ", ".join(others) or "none"))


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
    parser.add_argument("--aneuploidy", metavar="FILE",
                        help="aneuploidy.tsv of meioscan-ploidy, against truth_aneuploidy.tsv")
    parser.add_argument("--donor", metavar="OUTDIR", help="the tables of tools/donor_summary.py in OUTDIR")
    parser.add_argument("--donor-suffix", default="", help="suffix of those tables (e.g. _xo)")
    parser.add_argument("--nu", type=float, help="the simulated interference shape (--interference)")
    parser.add_argument("--barcodes", help="the barcode list the tool was run with "
                                           "(default: SIM_DIR/barcodes.tsv)")
    args = parser.parse_args(argv)
    if not args.xo and not args.phase and not args.flags and not args.aneuploidy and not args.donor:
        fail("nothing to evaluate: give --xo, --phase, --flags, --aneuploidy and/or --donor")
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

    if args.aneuploidy:
        truth = load_aneuploid_table(os.path.join(args.sim_dir, "truth_aneuploidy.tsv"), False)
        r = evaluate_aneuploidy(load_aneuploid_table(args.aneuploidy, True), truth, doublets)
        rows = []
        for kind in ANEUPLOID_KINDS:
            k = r["kinds"][kind]
            rows.append([kind, k["true"], k["called"], k["matched"], number_text(ratio(k["matched"], k["called"])),
                         number_text(ratio(k["matched"], k["true"]))])
        if args.xo or args.phase or args.flags:
            print()
        print_table("aneuploidy", ["kind", "true", "called", "matched", "precision", "recall"], rows)
        print("gains of MI or MII found: %d, told apart: %d (%s); calls in doublet cells: %d"
              % (r["gains_found"], r["told_apart"], number_text(ratio(r["told_apart"], r["gains_found"])),
                 r["doublet_calls"]))
    if args.donor:
        if args.xo or args.phase or args.flags or args.aneuploidy:
            print()
        evaluate_donor(args.sim_dir, args.donor, args.donor_suffix, args.nu)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
