#!/usr/bin/env bash
# Makes the donor VCF that meioscan expects from any VCF/BCF: one sample, and
# only its biallelic heterozygous SNPs whose FILTER is PASS or ".".
#
#   tools/prepare_vcf.sh [--sample NAME] INPUT OUTPUT.vcf.gz
#
# INPUT: VCF, VCF.gz or BCF (needs no index). --sample: the donor (default: the
# first sample of INPUT). OUTPUT gets a tabix index (OUTPUT.tbi); both appear
# only when complete. A file without samples keeps its biallelic PASS SNPs, but
# their genotypes cannot be checked.
#
# The two bcftools steps: the first keeps the donor's column and drops the ALT
# alleles the donor does not carry (so a donor 0|2 at A>G,T becomes A>T 0|1),
# the second keeps biallelic SNPs at which the donor is heterozygous (phased
# or not, the phase is kept) and that passed the caller's filters.
set -euo pipefail

usage() {  # usage [status]: 0 prints to stdout, anything else to stderr
  if [ "${1:-2}" -eq 0 ]; then sed -n '5p' "$0" | sed 's/^# *//'; exit 0; fi
  sed -n '5p' "$0" | sed 's/^# *//' >&2
  exit "$1"
}
fail() {
  echo "prepare_vcf: $*" >&2
  exit 1
}

sample=""
while [ $# -gt 0 ]; do
  case "$1" in
    -s | --sample)
      [ $# -ge 2 ] || usage 2
      sample=$2
      shift 2
      ;;
    -h | --help) usage 0 ;;
    --) shift; break ;;
    -*) echo "prepare_vcf: unknown option $1" >&2; usage 2 ;;
    *) break ;;
  esac
done
[ $# -eq 2 ] || usage 2
input=$1
output=$2
case "$output" in
  *.vcf.gz) ;;
  *) fail "the output must be named *.vcf.gz (bgzip-compressed, tabix-indexed): $output" ;;
esac
command -v bcftools >/dev/null || fail "bcftools not found (Debian package bcftools)"
[ -r "$input" ] || fail "cannot read $input"
# The output (or its index) replacing the input would destroy it: the same
# name, or the same file under another name or link.
for written in "$output" "$output.tbi"; do
  if [ "$written" = "$input" ] || [ "$written" -ef "$input" ]; then
    fail "the output $written is the input $input: writing it would destroy the input; choose another output name"
  fi
done

# Lists are searched in here-strings, not pipes: a reader that stops early
# (head, grep -q) would end the writer by SIGPIPE, which pipefail reports as
# a failure of the script (status 141), depending on timing.
samples=$(bcftools query -l "$input") || fail "cannot read the header of $input"
first_sample=${samples%%$'\n'*}
if [ -n "$sample" ]; then
  grep -qxF -- "$sample" <<<"$samples" ||
    fail "sample \"$sample\" is not in $input (samples: $(sed -n '1,5p' <<<"$samples" | paste -sd ' '))"
elif [ -n "$first_sample" ]; then
  sample=$first_sample
fi

# A text record with fewer columns than the header (a file cut and
# compressed again) is read by bcftools with the missing columns filled in,
# while meioscan refuses it: refused here, named. A BCF has no such records.
short=$(awk -F'\t' 'NR == 1 && !/^##/ && !/^#CHROM/ { exit }
  /^#CHROM/ { n = NF; next } /^#/ { next }
  n && NF < n { printf "line %d (%s:%s) has %d columns instead of %d", NR, $1, $2, NF, n; exit }' \
  < <(gzip -cdf -- "$input" 2>/dev/null))
[ -z "$short" ] || fail "$input: $short: the file is damaged or cut short"

tmp="$output.tmp.$$"
cleanup() { rm -f "$tmp" "$tmp.tbi"; }
trap cleanup EXIT
# A stop by a signal removes the temporaries too, then ends as the signal would.
for signal in INT TERM HUP; do
  trap "cleanup; trap - $signal EXIT; kill -$signal \$\$" "$signal"
done
if [ -n "$sample" ]; then
  bcftools view --no-version -s "$sample" -a -I -Ou "$input" |
    bcftools view --no-version -m2 -M2 -v snps -g het -f PASS,. -Oz -o "$tmp"
else
  echo "prepare_vcf: warning: $input has no sample column; genotypes are not checked" >&2
  bcftools view --no-version -m2 -M2 -v snps -f PASS,. -Oz -o "$tmp" "$input"
fi
bcftools index -t "$tmp"
rm -f "$output.tbi"
mv "$tmp" "$output"
mv "$tmp.tbi" "$output.tbi"
trap - EXIT INT TERM HUP
kept=$(bcftools index -n "$output")
if [ -n "$sample" ]; then
  echo "prepare_vcf: $output: $kept biallelic SNPs at which $sample is heterozygous" >&2
else
  echo "prepare_vcf: $output: $kept biallelic SNPs" >&2
fi
