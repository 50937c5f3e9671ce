#!/usr/bin/env python3
"""Per-cell summary over chromosomes of one crossover-calling prefix.

For every barcode of the list and every chromosome (in the order given) one
line: the cell's 0-based index, its barcode, the chromosome, the number of
SNPs at which the cell has a decoded state (its entries in "<prefix><chrom>_vi.mtx")
and its number of crossovers (its segments in "<prefix><chrom>_viSegInfo.txt"
minus one; 0 for a cell without segments).

Standard library only.
"""
import argparse
import collections
import os
import sys

# tools/ beside workflow/, in the source tree and where it is installed.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
from barcode_list import read_barcode_cells  # noqa: E402

HEADER = ["cell", "barcode", "chromosome", "snps_with_node", "crossovers"]


def fail(message):
    sys.stderr.write("cell_summary: " + message + "\n")
    sys.exit(1)


def read_barcodes(path):
    """(index, barcode) pairs in index order, indexed as meioscan does."""
    try:
        return read_barcode_cells(path)
    except (OSError, EOFError) as error:
        fail("cannot read barcode list %s: %s" % (path, getattr(error, "strerror", None) or error))


def count_nodes(path):
    """Entries per 1-based column of a Matrix Market file."""
    nodes = collections.Counter()
    try:
        with open(path, "rb") as stream:
            stream.readline()  # header
            stream.readline()  # size line
            for number, line in enumerate(stream, start=3):
                fields = line.split()
                if len(fields) < 3:
                    fail("%s line %d: expected row, column and value" % (path, number))
                nodes[fields[1]] += 1
    except OSError as error:
        fail("cannot read %s: %s" % (path, error.strerror))
    return {int(column): n for column, n in nodes.items()}


def count_segments(path):
    """Segments per 0-based cell index of a "_viSegInfo.txt" file."""
    segments = collections.Counter()
    try:
        with open(path, "r") as stream:
            for number, line in enumerate(stream, start=1):
                fields = line.split()
                if len(fields) != 6 or not fields[0].startswith("ithSperm"):
                    fail("%s line %d: not a segment line: %r" % (path, number, line.rstrip("\n")))
                segments[fields[0][len("ithSperm"):]] += 1
    except OSError as error:
        fail("cannot read %s: %s" % (path, error.strerror))
    return {int(cell): n for cell, n in segments.items()}


def summary_rows(cells, chroms, prefix):
    per_chrom = []
    for chrom in chroms:
        per_chrom.append((chrom,
                          count_nodes(prefix + chrom + "_vi.mtx"),
                          count_segments(prefix + chrom + "_viSegInfo.txt")))
    for index, barcode in cells:
        for chrom, nodes, segments in per_chrom:
            crossovers = max(segments.get(index, 0) - 1, 0)
            yield [str(index), barcode, chrom, str(nodes.get(index + 1, 0)), str(crossovers)]


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--barcodes", required=True, help="the barcode list given to meioscan")
    parser.add_argument("--prefix", required=True,
                        help="output prefix of the xo/sxo run (normalised, ending in _ or /)")
    parser.add_argument("--out", required=True, help="summary TSV to write")
    parser.add_argument("chroms", nargs="+", help="chromosomes, in the order of the table")
    args = parser.parse_args(argv)

    cells = read_barcodes(args.barcodes)
    rows = list(summary_rows(cells, args.chroms, args.prefix))
    try:
        with open(args.out, "w") as out:
            out.write("\t".join(HEADER) + "\n")
            for row in rows:
                out.write("\t".join(row) + "\n")
    except OSError as error:
        fail("cannot write %s: %s" % (args.out, error.strerror))


if __name__ == "__main__":
    main(sys.argv[1:])
