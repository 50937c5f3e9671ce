#!/usr/bin/python3
"""The folders of src/ are layers: a file includes headers of its own folder
and of the layers below it, never of a layer above it nor of another folder
of its own layer. main.cpp and the companion executables (tools/<name>/) sit
on top and use the library as one user of it.

Run by ctest (source.layers) on the tree this file lives in."""
import os
import re
import unittest

# Top to bottom; the folders of one layer are peers that do not include
# each other.
LAYERS = [
    ["drivers"],            # one run per subcommand: settings to outputs, the xo run's scheduling
    ["run"],                # what runs share: opening inputs, run setup, input checks
    ["cli"],                # the command line and its usage text
    ["linkphase", "ploidy"],  # companion stages built on the stages below
    ["hmm", "phase", "switch"],  # the stages of meioscan's subcommands
    ["count"],              # reads to allele counts per cell and SNP
    ["io"],                 # files: BAM, VCF, barcode lists, matrices, outputs
    ["core"],               # errors, text, threads, memory, version
]

# Includes that run back up today, each to go when the code is moved: none.
# An entry is (including file relative to the source folder, included header).
ALLOWED_BACK_EDGES = set()

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
SOURCE_SUFFIXES = (".cpp", ".h")


def layer_of(folder):
    for depth, layer in enumerate(LAYERS):
        if folder in layer:
            return depth
    return None


def source_files(root):
    """(path relative to root, folder of the layer list or None for the top)."""
    src = os.path.join(root, "src")
    for entry in sorted(os.listdir(src)):
        path = os.path.join(src, entry)
        if os.path.isfile(path) and entry.endswith(SOURCE_SUFFIXES):
            yield os.path.join("src", entry), None
        elif os.path.isdir(path):
            for dirpath, _, names in sorted(os.walk(path)):
                for name in sorted(names):
                    if name.endswith(SOURCE_SUFFIXES):
                        yield os.path.relpath(os.path.join(dirpath, name), root), entry
    tools = os.path.join(root, "tools")
    for dirpath, _, names in sorted(os.walk(tools)):
        for name in sorted(names):
            if name.endswith(SOURCE_SUFFIXES):
                yield os.path.relpath(os.path.join(dirpath, name), root), None


def violations(root):
    """Every include that breaks the layers, as 'file:line: why'."""
    found = []
    for path, folder in source_files(root):
        if folder is not None and layer_of(folder) is None:
            found.append("%s: folder src/%s is in no layer (add it to LAYERS in %s)"
                         % (path, folder, os.path.relpath(__file__, root)))
            continue
        with open(os.path.join(root, path), encoding="utf-8") as f:
            for number, line in enumerate(f, 1):
                match = INCLUDE.match(line)
                if not match or "/" not in match.group(1):
                    continue  # a header beside the file
                header = match.group(1)
                target = header.split("/")[0]
                if target == folder:
                    continue
                if layer_of(target) is None:
                    if os.path.isdir(os.path.join(root, "src", target)):
                        found.append("%s:%d: includes %s, whose folder is in no layer" % (path, number, header))
                    elif folder is not None:
                        found.append("%s:%d: includes %s, which is not part of src/" % (path, number, header))
                    continue
                if folder is None or (path, header) in ALLOWED_BACK_EDGES:
                    continue
                if layer_of(target) < layer_of(folder):
                    found.append("%s:%d: includes %s: %s is above %s" % (path, number, header, target, folder))
                elif layer_of(target) == layer_of(folder):
                    found.append("%s:%d: includes %s: %s and %s are peers" % (path, number, header, target, folder))
    return found


class LayersTest(unittest.TestCase):
    def test_no_include_runs_back_up(self):
        found = violations(ROOT)
        self.assertEqual(found, [], "\n" + "\n".join(found))

    def test_allowed_back_edges_still_exist(self):
        # A moved file leaves its entry behind: drop it so the list stays the truth.
        for path, header in sorted(ALLOWED_BACK_EDGES):
            with open(os.path.join(ROOT, path), encoding="utf-8") as f:
                self.assertIn('"%s"' % header, f.read(), "%s no longer includes %s" % (path, header))

    def test_every_kind_of_fault_is_found(self):
        # A scratch tree with one file of each fault, next to sound ones.
        import tempfile
        with tempfile.TemporaryDirectory() as root:
            files = {
                "src/main.cpp": '#include "drivers/runs.h"\n#include "core/version.h"\n',
                "src/drivers/runs.h": '#include "cli/options.h"\n#include "io/vcf_input.h"\n',
                "src/io/vcf_input.h": '#include "core/errors.h"\n#include "count/snp_reads.h"\n',
                "src/hmm/xo.cpp": '#include "hmm/xo.h"\n#include "phase/template.h"\n#include "local.h"\n',
                "src/count/reads.cpp": '#include "support/run_tool.h"\n',
                "src/extra/new_stage.cpp": '#include "core/errors.h"\n',
                "tools/sim/sim_main.cpp": '#include "drivers/runs.h"\n#include "sim_write.h"\n',
            }
            for path, text in files.items():
                os.makedirs(os.path.dirname(os.path.join(root, path)), exist_ok=True)
                with open(os.path.join(root, path), "w") as f:
                    f.write(text)
            found = violations(root)
        expected = [
            "src/count/reads.cpp:1: includes support/run_tool.h, which is not part of src/",
            "src/extra/new_stage.cpp: folder src/extra is in no layer",
            "src/hmm/xo.cpp:2: includes phase/template.h: phase and hmm are peers",
            "src/io/vcf_input.h:2: includes count/snp_reads.h: count is above io",
        ]
        self.assertEqual(len(found), len(expected), "\n".join(found))
        for line, want in zip(sorted(found), expected):
            self.assertTrue(line.startswith(want), "%s\n  does not start with\n%s" % (line, want))


ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

if __name__ == "__main__":
    unittest.main()
