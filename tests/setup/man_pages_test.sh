#!/usr/bin/env bash
# The built man pages: each program's page exists, renders without a single
# groff warning, carries the version the program prints, and names every
# option of the program's --help (a help block lost on the way to the page
# shows here).
#
#   man_pages_test.sh <build-dir> <program>...
set -euo pipefail
build=$1
shift
fail() { echo "man page test: $*" >&2; exit 1; }
command -v groff >/dev/null || fail "groff not installed (scripts/setup installs groff-base)"
version=$("$build/meioscan" --version)

for program in "$@"; do
  [ -x "$build/$program" ] || continue
  page=$build/man/$program.1
  [ -s "$page" ] || fail "$page missing (is help2man installed? scripts/setup installs it)"
  warnings=$(groff -man -Tutf8 -ww -z "$page" 2>&1) || fail "groff failed on $page: $warnings"
  [ -z "$warnings" ] || fail "groff warns on $page:"$'\n'"$warnings"
  title=${program^^}
  grep -q "^\.TH ${title//-/\\\\-} \"1\" \"[^\"]*\" \"meioscan $version\"" "$page" ||
    fail "$page does not carry meioscan $version: $(grep '^\.TH' "$page")"
  text=$(groff -man -Tutf8 -rLL=200n "$page" 2>/dev/null | sed 's/\x1b\[[0-9;]*m//g; s/.\x08//g')
  for option in $("$build/$program" --help | grep -o -- '--[a-zA-Z][-a-zA-Z]*' | sort -u); do
    grep -q -- "$option" <<<"$text" || fail "$page lacks $option of $program --help"
  done
done
echo "man pages render cleanly: $*"
