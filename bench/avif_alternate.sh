#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# PNG to AVIF at quality 75, our program beside `avifenc -j 2 -s 6` at the matched quantizer
# (the PNG-to-AVIF row of phone_formats.sh), the commands run one after another in turn, so a
# change in the machine's load falls on all of them alike. Each round runs every build of ours,
# then the peer; at the end, the median wall and CPU time of each and its highest peak, and
# whether every build of ours wrote the same bytes.
#
# Usage: bench/avif_alternate.sh [ROUNDS] [CLI...]   (default 5 rounds, build/tools/quillmere-cli)
#   CPUS=10,11   the cores to pin to (default 0,1; empty for none)
#   WORK=DIR     where phone_formats.sh made photo.png (default /tmp/quillmere-phone-bench)
# Several CLI paths compare builds (a copy of an earlier build's tools/ and lib/ folders keeps
# its modules beside it).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
rounds=${1:-5}
shift || true
clis=("$@")
[ ${#clis[@]} -eq 0 ] && clis=("$here/build/tools/quillmere-cli")
for i in "${!clis[@]}"; do clis[$i]=$(realpath "${clis[$i]}"); done  # before the cd below
work=${WORK:-/tmp/quillmere-phone-bench}
cpus=${CPUS-0,1}
pin=()
[ -n "$cpus" ] && pin=(taskset -c "$cpus")
[ -s "$work/photo.png" ] || { echo "no $work/photo.png: run bench/phone_formats.sh first" >&2; exit 1; }
cd "$work"
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
echo "cores: ${cpus:-all}, load $(cut -d' ' -f1-3 /proc/loadavg)"

# One timed run: label, output file, command... Appends "label wall cpu peak_MiB" to the log.
timed() {
  local label=$1 file=$2
  shift 2
  rm -f "$file"
  /usr/bin/time -o "$out/time.txt" -f '%e %U %S %M' "${pin[@]}" "$@" >/dev/null 2>&1 ||
    { echo "$label failed: $*" >&2; exit 1; }
  awk -v label="$label" '{ printf "%s %.2f %.2f %.0f\n", label, $1, $2 + $3, $4 / 1024 }' "$out/time.txt" |
    tee -a "$out/log"
}

for ((r = 0; r < rounds; r++)); do
  for i in "${!clis[@]}"; do
    timed "ours$i" "$out/ours$i.avif" "${clis[$i]}" convert photo.png "$out/ours$i.avif" --quality 75
  done
  timed peer "$out/peer.avif" avifenc -j 2 -s 6 -y 444 --min 0 --max 63 -a end-usage=q -a cq-level=16 \
    photo.png "$out/peer.avif"
done

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
for label in $(awk '{ print $1 }' "$out/log" | sort -u); do
  wall=$(awk -v l="$label" '$1 == l { print $2 }' "$out/log" | median)
  cpu=$(awk -v l="$label" '$1 == l { print $3 }' "$out/log" | median)
  peak=$(awk -v l="$label" '$1 == l { print $4 }' "$out/log" | sort -n | tail -1)
  printf '%-6s median wall %s s, CPU %s s, peak %s MiB\n' "$label" "$wall" "$cpu" "$peak"
done
for i in "${!clis[@]}"; do
  [ "$i" -eq 0 ] || cmp -s "$out/ours0.avif" "$out/ours$i.avif" || echo "ours$i wrote other bytes than ours0"
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
