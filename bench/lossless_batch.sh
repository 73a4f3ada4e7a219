#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# A card of 60 camera-like 12 MP JPEGs (4032x3024, 4:2:0, quality 92, EXIF with a thumbnail,
# orientation tags 6, 8 and 3 set by exiftool) turned upright in one batch:
#   quillmere-cli convert *.jpg --out-dir up/       (lossless, a worker per core; and --jobs 1)
#   exiftran -ai *.jpg                              (in place, on copies of the same files)
#   xargs -P NPROC exiftran -ai                     (the peer given every core as well)
# Each is timed whole with /usr/bin/time (CPU = user + system, and wall), REPEAT rounds on
# fresh copies, then one output of each is checked to decode to the same pixels.
#
# Usage: bench/lossless_batch.sh [WORK_DIR]   (default /tmp/quillmere-lossless-batch)
# Needs ImageMagick, exiftool, exiftran, libjpeg-turbo-progs, time and bc
# (tools/setup-deps.sh --bench).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cli=${QUILLMERE_CLI:-$here/build/tools/quillmere-cli}
work=${1:-/tmp/quillmere-lossless-batch}
repeat=${REPEAT:-3}
cores=$(nproc)
mkdir -p "$work"

# Six different photo-like pictures, each ten times, tags cycling 6, 8, 3 (made once).
card="$work/card"
if [ ! -f "$card/IMG_0060.jpg" ]; then
  mkdir -p "$card"
  for base in 1 2 3 4 5 6; do
    convert-im6.q16 -seed "$base" -size 1008x756 plasma:fractal -resize 4032x3024! -seed "$((base + 10))" \
      -attenuate 0.4 +noise Gaussian -sampling-factor 2x2 -quality 92 "$work/base$base.jpg"
    convert-im6.q16 "$work/base$base.jpg" -thumbnail 160x120 -quality 80 "$work/thumb$base.jpg"
  done
  tags=(6 8 3)
  for n in $(seq 1 60); do
    base=$(( (n - 1) % 6 + 1 ))
    file=$(printf '%s/IMG_%04d.jpg' "$card" "$n")
    cp "$work/base$base.jpg" "$file"
    exiftool -q -overwrite_original -n -Make=Corvid -Model=CX-7 -DateTimeOriginal='2026:08:14 10:20:30' \
      -Orientation="${tags[$(( (n - 1) % 3 ))]}" "-ThumbnailImage<=$work/thumb$base.jpg" "$file"
  done
fi
echo "card: 60 files, $(du -sh "$card" | cut -f1), $cores cores, load $(cut -d' ' -f1-3 /proc/loadavg)"

# Runs "$@" in $work/run on fresh copies of the card REPEAT times; prints the mean CPU and wall.
timed() {
  local label=$1; shift
  local cpu=0 wall=0
  for _ in $(seq "$repeat"); do
    rm -rf "$work/run" && cp -r "$card" "$work/run" && sync
    (cd "$work/run" && /usr/bin/time -o "$work/time.txt" -f '%U %S %e' bash -c "$*" >/dev/null 2>&1)
    read -r u s e < "$work/time.txt"
    cpu=$(echo "$cpu + $u + $s" | bc)
    wall=$(echo "$wall + $e" | bc)
  done
  printf '%-46s CPU %6.2f s  wall %6.2f s\n' "$label" "$(echo "$cpu / $repeat" | bc -l)" "$(echo "$wall / $repeat" | bc -l)"
}

timed "quillmere-cli convert *.jpg --out-dir up/" "'$cli' convert *.jpg --out-dir up/"
cp "$work/run/up/IMG_0001.jpg" "$work/ours.jpg"
timed "quillmere-cli ... --jobs 1" "'$cli' convert *.jpg --out-dir up/ --jobs 1"
timed "exiftran -ai *.jpg" "exiftran -ai *.jpg"
cp "$work/run/IMG_0001.jpg" "$work/peer.jpg"
timed "ls *.jpg | xargs -P $cores -n 4 exiftran -ai" "ls *.jpg | xargs -P $cores -n 4 exiftran -ai"

if cmp -s <(djpeg "$work/ours.jpg") <(djpeg "$work/peer.jpg"); then same=yes; else same=NO; fi
printf 'IMG_0001 (tag 6): source %s bytes, ours %s bytes, exiftran %s bytes; same pixels: %s\n' \
  "$(stat -c %s "$card/IMG_0001.jpg")" "$(stat -c %s "$work/ours.jpg")" "$(stat -c %s "$work/peer.jpg")" "$same"
