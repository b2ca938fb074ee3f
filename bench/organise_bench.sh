#!/usr/bin/env bash
# Organised files, every number measured in this run: a synthetic survey of
# POINTS points (10 million by default, bench/survey_las.py) organised and
# compressed in turn, RUNS times each (on every core and on one thread),
# with the median wall time, CPU time and peak memory of each and the
# median of the ratios run by run; peak memory of organise under a smaller
# --memory; the sizes of both files; and the bytes an overview at level
# LEVEL (2) and a box of a sixteenth of the area at full resolution fetch
# over HTTP byte ranges from a loopback server (bench/organised_fetch).
# Then the sizes of the real tiles both ways.
#   bench/organise_bench.sh                  builds build-bench/
#   BUILD=dir RUNS=n POINTS=n LEVEL=n bench/organise_bench.sh
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD:-build-bench}
runs=${RUNS:-7}
points=${POINTS:-10000000}
level=${LEVEL:-2}
if [[ ! -x "$build/bench/organised_fetch" || ! -x "$build/tools/morlix" ]]; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DMORLIX_BUILD_BENCH=ON -DMORLIX_BUILD_TESTS=OFF >/dev/null
  cmake --build "$build" -j "${JOBS:-4}" --target organised_fetch morlix_cli >/dev/null
fi
tool=$(realpath "$build/tools/morlix")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# One run of a command: "wall cpu peak_kib" on a line of |file|.
measure() {
  local file=$1
  shift
  /usr/bin/time -f "%e %U %S %M" -o "$work/time" "$@" >/dev/null 2>&1
  awk '{ printf "%s %.2f %s\n", $1, $2 + $3, $4 }' "$work/time" >>"$file"
}
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

/usr/bin/python3 bench/survey_las.py "$work/survey.las" "$points"
for threads in 0 1; do
  : >"$work/a" && : >"$work/b"
  "$tool" organise -T "$threads" -q -f "$work/survey.las" "$work/organised.mrx"  # a first run to warm the caches
  for ((run = 0; run < runs; run++)); do
    measure "$work/a" "$tool" organise -T "$threads" -q -f "$work/survey.las" "$work/organised.mrx"
    measure "$work/b" "$tool" compress -T "$threads" -q -f -o "$work/plain.mrx" "$work/survey.las"
  done
  echo "== organise against compress, -T $threads (0: every core), medians of $runs runs each, taken in turn"
  for column in 1 2 3; do
    name=$(echo "wall-s cpu-s peak-KiB" | cut -d' ' -f"$column")
    a=$(cut -d' ' -f"$column" "$work/a" | median)
    b=$(cut -d' ' -f"$column" "$work/b" | median)
    ratio=$(paste -d' ' "$work/a" "$work/b" | awk -v c="$column" '{ print $c / $(c + 3) }' | median)
    printf "%-9s organise %10s  compress %10s  organise/compress %.2f\n" "$name" "$a" "$b" "$ratio"
  done
done
for memory in 256M 64M; do
  : >"$work/m"
  measure "$work/m" "$tool" organise --memory "$memory" -q -f "$work/survey.las" "$work/small.mrx"
  cmp -s "$work/small.mrx" "$work/organised.mrx" || echo "organise --memory $memory wrote another file"
  echo "== organise --memory $memory: $(cut -d' ' -f1 "$work/m") s, peak $(cut -d' ' -f3 "$work/m") KiB"
done
plain=$(stat -c %s "$work/plain.mrx")
organised=$(stat -c %s "$work/organised.mrx")
echo "== sizes: plain $plain bytes, organised $organised bytes ($(awk -v a="$plain" -v b="$organised" 'BEGIN { printf "%+.1f%%", 100 * (b - a) / a }'))"
"$tool" info "$work/organised.mrx" | sed -n '/^octree/,$p' | grep level
echo "== bytes fetched over HTTP byte ranges"
"$build/bench/organised_fetch" "$work/organised.mrx" "$level"

echo "== real tiles"
total_plain=0
total_organised=0
for tile in tests/data/real/mrx/*.mrx; do
  "$tool" compress -q -f -o "$work/p.mrx" "$tile"
  "$tool" organise -q -f "$tile" "$work/o.mrx"
  total_plain=$((total_plain + $(stat -c %s "$work/p.mrx")))
  total_organised=$((total_organised + $(stat -c %s "$work/o.mrx")))
done
echo "plain $total_plain bytes, organised $total_organised bytes ($(awk -v a="$total_plain" -v b="$total_organised" 'BEGIN { printf "%+.2f%%", 100 * (b - a) / a }'))"
