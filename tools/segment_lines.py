"""The crossover segment lines of meioscan's "_viSegInfo.txt", for the Python tools."""

SEGMENT_PREFIX = "ithSperm"


def parse_segment_line(line):
    """(cell, start, end, ratio text, SNP count text, state) of a segment line
    "ithSperm<cell> start end ratio snps state"; ValueError for any other line."""
    fields = line.split()
    if len(fields) != 6 or not fields[0].startswith(SEGMENT_PREFIX):
        raise ValueError(line)
    return (int(fields[0][len(SEGMENT_PREFIX):]), int(fields[1]), int(fields[2]), fields[3], fields[4],
            int(fields[5]))
