"""Warnings in the jobs' logs: the lines that meioscan and the workflow's own
checks write (`warning: ...`, `<tool>: warning: ...`, `workflow: error: ...`).
Standard library only; the Snakefile and check_outputs.py import it."""
import os

MARKERS = ("warning: ", "error: ")


def warning_lines(path):
    """The warning and error lines of one log, in order (none when it is missing)."""
    try:
        with open(path, "r", errors="replace") as stream:
            lines = [line.rstrip("\r\n") for line in stream]
    except OSError:
        return []
    return [line for line in lines
            if line.startswith(MARKERS) or any(": " + m in line for m in MARKERS)]


def is_error(line):
    return line.startswith("error: ") or ": error: " in line


def plural(n, word):
    return "%d %s%s" % (n, word, "" if n == 1 else "s")


def summary(paths):
    """The text printed at the end of every run: each log's warnings under its path."""
    found = [(path, warning_lines(path)) for path in paths if os.path.exists(path)]
    found = [(path, lines) for path, lines in found if lines]
    count = sum(len(lines) for _, lines in found)
    if not count:
        return "meioscan workflow: no job logged a warning\n"
    errors = sum(1 for _, lines in found for line in lines if is_error(line))
    text = "meioscan workflow: %s in %d job log%s:\n" % (
        ", ".join(plural(n, word) for n, word in ((count - errors, "warning"), (errors, "error")) if n),
        len(found), "" if len(found) == 1 else "s")
    for path, lines in found:
        text += "  %s\n" % path
        text += "".join("    %s\n" % line for line in lines)
    return text
