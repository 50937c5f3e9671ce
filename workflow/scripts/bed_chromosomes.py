#!/usr/bin/python3
"""Copy the lines of a BED file that name the given chromosomes.

A lab's centromere file lists the whole genome, while a run may cover a few
chromosomes; meioscan-ploidy refuses a file naming chromosomes it has no
outputs for. Lines of other chromosomes (and header, comment and empty lines)
are left out; the kept lines are copied as they are, so the companion still
judges their fields. The copy is written under a name unique to the run and
renamed when complete.

    bed_chromosomes.py --bed IN.bed --out OUT.bed chrom1 chrom2 ...
"""
import argparse
import os
import sys
import tempfile


def fail(message):
    sys.stderr.write("bed_chromosomes.py: %s\n" % message)
    sys.exit(1)


def kept_lines(path, chroms):
    wanted = set(chroms)
    try:
        with open(path, "rb") as stream:
            data = stream.read()
    except OSError as error:
        fail("cannot read %s: %s" % (path, error.strerror))
    kept = []
    for line in data.splitlines(keepends=True):
        # Fields are separated by blanks or tabs, as meioscan-ploidy reads them.
        fields = line.split()
        if fields and fields[0].decode("utf-8", "replace") in wanted:
            kept.append(line if line.endswith(b"\n") else line + b"\n")
    return kept


def write_atomically(path, lines):
    folder = os.path.dirname(path) or "."
    try:
        os.makedirs(folder, exist_ok=True)
        handle, temporary = tempfile.mkstemp(prefix=os.path.basename(path) + ".", suffix=".tmp", dir=folder)
    except OSError as error:
        fail("cannot write %s: %s" % (path, error.strerror))
    try:
        with os.fdopen(handle, "wb") as stream:
            stream.writelines(lines)
        os.replace(temporary, path)
    except OSError as error:
        os.unlink(temporary)
        fail("cannot write %s: %s" % (path, error.strerror))


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--bed", required=True, help="the BED file to copy from")
    parser.add_argument("--out", required=True, help="the copy to write")
    parser.add_argument("chroms", nargs="+", help="the chromosomes whose lines are kept")
    args = parser.parse_args(argv)
    if os.path.exists(args.out) and os.path.samefile(args.bed, args.out):
        fail("the copy %s would replace its input" % args.out)
    write_atomically(args.out, kept_lines(args.bed, args.chroms))


if __name__ == "__main__":
    main(sys.argv[1:])
