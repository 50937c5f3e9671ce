#!/usr/bin/python3
"""The workflow's plan (snakemake dry run): the commands per chromosome and the
refusal of unusable configurations. Needs no data and no meioscan build."""
import contextlib
import os
import shutil
import tempfile
import unittest

import snakemake  # Debian's python3-snakemake, the one behind /usr/bin/snakemake

SOURCE_DIR = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
SNAKEFILE = os.path.join(SOURCE_DIR, "workflow", "Snakefile")


@contextlib.contextmanager
def silenced():
    """Snakemake's own printing goes to the terminal; the messages the tests
    look at come through a log handler."""
    saved = [os.dup(1), os.dup(2)]
    with open(os.devnull, "w") as sink:
        os.dup2(sink.fileno(), 1)
        os.dup2(sink.fileno(), 2)
        try:
            yield
        finally:
            os.dup2(saved[0], 1)
            os.dup2(saved[1], 2)
            for fd in saved:
                os.close(fd)


BASE = {
    "meioscan": "bin/meioscan",
    "meioscan_linkphase": "bin/meioscan-linkphase",
    "bam": "in/cells.bam",
    "vcf": "in/snps.vcf.gz",
    "barcodes": "in/barcodes.txt",
    "chromosomes": "[chr1, 'chr 2']",
    "outdir": "res",
    # The plans below are those of options set by hand; the chosen ones have their own test.
    "choose_options": "false",
}


class SnakefilePlan(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="snakefile_plan_")
        self.addCleanup(shutil.rmtree, self.dir)
        os.makedirs(os.path.join(self.dir, "in"))
        for name in ("cells.bam", "snps.vcf.gz", "barcodes.txt"):
            open(os.path.join(self.dir, "in", name), "w").close()

    def plan(self, **changes):
        config = dict(BASE, **changes)
        path = os.path.join(self.dir, "config.yaml")
        with open(path, "w") as stream:
            for key, value in config.items():
                if value is not None:
                    stream.write("%s: %s\n" % (key, value))
        messages = []
        with silenced():
            ok = snakemake.snakemake(SNAKEFILE, configfiles=[path], workdir=self.dir, dryrun=True,
                                     printshellcmds=True, cores=3, log_handler=[messages.append])
        text = "\n".join(str(m.get("msg")) for m in messages)
        text += "\n" + "\n".join(" ".join(m.get("output", [])) for m in messages
                                 if m.get("level") == "job_info")
        return (0 if ok else 1), text

    def commands(self, text):
        """The shell commands, each without the output check that follows it."""
        return sorted(line.split(" && ")[0] for line in text.splitlines()
                      if line.startswith(("bin/meioscan", "tabix ", "bash ")))

    def checks(self, text):
        """{log: the check_outputs.py words after it}."""
        found = {}
        for line in text.splitlines():
            if " && " in line and "check_outputs.py" in line:
                words = line.split(" && ")[1].split()
                found[words[words.index("--log") + 1]] = " ".join(words[2:])
        return found

    def test_chains_the_subcommands_per_chromosome(self):
        status, text = self.plan(options="{phase: '--minDP 2', linkphase: '--fast', sxo: '--cmPmb 0.5'}")
        self.assertEqual(status, 0, text)
        self.assertEqual(self.commands(text), [
            "bin/meioscan phase '--chrom=chr 2' --threads 3 --minDP 2 in/cells.bam"
            " in/snps.vcf.gz in/barcodes.txt res/phase/ > 'res/logs/phase/chr 2.log' 2>&1",
            "bin/meioscan phase --chrom=chr1 --threads 3 --minDP 2 in/cells.bam"
            " in/snps.vcf.gz in/barcodes.txt res/phase/ > res/logs/phase/chr1.log 2>&1",
            "bin/meioscan swphase '--chrom=chr 2' --threads 3  'res/phase/chr 2_gtMtx.mtx'"
            " 'res/linkphase/chr 2_phased_snpAnnot.txt' in/snps.vcf.gz 'res/swphase/chr 2/'"
            " > 'res/logs/swphase/chr 2.log' 2>&1",
            "bin/meioscan swphase --chrom=chr1 --threads 3  res/phase/chr1_gtMtx.mtx"
            " res/linkphase/chr1_phased_snpAnnot.txt in/snps.vcf.gz res/swphase/chr1/"
            " > res/logs/swphase/chr1.log 2>&1",
            "bin/meioscan sxo '--chrom=chr 2' --cmPmb 0.5 'res/swphase/chr 2/corrected_phased_snpAnnot.txt'"
            " res/phase/ in/barcodes.txt res/sxo/ > 'res/logs/sxo/chr 2.log' 2>&1",
            "bin/meioscan sxo --chrom=chr1 --cmPmb 0.5 res/swphase/chr1/corrected_phased_snpAnnot.txt"
            " res/phase/ in/barcodes.txt res/sxo/ > res/logs/sxo/chr1.log 2>&1",
            "bin/meioscan-linkphase '--chrom=chr 2' --vcf in/snps.vcf.gz --fast res/phase/ res/linkphase/"
            " > 'res/logs/linkphase/chr 2.log' 2>&1",
            "bin/meioscan-linkphase --chrom=chr1 --vcf in/snps.vcf.gz --fast res/phase/ res/linkphase/"
            " > res/logs/linkphase/chr1.log 2>&1",
        ])
        # Each job's outputs are checked: the calls, the phased table, the decoded states.
        checks = self.checks(text)
        self.assertEqual(checks["res/logs/phase/chr1.log"],
                         "--step phase --chrom chr1 --log res/logs/phase/chr1.log"
                         " --matrix res/phase/chr1_gtMtx.mtx")
        self.assertEqual(checks["res/logs/linkphase/chr1.log"],
                         "--step linkphase --chrom chr1 --log res/logs/linkphase/chr1.log"
                         " --phased-table res/linkphase/chr1_phased_snpAnnot.txt")
        self.assertEqual(checks["res/logs/sxo/chr1.log"],
                         "--step sxo --chrom chr1 --log res/logs/sxo/chr1.log --matrix res/sxo/chr1_vi.mtx")
        self.assertEqual(len(checks), 6)
        for name in ("res/cell_summary.tsv", "res/report.html", "res/sxo/plots/genetic_map.tsv",
                     "res/barcode_reads/chr1.tsv"):
            self.assertIn(name, text)

    def test_aneuploidy_after_the_linkage_phasing_of_all_chromosomes(self):
        three = "[chr1, 'chr 2', chr3]"
        for centromeres, allow_empty, words in [
                (None, None, ""),
                ("'in/cen tro.bed'", "true", "--centromeres res/ploidy/centromeres.bed --skipEmpty ")]:
            with self.subTest(centromeres=centromeres):
                if centromeres:
                    open(os.path.join(self.dir, "in", "cen tro.bed"), "w").close()
                status, text = self.plan(meioscan_ploidy="bin/meioscan-ploidy", centromeres=centromeres,
                                         chromosomes=three, allow_empty=allow_empty,
                                         options="{ploidy: '--minScore 20'}")
                self.assertEqual(status, 0, text)
                self.assertIn("bin/meioscan-ploidy '--chrom=chr1,chr 2,chr3' %s--threads 3 --minScore 20"
                              " res/phase/ res/linkphase/ in/barcodes.txt res/ > res/logs/ploidy.log 2>&1" % words,
                              self.commands(text))
                self.assertIn("res/aneuploidy.tsv", text)
                self.assertIn("res/ploidy_cells.tsv", text)
                # A genome-wide centromere file: the companion reads the
                # configured chromosomes' lines only.
                copies = [line for line in text.splitlines() if "bed_chromosomes.py" in line]
                self.assertEqual(len(copies), 1 if centromeres else 0, copies)
                if centromeres:
                    self.assertIn(" --bed 'in/cen tro.bed' --out res/ploidy/centromeres.bed chr1 'chr 2' chr3 ",
                                  copies[0])
        # Not with the template haplotype (no flagged cells), nor with fewer
        # than three chromosomes (a cell's depth comes from its other ones).
        for changes in ({"phasing": "template", "chromosomes": three}, {}):
            status, text = self.plan(meioscan_ploidy="bin/meioscan-ploidy", **changes)
            self.assertEqual(status, 0, text)
            self.assertFalse([c for c in self.commands(text) if "ploidy" in c], changes)

    def test_companions_not_named_are_taken_from_beside_meioscan(self):
        three = "[chr1, 'chr 2', chr3]"
        # Not built beside it: the names on PATH.
        status, text = self.plan(meioscan_linkphase=None, chromosomes=three)
        self.assertEqual(status, 0, text)
        self.assertTrue([c for c in self.commands(text) if c.startswith("bin/meioscan ")])
        self.assertIn("meioscan-linkphase ", text)
        self.assertIn("meioscan-ploidy ", text)
        self.assertNotIn("bin/meioscan-linkphase", text)
        self.assertNotIn("bin/meioscan-ploidy", text)
        # A build folder holding all three: each from there, a named one still wins.
        os.makedirs(os.path.join(self.dir, "bin"))
        for name in ("meioscan-linkphase", "meioscan-ploidy"):
            path = os.path.join(self.dir, "bin", name)
            open(path, "w").close()
            os.chmod(path, 0o755)
        status, text = self.plan(meioscan_linkphase=None, meioscan_ploidy="other/ploidy", chromosomes=three)
        self.assertEqual(status, 0, text)
        commands = self.commands(text)
        self.assertTrue([c for c in commands if c.startswith("bin/meioscan-linkphase ")], commands)
        self.assertIn("other/ploidy '--chrom=chr1,chr 2,chr3'", text)

    def test_template_phasing_feeds_phase_own_haplotype_to_swphase(self):
        status, text = self.plan(phasing="template", chromosomes="[chr1]", allow_empty="true")
        self.assertEqual(status, 0, text)
        commands = self.commands(text)
        self.assertIn("bin/meioscan phase --chrom=chr1 --outvcf --threads 3  in/cells.bam"
                      " in/snps.vcf.gz in/barcodes.txt res/phase/ > res/logs/phase/chr1.log 2>&1", commands)
        self.assertIn("bin/meioscan swphase --chrom=chr1 --threads 3  res/phase/chr1_gtMtx.mtx"
                      " res/phase/chr1_phased_snpAnnot.txt in/snps.vcf.gz res/swphase/chr1/"
                      " > res/logs/swphase/chr1.log 2>&1", commands)
        self.assertFalse([c for c in commands if "linkphase" in c])
        self.assertEqual(self.checks(text)["res/logs/phase/chr1.log"],
                         "--step phase --chrom chr1 --log res/logs/phase/chr1.log"
                         " --matrix res/phase/chr1_gtMtx.mtx --phased-table res/phase/chr1_phased_snpAnnot.txt"
                         " --allow-empty")

    def test_xo_reads_the_chosen_phased_vcf_after_indexing_it_and_both_get_plots(self):
        for phasing, choice, vcf, tabix in [
                ("linkage", None, "res/swphase/chr1/corrected_phased_snpAnnot.vcf.gz", "swphase"),
                ("template", None, "res/swphase/chr1/corrected_phased_snpAnnot.vcf.gz", "swphase"),
                ("template", "phase", "res/phase/chr1_phased_snpAnnot.vcf.gz", "phase"),
                ("linkage", "phase", "res/linkphase/chr1_phased_snpAnnot.vcf.gz", None)]:
            with self.subTest(phasing=phasing, xo_vcf=choice):
                status, text = self.plan(run_xo="true", xo_vcf=choice, chromosomes="[chr1]",
                                         phasing=phasing)
                self.assertEqual(status, 0, text)
                commands = self.commands(text)
                indexing = [c for c in commands if c.startswith("tabix")]
                self.assertEqual(indexing, ["tabix -f -p vcf %s > res/logs/tabix/%s_chr1.log 2>&1"
                                            % (vcf, tabix)] if tabix else [])
                self.assertIn("bin/meioscan xo --phased --chrom=chr1 --threads 3  in/cells.bam %s"
                              " in/barcodes.txt res/xo/ > res/logs/xo/chr1.log 2>&1" % vcf, commands)
                self.assertIn("res/cell_summary_xo.tsv", text)
                for run_name in ("sxo", "xo"):
                    self.assertIn("tools/plot_crossovers.py res/%s/ chr1 --source %s --phased"
                                  " --barcodes in/barcodes.txt --cells-table res/cells%s.tsv"
                                  " > res/logs/plots/%s.log"
                                  % (run_name, run_name, "_xo" if run_name == "xo" else "", run_name), text)
                    self.assertIn("tools/donor_summary.py --barcodes in/barcodes.txt --prefix res/%s/"
                                  " --out-dir res --suffix %s --window 1000000 --reads res/barcode_reads/chr1.tsv"
                                  % (run_name, "_xo" if run_name == "xo" else "''"), text)

    def test_switches_take_the_words_true_and_false(self):
        # snakemake --config run_xo=false hands over the word, which must not count as true.
        for word, runs_xo in [("'false'", False), ("'True'", True), ("false", False)]:
            with self.subTest(word):
                status, text = self.plan(run_xo=word, chromosomes="[chr1]")
                self.assertEqual(status, 0, text)
                self.assertEqual(any(c.startswith("bin/meioscan xo") for c in self.commands(text)), runs_xo)

    def test_prepared_vcf_replaces_the_input_vcf(self):
        status, text = self.plan(prepare_vcf="true", chromosomes="[chr1]",
                                 options="{prepare_vcf: '--sample donor'}")
        self.assertEqual(status, 0, text)
        commands = self.commands(text)
        # A phase job that comes out empty names the user's VCF beside the one made from it.
        self.assertIn("--note '(res/prepared_vcf/snps.vcf.gz is the VCF made by prepare_vcf from in/snps.vcf.gz)'",
                      text)
        prepare = [c for c in commands if c.startswith("bash ")]
        self.assertEqual(len(prepare), 1)
        self.assertTrue(prepare[0].endswith("/tools/prepare_vcf.sh --sample donor in/snps.vcf.gz"
                                            " res/prepared_vcf/snps.vcf.gz > res/logs/prepare_vcf.log 2>&1"),
                        prepare[0])
        for command in commands:
            if command.startswith(("bin/meioscan phase", "bin/meioscan swphase", "bin/meioscan-linkphase")):
                self.assertIn("res/prepared_vcf/snps.vcf.gz", command)
                self.assertNotIn("in/snps.vcf.gz", command)

    def test_donor_step_reads_the_ploidy_tables_when_the_ploidy_step_runs(self):
        # The ploidy step runs for the linkage phasing of three chromosomes or more.
        for chroms, ploidy in (("[chr1]", False), ("[chr1, chr2, chr3]", True)):
            with self.subTest(chromosomes=chroms):
                status, text = self.plan(chromosomes=chroms, donor_window=500000,
                                         options="{donor: '--bootstrap 200'}")
                self.assertEqual(status, 0, text)
                command = [line for line in text.splitlines() if "tools/donor_summary.py" in line][0]
                self.assertIn(" --window 500000 ", command)
                tables = " --aneuploidy res/aneuploidy.tsv --ploidy-cells res/ploidy_cells.tsv" if ploidy else ""
                names = " ".join(chroms.strip("[]").split(", "))
                self.assertIn(" --linkphase-prefix res/linkphase/%s --bootstrap 200 %s > res/logs/donor/sxo.log"
                              % (tables, names), command)
                self.assertEqual("res/sxo/plots/donor_ploidy.png" in text, ploidy)

    def test_the_example_config_plans_the_default_chain(self):
        os.makedirs(os.path.join(self.dir, "data"))
        for name in ("cells.bam", "snps.vcf.gz", "barcodes.txt"):
            open(os.path.join(self.dir, "data", name), "w").close()
        messages = []
        with silenced():
            ok = snakemake.snakemake(SNAKEFILE, configfiles=[os.path.join(SOURCE_DIR, "workflow", "config.yaml")],
                                     workdir=self.dir, dryrun=True, printshellcmds=True, cores=3,
                                     log_handler=[messages.append])
        text = "\n".join(str(m.get("msg")) for m in messages)
        self.assertTrue(ok, text)
        self.assertIn("build/meioscan-linkphase --chrom=chr3 --vcf data/snps.vcf.gz", text)
        self.assertIn("build/meioscan swphase --chrom=chr3 --threads 3  results/phase/chr3_gtMtx.mtx"
                      " results/linkphase/chr3_phased_snpAnnot.txt", text)

    def test_options_chosen_from_the_data_are_read_when_each_step_starts(self):
        status, text = self.plan(choose_options=None, run_xo="true", chromosomes="[chr1]", barcode_tag="XB",
                                 cm_per_mb=2, options="{sxo: '--cmPmb 3', phase: '--minDP 2'}")
        self.assertEqual(status, 0, text)
        lines = text.splitlines()
        choose = [line for line in lines if "choose_options.py --bam" in line]
        self.assertEqual(len(choose), 1, text)
        for words in ("--bam in/cells.bam --vcf in/snps.vcf.gz --input-vcf in/snps.vcf.gz", "--tag XB",
                      "--cm-per-mb 2.0", "--option 'phase=--barcodeTag XB --minDP 2'", "--option 'sxo=--cmPmb 3'",
                      "--out res/chosen_options.tsv chr1 > res/logs/choose_options.log 2>&1"):
            self.assertIn(words, choose[0])
        # phase, xo and sxo take the table's words, then the config's; the rest none.
        for step, rest in [("phase", "phase --chrom=chr1 --threads 3 $MEIOSCAN_CHOSEN --barcodeTag XB --minDP 2 "),
                           ("sxo", "sxo --chrom=chr1 $MEIOSCAN_CHOSEN --cmPmb 3 "),
                           ("xo", "xo --phased --chrom=chr1 --threads 3 $MEIOSCAN_CHOSEN --barcodeTag XB in/")]:
            found = [line for line in lines if line.startswith("MEIOSCAN_CHOSEN=") and " bin/meioscan " + step + " " in line]
            self.assertEqual(len(found), 1, (step, text))
            tables = "res/chosen_options.tsv" + (" res/chosen_model.tsv" if step != "phase" else "")
            self.assertRegex(found[0], r"^MEIOSCAN_CHOSEN=\$\(\S+ \S+/workflow/scripts/choose_options.py --get"
                                       r" %s %s\) && bin/meioscan " % (tables, step))
            self.assertIn(rest, found[0])
        self.assertTrue([line for line in lines if line.startswith("bin/meioscan swphase --chrom=chr1 --threads 3  ")])
        # cm_per_mb given: the model step keeps it and chooses only the thetas.
        self.assertIn("choose_options.py --model --cells res/linkphase/chr1_linkphase_cells.tsv"
                      " --snps res/linkphase/chr1_linkphase_snps.tsv --cm-per-mb-configured"
                      " --option 'phase=--barcodeTag XB --minDP 2'", text)
        self.assertIn("res/donor_phased.vcf.gz", text)
        self.assertIn("concat --no-version -O z", text)

    def test_without_a_vcf_the_snps_come_from_the_reads_on_the_reference(self):
        for name in ("ref.fa", "ref.fa.fai"):
            open(os.path.join(self.dir, "in", name), "w").close()
        status, text = self.plan(vcf=None, reference="in/ref.fa")
        self.assertEqual(status, 0, text)
        for chrom in ("chr1", "'chr 2'"):
            self.assertIn("discover_snps.py --bam in/cells.bam --reference in/ref.fa"
                          " --barcodes res/discovered_snps/barcodes.txt --tag CB --chrom %s --threads 3"
                          " --min-qual 30.0 --name donor" % chrom, text)
        for command in self.commands(text):
            if command.startswith(("bin/meioscan phase", "bin/meioscan swphase", "bin/meioscan-linkphase")):
                self.assertIn("res/discovered_snps/snps.vcf.gz", command)

    def test_a_single_name_is_that_one_chromosome(self):
        # chromosomes: chr1 (a string, not a list) once ran chains for c, h, r and 1.
        for value in ("chr1", "'chr1'", "[chr1]"):
            with self.subTest(value):
                status, text = self.plan(chromosomes=value)
                self.assertEqual(status, 0, text)
                chains = sorted(c for c in self.commands(text) if c.startswith("bin/meioscan phase"))
                self.assertEqual(len(chains), 1, chains)
                self.assertIn("--chrom=chr1 ", chains[0])

    def test_refuses_unusable_configurations(self):
        cases = [
            ({"bam": None}, "'bam' is missing"),
            ({"vcf": None}, "'vcf' is missing"),
            ({"barcode_tag": "CBX"}, "'barcode_tag' must be a two-character SAM tag"),
            ({"cm_per_mb": 0}, "'cm_per_mb' must be a positive number"),
            ({"chromosomes": "[]"}, "'chromosomes' is empty"),
            ({"chromosomes": "[chr1, chr1]"}, "lists a name twice"),
            ({"chromosomes": "['chr1,chr2']"}, "chromosome name 'chr1,chr2'"),
            ({"chromosomes": "chr1,chr2"}, "chromosome name 'chr1,chr2'"),
            ({"chromosomes": "['../escape']"}, "chromosome name '../escape' holds a '/'"),
            ({"chromosomes": "{chr1: 1}"}, "'chromosomes' must be a list of names"),
            ({"xo_vcf": "reads"}, "'xo_vcf' must be swphase or phase"),
            ({"phasing": "trio"}, "'phasing' must be linkage or template"),
            ({"allow_empty": "maybe"}, "'allow_empty' must be true or false"),
            ({"options": "{phasing: '--minDP 2'}"}, "no subcommand 'phasing'"),
            ({"donor_window": "0"}, "'donor_window' must be at least 1 bp"),
            ({"donor_window": "1Mb"}, "'donor_window' must be a whole number"),
        ]
        for changes, message in cases:
            with self.subTest(message):
                status, text = self.plan(**changes)
                self.assertNotEqual(status, 0)
                self.assertIn(message, text)


if __name__ == "__main__":
    unittest.main(verbosity=2)
