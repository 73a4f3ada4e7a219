#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Batch conversion beside the peers' batch commands: 200 generated 12 MP JPEG photos to WebP
# quality 80, resized to 1920 wide (aspect kept), by
#   quillmere-cli convert ... --to webp          (a worker per core)
#   vipsthumbnail, one process over every file    (libvips' own threads)
#   vipsthumbnail, a process per file, one per core at a time (xargs -P)
#   mogrify                                       (ImageMagick, its own OpenMP threads)
# Wall time, CPU time (user + system, steadier than wall time on a shared machine) and peak
# memory of each, from /usr/bin/time. The inputs are made once and kept.
#
# Usage: bench/batch_convert.sh [WORK_DIR]   (default /tmp/quillmere-batch-bench)
#        TOOLS="quillmere-cli vipsthumbnail" bench/batch_convert.sh   (only these)
# Needs tools/setup-deps.sh --bench (vips, time) and a built build/tools/quillmere-cli.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cli=${QUILLMERE_CLI:-$here/build/tools/quillmere-cli}
work=${1:-/tmp/quillmere-batch-bench}
count=200
cores=$(nproc)
mkdir -p "$work/in"

# ---- inputs: four textured 4000x3000 bases, each in four orientations and at varied quality,
# so no two files are alike ----
if [ "$(find "$work/in" -name 'photo_*.jpg' | wc -l)" -lt $count ]; then
  echo "making $count photos of 12 MP in $work/in ..."
  for b in 0 1 2 3; do
    [ -f "$work/base$b.jpg" ] || convert-im6.q16 -seed $((b + 7)) -size 800x600 plasma:fractal \
      -resize 4000x3000! -seed $((b + 11)) -attenuate 0.4 +noise Gaussian -quality 92 "$work/base$b.jpg"
  done
  for ((i = 0; i < count; i++)); do
    [ -s "$work/in/photo_$(printf %03d $i).jpg" ] && continue
    ops=("" "--flip horizontal" "--flip vertical" "--rotate 180")
    printf '%s\0' "$(printf '%s %s %s --quality %d' "$work/base$((i % 4)).jpg" \
      "$work/in/photo_$(printf %03d $i).jpg" "${ops[$(((i / 4) % 4))]}" $((80 + (i / 16) % 16)))"
  done | xargs -0 -P "$cores" -n 1 sh -c "exec $cli convert \$0"
fi

run() {  # name, command...
  local name=$1
  shift
  case " ${TOOLS:-$name} " in *" $name "*) ;; *) return 0 ;; esac
  rm -rf "$work/out_$name"
  mkdir -p "$work/out_$name"
  sync
  /usr/bin/time -f '%e %U %S %M' -o "$work/time_$name.txt" "$@" >/dev/null 2>"$work/stderr_$name.txt" || true
  local wall user sys peak
  read -r wall user sys peak < <(tail -1 "$work/time_$name.txt")
  local n
  n=$(find "$work/out_$name" -name '*.webp' | wc -l)
  local size
  size=$(du -sm "$work/out_$name" | cut -f1)
  printf '%-20s %7.1f s wall %6.2f files/s  %7.1f s CPU  peak %4d MB  %d files, %d MB\n' "$name" "$wall" \
    "$(echo "$count / $wall" | bc -l)" "$(echo "$user + $sys" | bc -l)" $((peak / 1024)) "$n" "$size"
}

echo "machine: $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
run quillmere-cli "$cli" convert "$work"/in/*.jpg --to webp --quality 80 --resize 1920x \
  --out-dir "$work/out_quillmere-cli"
run vipsthumbnail vipsthumbnail "$work"/in/*.jpg --size 1920x -o "$work/out_vipsthumbnail/%s.webp[Q=80]"
run vipsthumbnail-xargs sh -c "printf '%s\n' '$work'/in/*.jpg | xargs -P $cores -n 1 \
  vipsthumbnail --size 1920x -o '$work/out_vipsthumbnail-xargs/%s.webp[Q=80]'"
run mogrify mogrify-im6.q16 -path "$work/out_mogrify" -format webp -quality 80 -resize 1920x "$work"/in/*.jpg
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
