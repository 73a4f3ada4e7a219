#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the libFuzzer targets (clang, ASan+UBSan) and runs one target for SECONDS, starting
# from its kept corpus and writing what it found back there.
# Usage: tools/fuzz.sh TARGET [SECONDS]
#   TARGET: png jpeg gif bmp tiff webp ico icns heif avif jxl (one codec), any (the codec the
#   bytes' signature names, as a file is opened), bomb (the same at the full limits: resource
#   bombs), roundtrip (decode, convert through the pixel modes, encode to every format that
#   takes the mode, decode again), icc (an embedded colour profile) or exif (an EXIF block and
#   XMP packet read and fitted for writing).
#
# Every target but bomb runs under Plume's limits lowered to 2^24 pixels and 256 MB of working
# memory, at most 2^20 pixels decoded per input, inputs of at most 256 KB, 10 s per input, 1 GB
# for the process and no single allocation over 256 MB: a run makes thousands of executions
# per second. bomb keeps the full limits, 2 MB inputs, 30 s (a picture at the pixel limit
# takes seconds under ASan) and 2.5 GB; run it now and then, not every time.
#
# Inputs: tests/fuzz/corpus/TARGET (the minimised corpus kept in the tree, where the last run
# ended), tests/fuzz/fixtures/TARGET (for bomb, every format's fixtures), and seeds: the files
# of that format (every format for any, bomb and roundtrip) in the public corpus; for icc and
# exif, the profiles and EXIF/XMP that exiftool extracts from it. The public corpus is QUILLMERE_CORPUS_DIR, else the one the
# normal build in build/ was configured with, else ../shared/corpus beside the checkout.
# At the end the kept corpus and the new inputs are merged (libFuzzer -merge=1: the fewest,
# smallest inputs that keep every feature; inputs over 64 KB, or 16 KB for any, bomb and
# roundtrip, are left out) back into
# tests/fuzz/corpus/TARGET, and the run's executions and rate are added to
# tests/fuzz/runs.tsv, which fuzz.sh sums for the target at the end.
# A crash does not end the run: the input is saved under build-fuzz/artifacts/TARGET
# (FUZZ_ARTIFACTS) and fuzzing goes on until SECONDS have passed. Copy what it finds into
# tests/fuzz/fixtures/TARGET so the normal test run replays it.
# Several runs may start together (other targets side by side): configuring and building the
# shared build folder is done by one at a time.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
target="${1:?usage: tools/fuzz.sh TARGET [SECONDS]}"
seconds="${2:-900}"
all="png apng jpg jpeg gif bmp dib tif tiff webp ico cur icns heic heif hif avif jxl"
case "$target" in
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
  any|bomb|roundtrip) exts="$all" ;;
  icc|exif) exts="" ;;
  *) echo "unknown target $target" >&2; exit 2 ;;
esac
if [ "$target" = bomb ]; then
  max_len=2097152 limits=(-timeout=30 -rss_limit_mb=2560 -malloc_limit_mb=2560)
else
  max_len=262144 limits=(-timeout=10 -rss_limit_mb=1024 -malloc_limit_mb=256)
fi
limits+=(-max_len=$max_len)
build="${FUZZ_BUILD_DIR:-$root/build-fuzz}"
artifacts="${FUZZ_ARTIFACTS:-$build/artifacts/$target}"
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
  cmake --build "$build" -j"${FUZZ_JOBS:-2}" --target "fuzz_$target"
) 9>"$build/.configure.lock"
fuzzer="$build/tests/fuzz/fuzz_$target"

seeds="$build/seeds/$target"
work="$build/corpus/$target"        # what this run finds
kept="$root/tests/fuzz/corpus/$target"
mkdir -p "$seeds" "$work" "$kept" "$artifacts"
if [ -d "$corpus_src" ] && [ -z "$(ls -A "$seeds")" ]; then
  for e in $exts; do
    if [ "$target" = roundtrip ]; then
      # Each input is encoded to every format (HEIC, AVIF and JPEG XL slowly under ASan): a
      # few small files of each kind, or the seeds alone would fill the run.
      find "$corpus_src" -type f -iname "*.$e" -size -4k 2>/dev/null | sort | head -n 6 | xargs -r cp -n -t "$seeds/" || true
    else
      find "$corpus_src" -type f -iname "*.$e" -size -"$max_len"c -exec cp -n {} "$seeds/" \; 2>/dev/null || true
    fi
  done
  if [ "$target" = icc ] && command -v exiftool >/dev/null; then
    exiftool -q -q -r -b -ICC_Profile -w "$seeds/%f_%e.icc" "$corpus_src" >/dev/null 2>&1 || true
  fi
  if [ "$target" = exif ] && command -v exiftool >/dev/null; then
    # Each seed: a flags byte, the block's length (2 bytes, little-endian), the block, the XMP.
    raw="$build/seeds/exif-raw"
    mkdir -p "$raw"
    exiftool -q -q -r -b -EXIF -w "$raw/%f_%e.exif" "$corpus_src" >/dev/null 2>&1 || true
    exiftool -q -q -r -b -XMP -w "$raw/%f_%e.xmp" "$corpus_src" >/dev/null 2>&1 || true
    python3 - "$raw" "$seeds" <<'EOF'
import os, sys
raw, out = sys.argv[1], sys.argv[2]
names = {os.path.splitext(n)[0] for n in os.listdir(raw)}
for i, name in enumerate(sorted(names)):
    def part(ext):
        p = os.path.join(raw, name + ext)
        return open(p, "rb").read() if os.path.exists(p) else b""
    exif, xmp = part(".exif")[:65535], part(".xmp")
    with open(os.path.join(out, name + ".bin"), "wb") as f:
        f.write(bytes([i & 0xFF]) + len(exif).to_bytes(2, "little") + exif + xmp)
EOF
  fi
fi
dirs=("$work" "$kept" "$seeds")
[ -d "$root/tests/fuzz/fixtures/$target" ] && dirs+=("$root/tests/fuzz/fixtures/$target")
if [ "$target" = bomb ]; then
  # The hand-made hostile files and what the other targets found, now at the full limits.
  for d in "$root"/tests/fuzz/fixtures/*/; do
    case "$(basename "$d")" in bomb|icc|exif|roundtrip) ;; *) dirs+=("${d%/}") ;; esac
  done
fi

# Leak reports of system libraries the suppressions name (the HEVC encoder, reached by the
# round trip to HEIC, keeps allocations alive to the end of the process).
export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$root/tests/lsan.supp}"

log="$build/logs/$target-$(date +%Y%m%d-%H%M%S).log"
mkdir -p "$(dirname "$log")"
end=$(( $(date +%s) + seconds ))
while :; do
  left=$(( end - $(date +%s) ))
  [ "$left" -gt 0 ] || break
  set +e
  # -close_fd_mask=2: the codec libraries' own messages on damaged input stay out of the log
  # (libFuzzer and the sanitizers keep a copy of the stream for their reports).
  "$fuzzer" -max_total_time="$left" "${limits[@]}" -close_fd_mask=2 -print_final_stats=1 \
    -artifact_prefix="$artifacts/" "${dirs[@]}" 2>&1 | tee -a "$log" | grep -v -E '^#[0-9]+[[:space:]]+(NEW|REDUCE)'
  status=${PIPESTATUS[0]}
  set -e
  [ "$status" -eq 0 ] && break
  echo "fuzz.sh: $target target stopped with status $status; input kept in $artifacts, going on" >&2
done

# Back into the tree: the smallest inputs that keep every feature seen, none over 64 KB (16 KB
# for the targets that take every format, whose corpora would grow largest).
keep_max=65536
case "$target" in any|bomb|roundtrip) keep_max=16384 ;; esac
candidates="$build/merge/$target-in"
merged="$build/merge/$target-out"
rm -rf "$candidates" "$merged"
mkdir -p "$candidates" "$merged"
for d in "$kept" "$work"; do
  find "$d" -maxdepth 1 -type f -size -$((keep_max + 1))c -exec cp -n -t "$candidates/" {} + 2>/dev/null || true
done
"$fuzzer" -merge=1 "${limits[@]}" -close_fd_mask=2 "$merged" "$candidates" >>"$log" 2>&1 || \
  echo "fuzz.sh: merging the corpus failed (see $log); tests/fuzz/corpus/$target kept as it was" >&2
if [ -n "$(ls -A "$merged")" ]; then
  rm -rf "$kept"
  mv "$merged" "$kept"
  rm -rf "$work" && mkdir -p "$work"
fi
echo "fuzz.sh: tests/fuzz/corpus/$target: $(ls "$kept" | wc -l) inputs, $(du -sk "$kept" | cut -f1) KB"

# Executions of this run (summed over restarts after a crash) and their rate over its wall
# time, then the target's total.
awk -v t="$target" -v s="$seconds" -v d="$(date +%F)" '
  /^stat::number_of_executed_units:/ { n += $2 }
  END { if (n) printf "%s\t%s\t%s\t%d\t%d\n", d, t, s, n, n / s }' "$log" >>"$root/tests/fuzz/runs.tsv"
awk -F'\t' -v t="$target" '$2 == t { n += $4; s += $3 } END {
  printf "fuzz.sh: %s: %d executions in %d s of runs so far (tests/fuzz/runs.tsv)\n", t, n, s }' \
  "$root/tests/fuzz/runs.tsv"
