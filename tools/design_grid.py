#!/usr/bin/python3
"""Which meioscan options suit a sequencing design: simulates the design with
meioscan-sim, runs phase, swphase, meioscan-linkphase, sxo and xo --phased
under a grid of option values, and prints how many SNPs each phasing phased
(and how well) and how well each crossover calling did (tools/evaluate.py
against the simulator's truth).

Usage:
  tools/design_grid.py --cells N --reads-per-cell R --snps S --length BP
                       [--read-length 100] [--crossovers 1] [--error-rate 0.002]
                       [--seed 1] [--threads 2] [--work DIR] [--bin DIR] [--tsv FILE]
                       [--sim-options "--doublet-fraction 0.05 ..."]

One chromosome of --length bp with --snps heterozygous SNPs stands for each
chromosome of the design; --crossovers is the mean number of crossovers per
cell on it (its map density, --crossovers x 100 / Mb, is the "true" --cmPmb
tried below); --sim-options passes further meioscan-sim options (noise,
doublets; see meioscan-sim --help). Reads per SNP over all cells, the figure the total-depth
windows act on, are D = cells x reads-per-cell x read-length / length.

Rows:
  phase          --minTotalDP/--maxTotalDP: the defaults 10/25, 3/60, and
                 1/max(25, 3D); the phased table's SNPs, accuracy, switches
  swphase        on the widest phase run
  linkphase      meioscan-linkphase on the widest phase run's matrices
  sxo            on the best phased table (linkphase's, else swphase's):
                 defaults; --cmPmb true; --cmPmb true with thetas 0.05/0.95
  xo --phased    on the best phased table as VCF: defaults; --minDP 0;
                 --minDP 0 and all depth windows open; the same with --cmPmb
                 true and thetas 0.05/0.95

The binaries are taken from --bin, else from the installed bin/ or the source
tree's build/ next to this script, else from PATH. Everything is written below
--work (default: a temporary folder, removed at the end unless --work is given).
Python 3 standard library only; needs the evaluate.py next to it.
"""
import argparse
import os
import shlex
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import evaluate  # noqa: E402  (tools/evaluate.py, next to this script)
# The workflow's choice of options from D (workflow/scripts/choose_options.py),
# so that the grid's "wide" rows are what the workflow runs.
sys.path.insert(0, os.path.join(HERE, "..", "workflow", "scripts"))
import choose_options  # noqa: E402

CHROM = "chr1"


def fail(message):
    sys.stderr.write("design_grid: " + message + "\n")
    sys.exit(1)


def find_binaries(bin_dir):
    """Paths of meioscan, meioscan-sim and meioscan-linkphase (None when absent)."""
    names = ("meioscan", "meioscan-sim", "meioscan-linkphase")
    if bin_dir:
        places = [bin_dir]
    else:
        places = [os.path.normpath(os.path.join(HERE, "..", "..", "..", "bin")),  # PREFIX/share/meioscan/tools
                  os.path.normpath(os.path.join(HERE, "..", "build"))]          # source tree
    for place in places:
        if os.access(os.path.join(place, "meioscan"), os.X_OK):
            found = {n: os.path.join(place, n) for n in names}
            break
    else:
        if bin_dir:
            fail("no executable meioscan in %s" % bin_dir)
        found = {n: shutil.which(n) for n in names}
    for name, path in found.items():
        if path and not os.access(path, os.X_OK):
            found[name] = None
    for required in ("meioscan", "meioscan-sim"):
        if not found[required]:
            fail("%s not found (give --bin DIR, or build the source tree)" % required)
    return found


def run(command, log_path):
    """Runs one step, its stdout and stderr in log_path; returns seconds."""
    start = time.monotonic()
    with open(log_path, "w") as log:
        status = subprocess.call(command, stdout=log, stderr=subprocess.STDOUT)
    if status != 0:
        with open(log_path) as log:
            tail = log.read()[-2000:]
        fail("step failed (status %d): %s\n%s" % (status, " ".join(command), tail))
    return time.monotonic() - start


def window_options(minimum, maximum):
    return ["--minTotalDP", str(minimum), "--maxTotalDP", str(maximum)]


def main(argv):
    parser = argparse.ArgumentParser(description="A grid of meioscan option values on a simulated design.")
    parser.add_argument("--cells", type=int, required=True)
    parser.add_argument("--reads-per-cell", type=int, required=True)
    parser.add_argument("--snps", type=int, required=True, help="heterozygous SNPs on the chromosome")
    parser.add_argument("--length", type=int, required=True, help="chromosome length in bp")
    parser.add_argument("--read-length", type=int, default=100)
    parser.add_argument("--crossovers", type=float, default=1.0, help="mean crossovers per cell (default 1)")
    parser.add_argument("--error-rate", type=float, default=0.002, help="per-base error rate (default 0.002)")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--threads", type=int, default=2, help="htslib threads of each step (default 2)")
    parser.add_argument("--work", help="folder for the data and outputs (kept)")
    parser.add_argument("--bin", help="folder holding meioscan, meioscan-sim, meioscan-linkphase")
    parser.add_argument("--tsv", help="also write the table as TSV to this file")
    parser.add_argument("--sim-options", default="", help="further meioscan-sim options, as one string")
    args = parser.parse_args(argv)
    for name in ("cells", "reads_per_cell", "snps", "length", "read_length"):
        if getattr(args, name) <= 0:
            fail("--%s must be positive" % name.replace("_", "-"))
    if args.snps > args.length:
        fail("--snps (%d) cannot exceed --length (%d)" % (args.snps, args.length))

    binaries = find_binaries(args.bin)
    tool, sim, linkphase = binaries["meioscan"], binaries["meioscan-sim"], binaries["meioscan-linkphase"]
    work = os.path.abspath(args.work) if args.work else tempfile.mkdtemp(prefix="design_grid_")
    os.makedirs(work, exist_ok=True)
    logs = os.path.join(work, "logs")
    os.makedirs(logs, exist_ok=True)
    data = os.path.join(work, "sim")
    threads = ["--threads", str(args.threads)]

    depth_per_cell = args.reads_per_cell * args.read_length / args.length
    reads_per_snp = args.cells * depth_per_cell
    true_cm = args.crossovers * 100 / (args.length / 1e6)
    cm_text = "%.3g" % true_cm
    chosen = choose_options.choose(reads_per_snp, float(cm_text))
    chosen_words = {step: [w for option, value, _ in chosen[step] for w in (option, value)] for step in chosen}
    wide_max = int(dict((option, value) for option, value, _ in chosen["phase"])["--maxTotalDP"])
    print("design: %d cells, %d reads of %d bp per cell (%.4gx), %d SNPs on %.4g Mb, mean %.3g crossovers per cell"
          % (args.cells, args.reads_per_cell, args.read_length, depth_per_cell, args.snps, args.length / 1e6,
             args.crossovers))
    print("reads per SNP over all cells D = %.3g; true map density %s cM/Mb" % (reads_per_snp, cm_text))
    print("the workflow chooses (with cm_per_mb: %s): phase %s; sxo %s; xo %s: the rows phase %s,"
          " sxo and xo with --thetaREF 0.05" % (cm_text, " ".join(chosen_words["phase"]), " ".join(chosen_words["sxo"]),
                                               " ".join(chosen_words["xo"]), " ".join(chosen_words["phase"])))
    sys.stdout.flush()

    run([sim, "--out", data, "--chroms", "%s:%d" % (CHROM, args.length), "--snps-per-chrom", str(args.snps),
         "--cells", str(args.cells), "--reads-per-cell", str(args.reads_per_cell),
         "--read-length", str(args.read_length), "--crossovers-per-chrom", str(args.crossovers),
         "--error-rate", str(args.error_rate), "--seed", str(args.seed)] + threads + shlex.split(args.sim_options),
        os.path.join(logs, "simulate.log"))
    bam, vcf, barcodes = (os.path.join(data, n) for n in ("reads.bam", "snps.vcf.gz", "barcodes.tsv"))
    truth_snps = evaluate.load_truth_haplotype(data).get(CHROM, {})
    truth_crossovers = evaluate.load_truth_crossovers(data)[CHROM]
    barcode_list = evaluate.load_barcode_list(barcodes)
    # Doublets (--sim-options "--doublet-fraction x") have no single truth:
    # their calls are left out, as a lab leaves out the cells it flags.
    doublets = evaluate.load_doublets(data)
    if doublets:
        print("%d simulated doublet cells left out of the crossover counts" % len(doublets))

    rows = []

    def phase_row(step, options, table, seconds):
        r = evaluate.evaluate_phase(evaluate.read_phased_table(table), truth_snps, {})
        rows.append({"step": step, "options": options, "phased": r["phased"],
                     "frac": evaluate.ratio(r["phased"], r["snps"]),
                     "accuracy": evaluate.ratio(r["agree"], r["phased"]), "switches": r["switch_errors"],
                     "seconds": seconds})
        return rows[-1]

    def crossover_row(step, options, segments, seconds):
        r = evaluate.evaluate_crossovers(evaluate.read_segments(segments), truth_crossovers, barcode_list, doublets)
        precision = evaluate.ratio(r["matched"], r["called"])
        recall = evaluate.ratio(r["matched"], r["true"])
        f1 = (2 * precision * recall / (precision + recall)
              if precision is not None and recall is not None and precision + recall > 0 else None)
        rows.append({"step": step, "options": options, "true": r["true"], "called": r["called"],
                     "precision": precision, "recall": recall, "f1": f1,
                     "width": sorted(r["widths"])[len(r["widths"]) // 2] if r["widths"] else None,
                     "seconds": seconds})

    # phase under three total-depth windows; the widest feeds the rest.
    windows = [("defaults", []), ("--minTotalDP 3 --maxTotalDP 60", window_options(3, 60)),
               ("--minTotalDP 1 --maxTotalDP %d" % wide_max, window_options(1, wide_max))]
    for k, (label, options) in enumerate(windows):
        prefix = os.path.join(work, "phase%d_" % k)
        seconds = run([tool, "phase", "--outvcf", "--chrom", CHROM] + threads + options + [bam, vcf, barcodes, prefix],
                      os.path.join(logs, "phase%d.log" % k))
        phase_row("phase", label, prefix + CHROM + "_phased_snpAnnot.txt", seconds)
    wide_prefix = os.path.join(work, "phase%d_" % (len(windows) - 1))
    wide_label = windows[-1][0]

    # The phased tables sxo and xo can start from: (row, label, table, VCF).
    candidates = []
    sw_prefix = os.path.join(work, "swphase_")
    seconds = run([tool, "swphase", "--chrom", CHROM] + threads +
                  [wide_prefix + CHROM + "_gtMtx.mtx", wide_prefix + CHROM + "_phased_snpAnnot.txt", vcf, sw_prefix],
                  os.path.join(logs, "swphase.log"))
    candidates.append((phase_row("phase + swphase", wide_label, sw_prefix + "corrected_phased_snpAnnot.txt", seconds),
                       "phase " + wide_label + " + swphase", sw_prefix + "corrected_phased_snpAnnot.txt",
                       sw_prefix + "corrected_phased_snpAnnot.vcf.gz"))
    if linkphase:
        lp_prefix = os.path.join(work, "linkphase_")
        seconds = run([linkphase, "--chrom", CHROM, "--vcf", vcf, wide_prefix, lp_prefix],
                      os.path.join(logs, "linkphase.log"))
        table = lp_prefix + CHROM + "_phased_snpAnnot.txt"
        candidates.append((phase_row("linkphase", "on phase " + wide_label, table, seconds),
                           "linkphase on phase " + wide_label, table, table[: -len(".txt")] + ".vcf.gz"))
        if doublets:
            flags = evaluate.evaluate_flags(
                evaluate.read_flags(lp_prefix + CHROM + "_linkphase_cells.tsv", "cell", "flag", barcode_list), doublets)
            print("linkphase flagged %d cells: %d of the %d doublets, %d others"
                  % (flags["flagged"], flags["doublets_flagged"], flags["doublets"], flags["flagged_not_doublet"]))
    # The most SNPs phased right; linkphase (last) on a tie.
    _row, best_label, best_table, best_vcf = max(
        reversed(candidates), key=lambda c: (c[0]["phased"] * (c[0]["accuracy"] or 0), -c[0]["switches"]))
    if not os.path.exists(best_vcf + ".tbi"):
        run(["tabix", "-f", "-p", "vcf", best_vcf], os.path.join(logs, "tabix.log"))

    model_sets = [("defaults", []), ("--cmPmb " + cm_text, ["--cmPmb", cm_text]),
                  ("--cmPmb %s --thetaREF 0.05 --thetaALT 0.95" % cm_text, chosen_words["sxo"])]
    for k, (label, options) in enumerate(model_sets):
        prefix = os.path.join(work, "sxo%d_" % k)
        seconds = run([tool, "sxo", "--chrom", CHROM] + options + [best_table, wide_prefix, barcodes, prefix],
                      os.path.join(logs, "sxo%d.log" % k))
        crossover_row("sxo", label, prefix + CHROM + "_viSegInfo.txt", seconds)

    open_windows = ["--minDP", "0", "--maxDP", "1000"] + window_options(1, wide_max)
    xo_sets = [("defaults", []), ("--minDP 0", ["--minDP", "0"]),
               ("--minDP 0 --maxDP 1000 --minTotalDP 1 --maxTotalDP %d" % wide_max, open_windows),
               ("the same, --cmPmb %s --thetaREF 0.05 --thetaALT 0.95" % cm_text, chosen_words["xo"])]
    for k, (label, options) in enumerate(xo_sets):
        prefix = os.path.join(work, "xo%d_" % k)
        seconds = run([tool, "xo", "--phased", "--chrom", CHROM] + threads + options + [bam, best_vcf, barcodes, prefix],
                      os.path.join(logs, "xo%d.log" % k))
        crossover_row("xo --phased", label, prefix + CHROM + "_viSegInfo.txt", seconds)

    print_results(rows, best_label, args.tsv)
    if not args.work:
        shutil.rmtree(work)
    else:
        print("data, outputs and logs: %s" % work)
    return 0


COLUMNS = [("step", "step"), ("options", "options"), ("phased", "SNPs phased"), ("frac", "share"),
           ("accuracy", "accuracy"), ("switches", "switches"), ("true", "true XO"), ("called", "called"),
           ("precision", "precision"), ("recall", "recall"), ("f1", "F1"), ("width", "median width bp"),
           ("seconds", "seconds")]


def cell_text(row, key):
    if key not in row:
        return ""
    value = row[key]
    if value is None:
        return "-"
    if key in ("frac", "precision", "recall", "f1"):
        return "%.3f" % value
    if key == "accuracy":
        return "%.4f" % value
    if key == "seconds":
        return "%.1f" % value
    return str(value)


def print_results(rows, best_label, tsv_path):
    table = [[title for _key, title in COLUMNS]]
    for row in rows:
        table.append([cell_text(row, key) for key, _title in COLUMNS])
    widths = [max(len(line[k]) for line in table) for k in range(len(COLUMNS))]
    print()
    for line in table:
        print("  ".join(cell.ljust(w) if k < 2 else cell.rjust(w) for k, (cell, w) in enumerate(zip(line, widths))))
    print()
    print("sxo and xo ran on the phase of: %s" % best_label)
    phased = [r for r in rows if "frac" in r and r["accuracy"] is not None]
    if phased:
        best = max(phased, key=lambda r: (r["frac"] * r["accuracy"], -r["switches"]))
        print("most SNPs phased right: %s %s (%d SNPs, accuracy %.4f, %d switches)"
              % (best["step"], best["options"], best["phased"], best["accuracy"], best["switches"]))
    called = [r for r in rows if r.get("f1") is not None]
    if called:
        best = max(called, key=lambda r: r["f1"])
        print("best crossover calls: %s %s (F1 %.3f, median width %s bp)"
              % (best["step"], best["options"], best["f1"], best["width"]))
    if tsv_path:
        with open(tsv_path, "w") as out:
            for line in table:
                out.write("\t".join(line) + "\n")


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
