#!/usr/bin/env bash
# Organised files, every number measured in this run: a synthetic survey of
# POINTS points (10 million by default, bench/survey_las.py) organised and
# compressed side by side (farm-bench, on every core and on one thread), the
# sizes of both files, and the bytes an overview at level LEVEL (2) and a
# box of a sixteenth of the area at full resolution fetch through a source
# that counts the ranges the library asks for (bench/organised_fetch), as
# over HTTP byte ranges. Then the sizes of the real tiles both ways.
#   bench/organise_bench.sh                  builds build-bench/
#   BUILD=dir RUNS=n POINTS=n LEVEL=n bench/organise_bench.sh
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD:-build-bench}
runs=${RUNS:-5}
points=${POINTS:-10000000}
level=${LEVEL:-2}
if [[ ! -x "$build/bench/organised_fetch" || ! -x "$build/tools/morlix" ]]; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DMORLIX_BUILD_BENCH=ON -DMORLIX_BUILD_TESTS=OFF >/dev/null
  cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" --target organised_fetch morlix_cli >/dev/null
fi
tool=$(realpath "$build/tools/morlix")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

/usr/bin/python3 bench/survey_las.py "$work/survey.las" "$points"
for threads in 0 1; do
  echo "== organise against compress, -T $threads (0: every core)"
  farm-bench -n "$runs" --timeout 600 \
    --vs "$tool compress -T $threads -q -f -o $work/plain.mrx $work/survey.las" -- \
    "$tool" organise -T "$threads" -q -f "$work/survey.las" "$work/organised.mrx" | grep -E "wall|cpu s|A/B"
done
plain=$(stat -c %s "$work/plain.mrx")
organised=$(stat -c %s "$work/organised.mrx")
echo "== sizes: plain $plain bytes, organised $organised bytes ($(awk -v a="$plain" -v b="$organised" 'BEGIN { printf "%+.1f%%", 100 * (b - a) / a }'))"
"$tool" info "$work/organised.mrx" | sed -n '/^octree/,$p' | grep level
echo "== bytes fetched"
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
