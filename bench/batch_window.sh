#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Peak memory of Convert Files beside quillmere-cli on the same job: 60 photos of 12 MP to
# WebP quality 80, 1920 wide, one worker per core. The window side is bench_app_batch's window
# case alone (the real window offscreen, three runs of the job); the CLI side is one run of
# the program. /usr/bin/time gives each process's peak resident size. The inputs are the ones
# bench_app_batch makes in the scratch folder ($QUILLMERE_BENCH_DIR, else /tmp/quillmere-bench).
#
# Usage: bench/batch_window.sh   (after building with -DQUILLMERE_BUILD_BENCH=ON)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$here/build}
scratch=${QUILLMERE_BENCH_DIR:-/tmp/quillmere-bench}
# The window's figures (and the inputs, made on first use).
/usr/bin/time -f '%M' -o "$scratch/batch_window_time.txt" \
  "$build/bench/bench_app_batch" --benchmark_filter=BM_WindowBatch 2>/dev/null | grep BM_
window_kb=$(tail -1 "$scratch/batch_window_time.txt")
rm -rf "$scratch/batch_cli_out" && mkdir -p "$scratch/batch_cli_out"
/usr/bin/time -f '%e %M' -o "$scratch/batch_cli_time.txt" "$build/tools/quillmere-cli" convert \
  "$scratch"/batch_window_in/photo_*.jpg --to webp --quality 80 --resize 1920x --out-dir "$scratch/batch_cli_out" >/dev/null
read -r cli_wall cli_kb < <(tail -1 "$scratch/batch_cli_time.txt")
printf 'peak memory: window %d MB, quillmere-cli %d MB (CLI %.2f s wall)\n' $((window_kb / 1024)) $((cli_kb / 1024)) "$cli_wall"
