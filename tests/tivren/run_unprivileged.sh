#!/bin/sh
# Runs a test binary as nobody: root passes permission checks (an exclusive
# tty, a device's mode) that every normal user meets.
# Usage: run_unprivileged.sh BINARY LIBRARY_DIR [TEST ARGUMENTS...]
set -eu
if [ "$(id -u)" -ne 0 ]; then
    echo "skipped: not running as root, so the other test entries already run unprivileged"
    exit 77
fi
if ! command -v setpriv >/dev/null 2>&1; then
    echo "skipped: running as root and setpriv (util-linux) is missing, so nothing can run as nobody"
    exit 77
fi
binary=$1
libdir=$2
shift 2
# Copies in a folder nobody can read, whatever the modes along the build tree.
stage=$(mktemp -d "${TMPDIR:-/tmp}/tivren-unprivileged-XXXXXX")
trap 'rm -rf "$stage"' EXIT
cp "$binary" "$stage/"
cp -P "$libdir"/libtivren.so* "$stage/"
# A sanitizer's suppressions file may sit where nobody cannot read it either.
case :${LSAN_OPTIONS:-} in
*:suppressions=*)
    supp=$(printf '%s\n' "$LSAN_OPTIONS" | sed -n 's/^\(.*:\)\{0,1\}suppressions=\([^:]*\).*/\2/p')
    if [ -f "$supp" ]; then
        cp "$supp" "$stage/lsan.supp"
        LSAN_OPTIONS=$(printf '%s\n' "$LSAN_OPTIONS" |
            sed "s#\(^\|:\)suppressions=[^:]*#\1suppressions=$stage/lsan.supp#")
        export LSAN_OPTIONS
    fi
    ;;
esac
chmod -R a+rX "$stage"
cd "$stage"
status=0
setpriv --reuid=nobody --regid=nogroup --clear-groups \
    env LD_LIBRARY_PATH="$stage" TMPDIR=/tmp "./$(basename "$binary")" "$@" || status=$?
exit "$status"
