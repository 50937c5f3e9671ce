#!/usr/bin/python3
"""A config that names only the inputs: the workflow measures the reads per
SNP over all cells and chooses the depth windows and model options (a sparse
set opens the windows and gets phased where meioscan's defaults phase little;
a dense set keeps its accuracy), and without a VCF it finds the donor's SNPs
in the pooled reads on the reference and runs the usual chain."""
import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
from test_workflow import LINKPHASE, MEIOSCAN, SNAKEMAKE, SOURCE_DIR, run, simulated_set  # noqa: E402
import evaluate  # noqa: E402
sys.path.insert(0, os.path.join(SOURCE_DIR, "workflow", "scripts"))
import choose_options  # noqa: E402

SNAKEFILE = os.path.join(SOURCE_DIR, "workflow", "Snakefile")


def run_workflow(folder, name, data, chroms, extra="", vcf=True):
    """The workflow on the simulated data with a config of the inputs (and extra); returns its outdir."""
    config = os.path.join(folder, name + ".yaml")
    with open(config, "w") as stream:
        stream.write("meioscan: %s\nmeioscan_linkphase: %s\nbam: %s/reads.bam\nbarcodes: %s/barcodes.tsv\n"
                     "%s\nchromosomes: [%s]\noutdir: %s\nplots: false\nreport: false\n%s"
                     % (MEIOSCAN, LINKPHASE, data, data,
                        "vcf: %s/snps.vcf.gz" % data if vcf else "reference: %s/reference.fa" % data,
                        ", ".join(chroms), name, extra))
    run([SNAKEMAKE, "-s", SNAKEFILE, "--configfile", config, "--cores", "3", "-d", folder])
    return os.path.join(folder, name)


def chosen_table(out):
    with open(os.path.join(out, "chosen_options.tsv")) as stream:
        rows = [line.rstrip("\n").split("\t") for line in stream]
    return {(r[0], r[1]): r[2] for r in rows[1:]}


def scores(data, out, chroms):
    """(share of true SNPs phased, accuracy, crossover F1) over the chromosomes,
    doublets left out; plus the phased rows that are no true SNP."""
    truth = evaluate.load_truth_haplotype(data)
    crossovers = evaluate.load_truth_crossovers(data)
    barcodes = evaluate.load_barcode_list(os.path.join(data, "barcodes.tsv"))
    doublets = evaluate.load_doublets(data)
    snps = phased = agree = matched = called = true = other = 0
    for chrom in chroms:
        table = evaluate.read_phased_table(os.path.join(out, "swphase", chrom, "corrected_phased_snpAnnot.txt"))
        p = evaluate.evaluate_phase(table, truth[chrom], {})
        snps, phased, agree = snps + p["snps"], phased + p["phased"], agree + p["agree"]
        other += sum(1 for row in table if row[3] != -1 and row[0] not in truth[chrom])
        c = evaluate.evaluate_crossovers(evaluate.read_segments(os.path.join(out, "sxo", chrom + "_viSegInfo.txt")),
                                         crossovers[chrom], barcodes, doublets)
        matched, called, true = matched + c["matched"], called + c["called"], true + c["true"]
    f1 = 2 * matched / (called + true) if called + true else 0.0
    return phased / snps, agree / phased if phased else 0.0, f1, other, phased


class ChosenOptions(unittest.TestCase):
    def check_measured(self, out, cells, reads, length, snps):
        chosen = chosen_table(out)
        depth = cells * reads * 100 / length
        self.assertAlmostEqual(float(chosen[("measured", "D")]), depth, delta=0.05 * depth)
        self.assertAlmostEqual(float(chosen[("measured", "reads_per_cell")]), reads, delta=0.05 * reads)
        self.assertEqual(int(chosen[("measured", "snps")]), snps)
        return chosen, depth

    def test_sparse_set_opens_the_windows_and_gets_phased(self):
        # 400 cells at 0.01x: D = 4, below the default total-depth minimum of 10.
        folder, data = simulated_set("defaults_sparse", "chr1:3000000", 3000, 400, 300, 5, "--error-rate", "0.005")
        out = run_workflow(folder, "chosen", data, ["chr1"], "cm_per_mb: 30\n")
        chosen, _ = self.check_measured(out, 400, 300, 3000000, 3000)
        self.assertEqual((chosen[("phase", "--minTotalDP")], chosen[("phase", "--maxTotalDP")]), ("1", "25"))
        self.assertEqual((chosen[("xo", "--minDP")], chosen[("xo", "--maxDP")]), ("0", "1000"))
        share, accuracy, f1, _, _ = scores(data, out, ["chr1"])
        self.assertGreater(share, 0.9)
        self.assertGreater(accuracy, 0.99)
        # meioscan's own defaults on the same data keep few SNPs, and find fewer crossovers.
        plain = run_workflow(folder, "plain", data, ["chr1"], "choose_options: false\nallow_empty: true\n")
        self.assertFalse(os.path.exists(os.path.join(plain, "chosen_options.tsv")))
        plain_share, _, plain_f1, _, _ = scores(data, plain, ["chr1"])
        self.assertLess(plain_share, 0.5)
        self.assertGreater(f1, plain_f1 + 0.1)
        self.assertGreater(f1, 0.7)

    def test_dense_set_keeps_its_accuracy(self):
        # 100 cells at 0.4x: D = 40, above the default total-depth maximum of 25.
        folder, data = simulated_set("defaults_dense", "chr1:1000000,chr2:500000", 1000, 100, 6000, 6,
                                     "--error-rate", "0.005", "--crossovers-per-chrom", "1")
        out = run_workflow(folder, "chosen", data, ["chr1", "chr2"], "cm_per_mb: 100\n")
        chosen, depth = self.check_measured(out, 100, 6000, 1500000, 2000)
        self.assertEqual(int(chosen[("phase", "--maxTotalDP")]), int(-(-3 * float(chosen[("measured", "D")]) // 1)))
        self.assertGreater(int(chosen[("phase", "--maxTotalDP")]), 100)
        # A configured name without the inputs' "chr": warnings that name the user's files.
        said = run([sys.executable, os.path.join(SOURCE_DIR, "workflow", "scripts", "choose_options.py"),
                    "--bam", data + "/reads.bam", "--vcf", data + "/snps.vcf.gz", "--input-vcf", "my_donor.vcf.gz",
                    "--barcodes", data + "/barcodes.tsv", "--out", folder + "/names.tsv", "1", "chr2"])
        self.assertIn('warning: chromosome "1" is not in the header of %s/reads.bam (the BAM has "chr1")' % data, said)
        self.assertIn('warning: chromosome "1" has no record in my_donor.vcf.gz (the VCF has "chr1": its names'
                      ' carry the "chr" prefix)', said)
        self.assertNotIn('"chr2"', said.split("measured")[0])
        share, accuracy, f1, _, _ = scores(data, out, ["chr1", "chr2"])
        self.assertGreater(share, 0.99)
        self.assertEqual(accuracy, 1.0)
        self.assertGreater(f1, 0.95)


class ChosenModel(unittest.TestCase):
    def test_thetas_follow_the_disagreement_within_their_bounds(self):
        # (disagreement of the unflagged cells, chosen --thetaREF): clean data
        # must not be floored far above its errors (close crossover pairs are
        # then lost), the rest gets 1.5 x its share, the worst stay capped.
        # A flagged cell's disagreement never counts.
        cases = [(0.0002, "0.0005"), (0.00036, "0.00054"), (0.0008, "0.0012"), (0.00339, "0.0051"),
                 (0.01, "0.015"), (0.2, "0.1")]
        with tempfile.TemporaryDirectory() as folder:
            for share, theta in cases:
                path = os.path.join(folder, "chr1_linkphase_cells.tsv")
                with open(path, "w") as stream:
                    stream.write("cell\tcalls_used\tdisagreement\tcrossovers\tflag\n"
                                 "0\t5000\t%g\t1\t0\n1\t5000\t%g\t2\t0\n2\t5000\t0.45\t9\t1\n"
                                 % (share, share))
                rows = {(r[0], r[1]): r[2] for r in choose_options.model_rows([path], {})}
                self.assertEqual(rows[("sxo", "--thetaREF")], theta, share)
                self.assertEqual(rows[("xo", "--thetaREF")], theta, share)
                self.assertAlmostEqual(float(rows[("sxo", "--thetaALT")]), 1 - float(theta), places=9)


class FromTheBamAlone(unittest.TestCase):
    def test_snps_found_in_the_pooled_reads_feed_the_usual_chain(self):
        # 60 cells at 0.25x: about 15x pooled.
        chroms = ["chr1", "chr2"]
        folder, data = simulated_set("defaults_bam_only", "chr1:1200000,chr2:800000", 1000, 60, 5000, 8,
                                     "--reference", "--error-rate", "0.005", "--crossovers-per-chrom", "1")
        out = run_workflow(folder, "res", data, chroms, "cm_per_mb: 50\nthreads: 2\n", vcf=False)
        found = os.path.join(out, "discovered_snps", "snps.vcf.gz")
        self.assertEqual(run(["bcftools", "query", "-l", found]), "donor\n")
        records = run(["bcftools", "query", "-f", "%CHROM\t%POS\t%REF\t%ALT\t[%GT]\n", found]).splitlines()
        truth = evaluate.load_truth_haplotype(data)
        true_snps = sum(len(v) for v in truth.values())
        hits = [r for r in records if int(r.split("\t")[1]) in truth.get(r.split("\t")[0], {})]
        self.assertGreater(len(hits), 0.85 * true_snps)
        self.assertLessEqual(len(records) - len(hits), 0.01 * len(records))
        self.assertEqual({r.split("\t")[4] for r in records}, {"0/1"})
        for record in hits[:50]:
            chrom, pos, ref, alt, _ = record.split("\t")
            self.assertEqual(truth[chrom][int(pos)][:2], (ref, alt))
        share, accuracy, f1, other, phased = scores(data, out, chroms)
        self.assertGreater(share, 0.85)
        self.assertGreater(accuracy, 0.995)
        self.assertLessEqual(other, 0.01 * phased)
        self.assertGreater(f1, 0.9)
        donor = os.path.join(out, "donor_phased.vcf.gz")
        self.assertEqual(run(["bcftools", "query", "-l", donor]), "donor\n")
        self.assertEqual(len(run(["bcftools", "view", "-H", donor]).splitlines()), phased + other)


if __name__ == "__main__":
    outcome = unittest.main(verbosity=2, exit=False).result
    if not outcome.wasSuccessful():
        sys.exit(1)
    sys.exit(77 if outcome.skipped and outcome.testsRun <= len(outcome.skipped) else 0)
