#!/usr/bin/env bash
# The worked example of "Testing receipts in CI" (vprinter/README.md), as a
# CI job runs it. ci-example.sh [TIVREN_VPRINTER]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
vprinter=${1:-tivren-vprinter}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Serves one job: starts the printer, runs the POS program against it, waits
# for the receipt to be written, quits.
# serve NAME [printer options] -- [program arguments]
serve() {
  local name=$1; shift
  local options=()
  while [[ $1 != -- ]]; do options+=("$1"); shift; done
  shift
  coproc PRINTER { exec "$vprinter" --tcp 0 --out "$work/$name" --json --events "$work/$name.events" "${options[@]}" 2>"$work/$name.err"; }
  local address
  read -r -t 10 address <&"${PRINTER[0]}"
  status=0
  python3 "$here/print_order.py" "$address" "$@" 2>"$work/$name.client" || status=$?
  local line
  until [[ ${line:-} == */receipt-000000001.png ]]; do read -r -t 10 line <&"${PRINTER[0]}"; done
  echo quit >&"${PRINTER[1]}"
  wait "$PRINTER_PID"
}

# 1. The approved receipts, checked in, match today's run; the date is masked.
serve same --expect "$here/approved" --mask "$here/mask.txt" -- "$(date +%F)" 12.00
[[ $status == 0 ]]
grep -q '"result":"same"' "$work/same.events"
if grep -q '"result":"different"' "$work/same.events"; then exit 1; fi

# 2. A changed line fails the job, with its picture.
serve changed --expect "$here/approved" --mask "$here/mask.txt" -- "$(date +%F)" 13.00
grep -q '"result":"different"' "$work/changed.events"
grep -q 'line 6 changed: "Total          12.00" -> "Total          13.00"' "$work/changed.err"
[[ -s $work/changed/receipt-000000001.diff.png ]]

# 3. Without the mask, the date is a difference too.
serve unmasked --expect "$here/approved" -- 1999-01-01 12.00
grep -q 'line 3 changed: "Date \*\?[0-9-]*" -> "Date 1999-01-01"' "$work/unmasked.err"

# 4. The program reports paper-out when the roll runs out.
serve paper --faults "$here/paper-out.faults" -- "$(date +%F)" 12.00 2
[[ $status == 3 ]]
grep -q 'paper out' "$work/paper.client"
grep -q '"event":"fault"' "$work/paper.events"
[[ -s $work/paper/receipt-000000001.png && ! -e $work/paper/receipt-000000002.png ]]
echo "ci example: all checks passed"
