#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# A 24 MP JPEG turned 90 degrees without loss, beside jpegtran on the same file: jpegtran's CPU
# (user + system) and wall time from /usr/bin/time, averaged over REPEAT runs, then
# bench_jpeg_transform (in-process: our lossless turn, in memory and file to file, and our
# re-encode path) over the same photo.
#
# Usage: bench/jpeg_transform.sh [WORK_DIR]   (default /tmp/quillmere-jpeg-transform)
# Needs libjpeg-turbo-progs, ImageMagick and time (tools/setup-deps.sh --bench) and a build
# configured with -DQUILLMERE_BUILD_BENCH=ON.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
bench=${QUILLMERE_BENCH_BIN:-$here/build/bench/bench_jpeg_transform}
work=${1:-/tmp/quillmere-jpeg-transform}
repeat=${REPEAT:-10}
mkdir -p "$work"

# A 6000x4000 photo-like picture as bench/file_io.sh makes it, but 4:2:0 at quality 90 as
# cameras and the peers' shared photo are (made once).
if [ ! -f "$work/photo_24mp.jpg" ]; then
  convert-im6.q16 -seed 7 -size 1200x800 plasma:fractal -resize 6000x4000! -seed 11 -attenuate 0.4 \
    +noise Gaussian -sampling-factor 2x2 -quality 90 "$work/photo_24mp.jpg"
fi

cpu=0 wall=0
for _ in $(seq "$repeat"); do
  /usr/bin/time -o "$work/time.txt" -f '%U %S %e' \
    jpegtran -rotate 90 -perfect -copy all -outfile "$work/peer.jpg" "$work/photo_24mp.jpg"
  read -r u s e < "$work/time.txt"
  cpu=$(echo "$cpu + $u + $s" | bc)
  wall=$(echo "$wall + $e" | bc)
done
printf 'jpegtran -rotate 90 -perfect -copy all: CPU %.3f s  wall %.3f s  (%s -> %s bytes)\n' \
  "$(echo "$cpu / $repeat" | bc -l)" "$(echo "$wall / $repeat" | bc -l)" \
  "$(stat -c %s "$work/photo_24mp.jpg")" "$(stat -c %s "$work/peer.jpg")"

QUILLMERE_BENCH_INPUTS="$work" QUILLMERE_BENCH_DIR="$work" "$bench" --benchmark_min_time=2
