#!/usr/bin/python3
"""tools/plot_crossovers.py on hand-made segment files: the numbers in its
TSV files and that every PNG is written."""
import os
import shutil
import subprocess
import tempfile
import unittest

SOURCE_DIR = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
TOOL = os.path.join(SOURCE_DIR, "tools", "plot_crossovers.py")
PYTHON = "/usr/bin/python3"  # Debian's, with matplotlib
PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


def vi_mtx(cells):
    return ("%%MatrixMarket matrix coordinate integer general\n"
            + ("10 %d 0" % cells).ljust(50) + "\n")


def annot(positions):
    return "POS\tREF\tALT\n" + "".join("%d\tA\tG\n" % p for p in positions)


FILES = {
    # Cell 0: one crossover (300, 400); cell 2: two, lines last segment first;
    # cell 3: no crossover.
    "run_chr1_viSegInfo.txt": "ithSperm0 400 1000 8.5 7 2\n"
                              "ithSperm0 100 300 3.0 3 1\n"
                              "ithSperm2 900 1000 2.0 2 2\n"
                              "ithSperm2 500 600 2.0 2 1\n"
                              "ithSperm2 100 200 2.0 2 2\n"
                              "ithSperm3 100 1000 20.0 10 1\n",
    "run_chr1_snpAnnot.txt": annot(range(100, 1001, 100)),
    "run_chr1_vi.mtx": vi_mtx(6),
    # Cell 5: one wide crossover (20, 1990).
    "run_chr2_viSegInfo.txt": "ithSperm0 1 2000 9.0 4 1\n"
                              "ithSperm5 1990 2000 4.0 2 2\n"
                              "ithSperm5 10 20 4.0 2 1\n",
    "run_chr2_snpAnnot.txt": annot([1, 10, 20, 1990, 2000]),
    "run_chr2_vi.mtx": vi_mtx(6),
    # No SNP and no segment at all.
    "run_chr3_viSegInfo.txt": "",
    "run_chr3_snpAnnot.txt": annot([]),
    "run_chr3_vi.mtx": vi_mtx(6),
}


class PlotCrossovers(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="plot_crossovers_")
        self.addCleanup(shutil.rmtree, self.dir)
        for name, text in FILES.items():
            with open(os.path.join(self.dir, name), "w") as stream:
                stream.write(text)

    def run_tool(self, *words):
        return subprocess.run([PYTHON, TOOL] + list(words), cwd=self.dir, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, universal_newlines=True)

    def table(self, name):
        with open(os.path.join(self.dir, "run_plots", name)) as stream:
            return [line.rstrip("\n").split("\t") for line in stream]

    def test_writes_the_numbers_and_the_pngs(self):
        result = self.run_tool("run_", "chr1", "chr2", "chr3", "--bins", "4")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("run_plots", result.stdout)
        self.assertEqual(self.table("crossovers_per_cell.tsv"), [
            ["cell", "chr1", "chr2", "chr3", "total"],
            ["0", "1", "0", "0", "1"],
            ["2", "2", "0", "0", "2"],
            ["3", "0", "0", "0", "0"],
            ["5", "0", "1", "0", "1"],
        ])
        self.assertEqual(self.table("interval_widths.tsv"), [
            ["cell", "chrom", "left", "right", "width", "midpoint"],
            ["0", "chr1", "300", "400", "100", "350"],
            ["2", "chr1", "200", "500", "300", "350"],
            ["2", "chr1", "600", "900", "300", "750"],
            ["5", "chr2", "20", "1990", "1970", "1005"],
        ])
        # chr1 spans 100..1000 in bins of 226 bp, chr2 1..2000 in bins of 500 bp.
        self.assertEqual(self.table("crossover_density.tsv"), [
            ["chrom", "bin_start", "bin_end", "crossovers"],
            ["chr1", "100", "325", "0"],
            ["chr1", "326", "551", "2"],
            ["chr1", "552", "777", "1"],
            ["chr1", "778", "1003", "0"],
            ["chr2", "1", "500", "0"],
            ["chr2", "501", "1000", "0"],
            ["chr2", "1001", "1500", "1"],
            ["chr2", "1501", "2000", "0"],
        ])
        for name in ("painting_chr1.png", "painting_chr2.png", "painting_chr3.png",
                     "crossovers_per_cell.png", "crossover_density.png", "interval_widths.png"):
            with open(os.path.join(self.dir, "run_plots", name), "rb") as stream:
                content = stream.read()
            self.assertEqual(content[:8], PNG_SIGNATURE, name)
            self.assertGreater(len(content), 1000, name)

    def test_output_folder_and_painting_rows_can_be_chosen(self):
        result = self.run_tool("run_", "chr1", "--out-dir", "figs", "--max-cells", "1")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertTrue(os.path.getsize(os.path.join(self.dir, "figs", "painting_chr1.png")) > 0)
        self.assertFalse(os.path.exists(os.path.join(self.dir, "run_plots")))

    def test_refuses_what_it_cannot_read(self):
        cases = [
            ("a missing chromosome", ["run_", "chrX"], "run_chrX_viSegInfo.txt"),
            ("a bad segment line", ["run_", "bad"], "run_bad_viSegInfo.txt line 2"),
            ("zero bins", ["run_", "chr1", "--bins", "0"], "--bins"),
        ]
        with open(os.path.join(self.dir, "run_bad_viSegInfo.txt"), "w") as stream:
            stream.write("ithSperm0 1 2 3.0 1 2\nithSperm0 5 4 3.0 1 3\n")
        for name, words, message in cases:
            with self.subTest(name):
                result = self.run_tool(*words)
                self.assertEqual(result.returncode, 1)
                self.assertIn(message, result.stderr)


if __name__ == "__main__":
    unittest.main(verbosity=2)
