#!/usr/bin/env python3
"""Reads per barcode of the list on one chromosome of a BAM.

Counts the primary mapped alignments (samtools view -F 0x904) on the
chromosome whose barcode tag holds a barcode of the list, and writes
`cell barcode reads` with one line per barcode of the list (0 when none).
A chromosome that the BAM header lacks gives zeros. With --unlisted, also
`barcode reads` for every other barcode the reads carry (most reads first),
for comparing the listed cells with the barcodes left out. Needs samtools.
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


def count_reads(samtools, bam, chrom, tag, wanted, others):
    """Reads per listed barcode; the reads of other barcodes are added to others."""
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
            else:
                others[value] = others.get(value, 0) + 1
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
    parser.add_argument("--unlisted", help="table of the reads of the barcodes not in the list")
    args = parser.parse_args(argv)

    cells = read_barcodes(args.barcodes)
    wanted = [barcode for _, barcode in cells]
    others = {}
    if args.chrom in header_names(args.samtools, args.bam):
        counts = count_reads(args.samtools, args.bam, args.chrom, args.tag, wanted, others)
    else:
        counts = dict.fromkeys(wanted, 0)
    written = []
    try:
        partial = "%s.%d.partial" % (args.out, os.getpid())
        with open(partial, "w") as out:
            out.write("cell\tbarcode\treads\n")
            for index, barcode in cells:
                out.write("%d\t%s\t%d\n" % (index, barcode, counts[barcode]))
        written.append((partial, args.out))
        if args.unlisted:
            partial = "%s.%d.partial" % (args.unlisted, os.getpid())
            with open(partial, "w") as out:
                out.write("barcode\treads\n")
                for barcode, reads in sorted(others.items(), key=lambda item: (-item[1], item[0])):
                    out.write("%s\t%d\n" % (barcode, reads))
            written.append((partial, args.unlisted))
        for partial, final in written:
            os.replace(partial, final)
    except OSError as error:
        for partial, _ in written:
            if os.path.exists(partial):
                os.unlink(partial)
        fail("cannot write %s: %s" % (error.filename, error.strerror))


if __name__ == "__main__":
    main(sys.argv[1:])
