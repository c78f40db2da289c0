#!/usr/bin/env bash
# kestrum's manual page as man shows it: it renders without warnings, and it documents what the
# program's --help lists: every long option, the same exit statuses, the same version.
#
#   manual_page.sh KESTRUM PAGE.1.gz
set -euo pipefail
source "$(dirname "$0")/../support/script_helpers.sh"
kestrum=$1
page=$2

require_tools man zcat
[ -f "$page" ] || fail "no manual page at $page"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" >"$scratch/page.txt" 2>"$scratch/warnings" ||
  fail "man failed: $(cat "$scratch/warnings")"
[ ! -s "$scratch/warnings" ] || fail "man warns: $(cat "$scratch/warnings")"
grep -q "^NAME" "$scratch/page.txt" || fail "the page has no NAME section: $(head "$scratch/page.txt")"

"$kestrum" --help >"$scratch/help.txt"

# Every long option of the usage text, in the page.
options=$(grep -o -- '--[a-z][a-z-]*' "$scratch/help.txt" | sort -u)
[ -n "$options" ] || fail "no long options in --help"
for option in $options; do
  grep -q -- "$option" "$scratch/page.txt" || fail "the page does not document $option"
done

# The exit statuses: the numbers of the usage text's table and of the page's section.
help_statuses=$(sed -n '/^Exit status:/,/^$/p' "$scratch/help.txt" | awk '$1 ~ /^[0-9]+$/ {print $1}')
# (a tag in the page stands at the section's indent, its text further in)
page_statuses=$(sed -n '/^EXIT STATUS/,/^[A-Z]/p' "$scratch/page.txt" | grep -E '^ {7}[0-9]+( |$)' | awk '{print $1}')
[ -n "$help_statuses" ] || fail "no exit statuses in --help"
[ "$help_statuses" = "$page_statuses" ] ||
  fail "exit statuses differ: --help has $(echo $help_statuses), the page $(echo $page_statuses)"

version=$("$kestrum" --version | sed -n 's/^Kestrum version \([0-9.]*\) .*/\1/p')
[ -n "$version" ] || fail "no version in --version"
grep -q "Kestrum $version" "$scratch/page.txt" || fail "the page does not name version $version"
echo "the manual page renders cleanly and documents $(echo $options | wc -w) long options and" \
  "exit statuses $(echo $help_statuses)"
