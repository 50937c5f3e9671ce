#!/usr/bin/python3
"""tools/donor_summary.py on small call sets with known answers: a map and
cell table from hand-counted crossovers, the interference shape of simulated
gamma-model crossovers, a planted transmission distortion, and bad inputs."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

import numpy as np

SOURCE_DIR = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
TOOL = os.path.join(SOURCE_DIR, "tools", "donor_summary.py")
PYTHON = "/usr/bin/python3"
sys.path.insert(0, os.path.join(SOURCE_DIR, "tools"))
import donor_summary  # noqa: E402


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as stream:
        stream.write(text)


def write_calls(prefix, chrom, snps, cells, n_cells):
    """A caller's three files for one chromosome: cells maps an index to
    [(state, first SNP index, last SNP index)] segments along the chromosome."""
    write(prefix + chrom + "_snpAnnot.txt", "POS\tREF\tALT\n" + "".join("%d\tA\tG\n" % p for p in snps))
    entries, lines = [], []
    for cell, segments in sorted(cells.items()):
        for state, first, last in segments:
            entries += ["%d %d %d\n" % (row + 1, cell + 1, state) for row in range(first, last + 1)]
        for state, first, last in reversed(segments):
            lines.append("ithSperm%d %d %d %.1f %d %d\n" % (cell, snps[first], snps[last],
                                                          float(last - first + 1), last - first + 1, state))
    write(prefix + chrom + "_vi.mtx", "%%MatrixMarket matrix coordinate integer general\n"
          + ("%d %d %d" % (len(snps), n_cells, len(entries))).ljust(50) + "\n" + "".join(entries))
    write(prefix + chrom + "_viSegInfo.txt", "".join(lines))


def segments_from(crossovers, snps, start_state, min_snps=1):
    """Segments of a gamete whose haplotype changes at the given positions; like a
    caller, it misses both crossovers of a pair with fewer than min_snps SNPs between."""
    cuts = sorted(int(np.searchsorted(snps, x)) for x in crossovers)  # first SNP after each
    cuts = [c for c in cuts if 0 < c < len(snps)]
    kept, k = [], 0
    while k < len(cuts):
        if k + 1 < len(cuts) and cuts[k + 1] - cuts[k] < min_snps:
            k += 2
            continue
        kept.append(cuts[k])
        k += 1
    segments, first, state = [], 0, start_state
    for cut in kept:
        if cut > first:
            segments.append((state, first, cut - 1))
            first, state = cut, 3 - state
    segments.append((state, first, len(snps) - 1))
    return segments


def read_tsv(path):
    with open(path) as stream:
        lines = stream.read().splitlines()
    header = lines[0].split("\t")
    return [dict(zip(header, line.split("\t"))) for line in lines[1:]]


def gamma_gametes(nu, length, count, rng):
    """Crossover positions (Morgans) of gametes under the gamma model: chiasmata
    a stationary renewal process of gamma(nu, rate 2 nu) spacings, each kept with
    probability 1/2."""
    gametes = []
    for _ in range(count):
        at = rng.uniform() * rng.gamma(nu + 1, 1.0 / (2 * nu))
        found = []
        while at < length:
            if rng.uniform() < 0.5:
                found.append(at)
            at += rng.gamma(nu, 1.0 / (2 * nu))
        gametes.append(found)
    return gametes


class DonorCase(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="donor_summary_")
        self.calls = os.path.join(self.dir, "sxo") + "/"
        self.out = os.path.join(self.dir, "out")
        os.makedirs(self.out)

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def run_tool(self, chroms, *extra, barcodes=None):
        words = [PYTHON, TOOL, "--barcodes", barcodes or os.path.join(self.dir, "barcodes.txt"),
                 "--prefix", self.calls, "--out-dir", self.out, "--bootstrap", "200"] + list(extra) + chroms
        return subprocess.run(words, stdout=subprocess.PIPE, stderr=subprocess.PIPE, universal_newlines=True)

    def table(self, name):
        return read_tsv(os.path.join(self.out, name + ".tsv"))


class HandCounted(DonorCase):
    """Five cells on two chromosomes of SNPs every 100 kb: cell 3 a doublet
    (linkphase flags it on chr2), cell 2's chr2 a gain (flagged too: both haplotypes
    there, which is no doublet), cell 4 without SNPs."""

    SNPS = [100000 * k for k in range(1, 31)]  # 0.1 to 3 Mb

    def setUp(self):
        super().setUp()
        write(os.path.join(self.dir, "barcodes.txt"), "AAA-1\nCCC-1\nGGG-1\nTTT-1\nACG-1\n")
        write_calls(self.calls, "chr1", self.SNPS, {
            0: [(1, 0, 9), (2, 10, 29)],                # crossover (1.0, 1.1] Mb
            1: [(2, 0, 29)],                            # none
            2: [(1, 0, 4), (2, 5, 19), (1, 20, 29)],    # (0.5, 0.6] and (2.0, 2.1]
            3: [(1, 0, 1), (2, 2, 3), (1, 4, 29)],      # doublet: two
        }, 5)
        write_calls(self.calls, "chr2", self.SNPS, {
            0: [(2, 0, 29)],
            1: [(1, 0, 14), (2, 15, 29)],               # (1.5, 1.6]
            2: [(2, 0, 24), (1, 25, 29)],               # aneuploid chromosome
            3: [(1, 0, 29)],
        }, 5)
        write(self.calls + "chr2_linkphase_cells.tsv",
              "cell\tcolumn\tcalls_used\tdisagreement\tcrossovers\tflag\n"
              "0\t1\t9\t0.0\t0\t0\n1\t2\t9\t0.0\t1\t0\n2\t3\t9\t0.3\t1\t1\n3\t4\t9\t0.4\t2\t1\n4\t5\t0\t0.0\t0\t0\n")
        write(self.calls + "chr1_linkphase_cells.tsv",
              "cell\tcolumn\tcalls_used\tdisagreement\tcrossovers\tflag\n" + "".join(
                  "%d\t%d\t9\t0.0\t0\t0\n" % (c, c + 1) for c in range(5)))
        write(os.path.join(self.dir, "aneuploidy.tsv"),
              "barcode\tcell\tchrom\tkind\tcopies\tscore\treads\texpected\tminor_share\n"
              "GGG-1\t2\tchr2\tgain_MII\t2\t12.5\t60\t30.0\tNA\n")

    def test_tables_from_hand_counted_crossovers(self):
        result = self.run_tool(["chr1", "chr2"], "--linkphase-prefix", self.calls,
                               "--aneuploidy", os.path.join(self.dir, "aneuploidy.tsv"))
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(os.path.join(self.out, "crossovers.tsv")) as stream:
            self.assertEqual(stream.read(),
                             "barcode\tcell\tchrom\tleft\tright\twidth\tscore\tqc\n"
                             "AAA-1\t0\tchr1\t1000000\t1100000\t100000\t10.0\tpass\n"
                             "GGG-1\t2\tchr1\t500000\t600000\t100000\t5.0\tpass\n"
                             "GGG-1\t2\tchr1\t2000000\t2100000\t100000\t10.0\tpass\n"
                             "TTT-1\t3\tchr1\t200000\t300000\t100000\t2.0\tdoublet\n"
                             "TTT-1\t3\tchr1\t400000\t500000\t100000\t2.0\tdoublet\n"
                             "CCC-1\t1\tchr2\t1500000\t1600000\t100000\t15.0\tpass\n"
                             "GGG-1\t2\tchr2\t2500000\t2600000\t100000\t5.0\taneuploid\n")
        with open(os.path.join(self.out, "cells.tsv")) as stream:
            self.assertEqual(stream.read(),
                             "barcode\tcell\treads\tsnps\tcrossovers\tqc\tchr1\tchr2\n"
                             "AAA-1\t0\tNA\t60\t1\tpass\t1\t0\n"
                             "CCC-1\t1\tNA\t60\t1\tpass\t0\t1\n"
                             "GGG-1\t2\tNA\t60\t3\taneuploid\t2\t1\n"
                             "TTT-1\t3\tNA\t60\t2\tdoublet\t2\t0\n"
                             "ACG-1\t4\tNA\t0\t0\tlow_coverage\tNA\tNA\n")
        rows = {r["chrom"]: r for r in self.table("chromosomes")}
        # chr1: cells 0, 1, 2 (cell 2's chr1 is a single copy): 3 crossovers; chr2:
        # cells 0, 1: 1 crossover. Too few spacings for nu.
        self.assertEqual([(r["cells"], r["crossovers"], r["map_cM"], r["nu"], r["losses"], r["gains"])
                          for r in rows.values()],
                         [("3", "3", "100.00", "NA", "0", "0"), ("2", "1", "50.00", "NA", "0", "1"),
                          ("3", "4", "150.00", "NA", "0", "1")])
        self.assertEqual(rows["chr1"]["separation_cM"], "66.67")  # cell 2: ranks 1 and 3 of 3, 3 cells
        self.assertLessEqual(float(rows["all"]["map_cM_low"]), 150.0)
        self.assertGreaterEqual(float(rows["all"]["map_cM_high"]), 150.0)
        self.assertIn("warning: fewer than 20 pairs of adjacent crossovers for a fit of the interference "
                      "shape nu, NA on: chr1 (1), chr2 (0), all (1)\n", result.stderr)
        genetic_map = self.table("genetic_map")
        self.assertEqual([(r["start"], r["end"], r["crossovers"], r["cM_per_Mb"]) for r in genetic_map
                          if r["chrom"] == "chr1"],
                         [("1", "1000000", "1", "33.3333"), ("1000001", "2000000", "1", "33.3333"),
                          ("2000001", "3000000", "1", "33.3333")])
        low, high = float(genetic_map[0]["low"]), float(genetic_map[0]["high"])
        self.assertAlmostEqual(low, 0.0253 * 100 / 3, places=2)   # exact Poisson bounds of 1
        self.assertAlmostEqual(high, 5.5716 * 100 / 3, places=2)

    def test_reads_and_low_coverage_from_ploidy_table(self):
        write(os.path.join(self.dir, "reads_chr1.tsv"), "cell\tbarcode\treads\n0\tAAA-1\t10\n1\tCCC-1\t20\n")
        write(os.path.join(self.dir, "reads_chr2.tsv"), "cell\tbarcode\treads\n0\tAAA-1\t5\n")
        write(os.path.join(self.dir, "ploidy_cells.tsv"), "barcode\tcell\tqc\treads\tchr1\tchr2\n"
              "AAA-1\t0\tpass\t100\t1.000\t1.000\nCCC-1\t1\tlow_coverage\t2\t0.010\t0.020\n"
              "GGG-1\t2\tdoublet\t300\t2.000\t2.000\n")
        result = self.run_tool(["chr1", "chr2"], "--ploidy-cells", os.path.join(self.dir, "ploidy_cells.tsv"),
                               "--reads", os.path.join(self.dir, "reads_chr1.tsv"),
                               "--reads", os.path.join(self.dir, "reads_chr2.tsv"))
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual([(r["reads"], r["qc"]) for r in self.table("cells")],
                         [("15", "pass"), ("20", "low_coverage"), ("0", "doublet"), ("0", "pass"),
                          ("0", "low_coverage")])


class Interference(DonorCase):
    """Gamma-model gametes on a uniform physical map: the fitted nu finds the
    simulated shape through the tool's own map."""

    def simulate(self, nu, cells, seed, spacing=200000, min_snps=1):
        rng = np.random.default_rng(seed)
        snps = np.arange(spacing, 150000001, spacing)  # 1 Morgan on 100 Mb
        write(os.path.join(self.dir, "barcodes.txt"), "".join("C%04d-1\n" % k for k in range(cells)))
        for chrom, morgans in (("chr1", 1.0), ("chr2", 1.5)):
            here = snps[snps <= morgans * 1e8]
            gametes = gamma_gametes(nu, morgans, cells, rng)
            write_calls(self.calls, chrom, here.tolist(), {
                c: segments_from([x * 1e8 for x in g], here, 1 + c % 2, min_snps)
                for c, g in enumerate(gametes)}, cells)

    def fit(self, *options):
        result = self.run_tool(["chr1", "chr2"], "--window", "5000000", *options)
        self.assertEqual(result.returncode, 0, result.stderr)
        every = self.table("chromosomes")[-1]
        return float(every["map_cM"]), float(every["nu"]), float(every["nu_low"]), float(every["nu_high"])

    def test_fit_finds_the_simulated_shape(self):
        for nu, seed in ((4.0, 3), (1.0, 4)):
            with self.subTest(nu=nu):
                self.simulate(nu, 600, seed)
                map_cm, fit, low, high = self.fit()
                self.assertTrue(low < fit < high)
                self.assertAlmostEqual(fit, nu, delta=0.2 * nu)
                if nu > 1:
                    self.assertGreater(low, 1.5)
                else:
                    self.assertTrue(low < 1 < high)
                self.assertAlmostEqual(map_cm, 250, delta=25)

    def test_pairs_the_caller_misses_do_not_look_like_interference(self):
        # One SNP per cM; pairs with fewer than 4 SNPs between them are not called.
        self.simulate(1.0, 800, 8, spacing=1000000, min_snps=4)
        _, fit, low, high = self.fit()
        self.assertTrue(low < 1 < high, (fit, low, high))
        _, fit, low, high = self.fit("--resolution-snps", "0")
        self.assertGreater(low, 1.0, (fit, low, high))

    def test_likelihood_on_exact_positions(self):
        rng = np.random.default_rng(11)
        for nu in (0.5, 2.0, 8.0):
            data = donor_summary.GammaData()
            for length in (0.6, 1.2):
                data.add_chromosome(gamma_gametes(nu, length, 1000, rng), length)
            fit, low, high = donor_summary.fit_nu(data.arrays())
            with self.subTest(nu=nu):
                self.assertLess(low, nu)
                self.assertGreater(high, nu)


class Transmission(DonorCase):
    """800 gametes without crossovers; on chr2 the phased haplotype is carried by
    60 % from 1 Mb on and by a fair share before, chr1 is fair everywhere."""

    def test_planted_distortion_stands_out(self):
        cells = 800
        rng = np.random.default_rng(7)
        snps = list(range(50000, 4000001, 50000))
        write(os.path.join(self.dir, "barcodes.txt"), "".join("C%04d-1\n" % k for k in range(cells)))
        write_calls(self.calls, "chr1", snps, {c: [(1 + int(rng.integers(2)), 0, len(snps) - 1)]
                                               for c in range(cells)}, cells)
        chr2 = {}
        for c in range(cells):
            before, after = 1 + int(rng.integers(2)), 1 if rng.uniform() < 0.6 else 2
            chr2[c] = [(before, 0, len(snps) - 1)] if before == after else \
                [(before, 0, 18), (after, 19, len(snps) - 1)]
        write_calls(self.calls, "chr2", snps, chr2, cells)
        result = self.run_tool(["chr1", "chr2"])
        self.assertEqual(result.returncode, 0, result.stderr)
        rows = self.table("transmission")
        self.assertEqual(len(rows), 8)
        self.assertTrue(all(float(r["q"]) > 0.05 for r in rows if r["chrom"] == "chr1" or r["pos"] == "500000"))
        distorted = [r for r in rows if r["chrom"] == "chr2" and int(r["pos"]) > 1000000]
        self.assertTrue(all(float(r["q"]) < 1e-4 and 0.55 < float(r["share"]) < 0.65 for r in distorted))
        self.assertEqual({r["cells"] for r in rows}, {str(cells)})


class BadInputs(DonorCase):
    def setUp(self):
        super().setUp()
        write(os.path.join(self.dir, "barcodes.txt"), "AAA-1\nCCC-1\n")
        write(os.path.join(self.dir, "three.txt"), "AAA-1\nCCC-1\nGGG-1\n")
        snps = [1000, 2000, 3000, 4000]
        write_calls(self.calls, "chr1", snps, {0: [(1, 0, 1), (2, 2, 3)], 1: [(2, 0, 3)]}, 2)
        write_calls(self.calls, "chr2", [1500, 2500], {0: [(1, 0, 1)], 1: [(2, 0, 1)]}, 2)
        write_calls(self.calls, "chrE", [], {}, 2)
        # The segments of chr1 under chr3's SNPs: a file of another chromosome.
        write(self.calls + "chr3_snpAnnot.txt", "POS\tREF\tALT\n500\tA\tG\n600\tA\tG\n")
        shutil.copy(self.calls + "chr1_vi.mtx", self.calls + "chr3_vi.mtx")
        shutil.copy(self.calls + "chr1_viSegInfo.txt", self.calls + "chr3_viSegInfo.txt")

    def test_bad_input_stops_and_writes_nothing(self):
        cases = [
            (["--window", "0", "chr1"], "--window must be at least 1"),
            (["--barcodes", os.path.join(self.dir, "three.txt"), "chr1"], "another barcode list"),
            (["chr1", "chr3"], "another chromosome"),
            (["chr1", "chrE"], "chromosome chrE has no SNP"),
            (["chr1", "chr9"], "cannot read"),
            (["chr1", "chr1"], "named twice"),
            (["--aneuploidy", os.path.join(self.dir, "three.txt"), "chr1"], "has no column"),
        ]
        for extra, message in cases:
            with self.subTest(extra=extra):
                barcodes = None
                if extra[0] == "--barcodes":
                    barcodes, extra = extra[1], extra[2:]
                result = self.run_tool([], *extra, barcodes=barcodes)
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertIn(message, result.stderr)
                self.assertEqual(os.listdir(self.out), [])

    def test_output_over_input_refused(self):
        reads = os.path.join(self.out, "cells_.tsv")
        write(reads, "cell\tbarcode\treads\n0\tAAA-1\t5\n")
        result = self.run_tool(["chr1"], "--suffix", "_", "--reads", reads)
        self.assertEqual(result.returncode, 1)
        self.assertIn("would overwrite an input", result.stderr)
        self.assertEqual(os.listdir(self.out), ["cells_.tsv"])

    def test_empty_chromosome_allowed_on_request(self):
        result = self.run_tool(["chr1", "chrE"], "--allow-empty")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("warning: chromosome chrE has no SNP", result.stderr)
        self.assertEqual([(r["chrom"], r["cells"], r["map_cM"]) for r in self.table("chromosomes")],
                         [("chr1", "2", "50.00"), ("chrE", "0", "NA"), ("all", "2", "50.00")])


if __name__ == "__main__":
    unittest.main()
