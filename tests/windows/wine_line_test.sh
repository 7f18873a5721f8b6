#!/bin/sh
# wine_line_test.sh serial|tcp VPRINTER READ_CODE128 WINE64 WINESERVER PROGRAM
# The virtual printer on a pseudo-terminal (Wine's COM1, through the registry)
# or a TCP port; the Windows program prints the 80 mm sample and checks the
# status byte for each printer state; the receipt's barcode must read back.
set -u
mode=$1 vprinter=$2 reader=$3 wine=$4 server=$5 program=$6
tmp=$(mktemp -d "${TMPDIR:-/tmp}/tivren-wine-line-XXXXXX") || exit 1
export WINEPREFIX="$tmp/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
vp_pid=
cleanup() {
  [ -n "$vp_pid" ] && kill "$vp_pid" 2>/dev/null
  "$server" -k >/dev/null 2>&1
  "$server" -w >/dev/null 2>&1
  rm -rf "$tmp"
}
trap cleanup EXIT
fail() {
  echo "wine_line_test.sh: $*" >&2
  exit 1
}

mkdir "$WINEPREFIX"
timeout 300 "$wine" wineboot -i >/dev/null 2>&1 || fail "wineboot failed"

mkfifo "$tmp/vp.out"
if [ "$mode" = serial ]; then
  "$vprinter" --pty "$tmp/tty" --control "$tmp/control" --out "$tmp/receipts" --baud 9600 \
    </dev/null >"$tmp/vp.out" 2>"$tmp/vp.err" &
else
  "$vprinter" --tcp 0 --control "$tmp/control" --out "$tmp/receipts" \
    </dev/null >"$tmp/vp.out" 2>"$tmp/vp.err" &
fi
vp_pid=$!
exec 3<"$tmp/vp.out"
read -r address <&3 || fail "the virtual printer did not start: $(cat "$tmp/vp.err")"
# Keep reading its output (receipt paths) so it never blocks on a full pipe.
cat <&3 >"$tmp/vp.lines" &

if [ "$mode" = serial ]; then
  # Wine reads its COM ports from the registry when it starts.
  timeout 120 "$wine" reg add 'HKLM\Software\Wine\Ports' /v COM1 /d "$tmp/tty" /f >/dev/null 2>&1 ||
    fail "reg add failed"
  "$server" -k >/dev/null 2>&1
  "$server" -w >/dev/null 2>&1
  port=COM1
else
  export TIVREN_PORT_NET="tcp:$address"
  port=NET
fi

# A server of our own, so what it prints when stopped stays out of the log.
"$server" -p >/dev/null 2>&1
control="Z:$(printf '%s' "$tmp/control" | tr / '\\')"
timeout 300 "$wine" "$program" "$port" "$control"
status=$?
echo quit >"$tmp/control"
wait "$vp_pid"
vp_pid=
[ $status -eq 0 ] || fail "the Windows program failed ($status)"

set -- "$tmp"/receipts/receipt-*.png
[ -f "$1" ] || fail "no receipt written"
echo "receipts: $*"
codes=$("$reader" "$1")
echo "first receipt's Code 128: $codes"
[ "$codes" = "*1234ABCDE*53545556" ] || fail "the receipt's barcode reads '$codes'"
