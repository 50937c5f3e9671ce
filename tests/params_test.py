#!/usr/bin/python3
"""No function of src/ or tools/ takes more than eight parameters: a longer
list goes into a settings record, so that the same values cannot be passed
in the wrong order.

Run by ctest (source.params) on the tree this file lives in."""
import os
import re
import unittest

MOST_PARAMETERS = 8
SOURCE_SUFFIXES = (".cpp", ".h")

# A name followed by "(" after a type-like word: a declaration, a
# definition, or a variable built with arguments (told apart below).
NAMED_PAREN = re.compile(r'([\w:>&*\]]+)\s+[&*]*\s*(~?[A-Za-z_]\w*)\s*\(')
NOT_A_TYPE = {"return", "else", "new", "delete", "case", "throw", "co_return", "sizeof", "operator"}
PARAMETER = re.compile(r'^(?:[\w:]+(?:<[^()]*>)?[\s*&]+)+(?:const\s+)?[*&\s]*\w+(?:\s*\[\w*\])?$')


def strip_comments_and_strings(text):
    text = re.sub(r'//[^\n]*', '', text)
    text = re.sub(r'/\*.*?\*/', lambda m: '\n' * m.group(0).count('\n'), text, flags=re.S)
    text = re.sub(r'"(?:\\.|[^"\\\n])*"', '""', text)
    return re.sub(r"'(?:\\.|[^'\\\n])'", "''", text)


def split_top_level(inside):
    parts, depth, start = [], 0, 0
    for i, ch in enumerate(inside):
        if ch in "(<{[":
            depth += 1
        elif ch in ")>}]":
            depth -= 1
        elif ch == "," and depth == 0:
            parts.append(inside[start:i])
            start = i + 1
    parts.append(inside[start:])
    return [p.strip() for p in parts if p.strip()]


def closing_paren(text, open_at):
    depth = 0
    for i in range(open_at, len(text)):
        if text[i] == "(":
            depth += 1
        elif text[i] == ")":
            depth -= 1
            if depth == 0:
                return i
    return -1


def is_parameter(text):
    declared = text.split("=", 1)[0].strip()
    return declared == "..." or bool(PARAMETER.match(declared))


def long_functions(text):
    """(line, name, number of parameters) of each function over the limit."""
    text = strip_comments_and_strings(text)
    found = []
    for match in NAMED_PAREN.finditer(text):
        if match.group(1) in NOT_A_TYPE:
            continue
        open_at = match.end() - 1
        close_at = closing_paren(text, open_at)
        if close_at < 0:
            continue
        parameters = split_top_level(text[open_at + 1:close_at])
        if len(parameters) > MOST_PARAMETERS and all(is_parameter(p) for p in parameters):
            found.append((text.count("\n", 0, match.start(2)) + 1, match.group(2), len(parameters)))
    return found


def violations(root):
    found = []
    for top in ("src", "tools"):
        for dirpath, _, names in sorted(os.walk(os.path.join(root, top))):
            for name in sorted(names):
                if not name.endswith(SOURCE_SUFFIXES):
                    continue
                path = os.path.join(dirpath, name)
                with open(path, encoding="utf-8") as f:
                    for line, function, count in long_functions(f.read()):
                        found.append("%s:%d: %s takes %d parameters"
                                     % (os.path.relpath(path, root), line, function, count))
    return found


class ParamsTest(unittest.TestCase):
    def test_no_function_takes_more_than_eight(self):
        found = violations(ROOT)
        self.assertEqual(found, [], "\n" + "\n".join(found))

    def test_long_lists_are_found_and_calls_are_not(self):
        nine = ", ".join("int64_t p%d" % k for k in range(9))
        cases = [
            ("int64_t f(%s);" % nine, [("f", 9)]),
            ("static void g(const std::string& a, std::vector<std::pair<int, int>> b, double c,\n"
             "    int64_t d, int64_t e, char f, char g, bool h, WorkPool* pool = nullptr) {}", [("g", 9)]),
            ("void Ok::h(%s);" % ", ".join("int p%d" % k for k in range(8)), []),
            ("    return f(a, b, c, d, e, f, g, h, i);", []),
            ("    MtxWriter w(a, b, c, d, e, f, g, h, i);", []),
            ("    const auto x = f(a + 1, b, c, d, e, f, g, h, \"i, j\");", []),
            ("// void comment(%s);" % nine, []),
        ]
        for text, expected in cases:
            with self.subTest(text=text):
                self.assertEqual([(name, count) for _, name, count in long_functions(text)], expected)


ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

if __name__ == "__main__":
    unittest.main()
