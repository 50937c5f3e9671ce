#!/usr/bin/python3
"""Plots of the crossovers that `meioscan xo` or `meioscan sxo` called.

Reads, for one output prefix and the chromosomes named, the files
<prefix><chrom>_viSegInfo.txt, <prefix><chrom>_snpAnnot.txt and <prefix><chrom>_vi.mtx,
and writes into the output folder (default: <prefix>plots):

  painting_<chrom>.png        cells as rows, their segments coloured by the
                              haplotype decoded along the chromosome, crossovers
                              marked; at most --max-cells rows (spread evenly over
                              the cells when there are more), at most 2,000 px tall
  painting_<chrom>_page<k>.png  with --pages: every cell, --max-cells per page
  crossovers_per_cell.png     histogram of crossovers per cell (all chromosomes)
  crossovers_per_cell.tsv       cell, barcode, crossovers per chromosome, total
  crossover_density.png       crossovers along each chromosome, in bins
  crossover_density.tsv         chrom, bin_start, bin_end, crossovers
  interval_widths.png         histogram of the widths of the crossover intervals
  interval_widths.tsv           one line per crossover: cell, barcode, chrom, left,
                                right, width, midpoint
  genetic_map_<chrom>.png     cumulative centimorgans along the chromosome
  genetic_map.tsv               chrom, bin_start, bin_end, crossovers, cells, cM,
                                cumulative_cM, cM_per_Mb (the density bins)

With --cells-table (cells.tsv of tools/donor_summary.py) the paintings mark
the cells left out of the donor statistics: their label in red with the reason.

  plot_crossovers.py --donor OUTDIR [--donor-suffix _xo] --out-dir DIR --source sxo

draws instead, from the tables of tools/donor_summary.py in OUTDIR:

  donor_crossovers_per_cell.png  crossovers of the passing cells beside the
                                 expected counts: Poisson at the observed mean,
                                 and the gamma model at the fitted nu
  donor_map.png                  cM per Mb in windows with the 95 % band, per chromosome
  donor_spacing.png              separation of adjacent crossovers (cM) beside the
                                 fitted gamma model (simulated on the chromosomes' maps)
  donor_transmission.png         -log10 q of the transmission test along the genome
  donor_ploidy.png               with ploidy_cells.tsv (and aneuploidy.tsv) of meioscan-ploidy in
                                 OUTDIR: cells x chromosomes, observed / expected reads,
                                 aneuploid pairs marked

The states are named after what the caller decoded: with sxo and xo --phased
state 1 is the phased haplotype and state 2 the donor's other one; plain xo
codes REF as state 1 and ALT as state 2. --barcodes labels the cells by
barcode (else "." in the tables and the index in the paintings).

The genetic map: a crossover seen in one of n gametes adds 100/n cM at its
midpoint, n being the cells with at least one segment on the chromosome.

A crossover lies between two consecutive segments of a cell with different
states: after the last SNP of the first (left) and up to the first SNP of the
second (right); its width is right - left and its bin that of the midpoint
(left + right) // 2. Only cells with at least one segment count as cells.

Needs python3 with matplotlib (Debian: python3-matplotlib).
"""
import argparse
import csv
import math
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from barcode_list import read_barcode_cells  # noqa: E402
from segment_lines import parse_segment_line  # noqa: E402

import matplotlib

matplotlib.use("Agg")
import matplotlib.lines  # noqa: E402  (after choosing the backend)
import matplotlib.patches  # noqa: E402
import matplotlib.pyplot as plt  # noqa: E402
import matplotlib.ticker  # noqa: E402

STATE_COLOURS = {1: "#4477aa", 2: "#ee9944"}
HAPLOTYPE_STATES = {1: "phased haplotype", 2: "other haplotype"}
ALLELE_STATES = {1: "REF", 2: "ALT"}
MAX_PAINTING_PX = 2000
DPI = 110


def fail(message):
    sys.stderr.write("plot_crossovers: " + message + "\n")
    sys.exit(1)


def open_input(path):
    # Bytes that are no text reach the parsers, which name the file and line.
    try:
        return open(path, "r", encoding="utf-8", errors="surrogateescape")
    except OSError as error:
        fail("cannot open %s: %s" % (path, error.strerror))


def read_segments(path):
    """{cell: [(start, end, state), ...] sorted by start}."""
    cells = {}
    with open_input(path) as stream:
        for number, line in enumerate(stream, start=1):
            try:
                cell, start, end, _, _, state = parse_segment_line(line)
                if state not in STATE_COLOURS or end < start:
                    raise ValueError
            except ValueError:
                fail("%s line %d: not a segment line: %r" % (path, number, line.rstrip("\n")))
            cells.setdefault(cell, []).append((start, end, state))
    for segments in cells.values():
        segments.sort()
    return cells


def read_snp_range(path):
    """(first, last) SNP position of an annotation table, None when it has no SNP."""
    first = last = None
    with open_input(path) as stream:
        stream.readline()
        for number, line in enumerate(stream, start=2):
            fields = line.split()
            try:
                pos = int(fields[0])
            except (IndexError, ValueError):
                fail("%s line %d: no position: %r" % (path, number, line.rstrip("\n")))
            first = pos if first is None else min(first, pos)
            last = pos if last is None else max(last, pos)
    return None if first is None else (first, last)


def read_cell_count(path):
    """Number of columns (cells) in the size line of a Matrix Market file."""
    with open_input(path) as stream:
        stream.readline()
        fields = stream.readline().split()
    try:
        return int(fields[1])
    except (IndexError, ValueError):
        fail("%s: no size line" % path)


def crossovers_of(segments):
    """[(left, right)] between consecutive segments of different states."""
    found = []
    for (s1, e1, state1), (s2, e2, state2) in zip(segments, segments[1:]):
        if state1 != state2:
            found.append((e1, s2))
    return found


def density_bins(snp_range, bins):
    """[(bin_start, bin_end)] of equal integer width covering the SNP range."""
    first, last = snp_range
    size = max(1, -(-(last - first + 1) // bins))
    count = -(-(last - first + 1) // size)
    return [(first + k * size, first + (k + 1) * size - 1) for k in range(count)], size


def write_in_place(path, write):
    """write(partial) fills a temporary beside path, renamed to path when whole: a
    stopped run leaves no cut file under an output's name."""
    partial = "%s.partial.%d" % (path, os.getpid())
    try:
        write(partial)
        os.replace(partial, path)
    except OSError as error:
        fail("cannot write %s: %s" % (path, error.strerror))
    finally:
        if os.path.lexists(partial):
            os.unlink(partial)


def write_tsv(path, header, rows):
    def write(partial):
        with open(partial, "w") as stream:
            stream.write("\t".join(header) + "\n")
            for row in rows:
                stream.write("\t".join(str(v) for v in row) + "\n")
    write_in_place(path, write)


def save_figure(fig, path, rect=None, metadata=None):
    fig.tight_layout(rect=rect)
    write_in_place(path, lambda partial: fig.savefig(partial, dpi=DPI, format="png", metadata=metadata))
    plt.close(fig)


def mb(x):
    return x / 1e6


def read_barcodes(path):
    """{index: barcode}, indexed as meioscan indexes the list."""
    try:
        return dict(read_barcode_cells(path))
    except (OSError, EOFError) as error:
        fail("cannot open %s: %s" % (path, getattr(error, "strerror", None) or error))


def painting_rows(cells, max_rows):
    """At most max_rows of the cells, spread evenly over them (first and last kept)."""
    if len(cells) <= max_rows:
        return list(cells)
    if max_rows == 1:
        return [cells[0]]
    return [cells[round(k * (len(cells) - 1) / (max_rows - 1))] for k in range(max_rows)]


def plot_painting(path, title, chrom, segments, shown, snp_range, state_names, labels, left_out=None):
    rows = len(shown)
    # About 18 px a row; the page stays under MAX_PAINTING_PX.
    height = min(1.6 + 0.165 * max(rows, 1), (MAX_PAINTING_PX - 10) / float(DPI))
    fig, ax = plt.subplots(figsize=(10, height))
    lo, hi = snp_range if snp_range else (0, 1)
    min_width = max((hi - lo) / 800.0, 1.0)
    for row, cell in enumerate(shown):
        for state in (1, 2):
            bars = [(s, max(e - s, min_width)) for s, e, st in segments.get(cell, []) if st == state]
            if bars:
                ax.broken_barh(bars, (row - 0.4, 0.8), facecolors=STATE_COLOURS[state],
                               linewidth=0)
        marks = [(left + right) / 2.0 for left, right in crossovers_of(segments.get(cell, []))]
        if marks:
            ax.plot(marks, [row] * len(marks), linestyle="none", marker="|", color="black",
                    markersize=7, markeredgewidth=1.2)
    ax.set_xlim(lo - (hi - lo) * 0.01, hi + (hi - lo) * 0.01)
    ax.set_ylim(max(rows, 1) - 0.5, -0.5)
    ax.xaxis.set_major_formatter(matplotlib.ticker.FuncFormatter(lambda x, _: "%g" % mb(x)))
    ax.set_xlabel("%s position (Mb)" % chrom)
    ax.set_yticks(range(rows))
    left_out = left_out or {}
    ax.set_yticklabels([labels(c) + (" [%s]" % left_out[c] if c in left_out else "") for c in shown],
                       fontsize=5 if rows > 40 else 7, family="monospace")
    for tick, cell in zip(ax.get_yticklabels(), shown):
        if cell in left_out:
            tick.set_color("#cc2222")
    ax.set_ylabel("cell")
    ax.set_title(title, fontsize=10)
    handles = [matplotlib.patches.Patch(color=STATE_COLOURS[s], label=state_names[s]) for s in (1, 2)]
    handles.append(matplotlib.lines.Line2D([], [], color="black", marker="|", linestyle="none",
                                           markersize=9, label="crossover (interval midpoint)"))
    if left_out:
        handles.append(matplotlib.patches.Patch(color="#cc2222", label="[reason]: left out of donor statistics"))
    fig.legend(handles=handles, loc="lower center", ncol=4, fontsize=8, frameon=False)
    # The title and the legend also as PNG text, for readers of the file.
    save_figure(fig, path, rect=(0, 0.35 / height, 1, 1), metadata={
        "Title": title, "Description": "state 1: %s; state 2: %s; rows: %s" % (
            state_names[1], state_names[2], ", ".join(labels(c) for c in shown))})


def genetic_map(density, n_cells):
    """Per density bin: crossovers, cells, cM, cumulative cM, cM per Mb."""
    rows, total = [], 0.0
    for start, end, crossovers in density:
        cm = 100.0 * crossovers / n_cells if n_cells else 0.0
        total += cm
        rows.append((start, end, crossovers, n_cells, cm, total, cm / ((end - start + 1) / 1e6)))
    return rows


def plot_genetic_map(path, title, chrom, midpoints, n_cells, snp_range):
    fig, ax = plt.subplots(figsize=(7, 4))
    if snp_range and n_cells:
        xs, ys, total = [snp_range[0]], [0.0], 0.0
        for midpoint in sorted(midpoints):
            total += 100.0 / n_cells
            xs.append(midpoint)
            ys.append(total)
        xs.append(snp_range[1])
        ys.append(total)
        ax.step(xs, ys, where="post", color="#4477aa")
        ax.set_xlim(snp_range[0], max(snp_range[1], snp_range[0] + 1))
        ax.xaxis.set_major_formatter(matplotlib.ticker.FuncFormatter(lambda x, _: "%g" % mb(x)))
        title += ": %.1f cM from %d crossovers in %d cells" % (total, len(midpoints), n_cells)
    else:
        title += ": no cell has a segment"
    ax.set_title(title, fontsize=10)
    ax.set_xlabel("%s position (Mb)" % chrom)
    ax.set_ylabel("cumulative cM")
    save_figure(fig, path)


def plot_per_cell(path, source, totals):
    fig, ax = plt.subplots(figsize=(7, 4))
    if totals:
        top = max(totals)
        ax.hist(totals, bins=[k - 0.5 for k in range(top + 2)], color="#4477aa", edgecolor="white")
        mean = sum(totals) / float(len(totals))
        ax.set_title("%s: crossovers per cell: %d cells, mean %.2f" % (source, len(totals), mean),
                     fontsize=10)
        ax.xaxis.set_major_locator(matplotlib.ticker.MaxNLocator(integer=True))
    else:
        ax.set_title("%s: crossovers per cell: no cell has a segment" % source, fontsize=10)
    ax.set_xlabel("crossovers in the cell (all chromosomes plotted)")
    ax.set_ylabel("cells")
    ax.yaxis.set_major_locator(matplotlib.ticker.MaxNLocator(integer=True))
    save_figure(fig, path)


def plot_density(path, source, density, bin_sizes):
    chroms = list(density)
    # Panels shrink with many chromosomes so the figure stays under about 2,000 px.
    panel = max(0.75, min(2.0, 16.5 / max(len(chroms), 1)))
    fig, axes = plt.subplots(len(chroms), 1, figsize=(9, 1.0 + panel * len(chroms)), squeeze=False)
    for ax, chrom in zip(axes[:, 0], chroms):
        bins = density[chrom]
        if bins:
            starts = [b[0] for b in bins]
            ax.bar(starts, [b[2] for b in bins], width=bin_sizes[chrom], align="edge",
                   color="#4477aa", edgecolor="white", linewidth=0.5)
            ax.xaxis.set_major_formatter(matplotlib.ticker.FuncFormatter(lambda x, _: "%g" % mb(x)))
        ax.set_title("%s, %s: %d crossovers, bins of %s bp" % (source, chrom, sum(b[2] for b in bins),
                                                          bin_sizes.get(chrom, "-")),
                     fontsize=9 if panel > 1.5 else 7, pad=2)
        ax.set_ylabel("crossovers" if panel > 1.5 else "n", fontsize=9 if panel > 1.5 else 7)
        ax.tick_params(labelsize=9 if panel > 1.5 else 6)
        ax.yaxis.set_major_locator(matplotlib.ticker.MaxNLocator(integer=True, nbins=3 if panel <= 1.5 else "auto"))
    axes[-1, 0].set_xlabel("position (Mb), crossovers binned by interval midpoint")
    save_figure(fig, path)


def plot_widths(path, source, widths):
    fig, ax = plt.subplots(figsize=(7, 4))
    if widths:
        lo, hi = max(min(widths), 1), max(max(widths), 2)
        if hi > 10 * lo:
            edges = [lo * (hi / float(lo)) ** (k / 30.0) for k in range(31)]
            ax.set_xscale("log")
        else:
            edges = 30
        ax.hist([max(w, 1) for w in widths], bins=edges, color="#4477aa", edgecolor="white")
        ordered = sorted(widths)
        median = ordered[len(ordered) // 2] if len(ordered) % 2 else \
            (ordered[len(ordered) // 2 - 1] + ordered[len(ordered) // 2]) / 2.0
        ax.set_title("%s: crossover interval widths: %d crossovers, median %g bp"
                     % (source, len(widths), median),
                     fontsize=10)
    else:
        ax.set_title("%s: crossover interval widths: no crossovers" % source, fontsize=10)
    ax.set_xlabel("width of the interval (bp): first SNP of the next segment - last SNP of the previous")
    ax.set_ylabel("crossovers")
    ax.yaxis.set_major_locator(matplotlib.ticker.MaxNLocator(integer=True))
    save_figure(fig, path)


def read_table(path, required):
    """Rows (dicts) of a tab-separated table with a header line."""
    with open_input(path) as stream:
        rows = list(csv.DictReader(stream, delimiter="\t"))
        header = rows[0].keys() if rows else []
    for name in required:
        if rows and name not in header:
            fail("%s has no column %s" % (path, name))
    return rows


def finite(text):
    try:
        value = float(text)
    except (TypeError, ValueError):
        return None
    return value if math.isfinite(value) else None


def donor_plots(folder, suffix, out_dir, source):
    """The donor-level figures from the tables of tools/donor_summary.py."""
    import numpy as np
    import donor_summary

    def table(name, required):
        return read_table(os.path.join(folder, name + suffix + ".tsv"), required)

    cells = table("cells", ("crossovers", "qc"))
    chromosomes = table("chromosomes", ("chrom", "cells", "map_cM", "nu"))
    crossovers = table("crossovers", ("cell", "chrom", "left", "right", "qc"))
    windows = table("genetic_map", ("chrom", "start", "end", "cM_per_Mb", "low", "high"))
    transmission = table("transmission", ("chrom", "pos", "q"))
    per_chrom = [r for r in chromosomes if r["chrom"] != "all"]
    every = [r for r in chromosomes if r["chrom"] == "all"]
    nu = finite(every[0]["nu"]) if every else None
    lengths = {r["chrom"]: (finite(r["map_cM"]) or 0.0) / 100.0 for r in per_chrom}
    os.makedirs(out_dir, exist_ok=True)
    rng = np.random.default_rng(1)
    simulated = {}
    if nu is not None:
        for chrom, length in lengths.items():
            simulated[chrom] = donor_summary.gamma_model_gametes(nu, length, 4000, rng)

    # Crossovers per cell: passing cells decoded on every chromosome.
    chroms = [r["chrom"] for r in per_chrom]
    totals = [int(r["crossovers"]) for r in cells
              if r["qc"] == "pass" and all(r.get(c, "NA") != "NA" for c in chroms)]
    fig, ax = plt.subplots(figsize=(7, 4))
    if totals:
        top = max(totals) + 3
        ax.hist(totals, bins=[k - 0.5 for k in range(top + 1)], color="#4477aa", edgecolor="white",
                label="observed (%d passing cells)" % len(totals))
        mean = sum(totals) / float(len(totals))
        ks = list(range(top))
        poisson = [len(totals) * math.exp(-mean + k * math.log(mean) - math.lgamma(k + 1)) if mean > 0 else
                   float(len(totals) if k == 0 else 0) for k in ks]
        ax.plot(ks, poisson, "o-", color="#222222", markersize=3, label="Poisson at mean %.2f" % mean)
        if simulated:
            model = np.sum([[len(g) for g in simulated[c]] for c in chroms], axis=0)
            expected = [len(totals) * float(np.mean(model == k)) for k in ks]
            ax.plot(ks, expected, "s--", color="#ee6677", markersize=3, label="gamma model, nu %.2f" % nu)
        ax.legend(fontsize=8, frameon=False)
        ax.set_title("%s: crossovers per passing cell, mean %.2f" % (source, mean), fontsize=10)
    else:
        ax.set_title("%s: no passing cell decoded on every chromosome" % source, fontsize=10)
    ax.set_xlabel("crossovers in the cell (all chromosomes)")
    ax.set_ylabel("cells")
    save_figure(fig, os.path.join(out_dir, "donor_crossovers_per_cell.png"))

    # The windowed map with its band.
    panel = max(0.75, min(2.0, 16.5 / max(len(chroms), 1)))
    fig, axes = plt.subplots(max(len(chroms), 1), 1, figsize=(9, 1.0 + panel * max(len(chroms), 1)),
                             squeeze=False)
    for ax, row in zip(axes[:, 0], per_chrom):
        rows = [w for w in windows if w["chrom"] == row["chrom"]]
        xs = [int(w["start"]) for w in rows] + ([int(rows[-1]["end"])] if rows else [])
        if rows:
            def steps(key):
                values = [finite(w[key]) or 0.0 for w in rows]
                return values + values[-1:]
            ax.fill_between(xs, steps("low"), steps("high"), step="post", color="#4477aa", alpha=0.25,
                            linewidth=0)
            ax.step(xs, steps("cM_per_Mb"), where="post", color="#4477aa")
            ax.xaxis.set_major_formatter(matplotlib.ticker.FuncFormatter(lambda x, _: "%g" % mb(x)))
        ax.set_title("%s, %s: %s cM (95 %% interval %s to %s) in %s cells" % (
            source, row["chrom"], row["map_cM"], row.get("map_cM_low", "NA"), row.get("map_cM_high", "NA"),
            row["cells"]), fontsize=9 if panel > 1.5 else 7, pad=2)
        ax.set_ylabel("cM/Mb", fontsize=9 if panel > 1.5 else 7)
        ax.tick_params(labelsize=9 if panel > 1.5 else 6)
    axes[-1, 0].set_xlabel("position (Mb); band: exact 95 % Poisson interval of the window's count")
    save_figure(fig, os.path.join(out_dir, "donor_map.png"))

    # Spacing of adjacent crossovers on the crossovers' own map.
    separations = []
    cells_of = {r["chrom"]: int(r["cells"]) for r in per_chrom}
    for chrom in chroms:
        rows = [r for r in crossovers if r["chrom"] == chrom and r["qc"] == "pass"]
        if not rows or not cells_of.get(chrom):
            continue
        midpoints = np.array([(int(r["left"]) + int(r["right"])) / 2.0 for r in rows])
        morgans, _ = donor_summary.genetic_positions(midpoints, cells_of[chrom])
        by_cell = {}
        for r, g in zip(rows, morgans):
            by_cell.setdefault(r["cell"], []).append(g)
        for g in by_cell.values():
            g.sort()
            separations += [100.0 * (b - a) for a, b in zip(g, g[1:])]
    fig, ax = plt.subplots(figsize=(7, 4))
    if separations:
        edges = np.linspace(0, max(separations) * 1.02, 26)
        ax.hist(separations, bins=edges, density=True, color="#4477aa", edgecolor="white",
                label="observed (%d pairs)" % len(separations))
        if simulated:
            model = [100.0 * (b - a) for c in chroms for g in simulated[c] for a, b in zip(g, g[1:])]
            if model:
                density, _ = np.histogram(model, bins=edges, density=True)
                ax.step(edges, np.append(density, density[-1:]), where="post", color="#ee6677",
                        label="gamma model, nu %.2f" % nu)
        ax.legend(fontsize=8, frameon=False)
        ax.set_title("%s: separation of adjacent crossovers, median %.1f cM"
                     % (source, float(np.median(separations))), fontsize=10)
    else:
        ax.set_title("%s: no cell with two crossovers on a chromosome" % source, fontsize=10)
    ax.set_xlabel("cM between adjacent crossovers of a cell")
    ax.set_ylabel("density")
    save_figure(fig, os.path.join(out_dir, "donor_spacing.png"))

    # Transmission along the genome.
    fig, ax = plt.subplots(figsize=(10, 3.5))
    offset, ticks = 0, []
    for k, chrom in enumerate(chroms):
        rows = [r for r in transmission if r["chrom"] == chrom and finite(r["q"]) is not None]
        span = max([int(w["end"]) for w in windows if w["chrom"] == chrom] or [1])
        if rows:
            xs = [offset + int(r["pos"]) for r in rows]
            ys = [-math.log10(max(finite(r["q"]), 1e-300)) for r in rows]
            ax.plot(xs, ys, ".-", color="#4477aa" if k % 2 == 0 else "#88aacc", markersize=3, linewidth=0.8)
        ticks.append((offset + span / 2.0, chrom))
        offset += span
    ax.axhline(-math.log10(0.05), color="#cc2222", linestyle="--", linewidth=0.8, label="q = 0.05")
    ax.set_xticks([t for t, _ in ticks])
    ax.set_xticklabels([c for _, c in ticks], fontsize=7, rotation=90 if len(ticks) > 12 else 0)
    ax.set_ylabel("-log10 q")
    ax.set_title("%s: transmission of the phased haplotype (binomial test against 1/2, "
                 "Benjamini-Hochberg q)" % source, fontsize=10)
    ax.legend(fontsize=8, frameon=False)
    save_figure(fig, os.path.join(out_dir, "donor_transmission.png"))
    ploidy_path = os.path.join(folder, "ploidy_cells.tsv")
    if os.path.exists(ploidy_path):
        plot_ploidy(ploidy_path, os.path.join(folder, "aneuploidy.tsv"), os.path.join(out_dir, "donor_ploidy.png"))
    print("donor plots written to %s/" % out_dir)
    return 0


def plot_ploidy(cells_path, calls_path, path):
    """Heat map of observed / expected reads, cells (rows) x chromosomes, aneuploid pairs circled."""
    import numpy as np
    rows = read_table(cells_path, ("cell", "qc", "reads"))
    chroms = [name for name in (rows[0].keys() if rows else []) if name not in ("barcode", "cell", "qc", "reads")]
    values = np.array([[finite(r[c]) if finite(r[c]) is not None else np.nan for c in chroms] for r in rows]
                      ).reshape(len(rows), len(chroms))
    order = {r["cell"]: k for k, r in enumerate(rows)}
    marks = []
    if os.path.exists(calls_path):
        for call in read_table(calls_path, ("cell", "chrom", "kind")):
            if call["cell"] in order and call["chrom"] in chroms:
                marks.append((chroms.index(call["chrom"]), order[call["cell"]], call["kind"]))
    height = min(2.0 + 0.01 * len(rows), (MAX_PAINTING_PX - 10) / float(DPI))
    fig, ax = plt.subplots(figsize=(max(5.0, 0.45 * len(chroms) + 2), height))
    image = ax.imshow(values, aspect="auto", interpolation="nearest", cmap="RdBu_r", vmin=0, vmax=2)
    for x, y, kind in marks:
        ax.plot(x, y, marker="o", markersize=5, markerfacecolor="none",
                markeredgecolor="black" if kind == "loss" else "#117733")
    ax.set_xticks(range(len(chroms)))
    ax.set_xticklabels(chroms, rotation=90, fontsize=7)
    ax.set_ylabel("cell (%d, list order)" % len(rows))
    ax.set_yticks([])
    fig.colorbar(image, ax=ax, label="observed / expected reads")
    ax.set_title("copies per cell and chromosome: %d aneuploid pairs circled (black loss, green gain)"
                 % len(marks), fontsize=9)
    save_figure(fig, path)


def main(argv):
    parser = argparse.ArgumentParser(
        description="PNG plots (and their numbers as TSV) of the crossovers of one meioscan xo/sxo "
                    "output prefix.")
    parser.add_argument("prefix", nargs="?", help="output prefix of the xo/sxo run, as the files start "
                                                  "(e.g. results/sxo/ or run1_)")
    parser.add_argument("chroms", nargs="*", metavar="chrom", help="chromosomes to plot")
    parser.add_argument("--cells-table", help="cells.tsv of tools/donor_summary.py: mark the cells left out")
    parser.add_argument("--donor", metavar="OUTDIR",
                        help="draw the donor-level plots from the tables of tools/donor_summary.py in OUTDIR")
    parser.add_argument("--donor-suffix", default="", help="suffix of those tables (e.g. _xo)")
    parser.add_argument("--source", required=True, choices=("sxo", "xo"),
                        help="the subcommand that wrote the files (named in the titles)")
    parser.add_argument("--phased", action="store_true",
                        help="xo ran with --phased: its states are haplotypes (always so for sxo)")
    parser.add_argument("--barcodes", help="the run's barcode list: cells labelled by barcode")
    parser.add_argument("--out-dir", help="folder for the PNG and TSV files (default: <prefix>plots)")
    parser.add_argument("--bins", type=int, default=50,
                        help="bins per chromosome for the density plot and the map (default 50)")
    parser.add_argument("--max-cells", type=int, default=100,
                        help="rows of a haplotype painting (page); more cells are thinned "
                             "evenly, or split over pages with --pages (default 100)")
    parser.add_argument("--pages", action="store_true",
                        help="also paint every cell, --max-cells a page, into painting_<chrom>_page<k>.png")
    args = parser.parse_args(argv)
    if args.bins < 1 or args.max_cells < 1:
        fail("--bins and --max-cells must be at least 1")
    if args.donor is not None:
        if not args.out_dir:
            fail("--donor needs --out-dir")
        return donor_plots(args.donor, args.donor_suffix, args.out_dir, args.source)
    if args.prefix is None or not args.chroms:
        fail("give the output prefix and at least one chromosome (or --donor)")
    out_dir = args.out_dir or args.prefix + "plots"
    source = args.source + (" --phased" if args.source == "xo" and args.phased else "")
    state_names = HAPLOTYPE_STATES if args.source == "sxo" or args.phased else ALLELE_STATES
    barcodes = read_barcodes(args.barcodes) if args.barcodes else {}

    def barcode(cell):
        return barcodes.get(cell, ".")

    def label(cell):
        return barcodes.get(cell, str(cell)) if barcodes else str(cell)

    left_out = {}
    if args.cells_table:
        for row in read_table(args.cells_table, ("cell", "qc")):
            if row["qc"] != "pass":
                left_out[int(row["cell"])] = row["qc"]

    data = []
    for chrom in args.chroms:
        base = args.prefix + chrom
        data.append((chrom, read_segments(base + "_viSegInfo.txt"),
                     read_snp_range(base + "_snpAnnot.txt"), read_cell_count(base + "_vi.mtx")))
    os.makedirs(out_dir, exist_ok=True)

    written = []
    for chrom, segments, snp_range, n_cells in data:
        cells = sorted(segments)
        shown = painting_rows(cells, args.max_cells)
        title = "%s, %s: haplotype painting" % (source, chrom)
        if len(shown) < len(cells):
            title += " (%d of %d cells with segments, spread evenly)" % (len(shown), len(cells))
        else:
            title += " (%d of %d cells have segments)" % (len(cells), n_cells)
        path = os.path.join(out_dir, "painting_%s.png" % chrom)
        plot_painting(path, title, chrom, segments, shown, snp_range, state_names, label, left_out)
        written.append(path)
        if args.pages:
            pages = [cells[k:k + args.max_cells] for k in range(0, len(cells), args.max_cells)]
            for number, page in enumerate(pages, start=1):
                title = "%s, %s: haplotype painting, page %d of %d (cells %s to %s)" % (
                    source, chrom, number, len(pages), label(page[0]), label(page[-1]))
                path = os.path.join(out_dir, "painting_%s_page%d.png" % (chrom, number))
                plot_painting(path, title, chrom, segments, page, snp_range, state_names, label, left_out)
                written.append(path)

    cells = sorted(set().union(*(segments.keys() for _, segments, _, _ in data)))
    per_cell = []
    for cell in cells:
        counts = [len(crossovers_of(segments.get(cell, []))) for _, segments, _, _ in data]
        per_cell.append([cell, barcode(cell)] + counts + [sum(counts)])
    write_tsv(os.path.join(out_dir, "crossovers_per_cell.tsv"),
              ["cell", "barcode"] + list(args.chroms) + ["total"], per_cell)
    plot_per_cell(os.path.join(out_dir, "crossovers_per_cell.png"), source,
                  [row[-1] for row in per_cell])

    intervals = []
    density = {}
    bin_sizes = {}
    map_rows = []
    for chrom, segments, snp_range, _ in data:
        chrom_intervals = []
        for cell in sorted(segments):
            for left, right in crossovers_of(segments[cell]):
                chrom_intervals.append([cell, barcode(cell), chrom, left, right, right - left,
                                        (left + right) // 2])
        intervals.extend(chrom_intervals)
        density[chrom] = []
        if snp_range:
            bins, size = density_bins(snp_range, args.bins)
            bin_sizes[chrom] = size
            counts = [0] * len(bins)
            for row in chrom_intervals:
                counts[min(max((row[6] - snp_range[0]) // size, 0), len(bins) - 1)] += 1
            density[chrom] = [(b[0], b[1], n) for b, n in zip(bins, counts)]
        n_decoded = len(segments)
        for row in genetic_map(density[chrom], n_decoded):
            map_rows.append([chrom, row[0], row[1], row[2], row[3], "%.4f" % row[4], "%.4f" % row[5],
                             "%.4f" % row[6]])
        path = os.path.join(out_dir, "genetic_map_%s.png" % chrom)
        plot_genetic_map(path, "%s, %s: genetic map" % (source, chrom), chrom,
                         [row[6] for row in chrom_intervals], n_decoded, snp_range)
        written.append(path)
    write_tsv(os.path.join(out_dir, "crossover_density.tsv"), ["chrom", "bin_start", "bin_end", "crossovers"],
              [[chrom] + list(b) for chrom in density for b in density[chrom]])
    plot_density(os.path.join(out_dir, "crossover_density.png"), source, density, bin_sizes)
    write_tsv(os.path.join(out_dir, "interval_widths.tsv"),
              ["cell", "barcode", "chrom", "left", "right", "width", "midpoint"], intervals)
    plot_widths(os.path.join(out_dir, "interval_widths.png"), source, [row[5] for row in intervals])
    write_tsv(os.path.join(out_dir, "genetic_map.tsv"),
              ["chrom", "bin_start", "bin_end", "crossovers", "cells", "cM", "cumulative_cM", "cM_per_Mb"],
              map_rows)

    written += [os.path.join(out_dir, name) for name in
                ("crossovers_per_cell.png", "crossover_density.png", "interval_widths.png")]
    print("plots written to %s/: %s" % (out_dir, ", ".join(os.path.basename(p) for p in written)))


if __name__ == "__main__":
    main(sys.argv[1:])
