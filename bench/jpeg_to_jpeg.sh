#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# JPEG to JPEG (quality 95) of a 24 MP photo beside djpeg | cjpeg, one run: CPU (user +
# system), wall time and peak memory per conversion, from /usr/bin/time, over REPEAT runs.
# Ours decodes bands of rows on one core while the other encodes them; the pipe does the same
# with two processes. Ours also syncs the file to disk before replacing the target.
#
# Usage: bench/jpeg_to_jpeg.sh [WORK_DIR]   (default /tmp/quillmere-file-io, shared with file_io.sh)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cli=${QUILLMERE_CLI:-$here/build/tools/quillmere-cli}
work=${1:-/tmp/quillmere-file-io}
repeat=${REPEAT:-10}
mkdir -p "$work"
if [ ! -f "$work/photo.jpg" ]; then
  convert-im6.q16 -seed 7 -size 1200x800 plasma:fractal -resize 6000x4000! -seed 11 -attenuate 0.4 \
    +noise Gaussian -quality 92 "$work/photo.jpg"
fi

# run NAME COMMAND...: mean CPU and wall seconds and the largest peak RSS over REPEAT runs.
run() {
  local name=$1; shift
  local cpu=0 wall=0 peak=0 u s e m
  for _ in $(seq "$repeat"); do
    /usr/bin/time -o "$work/time.txt" -f '%U %S %e %M' "$@" > /dev/null 2>&1
    read -r u s e m < "$work/time.txt"
    cpu=$(echo "$cpu + $u + $s" | bc)
    wall=$(echo "$wall + $e" | bc)
    if [ "$m" -gt "$peak" ]; then peak=$m; fi
  done
  printf '%-40s CPU %6.3f s   wall %6.3f s   peak %7.1f MB\n' "$name" "$(echo "$cpu / $repeat" | bc -l)" \
    "$(echo "$wall / $repeat" | bc -l)" "$(echo "$peak / 1024" | bc -l)"
}

run "quillmere-cli convert (bands)" "$cli" convert "$work/photo.jpg" "$work/out.jpg" --quality 95
run "djpeg | cjpeg -quality 95" sh -c "djpeg '$work/photo.jpg' | cjpeg -quality 95 > '$work/out_peer.jpg'"
# The whole-picture path of an earlier build, when given (QUILLMERE_CLI_BEFORE=path).
if [ -n "${QUILLMERE_CLI_BEFORE:-}" ]; then
  run "quillmere-cli convert (whole picture)" "$QUILLMERE_CLI_BEFORE" convert "$work/photo.jpg" "$work/out_before.jpg" --quality 95
fi
