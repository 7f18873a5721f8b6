#!/bin/sh
# wine_demo_test.sh SCENARIO TEMPLATE_PREFIX WINE64 WINESERVER BUILD_ROOT [VPRINTER READER]
# Runs one scenario of the demo driver against TivrenDemo.exe under Wine, in
# a copy of the prepared prefix with a wineserver of its own. layout and
# close-*: the program beside the recording stand-in of tivren.dll, whose
# calls the driver counts. version: the program and the real DLL. print: the
# real DLL against tivren-vprinter --tcp as LPT1, COM1 and COM2; every
# receipt's barcode is read back. install: print, from where the silent
# installer put the program, then a silent uninstall that must leave nothing.
set -u
scenario=$1 template=$2 wine=$3 server=$4 root=$5
vprinter=${6:-} reader=${7:-}
bin=$root/windows-x86_64
tmp=$(mktemp -d "${TMPDIR:-/tmp}/tivren-wine-demo-XXXXXX") || exit 1
export WINEPREFIX="$tmp/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
vp_pid= xvfb_pid=
cleanup() {
  [ -n "$vp_pid" ] && kill "$vp_pid" 2>/dev/null
  "$server" -k >/dev/null 2>&1
  "$server" -w >/dev/null 2>&1
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT
fail() {
  echo "wine_demo_test.sh: $*" >&2
  exit 1
}
windows_path() { printf 'Z:%s' "$1" | tr / '\\'; }
# New files are written beside their final name and renamed in, so nothing
# a running program has loaded is ever rewritten in place.
install_file() {
  cp "$1" "$2.new" && mv "$2.new" "$2"
}

# Hard links keep the copy cheap (a real copy across file systems); the
# registry files, which Wine rewrites, are copied for real.
if ! cp -al "$template" "$WINEPREFIX" 2>/dev/null; then
  rm -rf "$WINEPREFIX"
  cp -a "$template" "$WINEPREFIX" || fail "cannot copy the prefix $template"
fi
for hive in system.reg user.reg userdef.reg; do
  [ -f "$template/$hive" ] && { rm -f "$WINEPREFIX/$hive"; cp "$template/$hive" "$WINEPREFIX/$hive"; }
done

app=$tmp/app
mkdir "$app"
[ "$scenario" = install ] || install_file "$bin/app/TivrenDemo.exe" "$app/TivrenDemo.exe"
case $scenario in
install) ;;
layout | close-*)
  install_file "$bin/tests/windows/recording/tivren.dll" "$app/tivren.dll"
  export TIVREN_RECORD_FILE="$(windows_path "$tmp/calls.txt")"
  ;;
*)
  install_file "$bin/tivren/tivren.dll" "$app/tivren.dll"
  for logo in "$bin"/app/*.bmp; do install_file "$logo" "$app/$(basename "$logo")"; done
  ;;
esac

args=
if [ "$scenario" = print ] || [ "$scenario" = install ]; then
  mkfifo "$tmp/vp.out"
  "$vprinter" --tcp 0 --control "$tmp/control" --out "$tmp/receipts" </dev/null >"$tmp/vp.out" 2>"$tmp/vp.err" &
  vp_pid=$!
  exec 3<"$tmp/vp.out"
  read -r address <&3 || fail "the virtual printer did not start: $(cat "$tmp/vp.err")"
  cat <&3 >"$tmp/vp.lines" &
  # Otherwise Wine's COM1 is the host's first serial port.
  export TIVREN_PORT_LPT1="tcp:$address" TIVREN_PORT_COM1="tcp:$address" TIVREN_PORT_COM2="tcp:$address"
  args="1 一切正常！"
fi

# A display of our own, as tests run side by side; it names itself once ready.
mkfifo "$tmp/display"
Xvfb -displayfd 4 -screen 0 1024x768x24 -nolisten tcp 4>"$tmp/display" >/dev/null 2>&1 &
xvfb_pid=$!
display=$(timeout 30 head -n 1 "$tmp/display")
[ -n "$display" ] || fail "Xvfb did not start"
export DISPLAY=":$display"

# A server of our own, so what it prints when stopped stays out of the log.
"$server" -p >/dev/null 2>&1

installed="$WINEPREFIX/drive_c/Program Files/TIVREN Demo"
menu="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/TIVREN Demo"
if [ "$scenario" = install ]; then
  set -- "$bin"/packaging/TivrenDemo-*-win64-setup.exe
  [ -f "$1" ] || fail "no installer in $bin/packaging"
  timeout 300 "$wine" "$1" /S </dev/null || fail "the silent install failed"
  for file in TivrenDemo.exe tivren.dll "Miss you.bmp" Young.bmp Look.bmp Ashen.bmp Uninstall.exe; do
    [ -f "$installed/$file" ] || fail "not installed: $file"
  done
  [ -f "$menu/TIVREN Demo.lnk" ] || fail "no Start-menu entry"
  app=$installed
  scenario=print
fi

# shellcheck disable=SC2086
timeout 300 "$wine" "$bin/tests/windows/tivren_demo_driver.exe" "$scenario" "$(windows_path "$app/TivrenDemo.exe")" $args </dev/null
status=$?
[ $status -eq 0 ] || fail "the driver reports failures ($status)"

if [ "$app" = "$installed" ]; then
  # The uninstaller reruns itself from a temporary copy and returns at once:
  # a server that is not persistent ends when that copy has.
  "$server" -k >/dev/null 2>&1
  "$server" -w >/dev/null 2>&1
  timeout 300 "$wine" "$installed/Uninstall.exe" /S </dev/null || fail "the silent uninstall failed"
  timeout 300 "$server" -w || fail "the uninstaller did not end"
  [ -e "$installed" ] && fail "left behind: $(find "$installed" | tr '\n' ' ')"
  [ -e "$menu" ] && fail "the Start-menu folder is left behind"
  grep -q 'Uninstall\\\\TivrenDemo' "$WINEPREFIX/system.reg" && fail "the uninstall key is left behind"
fi

if [ "$scenario" = print ]; then
  echo quit >"$tmp/control"
  wait "$vp_pid"
  vp_pid=
  set -- "$tmp"/receipts/receipt-*.png
  [ $# -eq 5 ] && [ -f "$1" ] || fail "expected 5 receipts, got: $*"
  codes=$("$reader" "$@")
  printf 'barcodes read back:\n%s\n' "$codes"
  # Standard 80, standard 56, page 80, page 56 (which has no barcode), standard 80.
  expected=$(printf '%s\n' '*1234ABCDE*53545556' '*123AB535455' '*123ABC*5152535455565748' - '*1234ABCDE*53545556')
  [ "$codes" = "$expected" ] || fail "the receipts' barcodes differ from the samples'"
fi
exit 0
