#!/bin/sh
# wine_prefix.sh PREFIX WINE64 WINESERVER
# Makes the Wine prefix the demo's tests share, once: 宋体/SimSun and the
# dialog fonts find a CJK face, Marlett is there for the frame's buttons, no
# window waits on a window manager, and a crash ends the program instead of
# starting the debugger. A prefix already made is left as it is.
set -u
prefix=$1 wine=$2 server=$3
[ -f "$prefix/.tivren-ready" ] && exit 0
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
fail() {
  echo "wine_prefix.sh: $*" >&2
  "$server" -k >/dev/null 2>&1
  exit 1
}
rm -rf "$prefix"
mkdir -p "$prefix" || fail "cannot make $prefix"
timeout 300 "$wine" wineboot -i >/dev/null 2>&1 || fail "wineboot failed"

cjk="AR PL UMing CN"
reg="$prefix/tivren.reg"
{
  printf 'Windows Registry Editor Version 5.00\r\n\r\n'
  printf '[HKEY_CURRENT_USER\\Software\\Wine\\Fonts\\Replacements]\r\n'
  for face in 宋体 新宋体 SimSun NSimSun; do printf '"%s"="%s"\r\n' "$face" "$cjk"; done
  printf '\r\n[HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows NT\\CurrentVersion\\FontSubstitutes]\r\n'
  for face in Tahoma "MS Shell Dlg" "MS Shell Dlg 2"; do printf '"%s"="%s"\r\n' "$face" "$cjk"; done
  printf '\r\n[HKEY_CURRENT_USER\\Software\\Wine\\X11 Driver]\r\n"Managed"="N"\r\n'
  printf '\r\n[HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows NT\\CurrentVersion\\AeDebug]\r\n"Auto"="0"\r\n"Debugger"=""\r\n'
} | iconv -f UTF-8 -t UTF-16 >"$reg" || fail "cannot write $reg"
timeout 120 "$wine" regedit /S 'Z:'"$(printf '%s' "$reg" | tr / '\\')" >/dev/null 2>&1 || fail "regedit failed"
cp /usr/share/wine/fonts/marlett.ttf "$prefix/drive_c/windows/Fonts/" 2>/dev/null ||
  fail "no marlett.ttf (fonts-wine)"
"$server" -w >/dev/null 2>&1
touch "$prefix/.tivren-ready"
