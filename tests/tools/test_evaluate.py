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
    # Records listed heterozygous where the donor is homozygous: none of them
    # is in truth_haplotype.tsv.
    "sim/truth_false_hets.tsv": "chrom\tpos\tref\talt\tallele\n"
                                "chr1\t150\tA\tG\t1\nchr1\t1050\tA\tG\t0\nchr1\t1100\tA\tG\t0\n"
                                "chr2\t150\tA\tG\t1\n",
    # CCC-1 and ACG-1 are doublets (their second gametes on both chromosomes).
    "sim/truth_doublets.tsv": "cell\tbarcode\tchrom\tstart_haplotype\tcrossovers\n"
                              "1\tCCC-1\tchr1\tA\t.\n4\tACG-1\tchr1\tB\t600\n"
                              "1\tCCC-1\tchr2\tB\t.\n4\tACG-1\tchr2\tA\t.\n",
    # Cells flagged by a tool: CCC-1 (a doublet) and GGG-1 (no doublet);
    # ACG-1, the other doublet, missed.
    "run_chr1_cells.tsv": "cell\tbarcode\tcalls\tdisagree\tcrossovers\tflag\n"
                          "0\tAAA-1\t40\t0.01\t1\t0\n1\tCCC-1\t38\t0.30\t7\t1\n"
                          "2\tGGG-1\t41\t0.20\t5\t1\n3\tTTT-1\t39\t0.00\t1\t0\n"
                          "4\tACG-1\t40\t0.05\t2\t0\n",
    # Another chromosome's table, other column names and words: ACG-1 flagged
    # here, and a cell given by its barcode.
    "run_chr2_cells.tsv": "idx\tstatus\n0\tok\n1\tno\nTTT-1\tNo\n4\tdoublet\n\n",
}

# Phase of the table: haplotype B at 100..600 except at 300, haplotype A at
# 700 and 800, none at 900, 1000 missing; 150 and 1050 false heterozygous
# SNPs, 150 phased, 1050 not; 1200 no record of the truth at all.
PHASED = {100: 1, 150: 0, 200: 0, 300: 0, 400: 0, 500: 1, 600: 0, 700: 0, 800: 1, 900: -1, 1050: -1,
          1200: 1}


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
        # along them: no no yes no no no yes yes -> 5 of 8 after the flip, 3
        # switches; 2 false heterozygous SNPs in the table, 1 of them unphased.
        self.assertEqual(self.rows(result.stdout)["run_chr1_phased_snpAnnot.txt"][1:],
                         ["chr1", "10", "9", "8", "0.800", "0.6250", "3", "2", "1"])

    def test_simulations_without_false_hets_or_doublets(self):
        # Folders of simulations from before these files: nothing is false, no cell a doublet.
        os.remove(os.path.join(self.dir, "sim", "truth_false_hets.tsv"))
        os.remove(os.path.join(self.dir, "sim", "truth_doublets.tsv"))
        result = self.run_tool("--phase", "chr1", "run_chr1_phased_snpAnnot.txt", "--flags", "run_chr1_cells.tsv",
                               "--exclude-doublets", "--xo", "chr1", "run_chr1_viSegInfo.txt")
        self.assertEqual(result.returncode, 0, result.stderr)
        rows = self.rows(result.stdout)
        # 150 and 1050 are now records outside the truth, ignored like 1200.
        self.assertEqual(rows["run_chr1_phased_snpAnnot.txt"][1:],
                         ["chr1", "10", "9", "8", "0.800", "0.6250", "3", "0", "0"])
        self.assertEqual(rows["run_chr1_cells.tsv"][1:], ["5", "0", "2", "0", "2"])
        self.assertEqual(rows["run_chr1_viSegInfo.txt"][1:],
                         ["chr1", "5", "6", "6", "4", "0.667", "0.667", "0.667", "100"])

    def test_cell_flags_against_the_doublets(self):
        result = self.run_tool("--flags", "run_chr1_cells.tsv")
        self.assertEqual(result.returncode, 0, result.stderr)
        # file cells doublets flagged doublets_flagged flagged_not_doublet
        self.assertEqual(self.rows(result.stdout)["run_chr1_cells.tsv"][1:], ["5", "2", "2", "1", "1"])

        result = self.run_tool("--flags", "run_chr2_cells.tsv", "--flag-cell-column", "idx",
                               "--flag-column", "status")
        self.assertEqual(result.returncode, 0, result.stderr)
        # cells 0, 1, 3 (by barcode) and 4; only ACG-1 flagged.
        self.assertEqual(self.rows(result.stdout)["run_chr2_cells.tsv"][1:], ["4", "2", "1", "1", "0"])

        # Both: a cell flagged in either file counts once in the "any" line.
        with open(os.path.join(self.dir, "renamed_chr2_cells.tsv"), "w") as handle:
            handle.write(FILES["run_chr2_cells.tsv"].replace("idx\tstatus", "cell\tflag"))
        result = self.run_tool("--flags", "run_chr1_cells.tsv", "--flags", "renamed_chr2_cells.tsv")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(self.rows(result.stdout)["any"][1:], ["5", "2", "3", "2", "1"])

    def test_doublets_left_out_of_the_crossover_counts(self):
        # Without cells 1 and 4: cell 0 matches 350, cell 2's call is false,
        # cell 3's call misses 500.
        result = self.run_tool("--exclude-doublets", "--xo", "chr1", "run_chr1_viSegInfo.txt")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(self.rows(result.stdout)["run_chr1_viSegInfo.txt"][1:],
                         ["chr1", "3", "2", "3", "1", "0.333", "0.500", "0.400", "100"])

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

    def test_aneuploidy_per_kind_and_gains_told_apart(self):
        # Truth: losses of AAA-1 chr1 and TTT-1 chr2, an MI gain of GGG-1
        # chr1, MII gains of GGG-1 chr2 and TTT-1 chr1. Calls: one loss right,
        # one loss where there is none, the MI gain as MII, an MII gain right,
        # the other as plain gain, and a gain in CCC-1, a doublet.
        with open(os.path.join(self.dir, "sim", "truth_aneuploidy.tsv"), "w") as handle:
            handle.write("barcode\tchrom\tkind\nAAA-1\tchr1\tloss\nTTT-1\tchr2\tloss\n"
                         "GGG-1\tchr1\tgain_MI\nGGG-1\tchr2\tgain_MII\nTTT-1\tchr1\tgain_MII\n")
        with open(os.path.join(self.dir, "calls.tsv"), "w") as handle:
            handle.write("barcode\tcell\tchrom\tkind\tcopies\tscore\n"
                         "AAA-1\t0\tchr1\tloss\t0\t50.0\nAAA-1\t0\tchr2\tloss\t0\t12.0\n"
                         "CCC-1\t1\tchr1\tgain\t2\t11.0\nGGG-1\t2\tchr1\tgain_MII\t2\t40.0\n"
                         "GGG-1\t2\tchr2\tgain_MII\t2\t40.0\nTTT-1\t3\tchr1\tgain\t2\t30.0\n")
        result = self.run_tool("--aneuploidy", "calls.tsv")
        self.assertEqual(result.returncode, 0, result.stderr)
        rows = self.rows(result.stdout)
        # kind true called matched precision recall
        self.assertEqual(rows["loss"][1:], ["2", "2", "1", "0.500", "0.500"])
        self.assertEqual(rows["gain"][1:], ["3", "4", "3", "0.750", "1.000"])
        self.assertEqual(rows["gain_MI"][1:], ["1", "0", "0", "-", "0.000"])
        self.assertEqual(rows["gain_MII"][1:], ["2", "2", "1", "0.500", "0.500"])
        self.assertIn("gains of MI or MII found: 3, told apart: 1 (0.333); calls in doublet cells: 1",
                      result.stdout)

        # Without a truth file: nothing is aneuploid. Broken tables are refused.
        os.remove(os.path.join(self.dir, "sim", "truth_aneuploidy.tsv"))
        result = self.run_tool("--aneuploidy", "calls.tsv")
        self.assertEqual(self.rows(result.stdout)["loss"][1:], ["0", "2", "0", "0.000", "-"])
        for text, message in [("barcode\tchrom\n", "line 1: no column kind"),
                              ("barcode\tchrom\tkind\nAAA-1\tchr1\ttrisomy\n", "line 2: kind trisomy"),
                              ("barcode\tchrom\tkind\nAAA-1\tchr1\tloss\nAAA-1\tchr1\tgain\n",
                               "line 3: cell AAA-1 on chr1 given twice")]:
            with open(os.path.join(self.dir, "bad.tsv"), "w") as handle:
                handle.write(text)
            result = self.run_tool("--aneuploidy", "bad.tsv")
            self.assertEqual(result.returncode, 1)
            self.assertIn("bad.tsv " + message, result.stderr)

    def test_donor_rows_of_doublets_and_aneuploid_chromosomes_apart_from_the_f1(self):
        # Called aneuploid: GGG-1 chr2 (lost in truth too). TTT-1 chr1 is an
        # MII gain the calls missed: its two passing rows are contamination,
        # and its truth (one chromatid) is no measure of them. ACG-1 is a
        # doublet left unmarked, GGG-1's chr1 counts.
        with open(os.path.join(self.dir, "sim", "truth_aneuploidy.tsv"), "w") as handle:
            handle.write("barcode\tchrom\tkind\nGGG-1\tchr2\tloss\nTTT-1\tchr1\tgain_MII\n")
        donor = os.path.join(self.dir, "donor")
        os.mkdir(donor)
        tables = {
            "aneuploidy.tsv": "barcode\tcell\tchrom\tkind\tcopies\tscore\nGGG-1\t2\tchr2\tloss\t0\t30.0\n",
            "cells.tsv": "barcode\tcell\tqc\nAAA-1\t0\tpass\nCCC-1\t1\tdoublet\nGGG-1\t2\taneuploid\n"
                         "TTT-1\t3\tpass\nACG-1\t4\tpass\n",
            "crossovers.tsv": "barcode\tcell\tchrom\tleft\tright\tqc\n"
                              "AAA-1\t0\tchr1\t300\t350\tpass\n"      # matches 350
                              "CCC-1\t1\tchr1\t200\t300\tdoublet\n"
                              "GGG-1\t2\tchr1\t600\t700\tpass\n"     # none there
                              "TTT-1\t3\tchr1\t400\t600\tpass\n"     # the gained chromosome
                              "TTT-1\t3\tchr1\t700\t800\tpass\n"
                              "ACG-1\t4\tchr1\t400\t500\tpass\n",    # one of 410, 420
            "chromosomes.tsv": "chrom\tmap_cM\tmap_cM_low\tmap_cM_high\tnu\tnu_low\tnu_high\n"
                               "chr1\t100\t50\t150\tNA\tNA\tNA\nchr2\t0\t0\t0\tNA\tNA\tNA\n"
                               "all\t100\t50\t150\tNA\tNA\tNA\n",
            "transmission.tsv": "chrom\tpos\tcells\tshare\tp\tq\n",
        }
        for name, text in tables.items():
            with open(os.path.join(donor, name), "w") as handle:
                handle.write(text)
        result = self.run_tool("--donor", "donor")
        self.assertEqual(result.returncode, 0, result.stderr)
        rows = [line.split()[1:] for line in result.stdout.splitlines() if line.startswith("  crossovers.tsv")]
        # chrom cells true called matched precision recall F1 median_width
        self.assertEqual(rows, [["chr1", "3", "3", "3", "2", "0.667", "0.667", "0.667", "100"],
                                ["chr2", "3", "1", "0", "0", "-", "0.000", "-", "-"]])
        self.assertIn("passing rows from doublets: 1, from aneuploid chromosomes: 2; together 3 of 5 (0.6000)",
                      result.stdout)

    def test_refuses_what_it_cannot_read(self):
        for name, text in [("bad_cells.tsv", "cell\tflag\n0\t1\n9\t1\n"),
                           ("unknown_cells.tsv", "cell\tflag\nGGG-2\t1\n"),
                           ("short_cells.tsv", "cell\tcalls\tflag\n0\t3\t1\n1\t3\n")]:
            with open(os.path.join(self.dir, name), "w") as handle:
                handle.write(text)
        cases = [
            (["--xo", "chr1", "missing.txt"], "cannot open missing.txt"),
            (["--xo", "chrZ", "run_chr1_viSegInfo.txt"], "chromosome chrZ is not in the truth"),
            (["--phase", "chr1", "run_chr1_viSegInfo.txt"], "is no phased SNP line"),
            (["--xo", "chr1", "run_chr1_phased_snpAnnot.txt"], "is no segment line"),
            ([], "nothing to evaluate"),
            (["--flags", "run_chr1_cells.tsv", "--flag-column", "doublet"], "has no column doublet"),
            (["--flags", "run_chr2_cells.tsv", "--flag-cell-column", "idx"], "has no column flag"),
            (["--flags", "bad_cells.tsv"], "cell 9 is beyond the 5 barcodes"),
            (["--flags", "unknown_cells.tsv"], "GGG-2 is neither a cell index nor a barcode"),
            (["--flags", "short_cells.tsv"], "line 3 has too few columns"),
        ]
        for words, message in cases:
            result = self.run_tool(*words)
            self.assertNotEqual(result.returncode, 0, words)
            self.assertIn(message, result.stderr)

    def test_damaged_inputs_give_a_message_and_no_traceback(self):
        # Each case damages one file of the set; status 1, the file and line named.
        cases = [
            ("sim/truth_haplotype.tsv", "chrom\tpos\tref\talt\thapA\nchr1\tx\tA\tG\t0\n",
             ["--phase", "chr1", "run_chr1_phased_snpAnnot.txt"], "truth_haplotype.tsv line 2"),
            ("sim/truth_haplotype.tsv", "chrom\tpos\nchr1\t100\n",
             ["--phase", "chr1", "run_chr1_phased_snpAnnot.txt"], "truth_haplotype.tsv line 2"),
            ("sim/truth_crossovers.tsv", "cell\tbarcode\tchrom\tstart\tcrossovers\n0\tAAA-1\tchr1\tA\t5,y\n",
             ["--xo", "chr1", "run_chr1_viSegInfo.txt"], "truth_crossovers.tsv line 2"),
            ("sim/truth_false_hets.tsv", "chrom\tpos\tref\talt\tallele\nchr1\t100\n",
             ["--phase", "chr1", "run_chr1_phased_snpAnnot.txt"], "truth_false_hets.tsv line 2"),
            ("run_chr1_viSegInfo.txt", b"ithSperm0 1 \xff\xfe 1.0 4 1\n",
             ["--xo", "chr1", "run_chr1_viSegInfo.txt"], "run_chr1_viSegInfo.txt line 1 is no segment line"),
            ("run_chr1_phased_snpAnnot.txt", b"POS\tREF\tALT\tPhase\n\x80\x81\tA\tG\t0\n",
             ["--phase", "chr1", "run_chr1_phased_snpAnnot.txt"], "line 2 is no phased SNP line"),
        ]
        for name, text, words, message in cases:
            with self.subTest(name=name, message=message):
                path = os.path.join(self.dir, name)
                with open(path, "rb") as handle:
                    good = handle.read()
                with open(path, "wb") as handle:
                    handle.write(text if isinstance(text, bytes) else text.encode())
                result = self.run_tool(*words)
                with open(path, "wb") as handle:
                    handle.write(good)
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertIn(message, result.stderr)
                self.assertNotIn("Traceback", result.stderr)

    def test_a_byte_order_mark_is_no_part_of_the_first_barcode(self):
        with open(os.path.join(self.dir, "bom.tsv"), "wb") as handle:
            handle.write(b"\xef\xbb\xbf# two cells\nTTT-1\nCCC-1\n")
        with open(os.path.join(self.dir, "subset_viSegInfo.txt"), "w") as handle:
            handle.write("ithSperm0 100 450 1.0 4 1\nithSperm0 520 1000 1.0 5 2\n"
                         "ithSperm1 100 200 1.0 2 1\nithSperm1 300 1000 1.0 8 2\n")
        result = self.run_tool("--barcodes", "bom.tsv", "--xo", "chr1", "subset_viSegInfo.txt")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(self.rows(result.stdout)["subset_viSegInfo.txt"][1:4], ["chr1", "2", "3"])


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

    def test_phase_on_simulated_false_hets(self):
        """Every row of phase's table is a true SNP or a false one, and the
        truth's SNP count leaves the false ones out."""
        sim, tool = os.environ.get("MEIOSCAN_SIM_BIN"), os.environ.get("MEIOSCAN_BIN")
        if not sim or not tool:
            self.skipTest("MEIOSCAN_SIM_BIN and MEIOSCAN_BIN not set (run through ctest)")
        work = tempfile.mkdtemp(prefix="evaluate_sim_")
        try:
            data = os.path.join(work, "data")
            subprocess.run([sim, "--out", data, "--chroms", "chr1:800000", "--snps-per-chrom", "1600",
                            "--cells", "30", "--reads-per-cell", "4500", "--seed", "5",
                            "--false-het-fraction", "0.05", "--doublet-fraction", "0.1"],
                           check=True, capture_output=True)
            subprocess.run([tool, "phase", "--minTotalDP", "3", "--maxTotalDP", "60",
                            os.path.join(data, "reads.bam"), os.path.join(data, "snps.vcf.gz"),
                            os.path.join(data, "barcodes.tsv"), os.path.join(work, "phase_")],
                           check=True, capture_output=True)
            table = os.path.join(work, "phase_chr1_phased_snpAnnot.txt")
            with open(table) as handle:
                table_rows = len(handle.read().splitlines()) - 1
            result = subprocess.run([PYTHON, TOOL, data, "--phase", "chr1", table],
                                    capture_output=True, text=True)
            self.assertEqual(result.returncode, 0, result.stderr)
            row = [line.split() for line in result.stdout.splitlines() if "phase_chr1" in line][0]
            snps, in_table, false_hets, unphased = int(row[2]), int(row[3]), int(row[8]), int(row[9])
            self.assertEqual(snps, 1600 - 80)
            self.assertGreater(false_hets, 40)
            self.assertEqual(in_table + false_hets, table_rows)
            self.assertLessEqual(unphased, false_hets)
        finally:
            shutil.rmtree(work)


if __name__ == "__main__":
    unittest.main()
