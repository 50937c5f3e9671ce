#!/usr/bin/python3
"""Donor-level tables from the per-chromosome crossover calls of one run.

  tools/donor_summary.py --barcodes LIST --prefix results/sxo/ --out-dir results \\
      [--linkphase-prefix results/linkphase/] [--aneuploidy aneuploidy.tsv] \\
      [--ploidy-cells ploidy_cells.tsv] [--reads results/barcode_reads/chr1.tsv ...] \\
      chr1 chr2 ...

Reads, per chromosome, <prefix><chrom>_viSegInfo.txt (segments), _snpAnnot.txt
(the SNPs the caller used) and the size line of _vi.mtx (its cells), and when given
<linkphase-prefix><chrom>_linkphase_cells.tsv (doublet flags), the aneuploidy
calls and per-cell table of meioscan-ploidy and the reads per barcode; writes
into --out-dir (with --suffix before ".tsv"):

  crossovers.tsv    barcode cell chrom left right width score qc
  cells.tsv         barcode cell reads snps crossovers qc <chrom>...
  chromosomes.tsv   chrom cells crossovers map_cM map_cM_low map_cM_high nu nu_low
                    nu_high separation_cM [losses gains]; last row "all"
  genetic_map.tsv   chrom start end crossovers cells cM_per_Mb low high
  transmission.tsv  chrom pos cells share p q

A crossover lies between two consecutive segments of a cell (they always
differ in state): left = last SNP of the first, right = first SNP of the
second. Its score is the smaller of the two segments' log-likelihood ratios
(each segment's ratio scores it against the same SNPs in the other state, its
border transitions included): the better of the two ways to explain the data
without this crossover, flipping the segment on either side, is that much less
likely. See docs/donor.md for the statistics.

Needs Debian's python3 with numpy and scipy.
"""
import argparse
import collections
import gzip
import math
import os
import sys
import uuid

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from barcode_list import read_barcode_cells  # noqa: E402
from segment_lines import parse_segment_line  # noqa: E402

import numpy as np  # noqa: E402
from scipy import optimize, special, stats  # noqa: E402

QC_ORDER = ("pass", "aneuploid", "doublet", "low_coverage")
ANEUPLOID_KINDS = {"loss": "losses", "gain": "gains", "gain_MI": "gains", "gain_MII": "gains"}
NU_BOUNDS = (0.1, 100.0)
GAMMA_TERMS = 24  # chiasmata between two crossovers: the k-th term weighs 2^-k (2^-24 < 1e-7)


def fail(message):
    sys.stderr.write("donor_summary: " + message + "\n")
    sys.exit(1)


def warn(message):
    sys.stderr.write("warning: " + message + "\n")


def read_text(path):
    try:
        with open(path, "rb") as stream:
            data = stream.read()
    except OSError as error:
        fail("cannot read %s: %s" % (path, error.strerror))
    try:
        return data.decode("ascii")
    except UnicodeDecodeError:
        fail("%s is no text table (non-ASCII bytes)" % path)


def read_table(path, required):
    """(header, rows as dicts) of a tab-separated table with a header line."""
    lines = read_text(path).splitlines()
    if not lines:
        fail("%s is empty: a header line is needed" % path)
    header = lines[0].split("\t")
    missing = [name for name in required if name not in header]
    if missing:
        fail("%s has no column %s (columns: %s)" % (path, ", ".join(missing), " ".join(header)))
    rows = []
    for number, line in enumerate(lines[1:], start=2):
        if not line:
            continue
        fields = line.split("\t")
        if len(fields) != len(header):
            fail("%s line %d: %d fields where the header has %d" % (path, number, len(fields), len(header)))
        rows.append((number, dict(zip(header, fields))))
    return header, rows


def list_length(path):
    """Indexes the barcode list uses (repeated barcodes use one up too)."""
    with open(path, "rb") as probe:
        compressed = probe.read(2) == b"\x1f\x8b"
    stream = gzip.open(path, "rt", newline="") if compressed else open(path, "r", newline="")
    used = 0
    with stream:
        for line in stream:
            line = line.rstrip("\n").rstrip("\r")
            if line == "":
                break
            used += not line.startswith("#")
    return used


def read_barcodes(path):
    try:
        cells = read_barcode_cells(path)
        used = list_length(path)
    except (OSError, EOFError) as error:
        fail("cannot read barcode list %s: %s" % (path, getattr(error, "strerror", None) or error))
    if not cells:
        fail("barcode list %s holds no barcode" % path)
    return cells, used


# ---------------------------------------------------------------- inputs


def read_snp_positions(path):
    lines = read_text(path).splitlines()
    if not lines or lines[0].split("\t")[:1] != ["POS"]:
        fail("%s: no SNP annotation table (header POS REF ALT)" % path)
    try:
        positions = np.array([int(line.split("\t", 1)[0]) for line in lines[1:] if line], dtype=np.int64)
    except ValueError:
        fail("%s: a line without a position" % path)
    if positions.size and np.any(np.diff(positions) <= 0):
        fail("%s: SNP positions are not increasing" % path)
    return positions


def check_matrix_columns(path, used, unique):
    """The size line of a _vi.mtx file must count the list's cells (the distinct barcodes,
    or the indexes the list uses)."""
    try:
        with open(path, "rb") as stream:
            stream.readline()
            size = stream.readline().split()
    except OSError as error:
        fail("cannot read %s: %s" % (path, error.strerror))
    try:
        columns = int(size[1])
    except (IndexError, ValueError):
        fail("%s: no Matrix Market size line" % path)
    if columns not in (used, unique):
        fail("%s has %d cell columns but the barcode list has %d cells: the calls were made with "
             "another barcode list" % (path, columns, unique))


def read_segments(path, used, snp_set):
    """{cell: [(start, end, ratio, ratio text, state)] along the chromosome}."""
    cells = {}
    for number, line in enumerate(read_text(path).splitlines(), start=1):
        try:
            cell, start, end, ratio_text, snps_text, state = parse_segment_line(line)
            ratio, snps = float(ratio_text), int(snps_text)
            if state not in (1, 2) or end < start or snps < 1:
                raise ValueError
        except ValueError:
            fail("%s line %d: not a segment line: %r" % (path, number, line))
        if cell >= used:
            fail("%s line %d: cell %d is beyond the %d cells of the barcode list: the calls were "
                 "made with another barcode list" % (path, number, cell, used))
        if start not in snp_set or end not in snp_set:
            fail("%s line %d: positions %d-%d are no SNPs of the chromosome's annotation table: "
                 "the calls belong to another chromosome or run" % (path, number, start, end))
        cells.setdefault(cell, []).append((start, end, ratio, ratio_text, state, snps))
    for segments in cells.values():
        segments.sort()
    return cells


def read_linkphase_flags(path, used):
    """Cell indexes that meioscan-linkphase flagged on one chromosome."""
    _, rows = read_table(path, ("cell", "flag"))
    flagged = set()
    for number, row in rows:
        try:
            cell = int(row["cell"])
        except ValueError:
            fail("%s line %d: cell %r is no index" % (path, number, row["cell"]))
        if not 0 <= cell < used:
            fail("%s line %d: cell %d is beyond the %d cells of the barcode list" % (path, number, cell, used))
        if row["flag"].strip() not in ("0", ""):
            flagged.add(cell)
    return flagged


def check_cell(path, number, row, barcodes):
    try:
        cell = int(row["cell"])
    except ValueError:
        fail("%s line %d: cell %r is no index" % (path, number, row["cell"]))
    if barcodes.get(cell) != row["barcode"]:
        fail("%s line %d: cell %d is %s in the barcode list, not %s: the table belongs to another "
             "barcode list" % (path, number, cell, barcodes.get(cell, "missing"), row["barcode"]))
    return cell


def read_aneuploidy(path, barcodes, chroms):
    """{(cell, chrom): kind}."""
    _, rows = read_table(path, ("barcode", "cell", "chrom", "kind"))
    found = {}
    for number, row in rows:
        cell = check_cell(path, number, row, barcodes)
        if row["chrom"] not in chroms:
            fail("%s line %d: chromosome %s is not among the run's (%s)"
                 % (path, number, row["chrom"], ", ".join(chroms)))
        if row["kind"] not in ANEUPLOID_KINDS:
            fail("%s line %d: kind %r is none of %s" % (path, number, row["kind"], ", ".join(ANEUPLOID_KINDS)))
        found[(cell, row["chrom"])] = row["kind"]
    return found


def read_ploidy_cells(path, barcodes):
    """{cell: (qc, reads)}."""
    _, rows = read_table(path, ("barcode", "cell", "qc", "reads"))
    found = {}
    for number, row in rows:
        cell = check_cell(path, number, row, barcodes)
        if row["qc"] not in ("pass", "doublet", "low_coverage"):
            fail("%s line %d: qc %r is none of pass, doublet, low_coverage" % (path, number, row["qc"]))
        found[cell] = (row["qc"], row["reads"])
    return found


def read_reads(paths, barcodes):
    """{cell: reads} summed over the tables of reads per barcode."""
    total = {}
    for path in paths:
        _, rows = read_table(path, ("cell", "barcode", "reads"))
        for number, row in rows:
            cell = check_cell(path, number, row, barcodes)
            try:
                total[cell] = total.get(cell, 0) + int(row["reads"])
            except ValueError:
                fail("%s line %d: reads %r is no count" % (path, number, row["reads"]))
    return total


# ---------------------------------------------------------------- statistics


def crossovers_of(segments):
    """(left, right, score text) between consecutive segments; the score is the smaller ratio."""
    found = []
    for a, b in zip(segments, segments[1:]):
        text = a[3] if a[2] <= b[2] else b[3]
        found.append((a[1], b[0], text))
    return found


def bootstrap_maps(counts, decoded, replicates, rng):
    """Map lengths (cM) per chromosome and in all of B resamplings of the cells.

    counts, decoded: cells x chromosomes (crossovers, 1 where the pair is used)."""
    n = counts.shape[0]
    if n == 0:
        return np.full((replicates, counts.shape[1]), np.nan)
    weights = rng.multinomial(n, np.full(n, 1.0 / n), size=replicates).astype(float)
    with np.errstate(invalid="ignore", divide="ignore"):
        return 100.0 * (weights @ counts) / (weights @ decoded)


def percentile_interval(values):
    values = values[np.isfinite(values)]
    if values.size == 0:
        return (math.nan, math.nan)
    return (float(np.percentile(values, 2.5)), float(np.percentile(values, 97.5)))


def genetic_positions(midpoints, cells):
    """Morgans along the chromosome from the crossovers' own cumulative map:
    the i-th of N crossovers (by midpoint) sits at (i - 1/2) / cells; length N / cells."""
    ranks = stats.rankdata(midpoints, method="average")
    return (ranks - 0.5) / cells, len(midpoints) / float(cells)


class GammaData:
    """Per gamete and chromosome the crossovers in Morgans on [0, L], split into
    the pieces of the renewal likelihood."""

    def __init__(self):
        self.inner, self.ends, self.empty_lengths, self.empty_counts = [], [], [], []
        self.densities = []  # per gamete and chromosome: its decoded SNPs per Morgan

    def add_chromosome(self, gametes, length, snps=()):
        if length > 0:
            self.densities += [n / length for n in snps]
        empty = 0
        for positions in gametes:
            if not positions:
                empty += 1
                continue
            positions = sorted(positions)
            self.ends += [positions[0], length - positions[-1]]
            self.inner += [b - a for a, b in zip(positions, positions[1:])]
        if empty and length > 0:
            self.empty_lengths.append(length)
            self.empty_counts.append(empty)

    def arrays(self):
        return (np.maximum(np.array(self.inner, dtype=float), 1e-9), np.maximum(np.array(self.ends, dtype=float), 0),
                np.array(self.empty_lengths, dtype=float), np.array(self.empty_counts, dtype=float))


def gamma_log_likelihood(nu, data):
    """Log-likelihood of the gamma model: chiasmata a stationary renewal process with
    gamma(nu, rate 2 nu) spacings per Morgan, each reaching the gamete with probability
    1/2. A gamete's crossovers are then a stationary renewal process with spacing
    density f(d) = sum_k 2^-k gamma(d; k nu, 2 nu) (mean 1 M); one with crossovers
    g_1 < ... < g_m on [0, L] has likelihood S(g_1) f(g_2 - g_1) ... S(L - g_m), S the
    survival of f; one without has the integral of S from L to infinity."""
    inner, ends, empty_lengths, empty_counts = data
    k = np.arange(1, GAMMA_TERMS + 1, dtype=float)
    shapes = k * nu
    rate = 2.0 * nu
    weights = np.exp(-k * math.log(2.0))
    total = 0.0
    if inner.size:
        x = rate * inner[:, None]
        terms = (shapes - 1) * np.log(x) - x - special.gammaln(shapes) + math.log(rate) - k * math.log(2.0)
        total += float(np.sum(special.logsumexp(terms, axis=1)))
    if ends.size:
        survival = special.gammaincc(shapes[None, :], rate * ends[:, None]) @ weights
        total += float(np.sum(np.log(np.maximum(survival, 1e-300))))
    if empty_lengths.size:
        L = empty_lengths[:, None]
        beyond = (k / 2.0) * special.gammaincc(shapes + 1, rate * L) - L * special.gammaincc(shapes, rate * L)
        none = np.maximum(beyond, 0) @ weights
        total += float(np.sum(empty_counts * np.log(np.maximum(none, 1e-300))))
    return total


GRID_STEP = 0.001  # Morgans


def resolved_log_likelihood(nu, data, detect, grid):
    """Log-likelihood of the gamma model seen through a caller that misses an adjacent
    pair of crossovers at distance d with probability 1 - detect(d), minus that of the
    plain model, both on a grid of GRID_STEP: added to the exact plain log-likelihood.

    Take the crossovers left to right; a kept crossover starts a spacing X; if the
    next spacing X' is missed (probability 1 - detect(X')) the two crossovers after
    the kept one vanish and the spacing grows by X' and the one after, and so on. The
    observed spacing Y has the characteristic function
    psi_kept / (1 - psi_missed phi), psi the transforms of f x detect and f x (1 - detect),
    phi that of f; Y forms a stationary renewal process like X. Positions are on the
    observed map, where the mean spacing is 1: true distance = observed x mean(Y)."""
    inner, ends, empty_lengths, empty_counts = data
    edges, centres, size = grid
    k = np.arange(1, GAMMA_TERMS + 1, dtype=float)
    masses = np.diff(special.gammainc(k[None, :] * nu, 2 * nu * edges[:, None]) @ np.exp(-k * math.log(2.0)))
    found = []
    for spacing in (masses, None):
        if spacing is None:
            ratio = np.fft.rfft(masses * detect, size) / (
                1 - np.fft.rfft(masses * (1 - detect), size) * np.fft.rfft(masses, size))
            spacing = np.maximum(np.fft.irfft(ratio, size)[:centres.size], 0)
        mean = float(np.sum(centres * spacing) / np.sum(spacing))
        survival = np.maximum(1 - np.concatenate([[0.0], np.cumsum(spacing)]), 0)
        total = 0.0
        if inner.size:
            density = np.interp(inner * mean, centres, spacing / GRID_STEP) * mean
            total += float(np.sum(np.log(np.maximum(density, 1e-300))))
        if ends.size:
            total += float(np.sum(np.log(np.maximum(np.interp(ends * mean, edges, survival), 1e-300))))
        if empty_lengths.size:
            pieces = (survival[:-1] + survival[1:]) / 2 * GRID_STEP
            beyond = np.concatenate([np.cumsum(pieces[::-1])[::-1], [0.0]])
            none = np.interp(empty_lengths * mean, edges, beyond) / mean
            total += float(np.sum(empty_counts * np.log(np.maximum(none, 1e-300))))
        found.append(total)
    return found[1] - found[0]


def detection_curve(densities, min_snps, centres):
    """Chance that a caller finds both crossovers of a pair d Morgans apart: the cell has
    at least min_snps decoded SNPs between them (Poisson at its SNPs per Morgan),
    averaged over the gametes (in 50 groups by density)."""
    groups = np.quantile(densities, (np.arange(50) + 0.5) / 50)
    return np.mean(stats.poisson.sf(min_snps - 1, groups[:, None] * centres[None, :]), axis=0)


def fit_nu(data, densities=None, min_snps=0):
    """(nu, low, high): maximum likelihood on log nu in NU_BOUNDS and the 95 % profile
    likelihood interval (NaN for a side that reaches the search bound). With the
    gametes' SNP densities and min_snps > 0 the model misses the pairs of crossovers
    that have fewer than min_snps of the cell's SNPs between them, as the caller does."""
    lo, hi = math.log(NU_BOUNDS[0]), math.log(NU_BOUNDS[1])
    log_likelihood = gamma_log_likelihood
    if min_snps > 0 and densities is not None and len(densities):
        inner, ends, empty_lengths, _ = data
        top = max([1.0] + [float(a.max()) for a in (inner, ends, empty_lengths) if a.size])
        count = int((1.5 * top + 4.0) / GRID_STEP) + 1
        edges = np.arange(count + 1) * GRID_STEP
        centres = edges[:-1] + GRID_STEP / 2
        grid = (edges, centres, 1 << (2 * count - 1).bit_length())
        detect = detection_curve(np.asarray(densities, dtype=float), min_snps, centres)

        def log_likelihood(nu, data):
            return gamma_log_likelihood(nu, data) + resolved_log_likelihood(nu, data, detect, grid)

    best = optimize.minimize_scalar(lambda t: -log_likelihood(math.exp(t), data), bounds=(lo, hi),
                                    method="bounded", options={"xatol": 1e-3})
    top = -best.fun
    cut = top - stats.chi2.ppf(0.95, 1) / 2.0

    def above(t):
        return log_likelihood(math.exp(t), data) - cut

    def side(edge):
        # Widen a bracket from the optimum towards the edge until the cut is crossed.
        step = 0.25 if edge > best.x else -0.25
        near = best.x
        while True:
            far = best.x + step
            if (far - edge) * step >= 0:
                far = edge
                if above(far) > 0:
                    return math.nan
                break
            if above(far) <= 0:
                break
            near, step = far, 2 * step
        return math.exp(optimize.brentq(above, min(near, far), max(near, far), xtol=1e-3))

    return math.exp(best.x), side(lo), side(hi)


def gamma_model_gametes(nu, length, count, rng):
    """Crossover positions (Morgans) of simulated gametes under the gamma model,
    for the expected distributions beside the observed ones."""
    scale = 1.0 / (2.0 * nu)
    gametes = []
    for _ in range(count):
        at = rng.uniform() * rng.gamma(nu + 1, scale)
        found = []
        while at < length:
            if rng.uniform() < 0.5:
                found.append(at)
            at += rng.gamma(nu, scale)
        gametes.append(found)
    return gametes


def median_or_nan(values):
    return float(np.median(values)) if len(values) else math.nan


def garwood(count):
    """Exact 95 % Poisson interval of a count."""
    low = stats.chi2.ppf(0.025, 2 * count) / 2.0 if count > 0 else 0.0
    return low, stats.chi2.ppf(0.975, 2 * count + 2) / 2.0


def benjamini_hochberg(p):
    p = np.asarray(p, dtype=float)
    if p.size == 0:
        return p
    order = np.argsort(p)
    ranked = p[order] * p.size / np.arange(1, p.size + 1)
    q = np.minimum.accumulate(ranked[::-1])[::-1]
    out = np.empty_like(q)
    out[order] = np.minimum(q, 1.0)
    return out


# ---------------------------------------------------------------- output


def number(value, digits=4):
    if value is None or (isinstance(value, float) and not math.isfinite(value)):
        return "NA"
    return "%.*f" % (digits, value)


def p_text(value):
    return "NA" if value is None or not math.isfinite(value) else "%.4g" % value


class Outputs:
    """Tables written under names unique to this run, renamed when all are complete."""

    def __init__(self, folder, suffix, inputs):
        self.folder, self.suffix, self.done = folder, suffix, []
        self.token = "%d.%s" % (os.getpid(), uuid.uuid4().hex[:8])
        self.inputs = {os.path.realpath(p) for p in inputs}

    def final(self, name):
        return os.path.join(self.folder, name + self.suffix + ".tsv")

    def check(self, names):
        for name in names:
            if os.path.realpath(self.final(name)) in self.inputs:
                fail("output %s would overwrite an input" % self.final(name))

    def write(self, name, header, rows):
        final = self.final(name)
        temporary = "%s.%s.tmp" % (final, self.token)
        try:
            with open(temporary, "w") as stream:
                stream.write("\t".join(header) + "\n")
                for row in rows:
                    stream.write("\t".join(str(v) for v in row) + "\n")
        except OSError as error:
            self.discard()
            try:
                os.unlink(temporary)
            except OSError:
                pass
            fail("cannot write %s: %s" % (final, error.strerror))
        self.done.append((temporary, final))

    def discard(self):
        for temporary, _ in self.done:
            try:
                os.unlink(temporary)
            except OSError:
                pass

    def commit(self):
        try:
            for temporary, final in self.done:
                os.replace(temporary, final)
        except OSError as error:
            self.discard()
            fail("cannot rename to %s: %s" % (final, error.strerror))


# ---------------------------------------------------------------- main


def parse_args(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("chroms", nargs="+", metavar="chrom", help="chromosomes, in run order")
    parser.add_argument("--barcodes", required=True, help="the barcode list of the run")
    parser.add_argument("--prefix", required=True, help="output prefix of the sxo or xo run (e.g. results/sxo/)")
    parser.add_argument("--out-dir", required=True, help="folder for the tables")
    parser.add_argument("--suffix", default="", help="added to every table name before .tsv (e.g. _xo)")
    parser.add_argument("--linkphase-prefix", help="output prefix of meioscan-linkphase: its "
                                                   "<chrom>_linkphase_cells.tsv flag doublets")
    parser.add_argument("--aneuploidy", help="aneuploidy.tsv of meioscan-ploidy")
    parser.add_argument("--ploidy-cells", help="ploidy_cells.tsv of meioscan-ploidy")
    parser.add_argument("--reads", action="append", default=[],
                        help="a table of reads per barcode (cell barcode reads), e.g. one per chromosome; repeats")
    parser.add_argument("--window", type=int, default=1000000, help="window of the map and transmission (bp, default 1000000)")
    parser.add_argument("--bootstrap", type=int, default=1000, help="resamplings of the cells for the map interval (default 1000)")
    parser.add_argument("--seed", type=int, default=1, help="seed of the resampling (default 1)")
    parser.add_argument("--min-snp-share", type=float, default=0.1,
                        help="cells with fewer decoded SNPs than this share of the median cell are "
                             "low_coverage (default 0.1)")
    parser.add_argument("--min-spacings", type=int, default=20,
                        help="adjacent crossover pairs needed for a fit of nu (default 20)")
    parser.add_argument("--resolution-snps", type=int, metavar="K",
                        help="the fit of nu takes pairs of crossovers with fewer than K of the cell's SNPs "
                             "between them as missed by the caller (default: read from the calls; 0: none)")
    parser.add_argument("--allow-empty", action="store_true",
                        help="a chromosome without SNPs or segments gives NA rows and a warning")
    args = parser.parse_args(argv)
    if args.window < 1:
        fail("--window must be at least 1 bp, got %d" % args.window)
    if args.bootstrap < 1:
        fail("--bootstrap must be at least 1, got %d" % args.bootstrap)
    if not 0 <= args.min_snp_share <= 1:
        fail("--min-snp-share must be in [0, 1], got %g" % args.min_snp_share)
    if args.resolution_snps is not None and args.resolution_snps < 0:
        fail("--resolution-snps must be at least 0, got %d" % args.resolution_snps)
    if args.min_spacings < 1:
        fail("--min-spacings must be at least 1, got %d" % args.min_spacings)
    if len(set(args.chroms)) != len(args.chroms):
        fail("a chromosome is named twice")
    if not os.path.isdir(args.out_dir):
        fail("output folder %s does not exist" % args.out_dir)
    return args


def input_paths(args):
    paths = [args.barcodes] + args.reads
    for chrom in args.chroms:
        paths += [args.prefix + chrom + s for s in ("_snpAnnot.txt", "_vi.mtx", "_viSegInfo.txt")]
        if args.linkphase_prefix:
            paths.append(args.linkphase_prefix + chrom + "_linkphase_cells.tsv")
    return paths + [p for p in (args.aneuploidy, args.ploidy_cells) if p]


def load(args, barcodes, used):
    """Per chromosome: (SNP positions, decoded SNPs per cell, segments per cell)."""
    chroms = {}
    for chrom in args.chroms:
        base = args.prefix + chrom
        paths = [base + "_snpAnnot.txt", base + "_vi.mtx", base + "_viSegInfo.txt"]
        snps = read_snp_positions(paths[0])
        check_matrix_columns(paths[1], used, len(barcodes))
        segments = read_segments(paths[2], used, set(snps.tolist()))
        # A segment line counts the cell's decoded SNPs in it.
        decoded = np.zeros(used, dtype=np.int64)
        for cell, pieces in segments.items():
            decoded[cell] = sum(piece[5] for piece in pieces)
        if snps.size == 0 or not segments:
            what = "no SNP" if snps.size == 0 else "no decoded cell"
            if not args.allow_empty:
                fail("chromosome %s has %s (%s): nothing to summarise" % (chrom, what, paths[0 if snps.size == 0 else 2]))
            warn("chromosome %s has %s; its rows are NA" % (chrom, what))
        chroms[chrom] = (snps, decoded, segments)
    return chroms


def cell_quality(args, cells, used, chroms):
    """qc per cell index, the aneuploid pairs and the reads per cell."""
    barcodes = dict(cells)
    aneuploid = {}
    if args.aneuploidy:
        aneuploid = read_aneuploidy(args.aneuploidy, barcodes, args.chroms)
    # The linkage phasing flags a cell whose calls on a chromosome mix both
    # haplotypes: a doublet, or a gained chromosome of a single gamete. A flag
    # on a chromosome called a gain is the gain's (the cell's doublet verdict
    # is then that of ploidy_cells.tsv); any other flag makes the cell a doublet.
    flagged = set()
    if args.linkphase_prefix:
        for chrom in args.chroms:
            flagged |= {cell for cell in read_linkphase_flags(args.linkphase_prefix + chrom + "_linkphase_cells.tsv",
                                                              used)
                        if aneuploid.get((cell, chrom), "loss") == "loss"}
    ploidy = {}
    if args.ploidy_cells:
        ploidy = read_ploidy_cells(args.ploidy_cells, barcodes)
    reads = read_reads(args.reads, barcodes) if args.reads else {}

    snps = np.zeros(used, dtype=np.int64)
    for _, decoded, _ in chroms.values():
        snps += decoded
    listed = np.array([index for index, _ in cells])
    floor = args.min_snp_share * float(np.median(snps[listed]))
    aneuploid_cells = {cell for cell, _ in aneuploid}
    qc = {}
    for index, _ in cells:
        verdict = ploidy.get(index, ("pass",))[0]
        if index in flagged or verdict == "doublet":
            qc[index] = "doublet"
        elif verdict == "low_coverage" or snps[index] == 0 or snps[index] < floor:
            qc[index] = "low_coverage"
        elif index in aneuploid_cells:
            qc[index] = "aneuploid"
        else:
            qc[index] = "pass"
    cell_reads = {}
    for index, _ in cells:
        if args.reads:
            cell_reads[index] = str(reads.get(index, 0))
        elif index in ploidy:
            cell_reads[index] = ploidy[index][1]
        else:
            cell_reads[index] = "NA"
    return qc, aneuploid, snps, cell_reads


def pair_used(qc, aneuploid, cell, chrom):
    """A cell's chromosome counts in the statistics: a single gamete with one copy of it."""
    return qc[cell] in ("pass", "aneuploid") and (cell, chrom) not in aneuploid


class Calls:
    """The cells and their crossovers as the statistics count them."""

    def __init__(self, args, cells, chroms, qc, aneuploid):
        self.chroms = args.chroms
        self.listed = [index for index, _ in cells]
        self.barcode_of = dict(cells)
        self.segments = {chrom: chroms[chrom][2] for chrom in args.chroms}
        self.snp_positions = {chrom: chroms[chrom][0] for chrom in args.chroms}
        row_of = {index: k for k, index in enumerate(self.listed)}
        # cells x chromosomes: crossovers, and 1 where the pair counts.
        self.counts = np.zeros((len(self.listed), len(args.chroms)))
        self.decoded = np.zeros((len(self.listed), len(args.chroms)))
        for c, chrom in enumerate(args.chroms):
            for index, pieces in self.segments[chrom].items():
                if index in row_of and pair_used(qc, aneuploid, index, chrom):
                    self.counts[row_of[index], c] = len(pieces) - 1
                    self.decoded[row_of[index], c] = 1

    def used_cells(self, c):
        """Indexes of the cells whose chromosome number c counts."""
        return [index for k, index in enumerate(self.listed) if self.decoded[k, c]]

    def gametes(self, c):
        """Per counted cell of chromosome number c, its crossover midpoints."""
        segments = self.segments[self.chroms[c]]
        return [[(left + right) / 2.0 for left, right, _ in crossovers_of(segments[index])]
                for index in self.used_cells(c)]


def crossover_rows(calls, qc, aneuploid):
    rows = []
    for chrom in calls.chroms:
        segments = calls.segments[chrom]
        for index in calls.listed:
            if index not in segments:
                continue
            verdict = qc[index] if qc[index] in ("doublet", "low_coverage") else \
                "aneuploid" if (index, chrom) in aneuploid else "pass"
            for left, right, score in crossovers_of(segments[index]):
                rows.append([calls.barcode_of[index], index, chrom, left, right, right - left, score, verdict])
    return rows


def cell_rows(calls, qc, snps, cell_reads):
    rows = []
    for index in calls.listed:
        per_chrom = [len(calls.segments[chrom][index]) - 1 if index in calls.segments[chrom] else None
                     for chrom in calls.chroms]
        total = sum(n for n in per_chrom if n is not None)
        rows.append([calls.barcode_of[index], index, cell_reads[index], int(snps[index]), total, qc[index]]
                    + ["NA" if n is None else n for n in per_chrom])
    return rows


def caller_resolution(calls):
    """The fewest SNPs a caller needs between two crossovers of a cell to call both: the
    smallest SNP count of the counted cells' middle segments that is common (at least
    0.3 of the mean of the next five counts). 0 (no correction) with fewer than 50
    middle segments."""
    found = collections.Counter()
    for c, chrom in enumerate(calls.chroms):
        for index in calls.used_cells(c):
            found.update(piece[5] for piece in calls.segments[chrom][index][1:-1])
    if sum(found.values()) < 50:
        return 0
    for k in range(1, max(found) + 1):
        following = [found.get(j, 0) for j in range(k + 1, k + 6)]
        if found.get(k, 0) >= 0.3 * sum(following) / 5.0:
            return k
    return 0


def chromosome_rows(calls, args, rng):
    """Map length with its bootstrap interval, nu with its profile interval and the
    median separation per chromosome, and the row "all"."""
    usable = calls.decoded.sum(axis=1) > 0
    boot = bootstrap_maps(calls.counts[usable], calls.decoded[usable], args.bootstrap, rng)
    min_snps = args.resolution_snps if args.resolution_snps is not None else caller_resolution(calls)
    every, unfitted, separations_all, rows = GammaData(), [], [], []
    total_map, total_crossovers = 0.0, 0
    for c, chrom in enumerate(calls.chroms):
        gametes = calls.gametes(c)
        snps = [sum(piece[5] for piece in calls.segments[chrom][index]) for index in calls.used_cells(c)]
        n_cells, midpoints = len(gametes), [x for g in gametes for x in g]
        here, separations = GammaData(), []
        if midpoints:
            morgans, length = genetic_positions(np.array(midpoints), n_cells)
            at, genetic = 0, []
            for gamete in gametes:
                genetic.append(sorted(morgans[at:at + len(gamete)]))
                at += len(gamete)
            here.add_chromosome(genetic, length, snps)
            every.add_chromosome(genetic, length, snps)
            separations = [100.0 * (b - a) for g in genetic for a, b in zip(g, g[1:])]
        elif n_cells:
            here.add_chromosome(gametes, 0.0)
        separations_all += separations
        map_cm = 100.0 * len(midpoints) / n_cells if n_cells else math.nan
        total_map += map_cm if n_cells else 0.0
        total_crossovers += len(midpoints)
        low, high = percentile_interval(boot[:, c])
        rows.append([chrom, n_cells, len(midpoints), number(map_cm, 2), number(low, 2), number(high, 2)]
                    + nu_fit(here, len(separations), args.min_spacings, chrom, unfitted, min_snps)
                    + [number(median_or_nan(separations), 2)])
    with np.errstate(invalid="ignore"):
        low, high = percentile_interval(np.nansum(boot, axis=1))
    nu = nu_fit(every, len(separations_all), args.min_spacings, "all", unfitted, min_snps)
    if unfitted:
        warn("fewer than %d pairs of adjacent crossovers for a fit of the interference shape nu, NA on: %s"
             % (args.min_spacings, ", ".join(unfitted)))
    rows.append(["all", int(usable.sum()), total_crossovers, number(total_map, 2), number(low, 2),
                 number(high, 2)] + nu + [number(median_or_nan(separations_all), 2)])
    return rows, total_map


def window_count(calls, chrom, window):
    """Windows from 1 to the chromosome's last SNP; none without SNPs."""
    positions = calls.snp_positions[chrom]
    return (int(positions[-1]) - 1) // window + 1 if positions.size else 0


def map_rows(calls, window):
    """Crossovers by midpoint in windows, with the exact Poisson band."""
    rows = []
    for c, chrom in enumerate(calls.chroms):
        windows = window_count(calls, chrom, window)
        if not windows:
            continue
        gametes = calls.gametes(c)
        midpoints = np.array([x for g in gametes for x in g], dtype=np.int64)
        bins = np.bincount((midpoints - 1) // window, minlength=windows)
        last = int(calls.snp_positions[chrom][-1])
        for k, count in enumerate(bins.tolist()):
            start, end = k * window + 1, min((k + 1) * window, last)
            per = 100.0 / len(gametes) / ((end - start + 1) / 1e6) if gametes else math.nan
            low, high = garwood(count)
            rows.append([chrom, start, end, count, len(gametes), number(count * per), number(low * per),
                         number(high * per)])
    return rows


def transmission_rows(calls, window):
    """Per window the counted cells covering the phased SNP nearest its centre, the share
    on the phased haplotype, the binomial p against 1/2 and the BH q over the genome."""
    tested = []
    for c, chrom in enumerate(calls.chroms):
        positions = calls.snp_positions[chrom]
        pieces = [piece for index in calls.used_cells(c) for piece in calls.segments[chrom][index]]
        starts = np.array([piece[0] for piece in pieces])
        ends = np.array([piece[1] for piece in pieces])
        states = np.array([piece[4] for piece in pieces])
        for k in range(window_count(calls, chrom, window)):
            centre = k * window + (window + 1) // 2
            nearest = int(np.searchsorted(positions, centre))
            candidates = [j for j in (nearest - 1, nearest) if 0 <= j < positions.size]
            pos = int(min((positions[j] for j in candidates), key=lambda p: (abs(p - centre), p)))
            if not k * window < pos <= (k + 1) * window:
                continue
            covering = (starts <= pos) & (ends >= pos) if pieces else np.zeros(0, dtype=bool)
            n = int(covering.sum())
            first = int((states[covering] == 1).sum()) if n else 0
            p = stats.binomtest(first, n, 0.5).pvalue if n else math.nan
            tested.append([chrom, pos, n, first / n if n else math.nan, p])
    p_values = np.array([row[4] for row in tested], dtype=float)
    finite = np.isfinite(p_values)
    q_values = np.full(p_values.shape, math.nan)
    q_values[finite] = benjamini_hochberg(p_values[finite])
    return [[r[0], r[1], r[2], number(r[3]), p_text(r[4]), p_text(q)] for r, q in zip(tested, q_values)]


def main(argv):
    args = parse_args(argv)
    outputs = Outputs(args.out_dir, args.suffix, input_paths(args))
    outputs.check(("crossovers", "cells", "chromosomes", "genetic_map", "transmission"))
    cells, used = read_barcodes(args.barcodes)
    chroms = load(args, cells, used)
    qc, aneuploid, snps, cell_reads = cell_quality(args, cells, used, chroms)
    calls = Calls(args, cells, chroms, qc, aneuploid)

    crossovers = crossover_rows(calls, qc, aneuploid)
    outputs.write("crossovers", ["barcode", "cell", "chrom", "left", "right", "width", "score", "qc"], crossovers)
    outputs.write("cells", ["barcode", "cell", "reads", "snps", "crossovers", "qc"] + list(args.chroms),
                  cell_rows(calls, qc, snps, cell_reads))
    rows, total_map = chromosome_rows(calls, args, np.random.default_rng(args.seed))
    header = ["chrom", "cells", "crossovers", "map_cM", "map_cM_low", "map_cM_high", "nu", "nu_low", "nu_high",
              "separation_cM"]
    if args.aneuploidy:
        header += ["losses", "gains"]
        for row in rows:
            kinds = [ANEUPLOID_KINDS[k] for (_, chrom), k in aneuploid.items() if row[0] in (chrom, "all")]
            row += [kinds.count("losses"), kinds.count("gains")]
    outputs.write("chromosomes", header, rows)
    outputs.write("genetic_map", ["chrom", "start", "end", "crossovers", "cells", "cM_per_Mb", "low", "high"],
                  map_rows(calls, args.window))
    outputs.write("transmission", ["chrom", "pos", "cells", "share", "p", "q"], transmission_rows(calls, args.window))
    outputs.commit()
    print("donor_summary: %d of %d cells pass (%s); %d crossovers; map %s cM; tables in %s"
          % (sum(1 for v in qc.values() if v == "pass"), len(calls.listed),
             ", ".join("%s %d" % (name, sum(1 for v in qc.values() if v == name)) for name in QC_ORDER[1:]),
             len(crossovers), number(total_map, 1), args.out_dir))
    return 0


def nu_fit(data, pairs, minimum, label, unfitted, min_snps):
    """[nu, low, high] as text; NA (noted in unfitted) when too few spacings."""
    if pairs < minimum:
        unfitted.append("%s (%d)" % (label, pairs))
        return ["NA", "NA", "NA"]
    nu, low, high = fit_nu(data.arrays(), data.densities, min_snps)
    return [number(nu, 3), number(low, 3), number(high, 3)]


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
