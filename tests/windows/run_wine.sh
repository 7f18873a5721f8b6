#!/bin/sh
# run_wine.sh WINE64 WINESERVER PROGRAM [ARGS...]
# Runs a Windows program under Wine in a prefix made for it and removed after,
# with no display and no installer prompts; its exit status is the program's.
set -u
wine=$1 server=$2
shift 2
prefix=$(mktemp -d "${TMPDIR:-/tmp}/tivren-wine-XXXXXX") || exit 1
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
cleanup() {
  "$server" -k >/dev/null 2>&1
  "$server" -w >/dev/null 2>&1
  rm -rf "$prefix"
}
trap cleanup EXIT
if ! timeout 300 "$wine" wineboot -i >/dev/null 2>&1; then
  echo "run_wine.sh: wineboot failed in $prefix" >&2
  exit 1
fi
# A server of our own, so what it prints when stopped stays out of the log.
"$server" -p >/dev/null 2>&1
timeout 600 "$wine" "$@"
