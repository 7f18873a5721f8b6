#!/bin/sh
# check_demo.sh BUILD_ROOT
# Both TivrenDemo.exe builds import the library's operations by their plain
# names from tivren.dll and otherwise only system DLLs, and the program's and
# the DLL's version blocks are filed under Chinese (PRC), 2052; each zip holds
# the program, the DLL and the four logos in one folder.
set -u
export LC_ALL=C
root=$1
failed=0
for arch in i686 x86_64; do
  dir=$root/windows-$arch
  exe=$dir/app/TivrenDemo.exe
  dlls=$("$arch-w64-mingw32-objdump" -p "$exe" | awk '/DLL Name:/ {print tolower($3)}' | sort -u)
  for dll in $dlls; do
    case $dll in
    tivren.dll | kernel32.dll | user32.dll | gdi32.dll | msvcrt.dll | api-ms-win-*) ;;
    *) echo "$arch: TivrenDemo.exe needs $dll" >&2; failed=1 ;;
    esac
  done
  imported=$("$arch-w64-mingw32-objdump" -p "$exe" |
    awk '/DLL Name: tivren.dll/ {on=1; next} /DLL Name:/ {on=0} on && /POS_/ {print $NF}' | sort)
  for name in POS_Open POS_Close POS_RTQueryStatus POS_PL_Print; do
    printf '%s\n' "$imported" | grep -qx "$name" || { echo "$arch: TivrenDemo.exe does not import $name" >&2; failed=1; }
  done
  case $imported in *@*) echo "$arch: TivrenDemo.exe imports decorated names" >&2; failed=1 ;; esac
  for file in "$exe" "$dir/tivren/tivren.dll"; do
    if ! "$arch-w64-mingw32-windres" -i "$file" -O rc 2>/dev/null | grep -q '^LANGUAGE 4, 2'; then
      echo "$arch: the version block of $(basename "$file") is not under language 2052" >&2
      failed=1
    fi
  done
  set -- "$dir"/packaging/TivrenDemo-*.zip
  listed=$(unzip -Z1 "$1" 2>/dev/null | sed 's|^[^/]*/||' | grep . | sort | tr '\n' '|')
  if [ "$listed" != "Ashen.bmp|Look.bmp|Miss you.bmp|TivrenDemo.exe|Young.bmp|tivren.dll|" ]; then
    echo "$arch: the zip holds: $listed" >&2
    failed=1
  fi
  echo "$arch: TivrenDemo.exe imports $(printf '%s\n' "$imported" | wc -l) operations; needs" $dlls
done
exit $failed
