#!/usr/bin/python3
"""The Snakemake workflow on a simulated data set with three chromosomes gives
byte for byte the files of the subcommands run one by one by hand (phase ->
linkphase -> swphase -> sxo, xo on the switch-corrected VCF), counts the reads
per barcode as samtools does, and writes a report.html that holds every figure
and table."""
import filecmp
import base64
import glob
import html.parser
import os
import shutil
import subprocess
import sys
import unittest

SOURCE_DIR = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
MEIOSCAN = os.environ.get("MEIOSCAN_BIN", "")
SIM = os.environ.get("MEIOSCAN_SIM_BIN", "")
LINKPHASE = os.environ.get("MEIOSCAN_LINKPHASE_BIN", "")
PLOIDY = os.environ.get("MEIOSCAN_PLOIDY_BIN", "")
WORK = os.environ.get("MEIOSCAN_TEST_WORK", os.path.join(SOURCE_DIR, "build", "test-work"))
SNAKEMAKE = shutil.which("snakemake") or "/usr/bin/snakemake"
CHROMS = ["chr1", "chr2", "chr3"]


def run(words, cwd=None):
    result = subprocess.run(words, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                            universal_newlines=True)
    if result.returncode != 0:
        raise AssertionError("failed (%d): %s\n%s" % (result.returncode, " ".join(words),
                                                       result.stdout[-3000:]))
    return result.stdout


def missing_pieces():
    """Why the test cannot run yet, or None."""
    if not MEIOSCAN or not os.path.exists(MEIOSCAN):
        return "the meioscan binary is not built (MEIOSCAN_BIN)"
    if not SIM or not os.path.exists(SIM):
        return "the simulator meioscan-sim is not built yet (MEIOSCAN_SIM_BIN)"
    for sub in ("phase", "swphase", "sxo", "xo"):
        probe = subprocess.run([MEIOSCAN, sub, "-", "-", "-", "-"], stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, universal_newlines=True)
        if "not implemented yet" in probe.stderr:
            return "meioscan %s is not implemented yet" % sub
    return None


def simulated_set(name, chroms, snps, cells, reads, seed, *extra):
    """A fresh folder WORK/name holding a set simulated into its data/
    (meioscan-sim's other options in extra); returns (folder, data). Skips
    the test while the binaries are not ready."""
    reason = missing_pieces()
    if reason:
        raise unittest.SkipTest(reason)
    folder = os.path.join(WORK, name)
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    data = os.path.join(folder, "data")
    run([SIM, "--out", data, "--chroms", chroms, "--snps-per-chrom", str(snps), "--cells", str(cells),
         "--reads-per-cell", str(reads), "--seed", str(seed)] + list(extra))
    return folder, data


def phasing():
    """The workflow's default phasing once meioscan-linkphase is built."""
    return "linkage" if LINKPHASE and os.path.exists(LINKPHASE) else "template"


def relative_files(top):
    found = set()
    for folder, _, files in os.walk(top):
        for name in files:
            found.add(os.path.relpath(os.path.join(folder, name), top))
    return found


def only(pattern):
    matches = sorted(glob.glob(pattern))
    if len(matches) != 1:
        raise AssertionError("expected one file for %s, found %s" % (pattern, matches))
    return matches[0]


class ReportParser(html.parser.HTMLParser):
    """Tables (by id, rows of cell texts), embedded images (by figure id) and links."""
    VOID = ("img", "meta", "br", "link", "hr", "input")

    def __init__(self):
        super().__init__()
        self.tables, self.images, self.links, self.open_tags = {}, {}, [], []
        self.table = self.row = self.figure = None

    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        if tag not in self.VOID:
            self.open_tags.append(tag)
        if tag == "table":
            self.table = self.tables.setdefault(attrs.get("id"), [])
        elif tag == "tr" and self.table is not None:
            self.row = []
            self.table.append(self.row)
        elif tag in ("td", "th") and self.row is not None:
            self.row.append("")
        elif tag == "figure":
            self.figure = attrs.get("id")
        elif tag == "img":
            source = attrs.get("src", "")
            prefix = "data:image/png;base64,"
            if source.startswith(prefix):
                self.images[self.figure] = base64.b64decode(source[len(prefix):])
            else:
                self.links.append(source)
        elif tag in ("a", "link", "script") and (attrs.get("href") or attrs.get("src")):
            self.links.append(attrs.get("href") or attrs.get("src"))

    def handle_endtag(self, tag):
        if self.open_tags and self.open_tags[-1] == tag:
            self.open_tags.pop()
        else:
            raise AssertionError("</%s> closes <%s>" % (tag, self.open_tags[-1:] or "nothing"))
        if tag == "table":
            self.table = None
        elif tag == "tr":
            self.row = None

    def handle_data(self, data):
        if self.row is not None and self.row:
            self.row[-1] += data


class WorkflowMatchesSubcommands(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir, data = simulated_set("workflow", "chr1:400000,chr2:300000,chr3:200000", 400, 24, 6000, 11,
                                      "--doublet-fraction", "0.1")
        with open(os.path.join(data, "truth_doublets.tsv")) as stream:
            cls.doublets = sorted({line.split("\t")[1] for line in stream.readlines()[1:]})
        cls.bam = only(os.path.join(data, "*.bam"))
        cls.vcf = only(os.path.join(data, "*.vcf.gz"))
        cls.barcodes = only(os.path.join(data, "barcode*"))

        # The workflow with its defaults, plus xo (on the switch-corrected VCF),
        # and the centromeres of a whole genome, as labs have them: the
        # aneuploidy calls must be those of the run's chromosomes' lines.
        cls.out = os.path.join(cls.dir, "wf")
        cls.run_bed = os.path.join(data, "centromeres.bed")
        genome_bed = os.path.join(cls.dir, "genome_centromeres.bed")
        with open(os.path.join(data, "centromeres.bed")) as stream, open(genome_bed, "w") as out:
            out.write("track name=centromeres\nchr0\t100\t900\n" + stream.read() + "chrX\t5000\t9000\n")
        config = os.path.join(cls.dir, "config.yaml")
        with open(config, "w") as stream:
            stream.write("meioscan: %s\nmeioscan_linkphase: %s\nmeioscan_ploidy: %s\nbam: %s\nvcf: %s\n"
                         "barcodes: %s\ncentromeres: %s\n"
                         "chromosomes: [%s]\noutdir: %s\nthreads: 2\nrun_xo: true\nphasing: %s\n"
                         "options:\n  phase: \"--minTotalDP 8\"\n  xo: \"--minTotalDP 8\"\n"
                         % (MEIOSCAN, LINKPHASE or "meioscan-linkphase", PLOIDY or "meioscan-ploidy", cls.bam,
                            cls.vcf, cls.barcodes, genome_bed, ", ".join(CHROMS), cls.out, phasing()))
        cls.snakemake_output = run([SNAKEMAKE, "-s", os.path.join(SOURCE_DIR, "workflow", "Snakefile"),
                                    "--configfile", config, "--cores", "2", "-d", cls.dir])

        # The same by hand with the options the workflow chose from the data:
        # phase over all three chromosomes in one run, the rest per chromosome.
        tables = [os.path.join(cls.out, "chosen_options.tsv")]
        if phasing() == "linkage":
            tables.append(os.path.join(cls.out, "chosen_model.tsv"))

        def chosen(step):
            return run([sys.executable, os.path.join(SOURCE_DIR, "workflow", "scripts", "choose_options.py"),
                        "--get"] + (tables if step != "phase" else tables[:1]) + [step]).split()
        ref = cls.ref = os.path.join(cls.dir, "ref")
        for sub in ("phase", "sxo", "xo"):
            os.makedirs(os.path.join(ref, sub))
        linkage = phasing() == "linkage"
        run([MEIOSCAN, "phase", "--chrom", ",".join(CHROMS), "--minTotalDP", "8"] + chosen("phase")
            + ([] if linkage else ["--outvcf"]) + [cls.bam, cls.vcf, cls.barcodes, ref + "/phase/"])
        phased_prefix = ref + "/phase/"
        if linkage:
            phased_prefix = ref + "/linkphase/"
            os.makedirs(phased_prefix)
            for chrom in CHROMS:
                run([LINKPHASE, "--chrom", chrom, "--vcf", cls.vcf, ref + "/phase/", phased_prefix])
            run([PLOIDY, "--chrom", ",".join(CHROMS), "--centromeres", os.path.join(data, "centromeres.bed"),
                 ref + "/phase/", phased_prefix, cls.barcodes, ref + "/"])
        for chrom in CHROMS:
            sw = "%s/swphase/%s/" % (ref, chrom)
            os.makedirs(sw)
            run([MEIOSCAN, "swphase", "--chrom", chrom, "%s/phase/%s_gtMtx.mtx" % (ref, chrom),
                 "%s%s_phased_snpAnnot.txt" % (phased_prefix, chrom), cls.vcf, sw])
            run([MEIOSCAN, "sxo", "--chrom", chrom] + chosen("sxo") + [sw + "corrected_phased_snpAnnot.txt",
                 ref + "/phase/", cls.barcodes, ref + "/sxo/"])
            run(["tabix", "-p", "vcf", sw + "corrected_phased_snpAnnot.vcf.gz"])
            run([MEIOSCAN, "xo", "--phased", "--chrom", chrom, "--minTotalDP", "8"] + chosen("xo") + [cls.bam,
                 sw + "corrected_phased_snpAnnot.vcf.gz", cls.barcodes, ref + "/xo/"])

    def test_every_output_is_identical_to_the_runs_by_hand(self):
        expected = relative_files(self.ref)
        extras = ("logs" + os.sep, "cell_summary", os.path.join("sxo", "plots"),
                  os.path.join("xo", "plots"), "barcode_reads" + os.sep, "report.html", "crossovers",
                  "cells", "chromosomes", "genetic_map", "transmission", "chosen_", "donor_phased.vcf.gz",
                  "ploidy" + os.sep)
        produced = {f for f in relative_files(self.out) if not f.startswith(extras)}
        self.assertEqual(produced, expected)
        self.assertIn(os.path.join("sxo", "chr3_viSegInfo.txt"), produced)
        self.assertIn(os.path.join("swphase", "chr2", "switch_score.txt"), produced)
        different = [f for f in sorted(expected)
                     if not filecmp.cmp(os.path.join(self.ref, f), os.path.join(self.out, f),
                                        shallow=False)]
        self.assertEqual(different, [])
        if phasing() == "linkage":
            self.assertTrue(filecmp.cmp(os.path.join(self.out, "ploidy", "centromeres.bed"), self.run_bed,
                                        shallow=False))

    def test_chosen_options_open_the_depth_windows(self):
        with open(os.path.join(self.out, "chosen_options.tsv")) as stream:
            rows = [line.rstrip("\n").split("\t") for line in stream][1:]
        chosen = {(r[0], r[1]): (r[2], r[3]) for r in rows}
        # The config set --minTotalDP: it stays the config's; the rest is chosen.
        self.assertEqual(chosen[("phase", "--minTotalDP")], ("", "config"))
        self.assertEqual(chosen[("phase", "--maxTotalDP")][1], "chosen")
        self.assertEqual(chosen[("xo", "--minDP")], ("0", "chosen"))
        self.assertEqual(chosen[("sxo", "--cmPmb")], ("1", "chosen"))  # until phasing measures it
        if phasing() == "linkage":
            # After phasing, the thetas from how often calls disagree with their cell's path.
            with open(os.path.join(self.out, "chosen_model.tsv")) as stream:
                model = {(r[0], r[1]): r[2] for r in (line.rstrip("\n").split("\t") for line in stream)}
            # No cm_per_mb in the config: the map density measured on the decoded paths
            # (0.4 + 0.3 + 0.2 Mb with about one crossover each: some 100 to 500 cM/Mb).
            self.assertTrue(80 < float(model[("sxo", "--cmPmb")]) < 600, model)
            self.assertEqual(model[("sxo", "--cmPmb")], model[("measured", "cm_per_mb")])
            theta = float(model[("sxo", "--thetaREF")])
            self.assertTrue(0.0005 <= theta <= 0.1, theta)
            share = float(model[("measured", "disagreement")])
            self.assertEqual(theta, min(0.1, max(0.0005, float("%.2g" % (1.5 * share)))))

    def test_donor_vcf_holds_every_corrected_chromosome_in_order(self):
        donor = os.path.join(self.out, "donor_phased.vcf.gz")
        self.assertEqual(run(["bcftools", "query", "-l", donor]), run(["bcftools", "query", "-l", self.vcf]))
        parts = [os.path.join(self.out, "swphase", c, "corrected_phased_snpAnnot.vcf.gz") for c in CHROMS]
        body = run(["bcftools", "view", "-H", donor])
        self.assertEqual(body, "".join(run(["bcftools", "view", "-H", p]) for p in parts))
        self.assertGreater(body.count("\n"), 100)
        self.assertNotIn("0/1", body)
        # Indexed: a region query gives that chromosome's records alone.
        self.assertEqual(run(["bcftools", "view", "-H", "-r", "chr2", donor]), run(["bcftools", "view", "-H", parts[1]]))

    def check_summary(self, name, prefix):
        """Nodes per cell agree with the size line of "_vi.mtx"; crossovers with
        the state changes along each cell's rows of "_vi.mtx"."""
        with open(os.path.join(self.out, name)) as stream:
            lines = [line.rstrip("\n").split("\t") for line in stream]
        self.assertEqual(lines[0], ["cell", "barcode", "chromosome", "snps_with_node", "crossovers"])
        rows = lines[1:]
        with open(self.barcodes) as stream:
            barcodes = [line.strip() for line in stream if line.strip()]
        self.assertEqual(len(rows), len(barcodes) * len(CHROMS))
        self.assertEqual([r[1] for r in rows[::len(CHROMS)]], barcodes)
        for chrom in CHROMS:
            with open(os.path.join(self.out, prefix, chrom + "_vi.mtx")) as stream:
                stream.readline()
                entries = int(stream.readline().split()[2])
                states = {}
                for line in stream:
                    row, column, state = map(int, line.split())
                    states.setdefault(column - 1, []).append((row, state))
            mine = [r for r in rows if r[2] == chrom]
            self.assertEqual(sum(int(r[3]) for r in mine), entries)
            self.assertGreater(entries, 0)
            for r in mine:
                path = [s for _, s in sorted(states.get(int(r[0]), []))]
                changes = sum(1 for a, b in zip(path, path[1:]) if a != b)
                self.assertEqual(int(r[4]), changes, "cell %s on %s" % (r[0], chrom))

    def test_cell_summaries_agree_with_the_state_matrices(self):
        self.check_summary("cell_summary.tsv", "sxo")
        self.check_summary("cell_summary_xo.tsv", "xo")

    def test_plots_are_drawn_for_both_callers(self):
        for run_name in ("sxo", "xo"):
            for name in (["painting_%s.png" % c for c in CHROMS] + ["genetic_map_%s.png" % c for c in CHROMS]
                         + ["crossover_density.tsv", "genetic_map.tsv"]):
                path = os.path.join(self.out, run_name, "plots", name)
                self.assertGreater(os.path.getsize(path), 0, path)

    def test_reads_per_barcode_are_those_samtools_counts(self):
        with open(self.barcodes) as stream:
            barcodes = [line.strip() for line in stream if line.strip()]
        for chrom in CHROMS[1:]:
            with open(os.path.join(self.out, "barcode_reads", chrom + ".tsv")) as stream:
                rows = [line.rstrip("\n").split("\t") for line in stream]
            self.assertEqual(rows[0], ["cell", "barcode", "reads"])
            self.assertEqual([r[1] for r in rows[1:]], barcodes)
            for cell, barcode, reads in rows[1:4]:
                expected = subprocess.run(["samtools", "view", "-c", "-F", "0x904", "-d", "CB:" + barcode,
                                           self.bam, chrom], stdout=subprocess.PIPE, check=True,
                                          universal_newlines=True).stdout.strip()
                self.assertEqual(reads, expected, (chrom, barcode))
                self.assertGreater(int(reads), 0)

    def test_report_holds_every_figure_and_table(self):
        with open(os.path.join(self.out, "report.html")) as stream:
            text = stream.read()
        parsed = ReportParser()
        parsed.feed(text)
        parsed.close()
        self.assertEqual(parsed.open_tags, [], "unclosed elements")
        for table in ("settings", "chromosome-table", "cell-table", "warning-table"):
            self.assertIn(table, parsed.tables)
        # Every PNG of both plot folders, embedded byte for byte; nothing linked.
        for run_name in ("sxo", "xo"):
            for path in glob.glob(os.path.join(self.out, run_name, "plots", "*.png")):
                name = "%s-%s" % (run_name, os.path.basename(path)[:-4])
                with open(path, "rb") as stream:
                    self.assertEqual(parsed.images.get(name), stream.read(), name)
        # Per caller: three crossover plots, two per chromosome, four donor plots and,
        # with the aneuploidy calls, the copies heat map.
        heat_map = 1 if phasing() == "linkage" else 0
        self.assertEqual(len(parsed.images), 2 * (3 + 2 * len(CHROMS) + 4 + heat_map))
        self.assertEqual(parsed.links, [])
        # One line per chromosome and per cell, with the numbers of the other outputs.
        chroms = parsed.tables["chromosome-table"]
        self.assertEqual([row[0] for row in chroms[1:]], CHROMS)
        with open(self.barcodes) as stream:
            barcodes = [line.strip() for line in stream if line.strip()]
        cells = parsed.tables["cell-table"]
        header = cells[0]
        self.assertEqual(header[:4], ["cell", "barcode", "reads", "SNPs covered"])
        self.assertEqual(header[-1], "doublet flag")
        self.assertEqual([row[1] for row in cells[1:]], barcodes)
        with open(os.path.join(self.out, "cell_summary.tsv")) as stream:
            summary = [line.split("\t") for line in stream][1:]
        column = header.index("crossovers (sxo)")
        for row in cells[1:]:
            crossovers = sum(int(r[4]) for r in summary if r[0] == row[0])
            self.assertEqual(row[column], str(crossovers), row)
            reads = 0
            for chrom in CHROMS:
                with open(os.path.join(self.out, "barcode_reads", chrom + ".tsv")) as stream:
                    reads += sum(int(line.split("\t")[2]) for line in stream if line.split("\t")[0] == row[0])
            self.assertEqual(row[2], str(reads))
        # The simulated doublets (reads of two gametes under one barcode) are
        # flagged, and show both alleles at SNPs more often than any other cell.
        flag, mixed = header.index("doublet flag"), header.index("mixed-allele share")
        self.assertEqual(len(self.doublets), 2)
        if phasing() == "linkage":
            self.assertEqual(sorted(row[1] for row in cells[1:] if row[flag] != "no"), self.doublets)
        singles = [float(row[mixed]) for row in cells[1:] if row[1] not in self.doublets]
        for row in cells[1:]:
            if row[1] in self.doublets:
                self.assertGreater(float(row[mixed]), max(singles), row)
        # The run's warnings are in the summary printed at the end: only the donor
        # step's, whose 24 cells give too few crossover pairs per chromosome for nu.
        summary = self.snakemake_output[self.snakemake_output.index("meioscan workflow:"):].splitlines()
        logs = [line.strip() for line in summary if line.startswith("  ") and not line.startswith("    ")]
        self.assertEqual(logs, [os.path.join(self.out, "logs", "donor", run + ".log") for run in ("sxo", "xo")])
        self.assertEqual({row[0] for row in parsed.tables["warning-table"][1:]},
                         {os.path.join("logs", "donor", run + ".log") for run in ("sxo", "xo")})
        self.assertEqual(parsed.tables["donor-table"][1][1], "%d of %d listed" % (len(barcodes) - 2, len(barcodes)))

    def test_donor_tables_join_the_calls_and_score_against_the_truth(self):
        """crossovers.tsv holds every state change of the segment files, with the
        barcode, and the cells of cell_summary.tsv; the simulated doublets are
        marked and left out; the passing rows match the truth."""
        with open(os.path.join(self.out, "cell_summary.tsv")) as stream:
            summary = {(r[1], r[2]): int(r[4]) for r in (line.rstrip("\n").split("\t") for line in stream.readlines()[1:])}
        for run_name, suffix in (("sxo", ""), ("xo", "_xo")):
            with open(os.path.join(self.out, "crossovers%s.tsv" % suffix)) as stream:
                lines = [line.rstrip("\n").split("\t") for line in stream]
            self.assertEqual(lines[0], ["barcode", "cell", "chrom", "left", "right", "width", "score", "qc"])
            with open(os.path.join(self.out, "cells%s.tsv" % suffix)) as stream:
                cells = [line.rstrip("\n").split("\t") for line in stream]
            self.assertEqual(cells[0], ["barcode", "cell", "reads", "snps", "crossovers", "qc"] + CHROMS)
            if phasing() == "linkage":
                self.assertEqual(sorted(r[0] for r in cells[1:] if r[5] == "doublet"), self.doublets)
            for row in lines[1:]:
                self.assertEqual(row[7], "doublet" if row[0] in self.doublets else "pass", row)
                self.assertGreater(float(row[6]), 0, row)
            if run_name == "sxo":
                counted = {}
                for row in lines[1:]:
                    counted[(row[0], row[2])] = counted.get((row[0], row[2]), 0) + 1
                self.assertEqual({k: v for k, v in summary.items() if v}, counted)
        scores = run([sys.executable, os.path.join(SOURCE_DIR, "tools", "evaluate.py"),
                      os.path.dirname(self.barcodes), "--donor", self.out])
        every = [line.split() for line in scores.splitlines() if line.strip().startswith("all ")][0]
        self.assertGreaterEqual(float(every[7]), 0.8, scores)  # F1 of the passing rows (24 sparse cells)
        self.assertIn("passing rows from doublets: 0, from aneuploid chromosomes: 0;", scores)

    def test_a_second_run_has_nothing_to_do(self):
        out = run([SNAKEMAKE, "-s", os.path.join(SOURCE_DIR, "workflow", "Snakefile"),
                   "--configfile", os.path.join(self.dir, "config.yaml"), "--cores", "2",
                   "-d", self.dir, "-n"])
        self.assertIn("Nothing to be done", out)


if __name__ == "__main__":
    outcome = unittest.main(verbosity=2, exit=False).result
    if not outcome.wasSuccessful():
        sys.exit(1)
    # Everything skipped: tell ctest (SKIP_RETURN_CODE 77).
    sys.exit(77 if outcome.skipped and outcome.testsRun <= len(outcome.skipped) else 0)
