"""The barcode list as meioscan reads it, for the Python tools and the workflow."""

import gzip


def read_barcode_cells(path):
    """(index, barcode) pairs in index order, indexed as meioscan indexes the list.

    Plain, gzip or bgzip text; "#" lines are comments and use no index; the
    first empty line ends the list; a repeated barcode keeps its first index
    but still uses one up. Raises OSError when the file cannot be read.
    """
    with open(path, "rb") as probe:
        compressed = probe.read(2) == b"\x1f\x8b"
    # Bytes that are no UTF-8 stay part of the barcode, as meioscan takes them.
    stream = (gzip.open(path, "rt", newline="", encoding="utf-8", errors="surrogateescape") if compressed
              else open(path, "r", newline="", encoding="utf-8", errors="surrogateescape"))
    cells, seen, index = [], set(), 0
    with stream:
        for number, line in enumerate(stream):
            line = line.rstrip("\n")
            # An editor's byte-order mark is no part of the first line.
            if number == 0 and line.startswith("\ufeff"):
                line = line[1:]
            if line.endswith("\r"):
                line = line[:-1]
            if line == "":
                break
            if line.startswith("#"):
                continue
            if line not in seen:
                seen.add(line)
                cells.append((index, line))
            index += 1
    return cells
