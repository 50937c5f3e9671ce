#!/usr/bin/env python3
"""The donor's heterozygous SNPs on one chromosome, from the pooled reads of
the listed cells.

The chromosome (its length from the reference's .fai) is cut into pieces
that run side by side (--threads); per piece:

  samtools view -u -F 0xD04 -q 20 -D TAG:BARCODES BAM REGION
  | bcftools mpileup -f REFERENCE -a AD,DP (reads of the cells, MAPQ >= 20, base quality >= 13)
  | bcftools call -mv (the multiallelic caller, variant sites only)
  | bcftools view -t REGION (the piece's own positions) -m2 -M2 -v snps -i 'GT="het" && QUAL>=MIN'

and the pieces are concatenated in order into one bgzipped VCF whose one
sample is --name. Written under a temporary name and renamed when complete.
"""
import argparse
import concurrent.futures
import os
import shlex
import subprocess
import sys


def fail(message):
    sys.stderr.write("discover_snps: " + message + "\n")
    sys.exit(1)


def contig_length(reference, chrom):
    path = reference + ".fai"
    try:
        with open(path) as stream:
            for number, line in enumerate(stream, start=1):
                fields = line.rstrip("\n").split("\t")
                if len(fields) < 2:
                    fail("%s line %d: not a .fai line" % (path, number))
                if fields[0] == chrom:
                    return int(fields[1])
    except (OSError, ValueError) as error:
        fail("cannot read %s: %s" % (path, error))
    return None


def pieces(chrom, length, count):
    step = max(1, -(-length // count))
    return ["%s:%d-%d" % (chrom, start + 1, min(length, start + step)) for start in range(0, length, step)]


def run_piece(args, region, path):
    q = shlex.quote
    words = ("set -o pipefail; %s view -u -F 0xD04 -q 20 -D %s %s %s"
             " | %s mpileup --no-version -f %s -a AD,DP -d 100000 -q 20 -Q 13 -Ou -"
             " | %s call --no-version -mv -Ou"
             " | %s view --no-version -t %s -m2 -M2 -v snps -i %s -Ob -o %s"
             % (q(args.samtools), q(args.tag + ":" + args.barcodes), q(args.bam), q(region),
                q(args.bcftools), q(args.reference), q(args.bcftools), q(args.bcftools), q(region),
                q('GT="het" && QUAL>=%g' % args.min_qual), q(path)))
    result = subprocess.run(["bash", "-c", words], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            universal_newlines=True)
    if result.returncode != 0:
        return "%s: %s" % (region, result.stderr.strip()[-2000:])
    return None


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--bam", required=True)
    parser.add_argument("--reference", required=True)
    parser.add_argument("--barcodes", required=True, help="listed barcodes, one per line")
    parser.add_argument("--tag", default="CB")
    parser.add_argument("--chrom", required=True)
    parser.add_argument("--threads", type=int, default=1)
    parser.add_argument("--min-qual", type=float, default=30)
    parser.add_argument("--name", default="donor", help="the VCF's sample name")
    parser.add_argument("--samtools", default="samtools")
    parser.add_argument("--bcftools", default="bcftools")
    parser.add_argument("--out", required=True)
    args = parser.parse_args(argv)
    if args.threads < 1:
        fail("--threads must be at least 1")
    length = contig_length(args.reference, args.chrom)
    if length is None:
        fail("chromosome %s is not in the reference %s (its .fai)" % (args.chrom, args.reference))

    partial = "%s.%d.partial" % (args.out, os.getpid())
    regions = pieces(args.chrom, length, 2 * args.threads)
    paths = ["%s.%d.bcf" % (partial, k) for k in range(len(regions))]
    name_file = partial + ".name"
    made = paths + [name_file, partial + ".bcf", partial + ".vcf.gz"]
    try:
        with open(name_file, "w") as stream:
            stream.write(args.name + "\n")
        with concurrent.futures.ThreadPoolExecutor(max_workers=args.threads) as pool:
            errors = [e for e in pool.map(lambda rp: run_piece(args, *rp), zip(regions, paths)) if e]
        if errors:
            fail("bcftools on %s failed: %s" % (args.bam, errors[0]))
        for words in ([args.bcftools, "concat", "--no-version", "-Ob", "-o", partial + ".bcf"] + paths,
                      [args.bcftools, "reheader", "-s", name_file, "-o", partial + ".vcf.gz.bcf", partial + ".bcf"],
                      [args.bcftools, "view", "--no-version", "-Oz", "-o", partial + ".vcf.gz",
                       partial + ".vcf.gz.bcf"]):
            made.append(partial + ".vcf.gz.bcf")
            result = subprocess.run(words, stdout=subprocess.PIPE, stderr=subprocess.PIPE, universal_newlines=True)
            if result.returncode != 0:
                fail("%s failed: %s" % (" ".join(words), result.stderr.strip()))
        os.replace(partial + ".vcf.gz", args.out)
    finally:
        for path in made:
            if os.path.exists(path):
                os.remove(path)
    records = subprocess.run([args.bcftools, "view", "-H", args.out], stdout=subprocess.PIPE,
                             universal_newlines=True).stdout.count("\n")
    print("%s: %d heterozygous SNPs of quality >= %g in %d pieces" % (args.chrom, records, args.min_qual,
                                                                     len(regions)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
