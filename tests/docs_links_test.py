#!/usr/bin/python3
"""The README and the manual under docs/ link to each other by relative
paths. Every such link must name a file of the repository, and a link with
an anchor (page.md#heading) a heading of that page; every page of docs/ must
be linked from the index, docs/README.md.

Run by ctest (docs.links) on the tree this file lives in."""
import os
import re
import unittest

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))

LINK = re.compile(r"\]\(([^)\s]+)(?:\s+\"[^\"]*\")?\)")
CODE_SPAN = re.compile(r"`[^`]*`")


def pages():
    found = [os.path.join(ROOT, "README.md")]
    docs = os.path.join(ROOT, "docs")
    found += sorted(os.path.join(docs, n) for n in os.listdir(docs) if n.endswith(".md"))
    return found


def unfenced_lines(path):
    """(line number, text) of the lines outside fenced code, fences left out."""
    fenced = False
    with open(path, encoding="utf-8") as stream:
        for number, line in enumerate(stream, 1):
            if line.lstrip().startswith("```"):
                fenced = not fenced
            elif not fenced:
                yield number, line


def prose_lines(path):
    """(line number, text) of the lines outside fenced code, code spans removed."""
    for number, line in unfenced_lines(path):
        yield number, CODE_SPAN.sub("", line)


def anchor(heading):
    """The anchor a heading gets on the usual Markdown renderers."""
    text = CODE_SPAN.sub(lambda m: m.group(0)[1:-1], heading.strip().lstrip("#").strip()).lower()
    text = re.sub(r"[^\w\- ]", "", text)
    return text.replace(" ", "-")


def anchors(path):
    return {anchor(text) for _, text in raw_headings(path)}


def raw_headings(path):
    for number, line in unfenced_lines(path):
        if re.match(r"#{1,6} ", line):
            yield number, line


def relative_links(path):
    for number, line in prose_lines(path):
        for target in LINK.findall(line):
            if re.match(r"[a-z][a-z0-9+.-]*:", target):   # http:, mailto:, ...
                continue
            yield number, target


def broken_links(path):
    """Messages for the relative links of one page that lead nowhere."""
    broken = []
    for number, target in relative_links(path):
        file_part, _, fragment = target.partition("#")
        linked = os.path.normpath(os.path.join(os.path.dirname(path), file_part)) if file_part else path
        where = "%s:%d: %s" % (os.path.relpath(path, ROOT), number, target)
        if not os.path.exists(linked):
            broken.append(where + " (no such file)")
        elif fragment and linked.endswith(".md") and fragment not in anchors(linked):
            broken.append(where + " (no such heading)")
    return broken


class DocsLinksTest(unittest.TestCase):
    def test_every_relative_link_resolves(self):
        broken = [m for page in pages() for m in broken_links(page)]
        self.assertEqual(broken, [], "\n".join(broken))

    def test_every_page_is_in_the_index(self):
        index = os.path.join(ROOT, "docs", "README.md")
        linked = {os.path.normpath(os.path.join(os.path.dirname(index), t.partition("#")[0]))
                  for _, t in relative_links(index)}
        missing = [os.path.relpath(p, ROOT) for p in pages()[1:]
                   if p != index and p not in linked]
        self.assertEqual(missing, [], "pages not linked from docs/README.md")

    def test_checker_sees_broken_links(self):
        # The checker itself: a missing file, a missing heading and a link in
        # code are told apart from a sound link.
        import tempfile
        with tempfile.TemporaryDirectory() as folder:
            page = os.path.join(folder, "a.md")
            with open(os.path.join(folder, "b.md"), "w", encoding="utf-8") as stream:
                stream.write("# The `xo` step\n")
            with open(page, "w", encoding="utf-8") as stream:
                stream.write("[ok](b.md#the-xo-step) [gone](c.md) [bad](b.md#nowhere)\n"
                             "`[code](d.md)`\n```\n[fenced](e.md)\n```\n[web](https://x.org/y)\n")
            messages = broken_links(page)
        self.assertEqual(len(messages), 2, messages)
        self.assertIn("c.md (no such file)", messages[0])
        self.assertIn("b.md#nowhere (no such heading)", messages[1])


if __name__ == "__main__":
    unittest.main()
