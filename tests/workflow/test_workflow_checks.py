#!/usr/bin/python3
"""What the workflow does for a lab's first runs, on small simulated sets:

- its default chain corrects a switch error planted in the haplotype, so the
  default xo and sxo outputs show no pile-up of crossovers there;
- a job whose outputs come out empty fails the run with a message naming the
  chromosome, the warnings of its log and the log; allow_empty goes on;
- every run ends with a summary of the warnings of all jobs;
- workflow/scripts/check_outputs.py on hand-made outputs."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from test_workflow import (LINKPHASE, MEIOSCAN, SNAKEMAKE, SOURCE_DIR, phasing, run,  # noqa: E402
                           simulated_set)

SNAKEFILE = os.path.join(SOURCE_DIR, "workflow", "Snakefile")
CHECK = os.path.join(SOURCE_DIR, "workflow", "scripts", "check_outputs.py")
PYTHON = "/usr/bin/python3"
MTX_HEADER = "%%MatrixMarket matrix coordinate integer general\n"


def workflow_config(path, data, outdir, chromosomes, extra="", barcodes=None):
    with open(path, "w") as stream:
        stream.write("meioscan: %s\nmeioscan_linkphase: %s\nbam: %s/reads.bam\nvcf: %s/snps.vcf.gz\n"
                     "barcodes: %s\nchromosomes: [%s]\noutdir: %s\nthreads: 2\n"
                     "phasing: %s\n%s"
                     % (MEIOSCAN, LINKPHASE or "meioscan-linkphase", data, data,
                        barcodes or data + "/barcodes.tsv", ", ".join(chromosomes), outdir, phasing(),
                        extra))


def snakemake(config, workdir, *words):
    return subprocess.run([SNAKEMAKE, "-s", SNAKEFILE, "--configfile", config, "--cores", "2",
                           "-d", workdir] + list(words),
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, universal_newlines=True)


def calls_across(seg_path, left, right):
    """Cells with a crossover call whose interval holds the gap (left, right)."""
    segments = {}
    with open(seg_path) as stream:
        for line in stream:
            fields = line.split()
            segments.setdefault(fields[0], []).append((int(fields[1]), int(fields[2]), fields[5]))
    cells = set()
    for cell, parts in segments.items():
        parts.sort()
        for (_, end, state1), (start, _, state2) in zip(parts, parts[1:]):
            if state1 != state2 and end <= left and start >= right:
                cells.add(cell)
    return cells


class PlantedSwitchError(unittest.TestCase):
    """A switch error in the haplotype that swphase reads (the phasing step's
    table, half of its SNPs flipped) gives every cell a false crossover unless
    the chain corrects it."""

    @classmethod
    def setUpClass(cls):
        cls.dir, cls.data = simulated_set("workflow_switch", "chr1:500000", 500, 30, 5000, 21)
        cls.config = os.path.join(cls.dir, "config.yaml")
        workflow_config(cls.config, cls.data, "res", ["chr1"],
                        "run_xo: true\nreport: false\nplots: false\n"
                        "options:\n  phase: \"--minTotalDP 8\"\n  xo: \"--minTotalDP 8\"\n")
        folder = "linkphase" if phasing() == "linkage" else "phase"
        table = os.path.join(cls.dir, "res", folder, "chr1_phased_snpAnnot.txt")
        result = snakemake(cls.config, cls.dir, os.path.relpath(table, cls.dir))
        assert result.returncode == 0, result.stdout[-3000:]
        with open(table) as stream:
            lines = stream.read().splitlines()
        rows = [line.split("\t") for line in lines[1:]]
        middle = len(rows) // 2
        cls.gap = (int(rows[middle - 1][0]), int(rows[middle][0]))
        for fields in rows[middle:]:
            fields[3] = {"0": "1", "1": "0"}.get(fields[3], fields[3])
        cls.planted = os.path.join(cls.dir, "planted_phased_snpAnnot.txt")
        for path in (table, cls.planted):
            with open(path, "w") as stream:
                stream.write("\n".join([lines[0]] + ["\t".join(f) for f in rows]) + "\n")
        result = snakemake(cls.config, cls.dir)
        assert result.returncode == 0, result.stdout[-3000:]

    def test_the_planted_switch_alone_piles_crossovers_up(self):
        # The control: sxo on the planted table calls a crossover there in most cells.
        out = os.path.join(self.dir, "planted_sxo") + "/"
        os.makedirs(out, exist_ok=True)
        run([MEIOSCAN, "sxo", "--chrom", "chr1", self.planted, os.path.join(self.dir, "res", "phase") + "/",
             os.path.join(self.data, "barcodes.tsv"), out])
        self.assertGreaterEqual(len(calls_across(out + "chr1_viSegInfo.txt", *self.gap)), 20)

    def test_default_outputs_show_no_pile_up_at_the_switch(self):
        for run_name in ("xo", "sxo"):
            with self.subTest(run_name):
                cells = calls_across(os.path.join(self.dir, "res", run_name, "chr1_viSegInfo.txt"), *self.gap)
                self.assertLessEqual(len(cells), 3, cells)

    def test_xo_reads_the_switch_corrected_vcf(self):
        with open(os.path.join(self.dir, "res", "logs", "xo", "chr1.log")) as stream:
            self.assertIn("swphase/chr1/corrected_phased_snpAnnot.vcf.gz", stream.read())


class LoudFailures(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir, cls.data = simulated_set("workflow_failures", "chr1:300000,chr2:200000", 300, 16, 5000, 3)

    def test_empty_outputs_fail_the_run_naming_chromosome_warning_and_log(self):
        # chr1: a barcode tag no read has; chr9: in neither the BAM nor the VCF.
        config = os.path.join(self.dir, "fail.yaml")
        workflow_config(config, self.data, "fail", ["chr1", "chr9"],
                        "options:\n  phase: \"--barcodeTag XX\"\n")
        result = snakemake(config, self.dir, "--keep-going")
        self.assertNotEqual(result.returncode, 0, result.stdout[-3000:])
        text = result.stdout
        for chrom, warnings in [
                ("chr1", ["warning: no read had the barcode tag XX"]),
                ("chr9", ['warning: chromosome "chr9" is not in the header of',
                          'warning: chromosome "chr9" of --chrom is not in'])]:
            message = text[text.index("workflow: error: phase on chromosome %s left its outputs empty" % chrom):]
            message = message[:message.index("allow_empty: true")]
            for warning in warnings:
                self.assertIn(warning, message)
            self.assertIn("log: fail/logs/phase/%s.log" % chrom, message)
        self.assertFalse(os.path.exists(os.path.join(self.dir, "fail", "phase", "chr9_gtMtx.mtx")))
        # The summary at the end repeats them, under each log.
        summary = text[text.rindex("meioscan workflow: "):]
        self.assertIn("fail/logs/phase/chr9.log", summary)
        self.assertIn("warning: no read had the barcode tag XX", summary)

    def test_allow_empty_goes_on_and_the_summary_lists_every_warning(self):
        # A barcode listed twice warns without emptying anything.
        barcodes = os.path.join(self.dir, "twice.tsv")
        with open(os.path.join(self.data, "barcodes.tsv")) as stream:
            first = stream.readline()
            rest = stream.read()
        with open(barcodes, "w") as stream:
            stream.write(first + rest + first)
        config = os.path.join(self.dir, "allow.yaml")
        workflow_config(config, self.data, "allow", ["chr1", "chr9"], "allow_empty: true\n", barcodes)
        result = snakemake(config, self.dir)
        self.assertEqual(result.returncode, 0, result.stdout[-3000:])
        summary = result.stdout[result.stdout.rindex("meioscan workflow: "):]
        self.assertIn("allow/logs/phase/chr9.log", summary)
        self.assertIn('warning: chromosome "chr9" of --chrom is not in', summary)
        self.assertIn("workflow: warning: phase on chromosome chr9 left its outputs empty", summary)
        self.assertIn("is repeated in %s" % barcodes, summary)
        self.assertIn("allow/logs/phase/chr1.log", summary)
        self.assertTrue(os.path.exists(os.path.join(self.dir, "allow", "report.html")))
        with open(os.path.join(self.dir, "allow", "report.html")) as stream:
            self.assertIn("left its outputs empty", stream.read())


class PreparedVcf(unittest.TestCase):
    """prepare_vcf: true gives every step a VCF of biallelic heterozygous SNPs:
    the records meioscan warns about in the raw VCF are gone."""

    def test_no_step_warns_about_the_prepared_records(self):
        work, data = simulated_set("workflow_prepare", "chr1:300000", 300, 16, 4000, 8,
                                   "--multiallelic-fraction", "0.03", "--indel-record-fraction", "0.03",
                                   "--homozygous-fraction", "0.03")
        # The control: phase on the raw VCF warns about those records.
        raw = subprocess.run([MEIOSCAN, "phase", "--chrom", "chr1", os.path.join(data, "reads.bam"),
                              os.path.join(data, "snps.vcf.gz"), os.path.join(data, "barcodes.tsv"),
                              os.path.join(work, "raw_")], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             universal_newlines=True)
        self.assertIn("are not biallelic heterozygous SNPs", raw.stderr)
        config = os.path.join(work, "config.yaml")
        workflow_config(config, data, "res", ["chr1"], "prepare_vcf: true\nrun_xo: true\n")
        result = snakemake(config, work)
        self.assertEqual(result.returncode, 0, result.stdout[-3000:])
        # Sixteen cells give the donor step too few crossover pairs for nu: its
        # warning is the only one.
        summary = result.stdout[result.stdout.index("meioscan workflow:"):].splitlines()
        logs = [line.strip() for line in summary if line.startswith("  ") and not line.startswith("    ")]
        self.assertEqual([log for log in logs if not log.startswith("res/logs/donor/")], [], summary)
        with open(os.path.join(work, "res", "logs", "phase", "chr1.log")) as stream:
            self.assertIn("res/prepared_vcf/snps.vcf.gz", stream.read())
        self.assertTrue(os.path.exists(os.path.join(work, "res", "prepared_vcf", "snps.vcf.gz.tbi")))


class CheckOutputs(unittest.TestCase):
    """check_outputs.py on hand-made outputs and logs."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="check_outputs_")
        self.addCleanup(shutil.rmtree, self.dir)
        self.files = {
            "full.mtx": MTX_HEADER + "2 3 1".ljust(50) + "\n1 1 2\n",
            "empty.mtx": MTX_HEADER + "0 3 0".ljust(50) + "\n",
            "phased.txt": "POS\tREF\tALT\tPhase\n10\tA\tG\t-1\n20\tC\tT\t1\n",
            "unphased.txt": "POS\tREF\tALT\tPhase\n10\tA\tG\t-1\n",
            "nosize.mtx": MTX_HEADER,
        }
        for name, text in self.files.items():
            with open(os.path.join(self.dir, name), "w") as stream:
                stream.write(text)

    def check(self, words, log_text):
        log = os.path.join(self.dir, "job.log")
        with open(log, "w") as stream:
            stream.write(log_text)
        result = subprocess.run([PYTHON, CHECK, "--step", "xo", "--chrom", "chrX", "--log", log] + words,
                                cwd=self.dir, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                universal_newlines=True)
        with open(log) as stream:
            return result, stream.read()

    def test_outcomes(self):
        warning = "warning: no record of chromosome chrX has a phased genotype\n"
        cases = [
            # words, log, status, stderr holds, log gains
            (["--matrix", "full.mtx", "--phased-table", "phased.txt"], warning, 0, None, ""),
            (["--matrix", "empty.mtx"], "running\n" + warning, 1,
             ["xo on chromosome chrX left its outputs empty (empty.mtx has no entry)",
              "    " + warning.strip(), "log: " + os.path.join("%s", "job.log"), "allow_empty: true"],
             "workflow: error: xo on chromosome chrX"),
            (["--matrix", "full.mtx", "--phased-table", "unphased.txt"], "", 1,
             ["unphased.txt phases no SNP", "its log holds no warning"], "workflow: error:"),
            (["--matrix", "empty.mtx", "--allow-empty"], warning, 0,
             ["workflow: warning: xo on chromosome chrX left its outputs empty"], "workflow: warning:"),
            (["--matrix", "nosize.mtx"], "", 1, ["cannot check its outputs", "nosize.mtx"], ""),
            (["--matrix", "missing.mtx"], "", 1, ["cannot check its outputs", "missing.mtx"], ""),
        ]
        for words, log_text, status, said, added in cases:
            with self.subTest(" ".join(words)):
                result, log_after = self.check(words, log_text)
                self.assertEqual(result.returncode, status, result.stderr)
                for text in said or []:
                    self.assertIn(text.replace("%s", self.dir), result.stderr)
                if not said:
                    self.assertEqual(result.stderr, "")
                self.assertTrue(log_after.startswith(log_text))
                self.assertEqual(log_after[len(log_text):].startswith(added), True, log_after)
                if not added:
                    self.assertEqual(log_after, log_text)


if __name__ == "__main__":
    outcome = unittest.main(verbosity=2, exit=False).result
    sys.exit(0 if outcome.wasSuccessful() else 1)
