#!/usr/bin/python3
"""report.html of one run of the meioscan workflow (workflow/Snakefile).

One self-contained HTML file, readable offline (the plots are embedded as
base64 PNGs, no script, no link out), with:

  - first, when the donor tables of tools/donor_summary.py are in the folder:
    the donor-level numbers (passing cells, crossovers per cell, map length
    with its interval, interference nu, distorted loci) and their plots, then
    the QC: cells left out and why, reads of listed versus unlisted barcodes,
    and the aneuploid cells and chromosomes when the ploidy step ran;

  - the inputs and options of the run;
  - per chromosome: SNPs counted (rows of phase's table), phased by the
    phasing step and after switch correction, switch sites, crossovers;
  - crossovers per cell and every plot of tools/plot_crossovers.py;
  - a per-cell table: barcode, reads with the barcode, SNPs covered, share of
    mixed-allele calls, crossovers and a doublet flag;
  - every warning of every job log.

It reads the workflow's output folder as the Snakefile lays it out:

  /usr/bin/python3 tools/make_report.py --outdir results --settings '{...}' \\
      --out results/report.html --logs results/logs/phase/chr1.log ...

--settings is a JSON object written by the Snakefile: chromosomes, barcodes,
phasing (linkage or template), run_xo, and the inputs and options shown.
Standard library only.
"""
import argparse
import base64
import collections
import html
import json
import os
import statistics
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from barcode_list import read_barcode_cells  # noqa: E402

DOUBLET_VALUES = ("1", "yes", "true", "doublet", "flagged", "y")


def fail(message):
    sys.stderr.write("make_report: " + message + "\n")
    sys.exit(1)


def read_lines(path):
    try:
        with open(path, "r", errors="replace") as stream:
            return stream.read().splitlines()
    except OSError as error:
        fail("cannot read %s: %s" % (path, error.strerror))


def read_barcodes(path):
    """[(index, barcode)], indexed as meioscan indexes the list."""
    try:
        return read_barcode_cells(path)
    except (OSError, EOFError) as error:
        fail("cannot read %s: %s" % (path, getattr(error, "strerror", None) or error))


def table_rows(path):
    """Data lines of a table with one header line, split at whitespace."""
    return [line.split() for line in read_lines(path)[1:] if line.strip()]


def count_phased(path):
    return sum(1 for fields in table_rows(path) if len(fields) >= 4 and fields[3] != "-1")


def switch_sites(path):
    first = read_lines(path)[:1]
    if not first or not first[0].startswith("#@["):
        return None
    inside = first[0][3:].rstrip("]").strip()
    return len([x for x in inside.split(",") if x.strip()])


def matrix_entries(path):
    """(row, column, value) text fields of a Matrix Market file's entry lines."""
    try:
        with open(path, "r") as stream:
            stream.readline()
            stream.readline()
            for line in stream:
                fields = line.split()
                if len(fields) == 3:
                    yield fields
    except OSError as error:
        fail("cannot read %s: %s" % (path, error.strerror))


def column_calls(total_path, alt_path, coverage):
    """Adds per 1-based column: [calls, calls with two reads or more, of them with both alleles].

    meioscan writes both matrices with the same entries in the same order, so
    they are read side by side (without holding either); other pairs are
    matched through a table of the ALT values."""
    found = collections.defaultdict(lambda: [0, 0, 0])

    def count(column, total, alt):
        counts = found[int(column)]
        counts[0] += 1
        if total >= 2:
            counts[1] += 1
            if 0 < alt < total:
                counts[2] += 1

    side_by_side = True
    totals, alts = matrix_entries(total_path), matrix_entries(alt_path)
    for total in totals:
        alt = next(alts, None)
        if alt is None or alt[:2] != total[:2]:
            side_by_side = False
            break
        count(total[1], int(total[2]), int(alt[2]))
    if side_by_side and next(alts, None) is not None:
        side_by_side = False
    if not side_by_side:
        found.clear()
        table = {(f[0], f[1]): int(f[2]) for f in matrix_entries(alt_path)}
        for total in matrix_entries(total_path):
            count(total[1], int(total[2]), table.get((total[0], total[1]), 0))
    for column, counts in found.items():
        merged = coverage[column]
        for k in range(3):
            merged[k] += counts[k]


def segments_per_cell(path):
    segments = collections.Counter()
    for line in read_lines(path):
        fields = line.split()
        if fields and fields[0].startswith("ithSperm"):
            segments[int(fields[0][len("ithSperm"):])] += 1
    return segments


def linkphase_cells(path):
    """{cell index: (doublet flag, share of disagreeing calls or None)} from a
    linkphase cells table, whose header names the columns."""
    lines = read_lines(path)
    if not lines:
        return {}
    header = [h.lower() for h in lines[0].lstrip("#").split("\t")]

    def find(*words):
        for k, name in enumerate(header):
            if any(w in name for w in words):
                return k
        return None

    flag = find("doublet", "flag")
    share = find("disagree")
    column = find("column")
    index = find("index", "cell")
    if flag is None or (column is None and index is None):
        return {}
    found = {}
    for line in lines[1:]:
        fields = line.split("\t")
        try:
            cell = int(fields[column]) - 1 if column is not None else int(fields[index])
            value = float(fields[share]) if share is not None else None
        except (ValueError, IndexError):
            continue
        found[cell] = (fields[flag].strip().lower() in DOUBLET_VALUES, value)
    return found


def png_data(path):
    with open(path, "rb") as stream:
        return base64.b64encode(stream.read()).decode("ascii")


def esc(value):
    return html.escape(str(value), quote=True)


def html_table(table_id, header, rows, caption=None):
    out = ['<table id="%s">' % esc(table_id)]
    if caption:
        out.append("<caption>%s</caption>" % esc(caption))
    out.append("<thead><tr>" + "".join("<th>%s</th>" % esc(h) for h in header) + "</tr></thead>")
    out.append("<tbody>")
    for row in rows:
        out.append("<tr>" + "".join("<td>%s</td>" % esc(v) for v in row) + "</tr>")
    out.append("</tbody></table>")
    return "\n".join(out)


def figure(figure_id, path, caption):
    return ('<figure id="%s"><img alt="%s" src="data:image/png;base64,%s">'
            "<figcaption>%s</figcaption></figure>" % (esc(figure_id), esc(caption), png_data(path),
                                                     esc(caption)))


def share(part, whole):
    return "%.3f" % (part / float(whole)) if whole else "-"


STYLE = """body{font-family:sans-serif;margin:2em;max-width:80em}
table{border-collapse:collapse;margin:1em 0;font-size:90%}
td,th{border:1px solid #bbb;padding:2px 8px;text-align:left}
th{background:#eee}figure{margin:1em 0}img{max-width:100%}
.flag{color:#b00;font-weight:bold}pre{background:#f6f6f6;padding:0.5em;white-space:pre-wrap}"""


def read_tsv(path):
    """Rows (dicts) of a tab-separated table with a header line."""
    lines = read_lines(path)
    if not lines:
        return []
    header = lines[0].split("\t")
    return [dict(zip(header, line.split("\t"))) for line in lines[1:] if line]


def quantile(values, share):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(share * (len(ordered) - 1) + 0.5))] if ordered else "-"


def reads_row(label, values):
    return [label, len(values), sum(values), quantile(values, 0), quantile(values, 0.1),
            quantile(values, 0.5), quantile(values, 0.9), quantile(values, 1)]


def distorted_loci(transmission):
    """Runs of adjacent tested windows of a chromosome with q <= 0.05: one locus each."""
    loci, inside, chrom = 0, False, None
    for row in transmission:
        hit = row["q"] != "NA" and float(row["q"]) <= 0.05
        if row["chrom"] != chrom:
            chrom, inside = row["chrom"], False
        loci += hit and not inside
        inside = hit
    return loci


def donor_sections(out, chroms, runs):
    """The donor-level numbers, their plots and the QC, from the donor tables."""
    parts = []
    cells = read_tsv(out + "/cells.tsv")
    chromosomes = read_tsv(out + "/chromosomes.tsv")
    transmission = read_tsv(out + "/transmission.tsv")
    every = ([r for r in chromosomes if r["chrom"] == "all"] or [{}])[0]
    passing = [r for r in cells if r["qc"] == "pass"]
    complete = [int(r["crossovers"]) for r in passing if all(r.get(c, "NA") != "NA" for c in chroms)]
    distorted = sorted((r for r in transmission if r["q"] != "NA" and float(r["q"]) <= 0.05),
                       key=lambda r: float(r["p"]))

    def interval(key):
        return "%s (95 %% interval %s to %s)" % (every.get(key, "NA"), every.get(key + "_low", "NA"),
                                                 every.get(key + "_high", "NA"))

    rows = [["passing cells", "%d of %d listed" % (len(passing), len(cells))],
            ["crossovers per passing cell", "mean %.2f, median %g (%d cells decoded on every chromosome)"
             % (statistics.mean(complete), statistics.median(complete), len(complete)) if complete else "-"],
            ["map length (cM)", "%s (95 %% interval %s to %s, bootstrap over cells)"
             % (every.get("map_cM", "NA"), every.get("map_cM_low", "NA"), every.get("map_cM_high", "NA"))],
            ["interference: gamma shape nu", interval("nu") + "; 1 = no interference"],
            ["median separation of adjacent crossovers (cM)", every.get("separation_cM", "NA")],
            ["distorted loci (transmission q <= 0.05)",
             "none" if not distorted else "%d (%d windows); strongest %s:%s, share %s, q %s" % (
                 distorted_loci(transmission), len(distorted), distorted[0]["chrom"], distorted[0]["pos"],
                 distorted[0]["share"], distorted[0]["q"])]]
    parts.append('<h2 id="donor">Donor</h2>')
    parts.append("<p>From <code>crossovers.tsv</code>, <code>cells.tsv</code>, <code>chromosomes.tsv</code>, "
                 "<code>genetic_map.tsv</code> and <code>transmission.tsv</code> (sxo's calls); the "
                 "statistics use the passing cells only.</p>")
    parts.append(html_table("donor-table", ["", "value"], rows))
    parts.append(html_table("donor-chromosome-table", list(chromosomes[0].keys()) if chromosomes else [],
                            [list(r.values()) for r in chromosomes]))
    if distorted:
        parts.append(html_table("distorted-table", ["chrom", "pos", "cells", "share", "p", "q"],
                                [[r[k] for k in ("chrom", "pos", "cells", "share", "p", "q")]
                                 for r in distorted]))
    for run in runs:
        for name in ("donor_crossovers_per_cell", "donor_map", "donor_spacing", "donor_transmission",
                     "donor_ploidy"):
            path = "%s/%s/plots/%s.png" % (out, run, name)
            if os.path.exists(path):
                parts.append(figure("%s-%s" % (run, name), path, "%s: %s" % (run, name)))

    parts.append('<h2 id="qc">Cell QC</h2>')
    reasons = collections.Counter(r["qc"] for r in cells)
    parts.append("<p>doublet: flagged by meioscan-linkphase (or the ploidy step); low_coverage: "
                 "too few decoded SNPs (or so judged by the ploidy step); aneuploid: a chromosome of "
                 "the cell has no single copy, left out of the statistics (the cell's other "
                 "chromosomes count).</p>")
    parts.append(html_table("qc-table", ["qc", "cells"], sorted(reasons.items())))
    parts.append(html_table("excluded-table", ["barcode", "cell", "reads", "snps", "crossovers", "qc"],
                            [[r[k] for k in ("barcode", "cell", "reads", "snps", "crossovers", "qc")]
                             for r in cells if r["qc"] != "pass"]))
    listed = {r["barcode"]: r for r in cells}
    reads_pass = [int(r["reads"]) for r in cells if r["qc"] == "pass" and r["reads"] != "NA"]
    reads_out = [int(r["reads"]) for r in cells if r["qc"] != "pass" and r["reads"] != "NA"]
    unlisted = collections.Counter()
    for chrom in chroms:
        path = "%s/barcode_reads/%s_unlisted.tsv" % (out, chrom)
        if os.path.exists(path):
            for r in read_tsv(path):
                if r["barcode"] not in listed:
                    unlisted[r["barcode"]] += int(r["reads"])
    parts.append(html_table("barcode-reads-table",
                            ["barcodes", "count", "reads", "min", "10 %", "median", "90 %", "max"],
                            [reads_row("listed, passing", reads_pass), reads_row("listed, left out", reads_out),
                             reads_row("not listed", list(unlisted.values()))],
                            caption="reads per barcode (primary alignments on the run's chromosomes)"))
    if os.path.exists(out + "/aneuploidy.tsv"):
        rows = read_tsv(out + "/aneuploidy.tsv")
        parts.append('<h3 id="aneuploidy">Aneuploid cells and chromosomes</h3>')
        parts.append(html_table("aneuploidy-table", list(rows[0].keys()) if rows else
                                ["barcode", "cell", "chrom", "kind"], [list(r.values()) for r in rows]))
    return parts


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--outdir", required=True, help="the workflow's output folder")
    parser.add_argument("--settings", required=True, help="JSON object of the run's settings")
    parser.add_argument("--out", required=True, help="the HTML file to write")
    parser.add_argument("--logs", nargs="*", default=[], help="job logs to take the warnings from")
    args = parser.parse_args(argv)
    try:
        settings = json.loads(args.settings)
    except ValueError as error:
        fail("--settings is not JSON: %s" % error)
    out = args.outdir.rstrip("/") or "."
    chroms = [str(c) for c in settings.get("chromosomes", [])]
    if not chroms:
        fail("--settings names no chromosomes")
    linkage = settings.get("phasing") == "linkage"
    runs = ["sxo"] + (["xo"] if settings.get("run_xo") else [])
    cells = read_barcodes(settings["barcodes"])

    # Per chromosome.
    chrom_rows = []
    reads = collections.Counter()
    coverage = collections.defaultdict(lambda: [0, 0, 0])
    mixing = coverage if "xo" not in runs else collections.defaultdict(lambda: [0, 0, 0])
    crossovers = {run: collections.Counter() for run in runs}
    decoded = {run: set() for run in runs}
    link = collections.defaultdict(list)
    for chrom in chroms:
        phase = "%s/phase/%s_" % (out, chrom)
        phased_table = ("%s/linkphase/%s_" % (out, chrom) if linkage else phase) + "phased_snpAnnot.txt"
        corrected = "%s/swphase/%s/corrected_phased_snpAnnot.txt" % (out, chrom)
        counted = len(table_rows(phase + "snpAnnot.txt"))
        phased = count_phased(phased_table)
        phased_after = count_phased(corrected)
        switches = switch_sites("%s/swphase/%s/switch_score.txt" % (out, chrom))
        row = [chrom, counted, phased, share(phased, counted)]
        if linkage:
            flags = linkphase_cells("%s/linkphase/%s_linkphase_cells.tsv" % (out, chrom))
            for cell, value in flags.items():
                link[cell].append(value)
            row.append(sum(1 for flag, _ in flags.values() if flag))
        row += [phased_after, "-" if switches is None else switches]
        for run in runs:
            segments = segments_per_cell("%s/%s/%s_viSegInfo.txt" % (out, run, chrom))
            for cell, n in segments.items():
                crossovers[run][cell] += n - 1
                decoded[run].add(cell)
            row += [len(segments), sum(n - 1 for n in segments.values())]
        chrom_rows.append(row)
        for fields in table_rows("%s/barcode_reads/%s.tsv" % (out, chrom)):
            reads[int(fields[0])] += int(fields[2])
        column_calls(phase + "totalMtx.mtx", phase + "altMtx.mtx", coverage)
        # phase keeps only calls under 30 % or over 70 % ALT reads; xo's count
        # matrices hold every cell with reads in its depth window.
        if "xo" in runs:
            xo = "%s/xo/%s_" % (out, chrom)
            column_calls(xo + "totalCount.mtx", xo + "altCount.mtx", mixing)

    # Per cell.
    totals = [crossovers["sxo"][index] for index, _ in cells if index in decoded["sxo"]]
    median = statistics.median(totals) if totals else 0
    spread = statistics.median([abs(t - median) for t in totals]) if totals else 0
    limit = median + max(5, 4 * spread)
    cell_header = ["cell", "barcode", "reads", "SNPs covered", "calls with 2+ reads",
                   "mixed-allele share"]
    if linkage:
        cell_header += ["disagreeing calls (linkphase)"]
    cell_header += ["crossovers (%s)" % run for run in runs] + ["doublet flag"]
    cell_rows, flagged = [], 0
    for index, barcode in cells:
        calls = coverage.get(index + 1, [0, 0, 0])[0]
        _, multi, mixed = mixing.get(index + 1, [0, 0, 0])
        row = [index, barcode, reads[index], calls, multi, share(mixed, multi)]
        if linkage:
            values = [v for _, v in link.get(index, []) if v is not None]
            row.append("%.3f" % statistics.mean(values) if values else "-")
        row += [crossovers[run][index] if index in decoded[run] else "-" for run in runs]
        if linkage:
            marks = [flag for flag, _ in link.get(index, [])]
            flag = ("yes (%d of %d chromosomes)" % (sum(marks), len(marks))) if any(marks) else "no"
        else:
            many = index in decoded["sxo"] and crossovers["sxo"][index] > limit
            flag = "likely (many crossovers)" if many else "no"
        flagged += flag != "no"
        row.append(flag)
        cell_rows.append(row)

    # Warnings of all jobs.
    warning_rows = []
    for path in args.logs:
        if not os.path.exists(path):
            continue
        for line in read_lines(path):
            if line.startswith(("warning: ", "error: ")) or ": warning: " in line or ": error: " in line:
                warning_rows.append([os.path.relpath(path, out), line])

    # Plots.
    figures = []
    for run in runs:
        plots = "%s/%s/plots/" % (out, run)
        names = (["crossovers_per_cell.png", "crossover_density.png", "interval_widths.png"]
                 + ["painting_%s.png" % c for c in chroms] + ["genetic_map_%s.png" % c for c in chroms])
        for name in names:
            path = plots + name
            if not os.path.exists(path):
                fail("missing plot %s" % path)
            figures.append((run, "%s-%s" % (run, name[:-4]), path, "%s: %s" % (run, name)))

    parts = ["<!DOCTYPE html>", '<html lang="en"><head><meta charset="utf-8">',
             "<title>meioscan run report</title><style>%s</style></head><body>" % STYLE,
             "<h1>meioscan run report</h1>"]
    if os.path.exists(out + "/cells.tsv") and os.path.exists(out + "/chromosomes.tsv"):
        parts += donor_sections(out, chroms, runs)
    parts.append('<h2 id="inputs">Inputs and options</h2>')
    setting_rows = [[key, settings[key] if not isinstance(settings[key], (list, dict))
                     else json.dumps(settings[key])]
                    for key in sorted(settings) if key != "options" and settings[key] is not None]
    setting_rows += [["options: " + name, value or "(none)"]
                     for name, value in sorted(settings.get("options", {}).items())]
    parts.append(html_table("settings", ["setting", "value"], setting_rows))

    parts.append('<h2 id="chromosomes">Chromosomes</h2>')
    chrom_header = ["chromosome", "SNPs counted", "phased (%s)" % ("linkphase" if linkage else "phase"),
                    "share phased"] + (["cells flagged (linkphase)"] if linkage else []) + [
                    "phased after swphase", "switch sites"]
    for run in runs:
        chrom_header += ["cells decoded (%s)" % run, "crossovers (%s)" % run]
    parts.append("<p>SNPs counted: rows of phase's <code>C_snpAnnot.txt</code> (records with "
                 "reads in the depth window).</p>")
    parts.append(html_table("chromosome-table", chrom_header, chrom_rows))

    parts.append('<h2 id="crossovers">Crossovers per cell</h2>')
    for run in runs:
        values = [crossovers[run][index] for index, _ in cells if index in decoded[run]]
        if values:
            parts.append("<p>%s: %d cells decoded, %d crossovers, mean %.2f, median %g per cell.</p>"
                         % (run, len(values), sum(values), statistics.mean(values),
                            statistics.median(values)))
        else:
            parts.append("<p>%s: no cell decoded.</p>" % run)
    parts.append('<h2 id="plots">Plots</h2>')
    for run, figure_id, path, caption in figures:
        parts.append(figure(figure_id, path, caption))

    parts.append('<h2 id="cells">Cells</h2>')
    parts.append("<p>reads: primary alignments on the run's chromosomes whose %s tag holds the "
                 "barcode; SNPs covered: the cell's calls in phase's count matrices; mixed-allele "
                 "share: of the cell's calls with two reads or more in %s's count matrices, those "
                 "whose reads show both alleles. "
                 "Doublet flag: %s. %d of %d cells flagged.</p>"
                 % (esc(settings.get("barcode_tag", "CB")),
                    "xo" if "xo" in runs else "phase (which keeps only calls under 30 % or over 70 % "
                    "ALT reads)",
                    "linkphase's flag on any chromosome" if linkage else
                    "more crossovers (sxo) than the median + max(5, 4 &times; the median absolute "
                    "deviation)", flagged, len(cells)))
    parts.append(html_table("cell-table", cell_header, cell_rows))

    parts.append('<h2 id="warnings">Warnings</h2>')
    if warning_rows:
        parts.append(html_table("warning-table", ["log", "warning"], warning_rows))
    else:
        parts.append('<p>No job logged a warning.</p>'
                     + html_table("warning-table", ["log", "warning"], []))
    parts.append("</body></html>\n")

    partial = args.out + ".partial"
    try:
        with open(partial, "w") as stream:
            stream.write("\n".join(parts))
        os.replace(partial, args.out)
    except OSError as error:
        fail("cannot write %s: %s" % (args.out, error.strerror))
    print("report written to %s: %d chromosomes, %d cells, %d figures, %d warnings"
          % (args.out, len(chroms), len(cells), len(figures), len(warning_rows)))


if __name__ == "__main__":
    main(sys.argv[1:])
