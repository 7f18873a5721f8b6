#!/usr/bin/env bash
# The manual pages render without a warning, and say what their sources say:
# every operation and result code of the header in libtivren(3), every option
# of --help in tivren-vprinter(1). The README tables the library's page is
# made from keep their columns (an unescaped | in a cell cuts the row short).
#   manpages_test.sh SOURCE_DIR VPRINTER_BINARY PAGE...
set -uo pipefail
src=$1 vprinter=$2
shift 2
failed=0
fail() { echo "FAIL: $*"; failed=$((failed + 1)); }
export LC_ALL=C.UTF-8 MANWIDTH=80

declare -A text
for page in "$@"; do
  name=$(basename "$page")
  warnings=$(groff -ww -man -t -Tutf8 "$page" 2>&1 >/dev/null)
  [[ -z $warnings ]] || fail "$name: groff -ww: $warnings"
  warnings=$(man --warnings -l "$page" 2>&1 >/dev/null)
  [[ -z $warnings ]] || fail "$name: man --warnings -l: $warnings"
  text[$name]=$(man -l "$page" 2>/dev/null | col -b)
  [[ -n ${text[$name]} ]] || fail "$name: renders empty"
done

if [[ -n ${text[libtivren.3]+set} ]]; then
  page=${text[libtivren.3]}
  names=$(grep -o 'POS_[A-Za-z_]*[ ]*(' "$src/printer/TivrenFuncs.h" | tr -d ' (' | sort -u)
  [[ $(wc -l <<<"$names") -ge 20 ]] || fail "found fewer than twenty operations in TivrenFuncs.h"
  codes=$(grep -oE '#define (POS_SUCCESS|POS_OPEN_FAILED|POS_ERR_[A-Z_]+)' "$src/printer/TivrenFuncs.h" | cut -d' ' -f2)
  [[ -n $codes ]] || fail "found no result codes in TivrenFuncs.h"
  for n in $names $codes; do
    grep -q -- "$n" <<<"$page" || fail "libtivren.3 does not mention $n"
  done
  for section in SYNOPSIS PORTS 'Ports files' RESULTS 'WHAT EACH OPERATION SENDS' EXAMPLES ENVIRONMENT FILES; do
    grep -q "^ *$section\$" <<<"$page" || fail "libtivren.3 has no section $section"
  done
fi

# The example in the README (and so in the page) is the program the tests run.
shown=$(awk '/^## Examples$/ { inside = 1; next } /^## / { inside = 0 } inside && /^```c$/ { code = 1; next } code && /^```$/ { exit } code' "$src/tivren/README.md")
[[ $shown == "$(cat "$src/examples/receipt.c")" ]] || fail "the C program under Examples in tivren/README.md is not examples/receipt.c"

if [[ -n ${text[tivren-vprinter.1]+set} ]]; then
  page=${text[tivren-vprinter.1]}
  for option in $("$vprinter" --help | grep -o -- '--[a-z][a-z-]*' | sort -u); do
    grep -q -- "$option" <<<"$page" || fail "tivren-vprinter.1 does not mention $option"
  done
  for section in SERVICE FILES; do
    grep -q "^$section\$" <<<"$page" || fail "tivren-vprinter.1 has no section $section"
  done
fi

for readme in "$src/README.md" "$src/tivren/README.md" "$src/vprinter/README.md" "$src/escpos/README.md"; do
  [[ -f $readme ]] || continue
  bad=$(awk '
    function cells(line,   n, i, c, prev) {
      n = 0; prev = ""
      for (i = 1; i <= length(line); i++) {
        c = substr(line, i, 1)
        if (c == "|" && prev != "\\") n++
        prev = c
      }
      return n
    }
    /^\|/ { n = cells($0); if (!intable) { head = n; intable = 1 } else if (n != head) print FILENAME ":" FNR ": " n - 1 " cells, the header has " head - 1; next }
    { intable = 0 }' "$readme")
  [[ -z $bad ]] || fail "table rows whose cells do not match their header: $bad"
done

if ((failed)); then
  echo "manual pages: $failed failed"
  exit 1
fi
echo "manual pages: $# pages checked"
