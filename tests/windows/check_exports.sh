#!/bin/sh
# check_exports.sh HEADER BUILD_ROOT VERSION
# Each tivren.dll exports exactly the header's operations under their plain
# names, carries the version, and the 32-bit caller imports those plain names.
set -u
header=$1 root=$2 version=$3
failed=0
want=$(grep -o 'POS_[A-Za-z_]*(' "$header" | tr -d '(' | sort -u)
for arch in i686 x86_64; do
  dir=$root/windows-$arch
  dll=$dir/tivren/tivren.dll
  got=$("$arch-w64-mingw32-objdump" -p "$dll" |
    sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' | awk '/\[/ && $NF != "Table" {print $NF}' | sort)
  if [ "$got" != "$want" ]; then
    echo "$arch: exports differ from the header:" >&2
    printf '%s\n' "$got" | diff - "$(printf '%s\n' "$want" > "$dir/want.txt"; echo "$dir/want.txt")" >&2
    failed=1
  fi
  # The version block holds its strings in UTF-16.
  if ! strings -el "$dll" | grep -qx "$version"; then
    echo "$arch: no version $version in the version resource" >&2
    failed=1
  fi
  imported=$("$arch-w64-mingw32-objdump" -p "$dir/tests/windows/tivren_win_caller.exe" |
    awk '/DLL Name: tivren.dll/ {on=1; next} /DLL Name:/ {on=0} on && /POS_/ {print $NF}' | sort)
  for name in $imported; do
    case $name in
    *@*) echo "$arch: the caller imports a decorated name: $name" >&2; failed=1 ;;
    esac
  done
  if [ -z "$imported" ]; then
    echo "$arch: the caller imports nothing from tivren.dll" >&2
    failed=1
  fi
  echo "$arch: $(printf '%s\n' "$got" | wc -l) exports, $(printf '%s\n' "$imported" | wc -l) imported by the caller, $(stat -c %s "$dll") bytes"
done
exit $failed
