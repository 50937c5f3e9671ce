#!/usr/bin/python3
"""workflow/scripts/cell_summary.py on hand-made outputs."""
import gzip
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

SOURCE_DIR = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
SCRIPT = os.path.join(SOURCE_DIR, "workflow", "scripts", "cell_summary.py")

HEADER = "%%MatrixMarket matrix coordinate integer general\n"


def size_line(text):
    return text.ljust(50) + "\n"


class CellSummary(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="cell_summary_")
        self.addCleanup(shutil.rmtree, self.dir)

    def write(self, name, text):
        with open(os.path.join(self.dir, name), "w") as stream:
            stream.write(text)

    def summarise(self, barcodes_name, chroms):
        out = os.path.join(self.dir, "summary.tsv")
        result = subprocess.run(
            [sys.executable, SCRIPT, "--barcodes", os.path.join(self.dir, barcodes_name),
             "--prefix", os.path.join(self.dir, "run_"), "--out", out] + chroms,
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, universal_newlines=True)
        with open(out) if result.returncode == 0 else open(os.devnull) as stream:
            return result, stream.read()

    def test_counts_nodes_and_crossovers_per_cell_and_chromosome(self):
        # Cells: AAA 0, BBB 1, AAA again (uses index 2), CCC 3; comment and
        # CRLF as meioscan reads them; the empty line ends the list.
        with gzip.open(os.path.join(self.dir, "barcodes.txt.gz"), "wt") as stream:
            stream.write("AAA\r\n# comment\r\nBBB\r\nAAA\r\nCCC\r\n\r\nDDD\r\n")
        # chr1: cell 0 has 3 segments over 5 SNPs, cell 3 one segment over 2 SNPs,
        # cell 1 no node at all.
        self.write("run_chr1_vi.mtx", HEADER + size_line("5 4 7")
                   + "5 1 2\n4 1 1\n3 1 1\n2 1 2\n1 1 2\n2 4 1\n1 4 1\n")
        self.write("run_chr1_viSegInfo.txt",
                   "ithSperm0 500 500 3.5 1 2\n"
                   "ithSperm0 300 400 7.0 2 1\n"
                   "ithSperm0 100 200 9.25 2 2\n"
                   "ithSperm3 100 200 4.0 2 1\n")
        # chr2: nobody has a node.
        self.write("run_chr2_vi.mtx", HEADER + size_line("0 4 0"))
        self.write("run_chr2_viSegInfo.txt", "")
        result, text = self.summarise("barcodes.txt.gz", ["chr2", "chr1"])
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(text,
                         "cell\tbarcode\tchromosome\tsnps_with_node\tcrossovers\n"
                         "0\tAAA\tchr2\t0\t0\n"
                         "0\tAAA\tchr1\t5\t2\n"
                         "1\tBBB\tchr2\t0\t0\n"
                         "1\tBBB\tchr1\t0\t0\n"
                         "3\tCCC\tchr2\t0\t0\n"
                         "3\tCCC\tchr1\t2\t0\n")

    def test_refuses_missing_or_malformed_inputs(self):
        self.write("barcodes.txt", "AAA\n")
        self.write("run_chr1_vi.mtx", HEADER + size_line("1 1 1") + "1 1 2\n")
        cases = [
            ("missing segment file", None, "run_chr1_viSegInfo.txt"),
            ("five fields", "ithSperm0 1 2 3.0 1\n", "run_chr1_viSegInfo.txt line 1"),
            ("no cell label", "cell0 1 2 3.0 1 2\n", "run_chr1_viSegInfo.txt line 1"),
        ]
        for name, content, message in cases:
            with self.subTest(name):
                path = os.path.join(self.dir, "run_chr1_viSegInfo.txt")
                if os.path.exists(path):
                    os.remove(path)
                if content is not None:
                    self.write("run_chr1_viSegInfo.txt", content)
                result, _ = self.summarise("barcodes.txt", ["chr1"])
                self.assertEqual(result.returncode, 1)
                self.assertIn(message, result.stderr)


if __name__ == "__main__":
    unittest.main(verbosity=2)
