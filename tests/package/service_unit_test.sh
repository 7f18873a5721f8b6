#!/usr/bin/env bash
# The service unit passes systemd-analyze verify, with its program path pointed
# at the built binary (the installed one is checked by package_install_test),
# and keeps its hardening: the offline security analysis stays below 2.5
# ("OK" starts at 2.0, "MEDIUM" at 5).
#   service_unit_test.sh UNIT VPRINTER_BINARY
set -uo pipefail
unit=$1 vprinter=$(realpath "$2")
command -v systemd-analyze >/dev/null || { echo "SKIP: no systemd-analyze (package systemd)"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
sed "s|^ExecStart=/usr/bin/tivren-vprinter |ExecStart=$vprinter |" "$unit" >"$work/tivren-vprinter.service"
grep -q "^ExecStart=$vprinter " "$work/tivren-vprinter.service" || { echo "FAIL: no ExecStart=/usr/bin/tivren-vprinter in $unit"; exit 1; }
failed=0
out=$(systemd-analyze verify --man=no "$work/tivren-vprinter.service" 2>&1)
if [[ -n $out ]]; then
  echo "FAIL: systemd-analyze verify: $out"
  failed=1
fi
out=$(systemd-analyze security --offline=yes --threshold=25 "$work/tivren-vprinter.service" 2>&1)
status=$?
echo "$out" | tail -n 1
if ((status)); then
  echo "FAIL: systemd-analyze security above 2.5:"
  echo "$out" | grep -E '^✗' | head -n 20
  failed=1
fi
((failed)) && exit 1
echo "service unit: verified"
