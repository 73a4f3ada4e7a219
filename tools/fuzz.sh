#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the libFuzzer targets (clang, ASan+UBSan) and runs one target.
# Usage: tools/fuzz.sh TARGET [SECONDS]
#   TARGET: png jpeg gif bmp tiff webp ico icns heif avif jxl (one codec), any (the codec the bytes'
#   signature names, as a file is opened) or roundtrip (decode, convert through the pixel
#   modes, encode to every format that takes the mode, decode again).
# Seeds: the files of that format (every format for any and roundtrip) in the public corpus and
# tests/fuzz/fixtures/TARGET. The corpus is QUILLMERE_CORPUS_DIR, else the one the normal build
# in build/ was configured with, else ../shared/corpus beside the checkout. New inputs are kept
# in build-fuzz/corpus/TARGET; crashing inputs go to build-fuzz/artifacts/TARGET (FUZZ_ARTIFACTS).
# A crash does not end the run: it is saved and fuzzing goes on until SECONDS have passed.
# Each input gets 30 s (a picture at the pixel limit takes seconds under ASan), up to 2 MB, and
# the process 2.5 GB. Copy what it finds into
# tests/fuzz/fixtures/TARGET so the normal test run replays it.
# Several runs may start together (two targets side by side): configuring and building the
# shared build folder is done by one at a time.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
format="${1:?usage: tools/fuzz.sh TARGET [SECONDS]}"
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
  heif) exts="heic heif hif" ;;
  avif) exts="avif" ;;
  jxl) exts="jxl" ;;
  any|roundtrip) exts="png apng jpg jpeg gif bmp dib tif tiff webp ico cur icns heic heif hif avif jxl" ;;
  *) echo "unknown format $format" >&2; exit 2 ;;
esac
build="${FUZZ_BUILD_DIR:-$root/build-fuzz}"
artifacts="${FUZZ_ARTIFACTS:-$build/artifacts/$format}"
corpus_src="${QUILLMERE_CORPUS_DIR:-}"
if [ -z "$corpus_src" ] && [ -f "$root/build/CMakeCache.txt" ]; then
  corpus_src="$(sed -n 's/^QUILLMERE_CORPUS_DIR:PATH=//p' "$root/build/CMakeCache.txt")"
fi
corpus_src="${corpus_src:-$root/../shared/corpus}"

# ccache, when there is one: the caller's settings, else a cache inside the checkout.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$root}" CCACHE_DIR="${CCACHE_DIR:-$root/.cache/ccache}"
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
mkdir -p "$build"
(
  flock 9
  CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DQUILLMERE_FUZZ=ON -DQUILLMERE_BUILD_APP=OFF -DQUILLMERE_BUILD_TESTS=OFF "${launcher[@]}" >/dev/null
  cmake --build "$build" -j"${FUZZ_JOBS:-2}" --target "fuzz_$format"
) 9>"$build/.configure.lock"

seeds="$build/seeds/$format"
corpus="$build/corpus/$format"
mkdir -p "$seeds" "$corpus" "$artifacts"
if [ -d "$corpus_src" ]; then
  for e in $exts; do
    if [ "$format" = roundtrip ]; then
      # Each input is encoded to every format (HEIC, AVIF and JPEG XL slowly under ASan): a
      # few small files of each kind, or the seeds alone would fill the run.
      find "$corpus_src" -type f -iname "*.$e" -size -4k 2>/dev/null | sort | head -n 6 | xargs -r cp -n -t "$seeds/" || true
    else
      find "$corpus_src" -type f -iname "*.$e" -size -512k -exec cp -n {} "$seeds/" \; 2>/dev/null || true
    fi
  done
fi
dirs=("$corpus" "$seeds")
[ -d "$root/tests/fuzz/fixtures/$format" ] && dirs+=("$root/tests/fuzz/fixtures/$format")

# The system HEVC encoder (reached by the round trip to HEIC) keeps allocations alive to the
# end of the process: the leak suppressions of the sanitizer test run apply here too.
export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$root/tests/lsan.supp}"

end=$(( $(date +%s) + seconds ))
while :; do
  left=$(( end - $(date +%s) ))
  [ "$left" -gt 0 ] || break
  set +e
  "$build/tests/fuzz/fuzz_$format" -max_total_time="$left" -timeout=30 -rss_limit_mb=2560 \
    -max_len=2097152 -print_final_stats=1 -artifact_prefix="$artifacts/" "${dirs[@]}"
  status=$?
  set -e
  [ "$status" -eq 0 ] && break
  echo "fuzz.sh: $format target stopped with status $status; input kept in $artifacts, going on" >&2
done
