#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Conversions with a resize beside libvips, which shrinks on load and streams too:
#   a 24 MP JPEG to 3000x2000, JPEG quality 90, one thread each (VIPS_CONCURRENCY=1; ours
#     decodes on a second thread, so its CPU time is the figure to compare);
#   batches of 60 files to 1920 wide: 12 MP PNG to JPEG and 12 MP JPEG to WebP quality 80,
#     ours with one worker beside vipsthumbnail with one thread, then each with the cores it
#     takes by default (peak memory per worker is the figure to compare).
# Each command runs REPEAT times (batches BATCH_REPEAT times); printed: the median CPU time
# (user + system), median wall time and largest peak RSS, from /usr/bin/time. The load of the
# machine is printed before and after. OLD_CLI=path adds the same conversions by another
# build (the program before a change) for a same-run comparison.
#
# Usage: bench/resize_convert.sh [WORK_DIR]   (default /tmp/quillmere-resize-convert)
# Needs tools/setup-deps.sh --bench (vips, time) and a built build/tools/quillmere-cli.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cli=${QUILLMERE_CLI:-$here/build/tools/quillmere-cli}
work=${1:-/tmp/quillmere-resize-convert}
repeat=${REPEAT:-7}
batch_repeat=${BATCH_REPEAT:-3}
jobs=${JOBS:-4}
count=60
mkdir -p "$work/png" "$work/jpg"

# ---- inputs (made once) ----
if [ ! -f "$work/photo.jpg" ]; then
  convert-im6.q16 -seed 7 -size 1200x800 plasma:fractal -resize 6000x4000! -seed 11 -attenuate 0.4 \
    +noise Gaussian -quality 92 "$work/photo.jpg"
fi
for b in 0 1 2 3; do
  [ -f "$work/base$b.png" ] || convert-im6.q16 -seed $((b + 7)) -size 800x600 plasma:fractal \
    -resize 4000x3000! -seed $((b + 11)) -attenuate 0.4 +noise Gaussian "$work/base$b.png"
done
if [ "$(find "$work/png" -name '*.png' | wc -l)" -lt $count ]; then
  echo "making $count photos of 12 MP as PNG and JPEG in $work ..."
  ops=("" "-flop" "-flip" "-rotate 180")
  for ((i = 0; i < count; i++)); do
    printf '%s\0' "$work/base$((i % 4)).png ${ops[$(((i / 4) % 4))]} -quality $((80 + i % 16)) \
$work/png/p$(printf %02d $i).png"
  done | xargs -0 -P "${MAKE_JOBS:-4}" -n 1 sh -c 'exec convert-im6.q16 $0'
  for f in "$work"/png/*.png; do
    n=$(basename "$f" .png)
    [ -f "$work/jpg/$n.jpg" ] || echo "$f -quality 90 $work/jpg/$n.jpg"
  done | xargs -P "${MAKE_JOBS:-4}" -L 1 sh -c 'exec convert-im6.q16 "$0" "$@"'
fi

# run NAME RUNS COMMAND...: median CPU and wall seconds, largest peak RSS.
run() {
  local name=$1 runs=$2
  shift 2
  local cpus=() walls=() peak=0 u s e m
  for _ in $(seq "$runs"); do
    /usr/bin/time -o "$work/time.txt" -f '%U %S %e %M' "$@" >/dev/null 2>"$work/stderr.txt" || {
      cat "$work/stderr.txt" >&2
      return 1
    }
    read -r u s e m < <(tail -1 "$work/time.txt")
    cpus+=("$(echo "$u + $s" | bc)")
    walls+=("$e")
    if [ "$m" -gt "$peak" ]; then peak=$m; fi
  done
  median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
  printf '%-58s CPU %7.3f s  wall %7.3f s  peak %6.1f MB\n' "$name" "$(median "${cpus[@]}")" \
    "$(median "${walls[@]}")" "$(echo "$peak / 1024" | bc -l)"
}

echo "machine: $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
echo "-- 24 MP JPEG to 3000x2000, JPEG q90"
run "quillmere-cli convert --resize 3000x2000" "$repeat" \
  "$cli" convert "$work/photo.jpg" "$work/out.jpg" --resize 3000x2000 --quality 90
if [ -n "${OLD_CLI:-}" ]; then
  run "  the same, OLD_CLI" "$repeat" "$OLD_CLI" convert "$work/photo.jpg" "$work/out_old.jpg" --resize 3000x2000 --quality 90
fi
run "vips thumbnail (shrink on load), 1 thread" "$repeat" env VIPS_CONCURRENCY=1 \
  vips thumbnail "$work/photo.jpg" "$work/out_vips.jpg[Q=90]" 3000 --height 2000 --size force
echo "-- 24 MP JPEG to 1400 wide (a quarter-scale decode, then Lanczos), JPEG q90"
run "quillmere-cli convert --resize 1400x" "$repeat" \
  "$cli" convert "$work/photo.jpg" "$work/out.jpg" --resize 1400x --quality 90
run "vips thumbnail (shrink on load), 1 thread" "$repeat" env VIPS_CONCURRENCY=1 \
  vips thumbnail "$work/photo.jpg" "$work/out_vips.jpg[Q=90]" 1400 --size force

batch() {  # label, input folder, input extension, output extension, our options...
  local label=$1 dir=$2 in_ext=$3 out_ext=$4
  shift 4
  local vips_out="$work/out_vips/%s.$out_ext"
  [ "$out_ext" = webp ] && vips_out="$vips_out[Q=80]" || vips_out="$vips_out[Q=95]"
  echo "-- batch: $count $label to 1920 wide"
  for j in 1 "$jobs"; do
    rm -rf "$work/out" "$work/out_vips" && mkdir -p "$work/out" "$work/out_vips"
    run "quillmere-cli convert --jobs $j" "$batch_repeat" \
      "$cli" convert "$dir"/*."$in_ext" --to "$out_ext" "$@" --resize 1920x --out-dir "$work/out" --overwrite --jobs "$j"
    if [ -n "${OLD_CLI:-}" ]; then
      run "  the same, OLD_CLI" "$batch_repeat" \
        "$OLD_CLI" convert "$dir"/*."$in_ext" --to "$out_ext" "$@" --resize 1920x --out-dir "$work/out" --overwrite --jobs "$j"
    fi
    run "vipsthumbnail, VIPS_CONCURRENCY=$j" "$batch_repeat" env VIPS_CONCURRENCY="$j" \
      vipsthumbnail "$dir"/*."$in_ext" --size 1920x -o "$vips_out"
  done
}
batch "PNG (12 MP)" "$work/png" png jpg --quality 95
batch "JPEG (12 MP)" "$work/jpg" jpg webp --quality 80
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
