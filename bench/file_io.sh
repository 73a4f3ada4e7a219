#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# File reading and writing beside the peers, one run: `info` on a 24 MP photo as TIFF, PNG
# and JPEG beside vipsheader and identify -ping; a JPEG to PNG conversion (peak memory beside
# the decoded image's 72 MB); a TIFF Deflate write beside tiffcp -c zip:2; a JPEG to JPEG
# conversion (band by band, decoding and encoding on two cores) beside djpeg | cjpeg, which
# also overlap as two processes (ours also syncs the file to disk before replacing the target).
# Each command runs REPEAT times; CPU (user + system), wall time and peak memory come from
# /usr/bin/time, averaged/maxed.
#
# Usage: bench/file_io.sh [WORK_DIR]   (default /tmp/quillmere-file-io)
# Needs tools/setup-deps.sh --bench (vips, time) and a built build/tools/quillmere-cli.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cli=${QUILLMERE_CLI:-$here/build/tools/quillmere-cli}
work=${1:-/tmp/quillmere-file-io}
repeat=${REPEAT:-10}
mkdir -p "$work"

# One 6000x4000 photo-like picture in each format (made once).
if [ ! -f "$work/photo.tif" ]; then
  convert-im6.q16 -seed 7 -size 1200x800 plasma:fractal -resize 6000x4000! -seed 11 -attenuate 0.4 \
    +noise Gaussian -quality 92 "$work/photo.jpg"
  convert-im6.q16 "$work/photo.jpg" -compress none "$work/photo.tif"
  convert-im6.q16 "$work/photo.jpg" "$work/photo.png"
  convert-im6.q16 "$work/photo.jpg" "$work/photo.ppm"
fi

# run NAME COMMAND...: CPU and wall seconds per run and the largest peak RSS over REPEAT runs
# (RUNS=n before the call overrides REPEAT for that command).
run() {
  local name=$1; shift
  local runs=${RUNS:-$repeat}
  local cpu=0 wall=0 peak=0 u s e m
  for _ in $(seq "$runs"); do
    /usr/bin/time -o "$work/time.txt" -f '%U %S %e %M' "$@" > /dev/null 2>&1
    read -r u s e m < "$work/time.txt"
    cpu=$(echo "$cpu + $u + $s" | bc)
    wall=$(echo "$wall + $e" | bc)
    if [ "$m" -gt "$peak" ]; then peak=$m; fi
  done
  printf '%-48s CPU %6.3f s  wall %6.3f s  peak %7.1f MB\n' "$name" "$(echo "$cpu / $runs" | bc -l)" \
    "$(echo "$wall / $runs" | bc -l)" "$(echo "$peak / 1024" | bc -l)"
}

for f in tif png jpg; do
  run "quillmere-cli info photo.$f" "$cli" info "$work/photo.$f"
  run "vipsheader photo.$f" vipsheader "$work/photo.$f"
  run "identify -ping photo.$f" identify-im6.q16 -ping "$work/photo.$f"
done
RUNS=3 run "quillmere-cli convert photo.jpg to PNG" "$cli" convert "$work/photo.jpg" --out "$work/out.png" --overwrite
RUNS=5 run "quillmere-cli convert photo.tif to TIFF (Deflate)" "$cli" convert "$work/photo.tif" --out "$work/out.tif" --overwrite
RUNS=5 run "tiffcp -c zip:2 photo.tif" tiffcp -c zip:2 "$work/photo.tif" "$work/out_tiffcp.tif"
printf 'TIFF Deflate output: ours %s bytes, tiffcp %s bytes\n' "$(stat -c %s "$work/out.tif")" "$(stat -c %s "$work/out_tiffcp.tif")"
RUNS=5 run "quillmere-cli convert photo.jpg to JPEG q95" "$cli" convert "$work/photo.jpg" --out "$work/out.jpg" --overwrite --quality 95
RUNS=5 run "djpeg | cjpeg -quality 95" sh -c "djpeg '$work/photo.jpg' | cjpeg -quality 95 > '$work/out_peer.jpg'"
