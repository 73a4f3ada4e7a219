#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# HEIF, AVIF and JPEG XL beside the formats' own command-line tools, on generated photos
# (textured and noisy like a phone picture): 12 MP (4000x3000) and 24 MP (6000x4000).
#   HEIC to JPEG quality 90:  quillmere-cli convert       vs  heif-convert -q 90 (the same
#                             decode, then libjpeg in the same process: the cjpeg step), on a
#                             24 MP HEIC coded as one picture (heif-enc) and on a 12 MP one
#                             stored as phones store it (4032x3024, a grid of 512 x 512 tiles,
#                             made by bench/grid_heic.py)
#   PNG to AVIF, speed 6:     quillmere-cli --quality 75  vs  avifenc -s 6 at the quantizer
#                             libheif derives from 75 (cq-level 16, 4:4:4, like ours)
#   PNG to JPEG XL, effort 7: quillmere-cli --quality 90  vs  cjxl -d 1 -e 7 (distance 1 is
#                             what quality 90 maps to)
#   batch, 20 grid HEICs to JPEG 2048 wide: quillmere-cli (a worker per core) vs
#                             vipsthumbnail (one process, libvips' threads)
# Whole processes, reading and writing files on both sides, pinned to the cores in $CPUS
# (default 0,1: two cores; empty for no pinning). Wall time, CPU time (user + system, steadier
# on a shared machine), peak memory and output size from /usr/bin/time; the run of median CPU
# time of RUNS.
#
# Usage: bench/phone_formats.sh [WORK_DIR] [RUNS]   (default /tmp/quillmere-phone-bench, 3)
# Needs a built build/tools/quillmere-cli and the tools of libheif-examples, libavif-bin,
# libjxl-tools, imagemagick, libvips-tools and python3 (tools/setup-deps.sh --bench).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cli=${QUILLMERE_CLI:-$here/build/tools/quillmere-cli}
work=${1:-/tmp/quillmere-phone-bench}
runs=${2:-3}
cpus=${CPUS-0,1}
mkdir -p "$work"
cd "$work"
pin=()
[ -n "$cpus" ] && pin=(taskset -c "$cpus")
cores=$("${pin[@]}" nproc)

if [ ! -s photo.png ]; then
  echo "making a 12 MP photo in $work ..."
  convert-im6.q16 -seed 7 -size 800x600 plasma:fractal -resize 4000x3000! -seed 11 -attenuate 0.4 \
    +noise Gaussian -depth 8 photo.png
fi
if [ ! -s photo24.png ]; then
  echo "making a 24 MP photo in $work ..."
  convert-im6.q16 -seed 7 -size 1200x800 plasma:fractal -resize 6000x4000! -seed 11 -attenuate 0.4 \
    +noise Gaussian -depth 8 photo24.png
fi
[ -s photo24.heic ] || heif-enc -q 85 photo24.png -o photo24.heic >/dev/null
if [ ! -s grid.heic ]; then  # 8 x 6 tiles of 512 x 512, the right and bottom ones cropped
  rm -rf tiles && mkdir tiles
  convert-im6.q16 photo.png -resize 4032x3024! -background black -extent 4096x3072 -crop 512x512 +repage \
    -depth 8 tiles/t_%02d.png
  ls tiles/t_*.png | xargs -P "$(nproc)" -I{} heif-enc -q 85 {} -o {}.heic >/dev/null
  python3 "$here/bench/grid_heic.py" grid.heic 4032 3024 8 6 tiles/t_*.png.heic
  rm -rf tiles
fi
mkdir -p batch_in
for i in $(seq -w 1 20); do [ -s batch_in/phone_$i.heic ] || cp grid.heic batch_in/phone_$i.heic; done
echo "cores: $cores (${cpus:-all}), load $(cut -d' ' -f1-3 /proc/loadavg)"

# Runs a command RUNS times; prints the median run's wall, CPU, peak memory and output size.
run() {  # label, output file, command...
  local label=$1 out=$2
  shift 2
  local lines=()
  for ((i = 0; i < runs; i++)); do
    rm -rf "$out"
    [ "${out%/}" != "$out" ] && mkdir -p "$out"
    /usr/bin/time -o time.txt -f '%e %U %S %M' "${pin[@]}" "$@" >/dev/null 2>&1
    lines+=("$(tail -1 time.txt)")
  done
  # The run of median CPU time: "cpu wall peak_kb" sorted by CPU.
  local median
  median=$(printf '%s\n' "${lines[@]}" | awk '{ print $2 + $3, $1, $4 }' | sort -n | sed -n "$(( (runs + 1) / 2 ))p")
  echo "$median" | awk -v label="$label" -v size="$(du -sb "$out" | cut -f1)" '{
    printf "%-40s wall %6.2f s  cpu %6.2f s  peak %5.0f MB  %6.2f MB\n", label, $2, $1, $3 / 1024, size / 1e6 }'
}

run "24 MP HEIC to JPEG q90, quillmere-cli" ours.jpg "$cli" convert photo24.heic ours.jpg --quality 90
run "24 MP HEIC to JPEG q90, heif-convert" peer.jpg heif-convert -q 90 photo24.heic peer.jpg
run "grid HEIC to JPEG q90, quillmere-cli" ours.jpg "$cli" convert grid.heic ours.jpg --quality 90
run "grid HEIC to JPEG q90, heif-convert" peer.jpg heif-convert -q 90 grid.heic peer.jpg
run "20 HEIC to JPEG 2048, quillmere-cli" batch_ours/ "$cli" convert batch_in/*.heic --to jpg --resize 2048x \
  --jobs "$cores" --out-dir batch_ours
run "20 HEIC to JPEG 2048, vipsthumbnail" batch_peer/ vipsthumbnail batch_in/*.heic --size 2048x \
  -o "$work/batch_peer/%s.jpg"
run "PNG to AVIF, quillmere-cli q75 speed 6" ours.avif "$cli" convert photo.png ours.avif --quality 75
run "PNG to AVIF, avifenc -s 6 cq-level 16" peer.avif avifenc -j 2 -s 6 -y 444 --min 0 --max 63 \
  -a end-usage=q -a cq-level=16 photo.png peer.avif
run "PNG to JPEG XL, quillmere-cli q90 e7" ours.jxl "$cli" convert photo.png ours.jxl --quality 90
run "PNG to JPEG XL, cjxl -d 1 -e 7" peer.jxl cjxl photo.png peer.jxl -d 1 -e 7
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
