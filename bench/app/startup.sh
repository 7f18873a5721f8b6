#!/usr/bin/env bash
# Start-up time (launch until the window is mapped on the X server) and peak
# memory (VmHWM once the window is up) of TivrenDemo against a minimal Qt
# Widgets window built here, both under the same Xvfb in one run. Prints the
# medians and the ratios TivrenDemo / minimal.
#
#   bench/app/startup.sh [path/to/TivrenDemo] [runs]
#
# Needs Xvfb, xwininfo (x11-utils), g++ and qt6-base-dev.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
demo=${1:-$root/build/release/app/TivrenDemo}
runs=${2:-11}
[[ -x $demo ]] || { echo "no program at $demo (build it first)" >&2; exit 1; }

work=$(mktemp -d)
xvfb_pid=
cleanup() {
  [[ -n $xvfb_pid ]] && kill "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

cat >"$work/minimal.cpp" <<'CPP'
#include <QApplication>
#include <QWidget>
int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Minimal"));
    window.resize(457, 286);
    window.show();
    return QApplication::exec();
}
CPP
# shellcheck disable=SC2046
g++ -std=c++20 -O2 -fPIC "$work/minimal.cpp" -o "$work/minimal" $(pkg-config --cflags --libs Qt6Widgets)

exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
exec 3>&-
for _ in $(seq 100); do [[ -s $work/display ]] && break; sleep 0.05; done
export DISPLAY=:$(head -n1 "$work/display")
export XDG_RUNTIME_DIR=$work

# Prints "milliseconds kilobytes" for one start of $1 whose window is titled $2.
measure() {
  local program=$1 title=$2 start now id pid hwm
  start=$(date +%s%N)
  "$program" >/dev/null 2>"$work/stderr" &
  pid=$!
  while :; do
    id=$(xwininfo -root -tree 2>/dev/null | awk -v t="\"$title\":" 'index($0, t) { print $1; exit }')
    if [[ -n $id ]] && xwininfo -id "$id" 2>/dev/null | grep -q IsViewable; then
      break
    fi
    if ! kill -0 "$pid" 2>/dev/null || (( ($(date +%s%N) - start) > 20000000000 )); then
      echo "window of $program did not appear" >&2; cat "$work/stderr" >&2
      kill "$pid" 2>/dev/null
      return 1
    fi
  done
  now=$(date +%s%N)
  sleep 0.3 # let it paint before reading the high-water mark
  hwm=$(awk '/^VmHWM:/ { print $2 }' "/proc/$pid/status")
  kill "$pid"
  wait "$pid" 2>/dev/null || true
  echo "$(( (now - start) / 1000000 )) $hwm"
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# One warm-up each, then alternate so both see the same machine state.
measure "$work/minimal" Minimal >/dev/null
measure "$demo" "Tivren 演示" >/dev/null
: >"$work/minimal.txt"
: >"$work/demo.txt"
for _ in $(seq "$runs"); do
  measure "$work/minimal" Minimal >>"$work/minimal.txt"
  measure "$demo" "Tivren 演示" >>"$work/demo.txt"
done

min_ms=$(cut -d' ' -f1 "$work/minimal.txt" | median)
min_kb=$(cut -d' ' -f2 "$work/minimal.txt" | median)
demo_ms=$(cut -d' ' -f1 "$work/demo.txt" | median)
demo_kb=$(cut -d' ' -f2 "$work/demo.txt" | median)
echo "runs: $runs (medians)"
echo "start-up  minimal ${min_ms} ms   TivrenDemo ${demo_ms} ms   ratio $(awk -v a="$demo_ms" -v b="$min_ms" 'BEGIN { printf "%.2f", a / b }')"
echo "peak RSS  minimal ${min_kb} kB   TivrenDemo ${demo_kb} kB   ratio $(awk -v a="$demo_kb" -v b="$min_kb" 'BEGIN { printf "%.2f", a / b }')"
