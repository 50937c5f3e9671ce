#!/usr/bin/env python3
"""Fails a workflow job whose outputs came out empty, naming the chromosome,
the warnings of the job's log and the log; with --allow-empty the job goes on
and the log gets a warning instead.

Empty means: a Matrix Market file (--matrix) whose size line declares no
entry, or a phased table (--phased-table) in which no SNP is phased.
Standard library only.
"""
import argparse
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import job_logs  # noqa: E402


def matrix_entries(path):
    with open(path, "r") as stream:
        stream.readline()
        fields = stream.readline().split()
    if len(fields) != 3:
        raise ValueError("%s: no size line" % path)
    return int(fields[2])


def phased_snps(path):
    phased = 0
    with open(path, "r") as stream:
        stream.readline()
        for line in stream:
            fields = line.split()
            if len(fields) >= 4 and fields[3] != "-1":
                phased += 1
    return phased


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--step", required=True)
    parser.add_argument("--chrom", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--matrix", action="append", default=[])
    parser.add_argument("--phased-table", action="append", default=[])
    parser.add_argument("--allow-empty", action="store_true")
    parser.add_argument("--note", action="append", default=[], help="a line to add to the failure message")
    args = parser.parse_args(argv)

    empty = []
    try:
        for path in args.matrix:
            if matrix_entries(path) == 0:
                empty.append("%s has no entry" % path)
        for path in args.phased_table:
            if phased_snps(path) == 0:
                empty.append("%s phases no SNP" % path)
    except (OSError, ValueError) as error:
        sys.stderr.write("workflow: error: %s on chromosome %s: cannot check its outputs: %s\n"
                         % (args.step, args.chrom, error))
        return 1
    if not empty:
        return 0

    warnings = [w for w in job_logs.warning_lines(args.log)
                if w.startswith("warning: ") or ": warning: " in w]
    said = ("; its log says:\n" + "".join("    %s\n" % w for w in warnings)) if warnings \
        else "; its log holds no warning\n"
    message = ("%s on chromosome %s left its outputs empty (%s)%s    log: %s\n"
               % (args.step, args.chrom, "; ".join(empty), said, args.log))
    message += "".join("    %s\n" % note for note in args.note)
    if args.allow_empty:
        line = "workflow: warning: %s on chromosome %s left its outputs empty (%s); allow_empty: true goes on" \
            % (args.step, args.chrom, "; ".join(empty))
        with open(args.log, "a") as log:
            log.write(line + "\n")
        sys.stderr.write(line + "\n")
        return 0
    with open(args.log, "a") as log:
        log.write("workflow: error: %s on chromosome %s left its outputs empty (%s)\n"
                  % (args.step, args.chrom, "; ".join(empty)))
    sys.stderr.write("workflow: error: " + message
                     + "    (set allow_empty: true in the config to go on with empty outputs)\n")
    return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
