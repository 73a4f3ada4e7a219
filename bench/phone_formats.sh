#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# HEIF, AVIF and JPEG XL beside the formats' own command-line tools, on one generated 12 MP
# photo (4000x3000, textured and noisy like a phone picture):
#   HEIC to JPEG quality 90:  quillmere-cli convert       vs  heif-convert -q 90 (the same
#                             decode, then libjpeg in the same process: the cjpeg step)
#   PNG to AVIF, speed 6:     quillmere-cli --quality 75  vs  avifenc -s 6 at the quantizer
#                             libheif derives from 75 (cq-level 16, 4:4:4, like ours)
#   PNG to JPEG XL, effort 7: quillmere-cli --quality 90  vs  cjxl -d 1 -e 7 (distance 1 is
#                             what quality 90 maps to)
# Whole processes, reading and writing files on both sides. Wall time, CPU time (user +
# system, steadier on a shared machine), peak memory and output size from /usr/bin/time.
#
# Usage: bench/phone_formats.sh [WORK_DIR] [RUNS]   (default /tmp/quillmere-phone-bench, 3)
# Needs a built build/tools/quillmere-cli and the tools of libheif-examples, libavif-bin,
# libjxl-tools and imagemagick (tools/setup-deps.sh).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cli=${QUILLMERE_CLI:-$here/build/tools/quillmere-cli}
work=${1:-/tmp/quillmere-phone-bench}
runs=${2:-3}
mkdir -p "$work"
cd "$work"

if [ ! -s photo.png ]; then
  echo "making a 12 MP photo in $work ..."
  convert-im6.q16 -seed 7 -size 800x600 plasma:fractal -resize 4000x3000! -seed 11 -attenuate 0.4 \
    +noise Gaussian -depth 8 photo.png
fi
[ -s photo.heic ] || heif-enc -q 85 photo.png -o photo.heic >/dev/null

# Runs a command RUNS times; prints the median run's wall, CPU, peak memory and output size.
run() {  # label, output file, command...
  local label=$1 out=$2
  shift 2
  local lines=()
  for ((i = 0; i < runs; i++)); do
    rm -f "$out"
    /usr/bin/time -o time.txt -f '%e %U %S %M' "$@" >/dev/null 2>&1
    lines+=("$(tail -1 time.txt)")
  done
  # The run of median CPU time: "cpu wall peak_kb" sorted by CPU.
  local median
  median=$(printf '%s\n' "${lines[@]}" | awk '{ print $2 + $3, $1, $4 }' | sort -n | sed -n "$(( (runs + 1) / 2 ))p")
  echo "$median" | awk -v label="$label" -v size="$(stat -c %s "$out")" '{
    printf "%-40s wall %6.2f s  cpu %6.2f s  peak %5.0f MB  %6.2f MB\n", label, $2, $1, $3 / 1024, size / 1e6 }'
}

run "HEIC to JPEG q90, quillmere-cli" ours.jpg "$cli" convert photo.heic ours.jpg --quality 90
run "HEIC to JPEG q90, heif-convert -q 90" peer.jpg heif-convert -q 90 photo.heic peer.jpg
run "PNG to AVIF, quillmere-cli q75 speed 6" ours.avif "$cli" convert photo.png ours.avif --quality 75
run "PNG to AVIF, avifenc -s 6 cq-level 16" peer.avif avifenc -j 2 -s 6 -y 444 --min 0 --max 63 \
  -a end-usage=q -a cq-level=16 photo.png peer.avif
run "PNG to JPEG XL, quillmere-cli q90 e7" ours.jxl "$cli" convert photo.png ours.jxl --quality 90
run "PNG to JPEG XL, cjxl -d 1 -e 7" peer.jxl cjxl photo.png peer.jxl -d 1 -e 7
