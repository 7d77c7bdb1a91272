#!/bin/sh
# Installs the build into a fresh prefix, builds the example against the
# installed library through pkg-config (shared, then static), runs both and
# checks the archives they write with the extractors; then runs the Python
# example with the installed module, which must load the library of its own
# (moved) prefix and write the C example's archive.
#   install_test.sh BUILD_DIR EXAMPLE_C [EXTRA_CFLAGS [PYTHON]]
# An empty PYTHON skips the Python part (sanitized builds).
# Exit status 77 (skipped) when pkg-config or a C compiler is missing.
set -eu
build=$1 example=$2 extra=${3:-} python=${4:-}
command -v pkg-config >/dev/null || { echo "no pkg-config"; exit 77; }
command -v cc >/dev/null || { echo "no cc"; exit 77; }
work=$(mktemp -d /tmp/tolva-install-test.XXXXXX)
trap 'rm -rf "$work"' EXIT

cmake --install "$build" --prefix "$work/prefix" >/dev/null
# The installed tree may be moved: tolva.pc finds the prefix from its place.
mv "$work/prefix" "$work/moved"
export PKG_CONFIG_PATH="$(dirname "$(find "$work/moved" -name tolva.pc)")"
libdir=$(pkg-config --variable=libdir tolva)
[ -e "$libdir/libtolva.so.1" ] || { echo "no libtolva.so.1 in $libdir"; exit 1; }
[ -e "$libdir/libtolva.a" ] || { echo "no libtolva.a in $libdir"; exit 1; }

cd "$work"
# shellcheck disable=SC2046,SC2086
cc -std=c99 -Wall -Wextra -Werror $extra $(pkg-config --cflags tolva) "$example" \
  $(pkg-config --libs tolva) -Wl,-rpath,"$libdir" -o example_shared
# shellcheck disable=SC2046,SC2086
cc -std=c99 -Wall -Wextra -Werror $extra $(pkg-config --cflags tolva) "$example" \
  "$libdir/libtolva.a" $(pkg-config --static --libs-only-l tolva | sed 's/-ltolva //') -o example_static
readelf -d example_shared | grep -q 'NEEDED.*libtolva\.so\.1' || { echo "example_shared does not load libtolva.so.1"; exit 1; }
if readelf -d example_static | grep -q 'libtolva'; then echo "example_static loads libtolva"; exit 1; fi

for kind in shared static; do
  ./example_$kind "$kind.zip"
  unzip -t "$kind.zip"
  7zz t "$kind.zip" >/dev/null
done
cmp shared.zip static.zip

[ -n "$python" ] || exit 0
module=$(find "$work/moved" -path '*/tolva/__init__.py')
[ -n "$module" ] || { echo "no Python module tolva installed"; exit 1; }
site=$(dirname "$(dirname "$module")")
# No library on the loader's path: the module finds its own prefix's.
PYTHONPATH="$site" PYTHONDONTWRITEBYTECODE=1 "$python" -c '
import os, sys, tolva
lib = os.path.realpath(tolva._lib._name)
want = os.path.realpath(sys.argv[1])
assert lib.startswith(want + os.sep), (lib, want)
assert tolva.__file__.startswith(sys.argv[2]), tolva.__file__
' "$libdir" "$site"
PYTHONPATH="$site" PYTHONDONTWRITEBYTECODE=1 "$python" "$(dirname "$example")/example.py" python.zip
unzip -t python.zip
7zz t python.zip >/dev/null
cmp shared.zip python.zip  # the two examples write the same archive
