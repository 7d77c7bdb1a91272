#!/bin/sh
# Builds tolva and archives a directory tree: scripts/archive-tree.sh ARCHIVE DIR
# (default: the project's own src/ folder into TOLVA-SRC.ZIP).
set -eu
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/build.sh"
archive="${1:-TOLVA-SRC.ZIP}"
dir="${2:-src}"
exec "$root/build-release/tolva" -r "$archive" "$dir"
