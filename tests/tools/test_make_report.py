#!/usr/bin/python3
"""tools/make_report.py on a hand-made workflow output folder: the numbers of
the chromosome and cell tables, the doublet flag from linkphase's cell table
or, without it, from the crossover counts, the warnings of the logs, and the
refusal of what it cannot read."""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "workflow"))
from test_workflow import ReportParser  # noqa: E402

SOURCE_DIR = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
TOOL = os.path.join(SOURCE_DIR, "tools", "make_report.py")
PYTHON = "/usr/bin/python3"
MTX = "%%MatrixMarket matrix coordinate integer general\n"
PNG = b"\x89PNG\r\n\x1a\n" + b"not drawn, only embedded"
CHROMS = ["chr1", "chr2"]
BARCODES = ["AAA-1", "CCC-1", "GGG-1", "TTT-1", "ACG-1", "CAT-1"]


def matrix(rows, cells, entries):
    return MTX + ("%d %d %d" % (rows, cells, len(entries))).ljust(50) + "\n" + "".join(
        "%d %d %d\n" % e for e in entries)


def segments(per_cell):
    """viSegInfo lines: per cell a number of crossovers (segments alternate states)."""
    lines = []
    for cell, crossovers in per_cell.items():
        for k in range(crossovers + 1):
            lines.append("ithSperm%d %d %d 1.0 2 %d\n" % (cell, 100 * k + 1, 100 * k + 50, 1 + k % 2))
    return "".join(lines)


def files(linkage):
    made = {"barcodes.tsv": "".join(b + "\n" for b in BARCODES)}
    for chrom in CHROMS:
        made["res/phase/%s_snpAnnot.txt" % chrom] = "POS\tREF\tALT\n" + "".join(
            "%d\tA\tG\n" % p for p in (10, 20, 30))
        made["res/phase/%s_phased_snpAnnot.txt" % chrom] = "POS\tREF\tALT\tPhase\n10\tA\tG\t0\n20\tA\tG\t-1\n30\tA\tG\t-1\n"
        made["res/linkphase/%s_phased_snpAnnot.txt" % chrom] = "POS\tREF\tALT\tPhase\n10\tA\tG\t0\n20\tA\tG\t1\n30\tA\tG\t-1\n"
        made["res/swphase/%s/corrected_phased_snpAnnot.txt" % chrom] = made["res/linkphase/%s_phased_snpAnnot.txt" % chrom]
        made["res/swphase/%s/switch_score.txt" % chrom] = "#@[1]\nNA\n3.5\nNA\n"
        made["res/barcode_reads/%s.tsv" % chrom] = "cell\tbarcode\treads\n" + "".join(
            "%d\t%s\t%d\n" % (k, b, 100 * k + (1 if chrom == "chr2" else 0)) for k, b in enumerate(BARCODES))
        for name in ["crossovers_per_cell.png", "crossover_density.png", "interval_widths.png"] + [
                "%s_%s.png" % (kind, c) for kind in ("painting", "genetic_map") for c in CHROMS]:
            made["res/sxo/plots/" + name] = PNG
    # chr1: cell 0 has two calls, one of 3 reads showing both alleles; cell 1
    # one call of 2 reads, one allele; cell 2 one call of one read.
    made["res/phase/chr1_totalMtx.mtx"] = matrix(3, 6, [(1, 1, 3), (2, 1, 1), (1, 2, 2), (3, 3, 1)])
    # (chr1's ALT entries in another order: matched by row and column, not by line)
    made["res/phase/chr1_altMtx.mtx"] = matrix(3, 6, [(3, 3, 1), (1, 2, 0), (2, 1, 1), (1, 1, 1)])
    made["res/phase/chr2_totalMtx.mtx"] = matrix(3, 6, [(2, 1, 2)])
    made["res/phase/chr2_altMtx.mtx"] = matrix(3, 6, [(2, 1, 2)])
    # Cell 4 calls 12 crossovers, the others 1 (cell 5: no segment at all).
    made["res/sxo/chr1_viSegInfo.txt"] = segments({0: 1, 1: 1, 2: 1, 3: 1, 4: 8})
    made["res/sxo/chr2_viSegInfo.txt"] = segments({0: 0, 1: 0, 2: 0, 3: 0, 4: 4})
    if linkage:
        header = "cell\tcolumn\tcalls_used\tdisagreement\tcrossovers\tflag\n"
        made["res/linkphase/chr1_linkphase_cells.tsv"] = header + "0\t1\t2\t0.0\t1\t0\n3\t4\t9\t0.5\t1\t1\n"
        made["res/linkphase/chr2_linkphase_cells.tsv"] = header + "0\t1\t1\t0.1\t0\t0\n3\t4\t9\t0.3\t0\t0\n"
    made["res/logs/phase/chr1.log"] = "running\nwarning: barcode AAA-1 is repeated in barcodes.tsv\n"
    made["res/logs/sxo/chr2.log"] = "workflow: warning: sxo on chromosome chr2 left its outputs empty\n"
    return made


class MakeReport(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="make_report_")
        self.addCleanup(shutil.rmtree, self.dir)

    def build(self, linkage):
        for name, content in files(linkage).items():
            path = os.path.join(self.dir, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as stream:
                stream.write(content if isinstance(content, bytes) else content.encode())

    def report(self, linkage, **changes):
        settings = dict({"chromosomes": CHROMS, "barcodes": "barcodes.tsv", "bam": "cells.bam",
                         "phasing": "linkage" if linkage else "template", "run_xo": False,
                         "options": {"phase": "--minDP 0", "sxo": ""}}, **changes)
        logs = ["res/logs/phase/chr1.log", "res/logs/phase/chr2.log", "res/logs/sxo/chr2.log"]
        result = subprocess.run([PYTHON, TOOL, "--outdir", "res", "--settings", json.dumps(settings),
                                 "--out", "res/report.html", "--logs"] + logs, cwd=self.dir,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, universal_newlines=True)
        if result.returncode != 0:
            return result, None
        parsed = ReportParser()
        with open(os.path.join(self.dir, "res", "report.html")) as stream:
            parsed.feed(stream.read())
        parsed.close()
        return result, parsed

    def test_tables_of_a_linkage_run(self):
        self.build(linkage=True)
        result, parsed = self.report(linkage=True)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(parsed.tables["chromosome-table"], [
            ["chromosome", "SNPs counted", "phased (linkphase)", "share phased", "cells flagged (linkphase)",
             "phased after swphase", "switch sites", "cells decoded (sxo)", "crossovers (sxo)"],
            ["chr1", "3", "2", "0.667", "1", "2", "1", "5", "12"],
            ["chr2", "3", "2", "0.667", "0", "2", "1", "5", "4"],
        ])
        self.assertEqual(parsed.tables["cell-table"], [
            ["cell", "barcode", "reads", "SNPs covered", "calls with 2+ reads", "mixed-allele share",
             "disagreeing calls (linkphase)", "crossovers (sxo)", "doublet flag"],
            ["0", "AAA-1", "1", "3", "2", "0.500", "0.050", "1", "no"],
            ["1", "CCC-1", "201", "1", "1", "0.000", "-", "1", "no"],
            ["2", "GGG-1", "401", "1", "0", "-", "-", "1", "no"],
            ["3", "TTT-1", "601", "0", "0", "-", "0.400", "1", "yes (1 of 2 chromosomes)"],
            ["4", "ACG-1", "801", "0", "0", "-", "-", "12", "no"],
            ["5", "CAT-1", "1001", "0", "0", "-", "-", "-", "no"],
        ])
        self.assertEqual(parsed.tables["warning-table"], [
            ["log", "warning"],
            ["logs/phase/chr1.log", "warning: barcode AAA-1 is repeated in barcodes.tsv"],
            ["logs/sxo/chr2.log", "workflow: warning: sxo on chromosome chr2 left its outputs empty"],
        ])
        settings = dict((row[0], row[1]) for row in parsed.tables["settings"][1:])
        self.assertEqual(settings["options: phase"], "--minDP 0")
        self.assertEqual(settings["bam"], "cells.bam")
        self.assertEqual(len(parsed.images), 7)
        self.assertTrue(all(image == PNG for image in parsed.images.values()))

    def test_without_linkphase_many_crossovers_flag_a_cell(self):
        self.build(linkage=False)
        result, parsed = self.report(linkage=False)
        self.assertEqual(result.returncode, 0, result.stderr)
        cells = parsed.tables["cell-table"]
        self.assertNotIn("disagreeing calls (linkphase)", cells[0])
        self.assertEqual([row[-1] for row in cells[1:]],
                         ["no", "no", "no", "no", "likely (many crossovers)", "no"])
        self.assertEqual(parsed.tables["chromosome-table"][1][:5], ["chr1", "3", "1", "0.333", "2"])

    def test_refuses_what_it_cannot_read(self):
        self.build(linkage=True)
        os.remove(os.path.join(self.dir, "res", "sxo", "plots", "painting_chr2.png"))
        os.remove(os.path.join(self.dir, "res", "barcode_reads", "chr1.tsv"))
        cases = [
            ({}, "barcode_reads/chr1.tsv"),
            ({"chromosomes": ["chr2"]}, "missing plot res/sxo/plots/painting_chr2.png"),
            ({"chromosomes": []}, "names no chromosomes"),
        ]
        for changes, message in cases:
            with self.subTest(message):
                result, _ = self.report(linkage=True, **changes)
                self.assertEqual(result.returncode, 1)
                self.assertIn(message, result.stderr)
                self.assertFalse(os.path.exists(os.path.join(self.dir, "res", "report.html")))


if __name__ == "__main__":
    unittest.main(verbosity=2)
