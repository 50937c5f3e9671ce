#!/usr/bin/env bash
# Installs the build into a scratch prefix and runs what was installed: the
# executables in bin/, the tools and the workflow under share/meioscan/ (the
# Snakefile reaches the tools through ../tools), the README and the manual
# under share/doc.
#
#   install_test.sh <build-dir> <scratch-prefix> <companion>...
set -euo pipefail
build=$1
prefix=$2
source=$(cd "$(dirname "$0")/../.." && pwd)
rm -rf "$prefix"
mkdir -p "$(dirname "$prefix")"
fail() { echo "install test: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >"$prefix.log" 2>&1 || { cat "$prefix.log" >&2; exit 1; }

# The installed binary, run from elsewhere, is the one built.
version=$(cd / && "$prefix/bin/meioscan" --version) || fail "installed meioscan --version failed"
[ "$version" = "$("$build/meioscan" --version)" ] || fail "installed meioscan says $version"
for companion in "${@:3}"; do
  if [ -x "$build/$companion" ]; then
    [ -x "$prefix/bin/$companion" ] || fail "$companion not installed in bin/"
    (cd / && "$prefix/bin/$companion" --help >/dev/null) || fail "installed $companion --help failed"
  fi
done
# Every program's man page, where man finds it.
for program in meioscan "${@:3}"; do
  if [ -x "$build/$program" ]; then
    [ -s "$prefix/share/man/man1/$program.1" ] || fail "man page $program.1 not installed in share/man/man1/"
  fi
done

share=$prefix/share/meioscan
for tool in evaluate.py plot_crossovers.py prepare_vcf.sh design_grid.py; do
  [ -x "$share/tools/$tool" ] || fail "tools/$tool not installed as a program in $share/tools"
done
"$share/tools/prepare_vcf.sh" --help | grep -q "INPUT OUTPUT.vcf.gz" || fail "installed prepare_vcf.sh --help"
"$share/tools/evaluate.py" --help >/dev/null || fail "installed evaluate.py --help"
# Installed, design_grid.py finds the executables in PREFIX/bin by itself.
(cd / && "$share/tools/design_grid.py" --cells 10 --reads-per-cell 2000 --snps 300 --length 300000 \
  >"$prefix.grid.log" 2>&1) || { cat "$prefix.grid.log" >&2; fail "installed design_grid.py failed"; }
grep -q "best crossover calls: " "$prefix.grid.log" || fail "installed design_grid.py printed no table"
for file in Snakefile config.yaml scripts/cell_summary.py; do
  [ -f "$share/workflow/$file" ] || fail "workflow/$file not installed"
done
[ -x "$share/workflow/../tools/plot_crossovers.py" ] || fail "the workflow's ../tools does not hold the tools"
[ -f "$prefix/share/doc/meioscan/README.md" ] || fail "README not installed"
# The manual sits where the README's links lead.
for page in $(grep -o '](docs/[a-z_-]*\.md' "$source/README.md" | sed 's/^](//' | sort -u); do
  [ -f "$prefix/share/doc/meioscan/$page" ] || fail "$page (linked from the README) not installed"
done
# Nothing of the build or the tests comes along.
[ -z "$(find "$prefix" -name '*.a' -o -name 'meioscan_tests' -o -name '__pycache__')" ] ||
  fail "build or test files installed: $(find "$prefix" -name '*.a' -o -name 'meioscan_tests' -o -name '__pycache__')"
echo "installed into $prefix: $version"
