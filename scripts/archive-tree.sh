#!/bin/sh
# Builds tolva and archives a directory tree: scripts/archive-tree.sh ARCHIVE DIR
# (default: the project's own src/ folder into build-release/TOLVA-SRC.ZIP, so
# that the example leaves nothing in the working tree).
set -eu
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/build.sh"
if [ "$#" -eq 0 ]; then
  cd "$root"
  set -- build-release/TOLVA-SRC.ZIP src
fi
exec "$root/build-release/tolva" -r "$@"
