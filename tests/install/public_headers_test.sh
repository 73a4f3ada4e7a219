#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The window and the command-line tool use Plume through its public headers alone
# (src/raster/include/plume/), and those headers stand on their own: each compiles with only
# that folder on the include path.
# Usage: public_headers_test.sh SOURCE_DIR CXX
set -euo pipefail
src=$1
cxx=$2
cd "$src"
inside=$(grep -rn '#include "raster/' src/app src/io src/edit src/document src/info tools src/raster/include || true)
if [ -n "$inside" ]; then
  echo "FAIL: Plume's internals included from outside Plume:" >&2
  echo "$inside" >&2
  exit 1
fi
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
for header in $(cd src/raster/include && find plume -name '*.h' | sort); do
  echo "#include \"$header\"" > "$tmp/one.cpp"
  "$cxx" -std=c++20 -fsyntax-only -Isrc/raster/include "$tmp/one.cpp" || { echo "FAIL: $header does not stand alone" >&2; exit 1; }
done
echo "public headers OK"
