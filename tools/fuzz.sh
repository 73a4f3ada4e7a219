#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the libFuzzer targets (clang, ASan+UBSan) and runs one format's target.
# Usage: tools/fuzz.sh FORMAT [SECONDS]     FORMAT: png jpeg gif bmp tiff webp ico icns
# Seeds: the files of that format in the public corpus (QUILLMERE_CORPUS_DIR, default
# ../shared/corpus beside the checkout) and tests/fuzz/fixtures/FORMAT. New inputs are kept in
# build-fuzz/corpus/FORMAT; crashing inputs go to build-fuzz/artifacts/FORMAT (FUZZ_ARTIFACTS).
# A crash does not end the run: it is saved and fuzzing goes on until SECONDS have passed.
# Each input gets 10 s and the process 2 GB. Copy what it finds into tests/fuzz/fixtures/FORMAT
# so the normal test run replays it.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
format="${1:?usage: tools/fuzz.sh FORMAT [SECONDS]}"
seconds="${2:-900}"
case "$format" in
  png) exts="png apng" ;;
  jpeg) exts="jpg jpeg" ;;
  gif) exts="gif" ;;
  bmp) exts="bmp dib" ;;
  tiff) exts="tif tiff" ;;
  webp) exts="webp" ;;
  ico) exts="ico cur" ;;
  icns) exts="icns" ;;
  *) echo "unknown format $format" >&2; exit 2 ;;
esac
corpus_src="${QUILLMERE_CORPUS_DIR:-$root/../shared/corpus}"
build="${FUZZ_BUILD_DIR:-$root/build-fuzz}"
artifacts="${FUZZ_ARTIFACTS:-$build/artifacts/$format}"

export CCACHE_BASEDIR="${CCACHE_BASEDIR:-/work}" CCACHE_DIR="${CCACHE_DIR:-/work/.ccache}"
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQUILLMERE_FUZZ=ON -DQUILLMERE_BUILD_APP=OFF -DQUILLMERE_BUILD_TESTS=OFF "${launcher[@]}" >/dev/null
cmake --build "$build" -j"${FUZZ_JOBS:-2}" --target "fuzz_$format"

seeds="$build/seeds/$format"
corpus="$build/corpus/$format"
mkdir -p "$seeds" "$corpus" "$artifacts"
if [ -d "$corpus_src" ]; then
  for e in $exts; do
    find "$corpus_src" -type f -iname "*.$e" -size -512k -exec cp -n {} "$seeds/" \; 2>/dev/null || true
  done
fi
dirs=("$corpus" "$seeds")
[ -d "$root/tests/fuzz/fixtures/$format" ] && dirs+=("$root/tests/fuzz/fixtures/$format")

end=$(( $(date +%s) + seconds ))
while :; do
  left=$(( end - $(date +%s) ))
  [ "$left" -gt 0 ] || break
  set +e
  "$build/tests/fuzz/fuzz_$format" -max_total_time="$left" -timeout=10 -rss_limit_mb=2048 \
    -max_len=262144 -print_final_stats=1 -artifact_prefix="$artifacts/" "${dirs[@]}"
  status=$?
  set -e
  [ "$status" -eq 0 ] && break
  echo "fuzz.sh: $format target stopped with status $status; input kept in $artifacts, going on" >&2
done
