#!/usr/bin/python3
"""tools/evaluate.py on hand-written truth and tool outputs with known
precision, recall and phasing accuracy."""
import os
import shutil
import subprocess
import tempfile
import unittest

SOURCE_DIR = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
TOOL = os.path.join(SOURCE_DIR, "tools", "evaluate.py")
PYTHON = "/usr/bin/python3"

HAP_A = [0, 1, 0, 1, 0, 1, 0, 1, 0, 1]  # chr1 SNPs at 100, 200, ..., 1000

FILES = {
    "sim/barcodes.tsv": "AAA-1\nCCC-1\nGGG-1\nTTT-1\nACG-1\n",
    "sim/truth_crossovers.tsv":
        "cell\tbarcode\tchrom\tstart_haplotype\tcrossovers\n"
        "0\tAAA-1\tchr1\tA\t350\n"
        "1\tCCC-1\tchr1\tB\t250,750\n"
        "2\tGGG-1\tchr1\tA\t.\n"
        "3\tTTT-1\tchr1\tA\t500\n"
        "4\tACG-1\tchr1\tB\t410,420\n"
        "0\tAAA-1\tchr2\tA\t1500\n"
        "1\tCCC-1\tchr2\tA\t.\n"
        "2\tGGG-1\tchr2\tA\t.\n"
        "3\tTTT-1\tchr2\tA\t.\n"
        "4\tACG-1\tchr2\tA\t.\n",
    "sim/truth_haplotype.tsv":
        "chrom\tpos\tref\talt\thapA\n"
        + "".join("chr1\t%d\tA\tG\t%d\n" % (100 * (k + 1), a) for k, a in enumerate(HAP_A)),
    # Segment lines come last segment first (cell 2 in the other order, which
    # must not matter).
    "run_chr1_viSegInfo.txt":
        "ithSperm0 350 1000 8.5 7 2\n"      # call (300, 350]: 350 at its right end matches
        "ithSperm0 100 300 3.0 3 1\n"
        "ithSperm1 800 1000 2.0 3 1\n"      # calls (200, 300] and (700, 800]: both match
        "ithSperm1 300 700 2.0 5 2\n"
        "ithSperm1 100 200 2.0 2 1\n"
        "ithSperm2 100 600 2.0 6 1\n"       # call (600, 700]: no crossover there
        "ithSperm2 700 1000 2.0 4 2\n"
        "ithSperm3 600 1000 2.0 5 2\n"      # call (500, 600]: 500 is at its open left end
        "ithSperm3 100 500 2.0 5 1\n"
        "ithSperm4 500 1000 2.0 6 2\n"      # call (400, 500] holds 410 and 420: one match
        "ithSperm4 100 400 2.0 4 1\n",
    # Cell 0 missed its crossover, nothing else called.
    "run_chr2_viSegInfo.txt": "ithSperm0 10 3000 9.0 40 1\n",
}

# Phase of the table: haplotype B at 100..600 except at 300, haplotype A at
# 700 and 800, none at 900, 1000 missing, 150 no true SNP.
PHASED = {100: 1, 150: 0, 200: 0, 300: 0, 400: 0, 500: 1, 600: 0, 700: 0, 800: 1, 900: -1}


class EvaluateTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="evaluate_test_")
        os.mkdir(os.path.join(self.dir, "sim"))
        for name, text in FILES.items():
            with open(os.path.join(self.dir, name), "w") as handle:
                handle.write(text)
        with open(os.path.join(self.dir, "run_chr1_phased_snpAnnot.txt"), "w") as handle:
            handle.write("POS\tREF\tALT\tPhase\n")
            for pos, phase in PHASED.items():
                handle.write("%d\tA\tG\t%d\n" % (pos, phase))

    def tearDown(self):
        shutil.rmtree(self.dir)

    def run_tool(self, *words):
        return subprocess.run([PYTHON, TOOL, os.path.join(self.dir, "sim")] + list(words),
                              capture_output=True, text=True, cwd=self.dir)

    def rows(self, output):
        return {line.split()[0]: line.split() for line in output.splitlines() if line.startswith("  ")}

    def test_crossover_precision_recall_and_widths(self):
        result = self.run_tool("--xo", "chr1", "run_chr1_viSegInfo.txt", "--xo", "chr2", "run_chr2_viSegInfo.txt")
        self.assertEqual(result.returncode, 0, result.stderr)
        rows = self.rows(result.stdout)
        # file chrom cells true called matched precision recall F1 median_width
        self.assertEqual(rows["run_chr1_viSegInfo.txt"][1:],
                         ["chr1", "5", "6", "6", "4", "0.667", "0.667", "0.667", "100"])
        self.assertEqual(rows["run_chr2_viSegInfo.txt"][1:],
                         ["chr2", "5", "1", "0", "0", "-", "0.000", "-", "-"])
        self.assertEqual(rows["all"][1:], ["5", "7", "6", "4", "0.667", "0.571", "0.615", "100"])

    def test_phasing_fraction_accuracy_and_switches(self):
        result = self.run_tool("--phase", "chr1", "run_chr1_phased_snpAnnot.txt")
        self.assertEqual(result.returncode, 0, result.stderr)
        # 10 true SNPs, 9 in the table, 8 phased; agreement with haplotype A
        # along them: no no yes no no no yes yes -> 5 of 8 after the flip, 3 switches.
        self.assertEqual(self.rows(result.stdout)["run_chr1_phased_snpAnnot.txt"][1:],
                         ["chr1", "10", "9", "8", "0.800", "0.6250", "3"])

    def test_barcode_list_of_the_run_decides_the_cells(self):
        # A run on cells 1 and 3 only (in the other order, with a comment):
        # ithSperm0 is now TTT-1, ithSperm1 CCC-1.
        with open(os.path.join(self.dir, "subset.tsv"), "w") as handle:
            handle.write("# two cells\nTTT-1\nCCC-1\n")
        with open(os.path.join(self.dir, "subset_viSegInfo.txt"), "w") as handle:
            handle.write("ithSperm0 100 450 1.0 4 1\nithSperm0 520 1000 1.0 5 2\n"
                         "ithSperm1 100 200 1.0 2 1\nithSperm1 300 1000 1.0 8 2\n")
        result = self.run_tool("--barcodes", "subset.tsv", "--xo", "chr1", "subset_viSegInfo.txt")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(self.rows(result.stdout)["subset_viSegInfo.txt"][1:],
                         ["chr1", "2", "3", "2", "2", "1.000", "0.667", "0.800", "85"])

    def test_refuses_what_it_cannot_read(self):
        cases = [
            (["--xo", "chr1", "missing.txt"], "cannot open missing.txt"),
            (["--xo", "chrZ", "run_chr1_viSegInfo.txt"], "chromosome chrZ is not in the truth"),
            (["--phase", "chr1", "run_chr1_viSegInfo.txt"], "is no phased SNP line"),
            (["--xo", "chr1", "run_chr1_phased_snpAnnot.txt"], "is no segment line"),
            ([], "nothing to evaluate"),
        ]
        for words, message in cases:
            result = self.run_tool(*words)
            self.assertNotEqual(result.returncode, 0, words)
            self.assertIn(message, result.stderr)


class EvaluateOnSimulatedRunTest(unittest.TestCase):
    """The report on a real xo run: the tool finds the simulated crossovers."""

    def test_xo_on_simulated_data(self):
        sim, tool = os.environ.get("MEIOSCAN_SIM_BIN"), os.environ.get("MEIOSCAN_BIN")
        if not sim or not tool:
            self.skipTest("MEIOSCAN_SIM_BIN and MEIOSCAN_BIN not set (run through ctest)")
        work = tempfile.mkdtemp(prefix="evaluate_sim_")
        try:
            data = os.path.join(work, "data")
            subprocess.run([sim, "--out", data, "--chroms", "chr1:800000", "--snps-per-chrom", "1600",
                            "--cells", "30", "--reads-per-cell", "4500", "--seed", "5"],
                           check=True, capture_output=True)
            subprocess.run([tool, "xo", "--phased", os.path.join(data, "reads.bam"),
                            os.path.join(data, "snps.vcf.gz"), os.path.join(data, "barcodes.tsv"),
                            os.path.join(work, "xo_")], check=True, capture_output=True)
            result = subprocess.run([PYTHON, TOOL, data, "--xo", "chr1", os.path.join(work, "xo_chr1_viSegInfo.txt")],
                                    capture_output=True, text=True)
            self.assertEqual(result.returncode, 0, result.stderr)
            row = [line.split() for line in result.stdout.splitlines() if "xo_chr1_viSegInfo.txt" in line][0]
            true, called, precision, recall = int(row[3]), int(row[4]), float(row[6]), float(row[7])
            self.assertGreater(true, 15)
            self.assertGreater(called, 0)
            self.assertGreaterEqual(precision, 0.9, result.stdout)
            self.assertGreaterEqual(recall, 0.7, result.stdout)
        finally:
            shutil.rmtree(work)


if __name__ == "__main__":
    unittest.main()
