#!/usr/bin/python3
"""tools/design_grid.py on a tiny design: every row of the grid, the options
each step really ran with, and the effects the guidance of docs/options.md rests on."""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

SOURCE_DIR = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
TOOL = os.path.join(SOURCE_DIR, "tools", "design_grid.py")
PYTHON = "/usr/bin/python3"
BIN = os.environ.get("MEIOSCAN_BIN")

STEPS = [
    ("phase", "defaults"),
    ("phase", "--minTotalDP 3 --maxTotalDP 60"),
    ("phase", "--minTotalDP 1 --maxTotalDP 25"),
    ("phase + swphase", "--minTotalDP 1 --maxTotalDP 25"),
    ("linkphase", "on phase --minTotalDP 1 --maxTotalDP 25"),
    ("sxo", "defaults"),
    ("sxo", "--cmPmb 100"),
    ("sxo", "--cmPmb 100 --thetaREF 0.05 --thetaALT 0.95"),
    ("xo --phased", "defaults"),
    ("xo --phased", "--minDP 0"),
    ("xo --phased", "--minDP 0 --maxDP 1000 --minTotalDP 1 --maxTotalDP 25"),
    ("xo --phased", "the same, --cmPmb 100 --thetaREF 0.05 --thetaALT 0.95"),
]
# The log of each meioscan step and the option values its argument line must show.
LOGGED_OPTIONS = {
    "phase0.log": {"--minTotalDP": "10", "--maxTotalDP": "25"},
    "phase1.log": {"--minTotalDP": "3", "--maxTotalDP": "60"},
    "phase2.log": {"--minTotalDP": "1", "--maxTotalDP": "25"},
    "sxo0.log": {"--cmPmb": "0.1", "--thetaREF": "0.1"},
    "sxo2.log": {"--cmPmb": "100", "--thetaREF": "0.05", "--thetaALT": "0.95"},
    "xo0.log": {"--minDP": "1", "--maxDP": "5", "--phased": "true"},
    "xo1.log": {"--minDP": "0", "--maxDP": "5"},
    "xo2.log": {"--minDP": "0", "--maxDP": "1000", "--minTotalDP": "1", "--maxTotalDP": "25"},
    "xo3.log": {"--minDP": "0", "--cmPmb": "100", "--thetaALT": "0.95"},
}


def argument_line_values(log_path):
    with open(log_path) as log:
        first = log.readline()
    return dict(re.findall(r'"(--[A-Za-z]+)": ([^,}]*)', first))


@unittest.skipUnless(BIN and os.path.exists(os.path.join(os.path.dirname(BIN or "."), "meioscan-linkphase")),
                     "needs MEIOSCAN_BIN with meioscan-sim and meioscan-linkphase beside it")
class DesignGridTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="design_grid_test_")

    def tearDown(self):
        shutil.rmtree(self.dir)

    def run_grid(self, *extra):
        return subprocess.run([PYTHON, TOOL, "--bin", os.path.dirname(BIN)] + list(extra),
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)

    def test_tiny_design_runs_every_row_with_its_options(self):
        work, tsv = os.path.join(self.dir, "work"), os.path.join(self.dir, "grid.tsv")
        result = self.run_grid("--cells", "20", "--reads-per-cell", "3000", "--snps", "1000",
                               "--length", "1000000", "--seed", "3", "--work", work, "--tsv", tsv)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("reads per SNP over all cells D = 6; true map density 100 cM/Mb", result.stdout)

        with open(tsv) as handle:
            lines = [line.rstrip("\n").split("\t") for line in handle]
        header, rows = lines[0], lines[1:]
        self.assertEqual(header[:3], ["step", "options", "SNPs phased"])
        self.assertEqual([tuple(r[:2]) for r in rows], STEPS)
        column = {name: k for k, name in enumerate(header)}

        for log, expected in LOGGED_OPTIONS.items():
            values = argument_line_values(os.path.join(work, "logs", log))
            for option, value in expected.items():
                self.assertEqual(values.get(option), value, "%s %s" % (log, option))

        phased = {(r[0], r[1]): r for r in rows}
        for row in rows[:5]:
            self.assertLessEqual(int(row[column["SNPs phased"]]), 1000)
            self.assertTrue(0 <= float(row[column["accuracy"]]) <= 1, row)
        # The default total-depth window (10 to 25 reads) misses most SNPs at D = 6.
        self.assertLess(int(phased[STEPS[0]][column["SNPs phased"]]),
                        int(phased[STEPS[2]][column["SNPs phased"]]) / 2)
        for row in rows[5:]:
            self.assertEqual(row[column["true XO"]], rows[5][column["true XO"]])
            self.assertTrue(0 <= float(row[column["F1"]]) <= 1, row)
        # xo's cell window is exclusive: --minDP 1 drops every single-read cell.
        self.assertLess(float(phased[STEPS[8]][column["recall"]]), float(phased[STEPS[9]][column["recall"]]))
        self.assertIn("best crossover calls: ", result.stdout)

    def test_simulator_options_pass_through_and_doublets_are_left_out(self):
        work, tsv = os.path.join(self.dir, "work"), os.path.join(self.dir, "grid.tsv")
        result = self.run_grid("--cells", "40", "--reads-per-cell", "3000", "--snps", "1000", "--length", "1000000",
                               "--sim-options", "--doublet-fraction 0.1", "--work", work, "--tsv", tsv)
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(os.path.join(work, "sim", "truth_doublets.tsv")) as handle:
            doublets = {line.split("\t")[1] for line in handle.read().splitlines()[1:]}
        self.assertEqual(len(doublets), 4)
        self.assertIn("4 simulated doublet cells left out of the crossover counts", result.stdout)
        self.assertRegex(result.stdout, r"linkphase flagged \d+ cells: \d+ of the 4 doublets, \d+ others")
        with open(os.path.join(work, "sim", "truth_crossovers.tsv")) as handle:
            true_single = sum(len(fields[4].split(",")) for fields in
                              (line.split("\t") for line in handle.read().splitlines()[1:])
                              if fields[4] != "." and fields[1] not in doublets)
        with open(tsv) as handle:
            lines = [line.rstrip("\n").split("\t") for line in handle]
        true_column = lines[0].index("true XO")
        self.assertEqual({row[true_column] for row in lines[6:]}, {str(true_single)})

    def test_refusals(self):
        for args, message in [
            (["--cells", "2", "--reads-per-cell", "10", "--snps", "200", "--length", "100"], "cannot exceed --length"),
            (["--cells", "0", "--reads-per-cell", "10", "--snps", "20", "--length", "1000"], "--cells must be positive"),
        ]:
            result = self.run_grid(*args)
            self.assertEqual(result.returncode, 1, args)
            self.assertIn(message, result.stderr)
        result = subprocess.run([PYTHON, TOOL, "--bin", self.dir, "--cells", "2", "--reads-per-cell", "10",
                                 "--snps", "20", "--length", "1000"],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.assertEqual(result.returncode, 1)
        self.assertIn("no executable meioscan in", result.stderr)


if __name__ == "__main__":
    unittest.main()
