#!/usr/bin/env python3
"""Reads per barcode of the list on one chromosome of a BAM.

Counts the primary mapped alignments (samtools view -F 0x904) on the
chromosome whose barcode tag holds a barcode of the list, and writes
`cell barcode reads` with one line per barcode of the list (0 when none).
A chromosome that the BAM header lacks gives zeros. Needs samtools.
"""
import argparse
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from cell_summary import read_barcodes  # noqa: E402


def fail(message):
    sys.stderr.write("barcode_reads: " + message + "\n")
    sys.exit(1)


def header_names(samtools, bam):
    result = subprocess.run([samtools, "view", "-H", bam], stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, universal_newlines=True)
    if result.returncode != 0:
        fail("cannot read the header of %s: %s" % (bam, result.stderr.strip()))
    names = set()
    for line in result.stdout.splitlines():
        if line.startswith("@SQ"):
            for field in line.split("\t")[1:]:
                if field.startswith("SN:"):
                    names.add(field[3:])
    return names


def count_reads(samtools, bam, chrom, tag, wanted):
    counts = dict.fromkeys(wanted, 0)
    marker = ("\t%s:Z:" % tag).encode()
    words = [samtools, "view", "-F", "0x904", "--keep-tag", tag, bam, chrom]
    with subprocess.Popen(words, stdout=subprocess.PIPE, stderr=subprocess.PIPE) as process:
        for line in process.stdout:
            at = line.find(marker)
            if at < 0:
                continue
            value = line[at + len(marker):].rstrip(b"\r\n").split(b"\t", 1)[0].decode(errors="replace")
            if value in counts:
                counts[value] += 1
        error = process.stderr.read().decode(errors="replace")
    if process.returncode != 0:
        fail("samtools view %s %s failed: %s" % (bam, chrom, error.strip()))
    return counts


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("bam")
    parser.add_argument("--chrom", required=True)
    parser.add_argument("--barcodes", required=True)
    parser.add_argument("--tag", default="CB")
    parser.add_argument("--samtools", default="samtools")
    parser.add_argument("--out", required=True)
    args = parser.parse_args(argv)

    cells = read_barcodes(args.barcodes)
    wanted = [barcode for _, barcode in cells]
    if args.chrom in header_names(args.samtools, args.bam):
        counts = count_reads(args.samtools, args.bam, args.chrom, args.tag, wanted)
    else:
        counts = dict.fromkeys(wanted, 0)
    partial = args.out + ".partial"
    with open(partial, "w") as out:
        out.write("cell\tbarcode\treads\n")
        for index, barcode in cells:
            out.write("%d\t%s\t%d\n" % (index, barcode, counts[barcode]))
    os.replace(partial, args.out)


if __name__ == "__main__":
    main(sys.argv[1:])
