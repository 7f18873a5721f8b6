#!/usr/bin/env bash
# Builds the Debian packages (scripts/package), checks them with lintian,
# installs them on this machine with dpkg, uses what they installed as a user
# would, purges them and checks that nothing is left. Needs root; skipped
# (77) without it or when one of the packages is already installed.
#   package_install_test.sh SOURCE_DIR PACKAGE_DIR
set -uo pipefail
src=$1 out=$2
here=$(cd "$(dirname "$0")" && pwd)
packages=(libtivren1 libtivren-dev tivren-demo tivren-vprinter)
skip() { echo "SKIP: $*"; exit 77; }
failed=0
fail() { echo "FAIL: $*"; failed=$((failed + 1)); }
step() { echo "--- $*"; }

[[ $(id -u) -eq 0 ]] || skip "installs packages system-wide and needs root; scripts/package builds them without"
for p in "${packages[@]}"; do
  s=$(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null)
  [[ -z $s || $s == not-installed ]] || skip "$p is $s on this machine; an existing install is left alone"
done
for tool in dpkg-buildpackage lintian xvfb-run xdotool ZXingReader systemd-analyze pkg-config; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool missing (scripts/deps installs it)"; exit 1; }
done

work=$(mktemp -d)
installed=0
printer_pid=
cleanup() {
  [[ -n $printer_pid ]] && kill "$printer_pid" 2>/dev/null && wait "$printer_pid" 2>/dev/null
  ((installed)) && dpkg --purge "${packages[@]}" >/dev/null 2>&1
  rm -rf "$work"
}
trap cleanup EXIT

step "building the packages"
debs=$("$src/scripts/package" --no-lintian "$out" 2>"$work/package.err") || {
  cat "$work/package.err"
  echo "FAIL: scripts/package"
  exit 1
}
mapfile -t files < <(ls "$debs"/*.deb | grep -v -- -dbgsym_)
[[ ${#files[@]} -eq 4 ]] || { echo "FAIL: expected four packages, got: ${files[*]}"; exit 1; }

step "lintian"
if ! lintian --fail-on error,warning "$debs"/*.changes >"$work/lintian" 2>&1; then
  cat "$work/lintian"
  fail "lintian reports errors or warnings"
fi

step "dependencies"
depends() { dpkg-deb -f "$debs/$1"_*.deb Depends; }
for want in "tivren-demo:libtivren1 (>= 1.22.0.7)" "tivren-demo:libqt6widgets6" "tivren-demo:qt6-qpa-plugins" \
  "tivren-vprinter:fonts-wqy-zenhei" "tivren-vprinter:fonts-arphic-uming" "tivren-vprinter:fonts-unifont" "tivren-vprinter:libqt6gui6" \
  "tivren-vprinter:libzint" "libtivren-dev:libtivren1 (= " "libtivren1:libc6"; do
  depends "${want%%:*}" | grep -qF -- "${want#*:}" || fail "${want%%:*} does not depend on ${want#*:}: $(depends "${want%%:*}")"
done

step "installing"
installed=1
dpkg -i "${files[@]}" >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; echo "FAIL: dpkg -i"; exit 1; }
for p in "${packages[@]}"; do dpkg-query -L "$p"; done | sort -u >"$work/installed-files"

step "a C program through pkg-config"
cd "$work"
# shellcheck disable=SC2046
cc -Wall -Werror -o c-consumer "$here/consumer.c" $(pkg-config --cflags --libs tivren) || fail "cc with pkg-config"
lib=$(realpath "$(ldd ./c-consumer | awk '/libtivren/ {print $3}')")
[[ $lib == /usr/lib/*/libtivren.so.1.* ]] || fail "c-consumer loads libtivren from '$lib'"
TIVREN_PORT_RECEIPT=file:$work/c.bin ./c-consumer || fail "c-consumer exited with $?"

step "a CMake project through find_package(tivren)"
mkdir -p cmake-consumer
cat >cmake-consumer/CMakeLists.txt <<CMAKE
cmake_minimum_required(VERSION 3.25)
project(consumer C)
find_package(tivren 1.22 REQUIRED)
add_executable(consumer $here/consumer.c)
target_link_libraries(consumer PRIVATE tivren::tivren)
CMAKE
if cmake -S cmake-consumer -B cmake-build -G Ninja >cmake.log 2>&1 && cmake --build cmake-build >>cmake.log 2>&1; then
  TIVREN_PORT_RECEIPT=file:$work/cmake.bin ./cmake-build/consumer || fail "cmake consumer exited with $?"
  cmp -s c.bin cmake.bin || fail "the two consumers sent different bytes"
else
  cat cmake.log
  fail "find_package(tivren)"
fi

step "tivren-vprinter --help and --input"
# Into a file: grep -q stops reading at the first match, and the rest of the
# help would then meet a closed pipe.
tivren-vprinter --help >help.txt || fail "tivren-vprinter --help exited with $?"
grep -q '^Usage: tivren-vprinter' help.txt || fail "tivren-vprinter --help: no usage line"
receipt=$(tivren-vprinter --input c.bin --out "$work/input-receipts" </dev/null)
if [[ -f $receipt ]]; then
  code=$(ZXingReader -format Code128 -1 "$receipt" 2>&1)
  grep -q 'PACKAGE-1' <<<"$code" || fail "the rendered receipt's barcode reads '$code'"
else
  fail "tivren-vprinter --input wrote no receipt ('$receipt')"
fi

step "manual pages and completion"
for page in tivren-vprinter TivrenDemo 3:libtivren; do
  section=${page%%:*}
  [[ $section == "$page" ]] && section=1
  name=${page#*:}
  path=$(man -w "$section" "$name" 2>/dev/null) || { fail "man -w $section $name"; continue; }
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings "$section" "$name" 2>&1 >/dev/null)
  [[ -z $warnings ]] || fail "man $section $name: $warnings"
done
[[ -f /usr/share/bash-completion/completions/tivren-vprinter ]] || fail "no bash completion"
[[ -f /usr/share/tivren/Look.bmp ]] || fail "no logos in /usr/share/tivren"

step "the service"
unit=/lib/systemd/system/tivren-vprinter.service
[[ -f $unit ]] || unit=/usr/lib/systemd/system/tivren-vprinter.service
out=$(systemd-analyze verify "$unit" 2>&1 | grep -i tivren)
[[ -z $out ]] || fail "systemd-analyze verify: $out"
getent passwd tivren-vprinter >/dev/null || fail "no user tivren-vprinter"
[[ -z $(find /etc/systemd -name 'tivren-vprinter*' 2>/dev/null) ]] || fail "the service is enabled"
grep -q '^TIVREN_VPRINTER_TCP=127.0.0.1:9100$' /etc/default/tivren-vprinter || fail "/etc/default/tivren-vprinter"

# The unit's command line, run as systemd would: its user, its state folders,
# the options file. Port 0 instead of 9100, which may be taken here.
state=/var/lib/tivren-vprinter
install -d -o tivren-vprinter -g tivren-vprinter -m 0750 "$state" "$state/receipts" "$state/nv"
exec_start=$(sed -n 's/^ExecStart=//p' "$unit")
command_line=$(
  # shellcheck disable=SC1091
  set -a
  eval "$(sed -n 's/^Environment=//p' "$unit")"
  . /etc/default/tivren-vprinter
  TIVREN_VPRINTER_TCP=127.0.0.1:0
  eval "printf '%q ' $exec_start"
)
setpriv --reuid=tivren-vprinter --regid=tivren-vprinter --init-groups \
  env -i PATH=/usr/bin:/bin bash -c "umask 0027; exec $command_line" </dev/null >"$work/printer.out" 2>"$work/printer.err" &
printer_pid=$!
address=
for _ in $(seq 100); do
  address=$(head -n 1 "$work/printer.out")
  [[ -n $address ]] && break
  sleep 0.1
done
[[ $address == 127.0.0.1:* ]] || fail "the service's printer said '$address': $(cat "$work/printer.err")"

step "TivrenDemo under Xvfb, printing to the service's printer"
# Run by xvfb-run, whose shell passes on no shell functions.
cat >demo.sh <<'DEMO'
TivrenDemo &
demo_pid=$!
window=$(timeout 20 xdotool search --sync --onlyvisible --name 'Tivren' | head -n 1)
[[ -n $window ]] || { echo "no window"; kill "$demo_pid"; exit 1; }
# The buttons' centres: 打开端口 (open), 打 印 (print), later 退出 (exit).
xdotool mousemove --window "$window" 72 257 click 1
sleep 1
xdotool mousemove --window "$window" 221 257 click 1
for _ in $(seq 300); do
  grep -q '\.png$' "$work/printer.out" && break
  sleep 0.1
done
grep -q '\.png$' "$work/printer.out" || { echo "no receipt"; kill "$demo_pid"; exit 1; }
xdotool mousemove --window "$window" 368 257 click 1
timeout 10 tail --pid="$demo_pid" -f /dev/null || { echo "still running"; kill "$demo_pid"; exit 1; }
wait "$demo_pid"
DEMO
mkdir -p home
if [[ $address == 127.0.0.1:* ]]; then
  export work
  if env -u QT_QPA_PLATFORM HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" \
    TIVREN_PORT_LPT1="tcp:$address" timeout 90 xvfb-run -a -s '-screen 0 1024x768x24' \
    bash demo.sh >demo.log 2>&1; then
    receipt=$(grep '\.png$' "$work/printer.out" | head -n 1)
    code=$(ZXingReader -format Code128 -1 "$receipt" 2>&1)
    # Set C takes each byte as a value: the sample's digits 5678 print as 53 54 55 56.
    grep -q '\*1234ABCDE\*53545556' <<<"$code" || fail "the sample's barcode reads '$code' in '$receipt'"
    [[ $(stat -c %U:%a "$receipt") == tivren-vprinter:640 ]] || fail "receipt $(stat -c %U:%a "$receipt")"
  else
    cat demo.log
    fail "TivrenDemo did not print the sample and exit"
  fi
fi
kill "$printer_pid" 2>/dev/null
wait "$printer_pid" 2>/dev/null
printer_pid=

step "purging"
installed=0
dpkg --purge "${packages[@]}" >"$work/purge.log" 2>&1 || { cat "$work/purge.log"; fail "dpkg --purge"; }
for p in "${packages[@]}"; do
  s=$(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null)
  [[ -z $s || $s == not-installed ]] || fail "$p is still $s"
done
while read -r f; do
  [[ -d $f ]] && continue
  [[ -e $f || -L $f ]] && fail "left behind: $f"
done <"$work/installed-files"
for d in /usr/share/tivren /usr/lib/*/cmake/tivren /usr/share/doc/libtivren1 /usr/share/doc/tivren-vprinter \
  "$state" /etc/default/tivren-vprinter; do
  [[ -e $d ]] && fail "left behind: $d"
done
getent passwd tivren-vprinter >/dev/null && fail "user tivren-vprinter left behind"
getent group tivren-vprinter >/dev/null && fail "group tivren-vprinter left behind"
left=$(find /etc/systemd /var/lib/systemd -name '*tivren*' 2>/dev/null)
[[ -z $left ]] || fail "left behind: $left"

if ((failed)); then
  echo "package test: $failed failed"
  exit 1
fi
echo "package test: passed"
