#!/bin/sh
# Makes the man page of one executable from its own --help, so the page cannot
# drift from what the program prints.
#
#   make_page.sh NAME BINARY VERSION INCLUDE OUTPUT
#
# NAME is the command's name, BINARY the built executable, VERSION the
# package version, INCLUDE the help2man include file (tools/man/NAME.h2m:
# name line, description, examples, see also), OUTPUT the page. The help
# text is reshaped only where help2man reads structure from it: a first line
# that is the bare version is dropped; the usage lines become one "Usage:"
# line and "or:" lines, whatever their indentation; an "Arguments:" block
# loses its blank lines and gets two blanks after each <name> so every
# argument is a tagged paragraph. meioscan's own "Examples" (the last block
# of its help) are left out: the include file gives runs that work.
#
#   make_page.sh --help-of BINARY    (what help2man runs)
set -eu

if [ "$1" = "--help-of" ]; then
  "$2" --help | awk '
    NR == 1 && /^ *[0-9]+(\.[0-9]+)+ *$/ { next }
    usage && /^ *$/ { usage = 0; print; next }
    usage { sub(/^ +/, ""); print (first ? "Usage: " : "  or: ") $0; first = 0; next }
    /^ *Usage:/ { sub(/^ *Usage: */, ""); usage = 1; first = 1
                  if ($0 != "") { print "Usage: " $0; first = 0 }
                  next }
    args && /^[^ ]/ { args = 0; print "" }
    args && /^ *$/ { next }
    args { if (match($0, /^ +<[^>]+> [^ ]/)) $0 = substr($0, 1, RLENGTH - 1) " " substr($0, RLENGTH)
           print; next }
    /^Arguments: *$/ { args = 1; print; next }
    /^ +Examples *$/ { exit }
    { print }'
  exit 0
fi

[ $# -eq 5 ] || { echo "usage: make_page.sh NAME BINARY VERSION INCLUDE OUTPUT" >&2; exit 1; }
name=$1 binary=$2 version=$3 include=$4 output=$5
[ -x "$binary" ] || { echo "make_page.sh: $binary: not an executable" >&2; exit 1; }
[ -f "$include" ] || { echo "make_page.sh: $include: no such file" >&2; exit 1; }
script=$(cd "$(dirname "$0")" && pwd)/$(basename "$0")
# help2man runs this through the shell: quote the paths.
quoted() { printf "'%s'" "$(printf '%s' "$1" | sed "s/'/'\\\\''/g")"; }
partial="$output.partial.$$"
trap 'rm -f "$partial"' EXIT
help2man --no-info --section 1 --manual "meioscan manual" --source "meioscan $version" \
         --version-string "$name $version" --include "$include" --output "$partial" \
         "$(quoted "$script") --help-of $(quoted "$binary")"
mv "$partial" "$output"
trap - EXIT
