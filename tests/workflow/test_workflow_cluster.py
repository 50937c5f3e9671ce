#!/usr/bin/python3
"""The workflow through a Snakemake cluster profile gives the same files as a
local run. The profile's submit command is a stand-in for sbatch/qsub that
starts each job script as a detached process, so the jobs run the way a batch
system runs them: separate processes that only share the file system.

Slow (Snakemake polls cluster jobs about every ten seconds): run by
`make test-workflow`, not by ctest."""
import filecmp
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from test_workflow import (CHROMS, LINKPHASE, MEIOSCAN, PLOIDY, SNAKEMAKE, SOURCE_DIR,  # noqa: E402
                           only, phasing, relative_files, run, simulated_set)

FAKE_SUBMIT = """#!/bin/sh
# Records the submission, runs the job script (the last word) detached.
echo "$@" >> "{dir}/submissions.log"
for script; do :; done
nohup sh "$script" > "{dir}/job.$(basename "$script").out" 2>&1 &
echo submitted
"""

PROFILE = """cluster: "{dir}/fake_submit --cpus-per-task={{threads}} --mem={{resources.mem_mb}} --job-name=meioscan.{{rule}}"
default-resources: ["mem_mb=2000"]
jobs: 20
latency-wait: 10
max-status-checks-per-second: 10
"""


class WorkflowThroughClusterProfile(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir, data = simulated_set("workflow_cluster", "chr1:300000,chr2:200000,chr3:150000", 300, 16, 5000, 5)
        os.makedirs(os.path.join(cls.dir, "profile"))
        submit = os.path.join(cls.dir, "fake_submit")
        with open(submit, "w") as stream:
            stream.write(FAKE_SUBMIT.format(dir=cls.dir))
        os.chmod(submit, 0o755)
        with open(os.path.join(cls.dir, "profile", "config.yaml"), "w") as stream:
            stream.write(PROFILE.format(dir=cls.dir))
        snakefile = os.path.join(SOURCE_DIR, "workflow", "Snakefile")
        for name, how in [("local", ["--cores", "2"]),
                          ("cluster", ["--profile", os.path.join(cls.dir, "profile")])]:
            config = os.path.join(cls.dir, name + ".yaml")
            with open(config, "w") as stream:
                stream.write("meioscan: %s\nmeioscan_linkphase: %s\nmeioscan_ploidy: %s\nphasing: %s\n"
                             "bam: %s\nvcf: %s\nbarcodes: %s\nchromosomes: [%s]\n"
                             "outdir: %s\nthreads: 2\nrun_xo: true\nplots: true\n"
                             "options:\n  phase: \"--minTotalDP 6\"\n  xo: \"--minTotalDP 6\"\n"
                             % (MEIOSCAN, LINKPHASE or "meioscan-linkphase", PLOIDY or "meioscan-ploidy",
                                phasing(),
                                only(os.path.join(data, "*.bam")),
                                only(os.path.join(data, "*.vcf.gz")),
                                only(os.path.join(data, "barcode*")), ", ".join(CHROMS), name))
            run([SNAKEMAKE, "-s", snakefile, "--configfile", config, "-d", cls.dir] + how)

    def test_cluster_run_writes_what_the_local_run_writes(self):
        local, cluster = (os.path.join(self.dir, n) for n in ("local", "cluster"))
        files = relative_files(local)
        self.assertEqual(relative_files(cluster), files)
        compared = [f for f in sorted(files) if not f.endswith(".png") and not f.endswith(".log")]
        self.assertIn(os.path.join("sxo", "chr2_viSegInfo.txt"), compared)
        self.assertIn("cell_summary_xo.tsv", compared)
        different = [f for f in compared
                     if not filecmp.cmp(os.path.join(local, f), os.path.join(cluster, f), shallow=False)]
        self.assertEqual(different, [])

    def test_every_job_went_through_the_submit_command(self):
        with open(os.path.join(self.dir, "submissions.log")) as stream:
            names = sorted(line.split("--job-name=")[1].split()[0] for line in stream)
        per_chrom = ["phase", "swphase", "sxo", "index_swphase_vcf", "xo", "barcode_reads"]
        per_chrom += ["linkphase"] if phasing() == "linkage" else []
        expected = sorted(["meioscan." + r for r in per_chrom for _ in CHROMS]
                          + ["meioscan.cell_summary", "meioscan.cell_summary_xo",
                             "meioscan.plots", "meioscan.plots", "meioscan.report", "meioscan.donor",
                             "meioscan.donor_xo", "meioscan.donor_plots", "meioscan.donor_plots"]
                          + (["meioscan.ploidy"] if phasing() == "linkage" else []))
        self.assertEqual(names, expected)


if __name__ == "__main__":
    outcome = unittest.main(verbosity=2, exit=False).result
    sys.exit(0 if outcome.wasSuccessful() else 1)
