#!/usr/bin/env bash
# Start-up time (launch until the program's window is mapped on the X server)
# and peak memory (VmHWM once the window is up and painted) of TivrenDemo
# against a minimal Qt Widgets window, and against the same window showing one
# Chinese label in the demo's font (the fair reference: it loads a CJK face),
# all under one private Xvfb in the same run, alternating. Prints the medians
# side by side and the ratios.
#
#   bench/app/startup.sh [path/to/TivrenDemo] [runs]
#
# Needs Xvfb, g++, qt6-base-dev and the xcb headers (pulled in by qt6-base-dev).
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
#include <QLabel>
#include <QWidget>
#include <optional>
// With an argument the window also shows one Chinese label in the demo's
// font, so the reference loads a CJK face as the demo does.
int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Minimal"));
    window.resize(457, 286);
    std::optional<QLabel> label;
    if (argc > 1) {
        label.emplace(QStringLiteral("状态测试"), &window);
        QFont font;
        font.setFamilies({QStringLiteral("宋体"), QStringLiteral("SimSun"), QStringLiteral("AR PL UMing CN"),
                          QStringLiteral("Noto Serif CJK SC"), QStringLiteral("WenQuanYi Zen Hei")});
        font.setPixelSize(16);
        font.setBold(true);
        font.setHintingPreference(QFont::PreferNoHinting);
        label->setFont(font);
    }
    window.show();
    return QApplication::exec();
}
CPP

# Starts a program, waits (at most 20 s) for the first window mapped on the
# root, then reads its VmHWM and ends it. Prints "milliseconds kilobytes".
cat >"$work/mapwait.cpp" <<'CPP'
#include <xcb/xcb.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
int main(int argc, char *argv[])
{
    using Clock = std::chrono::steady_clock;
    if (argc < 2)
        return 2;
    xcb_connection_t *x = nullptr;
    for (int i = 0; i < 100; ++i) {
        x = xcb_connect(nullptr, nullptr);
        if (!xcb_connection_has_error(x))
            break;
        xcb_disconnect(x);
        x = nullptr;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (x == nullptr)
        return 3;
    xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(x)).data->root;
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(x, root, XCB_CW_EVENT_MASK, &mask);
    free(xcb_get_input_focus_reply(x, xcb_get_input_focus(x), nullptr));

    const auto start = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        execv(argv[1], argv + 1);
        _exit(127);
    }
    long ms = -1;
    const auto deadline = start + std::chrono::seconds(20);
    while (ms < 0 && Clock::now() < deadline) {
        pollfd p{xcb_get_file_descriptor(x), POLLIN, 0};
        poll(&p, 1, 100);
        while (xcb_generic_event_t *event = xcb_poll_for_event(x)) {
            if ((event->response_type & 0x7f) == XCB_MAP_NOTIFY && ms < 0)
                ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
            free(event);
        }
        if (xcb_connection_has_error(x) || waitpid(pid, nullptr, WNOHANG) == pid)
            break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line, hwm = "0";
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            hwm = line.substr(6, line.find(" kB") - 6);
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    xcb_disconnect(x);
    if (ms < 0)
        return 1;
    std::printf("%ld %ld\n", ms, std::strtol(hwm.c_str(), nullptr, 10));
    return 0;
}
CPP
# shellcheck disable=SC2046
g++ -std=c++20 -O2 -fPIC "$work/minimal.cpp" -o "$work/minimal" $(pkg-config --cflags --libs Qt6Widgets)
# shellcheck disable=SC2046
g++ -std=c++20 -O2 "$work/mapwait.cpp" -o "$work/mapwait" $(pkg-config --cflags --libs xcb)

exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
exec 3>&-
for _ in $(seq 100); do [[ -s $work/display ]] && break; sleep 0.05; done
export DISPLAY=:$(head -n1 "$work/display")
export XDG_RUNTIME_DIR=$work

measure() { "$work/mapwait" "$@" 2>/dev/null || { echo "no window from $1" >&2; exit 1; }; }
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# One warm-up each, then alternate so both see the same machine state.
measure "$work/minimal" >/dev/null
measure "$demo" >/dev/null
: >"$work/minimal.txt"
: >"$work/demo.txt"
: >"$work/label.txt"
for _ in $(seq "$runs"); do
  measure "$work/minimal" >>"$work/minimal.txt"
  measure "$demo" >>"$work/demo.txt"
  measure "$work/minimal" label >>"$work/label.txt"
done

min_ms=$(cut -d' ' -f1 "$work/minimal.txt" | median)
min_kb=$(cut -d' ' -f2 "$work/minimal.txt" | median)
demo_ms=$(cut -d' ' -f1 "$work/demo.txt" | median)
demo_kb=$(cut -d' ' -f2 "$work/demo.txt" | median)
label_ms=$(cut -d' ' -f1 "$work/label.txt" | median)
label_kb=$(cut -d' ' -f2 "$work/label.txt" | median)
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
echo "runs: $runs each (medians)"
echo "start-up  minimal ${min_ms} ms   TivrenDemo ${demo_ms} ms   ratio $(ratio "$demo_ms" "$min_ms")"
echo "peak RSS  minimal ${min_kb} kB   TivrenDemo ${demo_kb} kB   ratio $(ratio "$demo_kb" "$min_kb")"
echo "reference: minimal window with one Chinese label in the demo's font ${label_ms} ms, ${label_kb} kB;" \
  "TivrenDemo ${demo_ms} ms, ${demo_kb} kB; ratios start-up $(ratio "$demo_ms" "$label_ms"), peak RSS $(ratio "$demo_kb" "$label_kb")"
