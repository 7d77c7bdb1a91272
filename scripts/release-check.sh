#!/bin/sh
# Release check: builds the release, installs it into a staging directory, builds the
# Debian package, installs it with dpkg, runs the installed tolva, then removes it.
# Needs root (or sudo) for dpkg; run it on a throwaway or clean machine.
set -eu
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build-release-check"
cd "$root"

if [ "$(id -u)" -ne 0 ]; then sudo=sudo; else sudo=; fi
step() { printf '== %s\n' "$*"; }
fail() { printf 'release check FAILED: %s\n' "$*" >&2; exit 1; }

scripts/install-deps.sh g++ cmake ninja-build groff man-db gzip dpkg-dev unzip

if dpkg-query -W -f='${Status}' tolva 2>/dev/null | grep -q "install ok installed"; then
  fail "a tolva package is installed already; remove it first (dpkg -r tolva)"
fi

step "manual page renders without warnings"
out="$(groff -man -ww -z docs/tolva.1 2>&1)"
[ -z "$out" ] || fail "groff warnings: $out"

step "release build in $build"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOLVA_TESTS=OFF >/dev/null
cmake --build "$build"

scratch="$(mktemp -d /tmp/tolva-release-check.XXXXXX)"
cleanup() {
  rm -rf "$scratch"
  if dpkg-query -W -f='${Status}' tolva 2>/dev/null | grep -q "install ok installed"; then
    $sudo dpkg -r tolva >/dev/null
  fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

step "cmake --install into a staging directory"
DESTDIR="$scratch/stage" cmake --install "$build" --prefix /usr >/dev/null
[ -x "$scratch/stage/usr/bin/tolva" ] || fail "no usr/bin/tolva in the staging directory"
[ -f "$scratch/stage/usr/share/man/man1/tolva.1.gz" ] || [ -f "$scratch/stage/usr/share/man/man1/tolva.1" ] \
  || fail "no manual page in usr/share/man/man1"

step "cpack -G DEB"
(cd "$build" && rm -f tolva_*.deb libtolva-dev_*.deb && cpack -G DEB >/dev/null)
deb="$(ls "$build"/tolva_*.deb)"
dpkg-deb -f "$deb" Package Version Depends Section Maintainer
# The listing goes to a file: grep -q stops reading at its first match, and
# dpkg-deb reports its tar being killed by the broken pipe.
dpkg-deb -c "$deb" >"$scratch/contents.txt"
grep -q ' ./usr/bin/tolva$' "$scratch/contents.txt" || fail "package lacks usr/bin/tolva"
grep -q ' ./usr/share/man/man1/tolva.1' "$scratch/contents.txt" || fail "package lacks the manual page"

dev="$(ls "$build"/libtolva-dev_*.deb)"
dpkg-deb -c "$dev" >"$scratch/dev-contents.txt"
for f in include/tolva.h lib/libtolva.so.1 lib/libtolva.a lib/pkgconfig/tolva.pc; do
  grep -q " ./usr/$f" "$scratch/dev-contents.txt" || fail "libtolva-dev lacks usr/$f"
done

step "dpkg -i $deb"
$sudo dpkg -i "$deb" >/dev/null

step "installed tolva -h"
[ "$(command -v tolva)" = /usr/bin/tolva ] || fail "tolva is not /usr/bin/tolva"
status=0; tolva -h >"$scratch/help.txt" || status=$?
[ "$status" -eq 0 ] || fail "tolva -h exited with status $status"
grep -q '^Use:  TOLVA ' "$scratch/help.txt" || fail "tolva -h printed no usage line"

step "installed manual page"
man -w tolva
MANWIDTH=80 man tolva 2>/dev/null | grep -q 'EXIT STATUS' || fail "man tolva does not show the page"

step "installed tolva archives a file that unzip accepts"
printf 'release check\n' >"$scratch/check.txt"
(cd "$scratch" && tolva -q check check.txt && unzip -tq CHECK.ZIP) || fail "smoke archive failed"

step "dpkg -r tolva"
$sudo dpkg -r tolva >/dev/null
[ ! -e /usr/bin/tolva ] || fail "dpkg -r left /usr/bin/tolva behind"

echo "release check passed: $deb"
