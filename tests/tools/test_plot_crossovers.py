#!/usr/bin/python3
"""tools/plot_crossovers.py on hand-made segment files: the numbers in its
TSV files, the genetic map, the state names and titles (kept as PNG text),
the size of paintings of many cells, and that every PNG is written."""
import os
import shutil
import struct
import subprocess
import tempfile
import unittest
import zlib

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


def png_facts(path):
    """(width, height, {text key: value}) of a PNG file."""
    with open(path, "rb") as stream:
        data = stream.read()
    assert data[:8] == PNG_SIGNATURE, path
    texts, at, size = {}, 8, None
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        if kind == b"IHDR":
            size = struct.unpack(">II", body[:8])
        elif kind == b"tEXt":
            key, value = body.split(b"\0", 1)
            texts[key.decode("latin-1")] = value.decode("latin-1")
        elif kind == b"zTXt":
            key, rest = body.split(b"\0", 1)
            texts[key.decode("latin-1")] = zlib.decompress(rest[1:]).decode("latin-1")
        elif kind == b"iTXt":
            key, rest = body.split(b"\0", 1)
            flag, rest = rest[0], rest[2:]
            rest = rest.split(b"\0", 2)[2]
            texts[key.decode("latin-1")] = (zlib.decompress(rest) if flag else rest).decode("utf-8")
        at += 12 + length
    return size[0], size[1], texts


class PlotCrossovers(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="plot_crossovers_")
        self.addCleanup(shutil.rmtree, self.dir)
        for name, text in FILES.items():
            with open(os.path.join(self.dir, name), "w") as stream:
                stream.write(text)

    def write_file(self, name, text):
        with open(os.path.join(self.dir, name), "w") as stream:
            stream.write(text)

    def run_tool(self, *words):
        return subprocess.run([PYTHON, TOOL] + list(words), cwd=self.dir, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, universal_newlines=True)

    def table(self, name):
        with open(os.path.join(self.dir, "run_plots", name)) as stream:
            return [line.rstrip("\n").split("\t") for line in stream]

    def test_writes_the_numbers_and_the_pngs(self):
        result = self.run_tool("run_", "chr1", "chr2", "chr3", "--bins", "4", "--source", "sxo")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("run_plots", result.stdout)
        self.assertEqual(self.table("crossovers_per_cell.tsv"), [
            ["cell", "barcode", "chr1", "chr2", "chr3", "total"],
            ["0", ".", "1", "0", "0", "1"],
            ["2", ".", "2", "0", "0", "2"],
            ["3", ".", "0", "0", "0", "0"],
            ["5", ".", "0", "1", "0", "1"],
        ])
        self.assertEqual(self.table("interval_widths.tsv"), [
            ["cell", "barcode", "chrom", "left", "right", "width", "midpoint"],
            ["0", ".", "chr1", "300", "400", "100", "350"],
            ["2", ".", "chr1", "200", "500", "300", "350"],
            ["2", ".", "chr1", "600", "900", "300", "750"],
            ["5", ".", "chr2", "20", "1990", "1970", "1005"],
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
        # The map: chr1 has 3 decoded cells (0, 2, 3), so a crossover is 33.3 cM;
        # chr2 has 2 (0, 5); chr3 none and no SNP, so no bin.
        self.assertEqual(self.table("genetic_map.tsv"), [
            ["chrom", "bin_start", "bin_end", "crossovers", "cells", "cM", "cumulative_cM", "cM_per_Mb"],
            ["chr1", "100", "325", "0", "3", "0.0000", "0.0000", "0.0000"],
            ["chr1", "326", "551", "2", "3", "66.6667", "66.6667", "294985.2507"],
            ["chr1", "552", "777", "1", "3", "33.3333", "100.0000", "147492.6254"],
            ["chr1", "778", "1003", "0", "3", "0.0000", "100.0000", "0.0000"],
            ["chr2", "1", "500", "0", "2", "0.0000", "0.0000", "0.0000"],
            ["chr2", "501", "1000", "0", "2", "0.0000", "0.0000", "0.0000"],
            ["chr2", "1001", "1500", "1", "2", "50.0000", "50.0000", "100000.0000"],
            ["chr2", "1501", "2000", "0", "2", "0.0000", "50.0000", "0.0000"],
        ])
        for name in ("painting_chr1.png", "painting_chr2.png", "painting_chr3.png",
                     "genetic_map_chr1.png", "genetic_map_chr2.png", "genetic_map_chr3.png",
                     "crossovers_per_cell.png", "crossover_density.png", "interval_widths.png"):
            with open(os.path.join(self.dir, "run_plots", name), "rb") as stream:
                content = stream.read()
            self.assertEqual(content[:8], PNG_SIGNATURE, name)
            self.assertGreater(len(content), 1000, name)

    def test_output_folder_and_painting_rows_can_be_chosen(self):
        result = self.run_tool("run_", "chr1", "--out-dir", "figs", "--max-cells", "1", "--source", "xo")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertTrue(os.path.getsize(os.path.join(self.dir, "figs", "painting_chr1.png")) > 0)
        self.assertFalse(os.path.exists(os.path.join(self.dir, "run_plots")))

    def test_refuses_what_it_cannot_read(self):
        cases = [
            ("a missing chromosome", ["run_", "chrX", "--source", "sxo"], "run_chrX_viSegInfo.txt"),
            ("a bad segment line", ["run_", "bad", "--source", "sxo"], "run_bad_viSegInfo.txt line 2"),
            ("zero bins", ["run_", "chr1", "--bins", "0", "--source", "sxo"], "--bins"),
            ("a missing barcode list", ["run_", "chr1", "--source", "sxo", "--barcodes", "nope.txt"],
             "nope.txt"),
        ]
        with open(os.path.join(self.dir, "run_bad_viSegInfo.txt"), "w") as stream:
            stream.write("ithSperm0 1 2 3.0 1 2\nithSperm0 5 4 3.0 1 3\n")
        # Bytes that are no text: a message naming the line, not a traceback.
        with open(os.path.join(self.dir, "run_binary_viSegInfo.txt"), "wb") as stream:
            stream.write(b"ithSperm0 1 2 3.0 1 2\n\x1f\x8b\x08\x00\xff\xfe\n")
        cases.append(("bytes that are no text", ["run_", "binary", "--source", "sxo"],
                      "run_binary_viSegInfo.txt line 2"))
        for name, words, message in cases:
            with self.subTest(name):
                result = self.run_tool(*words)
                self.assertEqual(result.returncode, 1)
                self.assertIn(message, result.stderr)
                self.assertNotIn("Traceback", result.stderr)
        # Without --source the titles and state names would be guesses.
        result = self.run_tool("run_", "chr1")
        self.assertNotEqual(result.returncode, 0)
        self.assertIn("--source", result.stderr)

    def test_an_output_it_cannot_write_is_named_and_nothing_is_left_half_written(self):
        os.makedirs(os.path.join(self.dir, "run_plots", "crossover_density.png"))
        result = self.run_tool("run_", "chr1", "--source", "sxo")
        self.assertEqual(result.returncode, 1)
        self.assertIn("cannot write " + os.path.join("run_plots", "crossover_density.png"), result.stderr)
        self.assertNotIn("Traceback", result.stderr)
        left = sorted(os.listdir(os.path.join(self.dir, "run_plots")))
        self.assertEqual([name for name in left if ".partial." in name], [])

    def test_states_are_named_after_what_the_caller_decoded(self):
        cases = [
            (["--source", "sxo"], "sxo, chr1", "state 1: phased haplotype; state 2: other haplotype"),
            (["--source", "xo", "--phased"], "xo --phased, chr1",
             "state 1: phased haplotype; state 2: other haplotype"),
            (["--source", "xo"], "xo, chr1", "state 1: REF; state 2: ALT"),
        ]
        for words, title, states in cases:
            with self.subTest(" ".join(words)):
                result = self.run_tool("run_", "chr1", *words)
                self.assertEqual(result.returncode, 0, result.stderr)
                _, _, texts = png_facts(os.path.join(self.dir, "run_plots", "painting_chr1.png"))
                self.assertTrue(texts["Title"].startswith(title), texts["Title"])
                self.assertTrue(texts["Description"].startswith(states), texts["Description"])

    def test_barcodes_label_the_cells_as_meioscan_indexes_them(self):
        # Index 1 is used up by the repeated AAA-1; "#" lines use none.
        self.write_file("barcodes.txt", "AAA-1\n# note\nAAA-1\nGGG-1\nTTT-1\nCAT-1\nGGA-1\n")
        result = self.run_tool("run_", "chr1", "chr2", "--source", "sxo", "--barcodes", "barcodes.txt")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual([row[:2] for row in self.table("crossovers_per_cell.tsv")],
                         [["cell", "barcode"], ["0", "AAA-1"], ["2", "GGG-1"], ["3", "TTT-1"], ["5", "GGA-1"]])
        self.assertEqual([row[1] for row in self.table("interval_widths.tsv")[1:]],
                         ["AAA-1", "GGG-1", "GGG-1", "GGA-1"])
        _, _, texts = png_facts(os.path.join(self.dir, "run_plots", "painting_chr1.png"))
        self.assertTrue(texts["Description"].endswith("rows: AAA-1, GGG-1, TTT-1"), texts["Description"])

    def test_many_cells_are_thinned_or_paged_below_2000_px(self):
        # 250 cells, each with one crossover at its own place.
        self.write_file("big_chr1_viSegInfo.txt", "".join(
            "ithSperm%d %d 100000 5.0 5 2\nithSperm%d 1 %d 5.0 5 1\n" % (c, 300 * c + 400, c, 300 * c + 100)
            for c in range(250)))
        self.write_file("big_chr1_snpAnnot.txt", annot([1, 100000]))
        self.write_file("big_chr1_vi.mtx", vi_mtx(250))
        result = self.run_tool("big_", "chr1", "--source", "sxo", "--pages")
        self.assertEqual(result.returncode, 0, result.stderr)
        plots = os.path.join(self.dir, "big_plots")
        _, height, texts = png_facts(os.path.join(plots, "painting_chr1.png"))
        self.assertLessEqual(height, 2000)
        rows = texts["Description"].split("rows: ")[1].split(", ")
        self.assertEqual(len(rows), 100)
        self.assertEqual((rows[0], rows[-1]), ("0", "249"))  # spread over all cells
        self.assertIn("100 of 250 cells", texts["Title"])
        paged = []
        for page in (1, 2, 3):
            _, height, texts = png_facts(os.path.join(plots, "painting_chr1_page%d.png" % page))
            self.assertLessEqual(height, 2000)
            self.assertIn("page %d of 3" % page, texts["Title"])
            paged += texts["Description"].split("rows: ")[1].split(", ")
        self.assertEqual(paged, [str(c) for c in range(250)])
        self.assertFalse(os.path.exists(os.path.join(plots, "painting_chr1_page4.png")))

    def test_density_of_many_chromosomes_stays_below_2000_px(self):
        chroms = ["c%d" % k for k in range(1, 11)]  # 2 in a panel would make 2,310 px
        for chrom in chroms:
            for suffix in ("_viSegInfo.txt", "_snpAnnot.txt", "_vi.mtx"):
                self.write_file("many_" + chrom + suffix, FILES["run_chr1" + suffix])
        result = self.run_tool("many_", *chroms, "--source", "sxo")
        self.assertEqual(result.returncode, 0, result.stderr)
        _, height, _ = png_facts(os.path.join(self.dir, "many_plots", "crossover_density.png"))
        self.assertLessEqual(height, 2000)


if __name__ == "__main__":
    unittest.main(verbosity=2)
