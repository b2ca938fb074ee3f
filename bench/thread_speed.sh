#!/usr/bin/env bash
# Speed on several threads, every number measured in this run: a synthetic
# airborne scan of point format 1 (POINTS points, 10 million by default) and
# the real tiles joined and repeated REPEAT times (30 by default: 8.2
# million points of format 3 with extra bytes), on 1, 2, 4, 8 and all threads (or THREADS, such as
# 1,2,4,6). In process through the library, one point per call and blocks
# of point records; then the tool's wall time and peak resident memory for
# compress and decompress on each of those threads, next to zstd -3 and
# zstd -d of the same LAS (and of a LAS 1.4 scan of point format 8,
# LAS14_POINTS points, 3 million by default), with the goals on every core (wall time below
# zstd -3 -T0 and zstd -d, decompression CPU time at most 3 times zstd -d's)
# marked; reading point by point on N threads against its goal of 0.8 N
# times one thread; and the tool's peak memory at its default thread count
# for point formats 1, 3, 6 and 8, with what a worker holds against its
# bound. Needs GNU time (/usr/bin/time) and zstd.
#   bench/thread_speed.sh                    builds build-bench/
#   BUILD=dir RUNS=n POINTS=n REPEAT=n LAS14_POINTS=n THREADS=1,2,4 FORMAT_POINTS=n bench/thread_speed.sh
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD:-build-bench}
runs=${RUNS:-3}
cores=$(nproc 2>/dev/null || echo 1)
threads=${THREADS:-$(printf '%s\n' 1 2 4 8 "$cores" | awk '!seen[$0]++' | paste -sd,)}
[[ -x /usr/bin/time ]] || { echo "needs /usr/bin/time (apt-get install time)" >&2; exit 1; }
command -v zstd >/dev/null || { echo "needs zstd" >&2; exit 1; }

if [[ ! -x "$build/bench/thread_bench" || ! -x "$build/tools/morlix" ]]; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DMORLIX_BUILD_BENCH=ON -DMORLIX_BUILD_TESTS=OFF >/dev/null
  cmake --build "$build" -j "$cores" --target codec_bench thread_bench morlix_cli >/dev/null
fi
tool=$build/tools/morlix
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

now() { date +%s%N; }
# Best wall time in seconds of RUNS runs of the command.
best_of() {
  local best="" start elapsed
  for ((i = 0; i < runs; i++)); do
    start=$(now)
    "$@" >/dev/null 2>&1
    elapsed=$(($(now) - start))
    if [ -z "$best" ] || [ "$elapsed" -lt "$best" ]; then best=$elapsed; fi
  done
  awk -v ns="$best" 'BEGIN { printf "%.3f", ns / 1e9 }'
}
# CPU seconds (user + system) of one run of the command.
cpu_s() {
  /usr/bin/time -f "%U %S" -o "$work/cpu" "$@" >/dev/null 2>&1
  awk '{ s = $1 + $2 } END { printf "%.3f", s }' "$work/cpu"
}
# Peak resident memory in MB of one run of the command.
peak_mb() {
  /usr/bin/time -f %M -o "$work/peak" "$@" >/dev/null 2>&1
  awk '{ m = $1 } END { printf "%.1f", m / 1024 }' "$work/peak"
}

echo "== Several threads ($cores cores, load $(cut -d' ' -f1-3 /proc/loadavg); speed-ups against one thread in this run)"
"$build/bench/codec_bench" synthesize "$work/scan-f1.las" 1 "${POINTS:-10000000}"
joined=tests/data/golden/real12-x4-v2-c300000.mrx
"$build/bench/codec_bench" decompress "$joined" "$work/joined.las"
python3 bench/repeat_las.py "$work/joined.las" "$work/real.las" "${REPEAT:-30}"
"$build/bench/codec_bench" synthesize "$work/scan-f8.las" 8 "${LAS14_POINTS:-3000000}"
rm "$work/joined.las"
echo
echo "In process, through the library (compress includes reading the plain LAS)"
"$build/bench/thread_bench" "$runs" "$work" -t "$threads" "$work/scan-f1.las" "$work/real.las" | tee "$work/in_process"
# The goal: reading point by point on N threads at least 0.8 N times as
# fast as on one thread.
awk '$4 == "points" && $3 > 1 {
  speedup = $8; sub(/x$/, "", speedup); speedup += 0
  verdict = "meets"; if (speedup < 0.8 * $3) verdict = "SHORT"
  printf "%-14s goal, point by point reading on %s threads %.2fx >= 0.8 x %s = %.2fx: %s\n", $1, $3, speedup, $3,
         0.8 * $3, verdict }' "$work/in_process"
echo
echo "The tool, wall time in seconds (best of $runs runs) and peak memory in MB, next to zstd on the same LAS"
printf "%-14s %-8s %9s %9s %9s %9s\n" "file" "threads" "comp. s" "comp. MB" "dec. s" "dec. MB"
for las in "$work/scan-f1.las" "$work/real.las" "$work/scan-f8.las"; do
  name=$(basename "$las")
  mrx=$work/out.mrx
  for t in ${threads//,/ }; do
    c=$(best_of "$tool" compress -q -f -T "$t" -o "$mrx" "$las")
    mc=$(peak_mb "$tool" compress -q -f -T "$t" -o "$mrx" "$las")
    d=$(best_of "$tool" decompress -q -f -T "$t" -o "$work/back.las" "$mrx")
    md=$(peak_mb "$tool" decompress -q -f -T "$t" -o "$work/back.las" "$mrx")
    cmp -s "$las" "$work/back.las" || { echo "$las: the tool's round trip is not lossless" >&2; exit 1; }
    printf "%-14s %-8s %9s %9s %9s %9s\n" "$name" "-T $t" "$c" "$mc" "$d" "$md"
  done
  z3=$(best_of zstd -3 -q -f "$las" -o "$work/las.zst")
  mz3=$(peak_mb zstd -3 -q -f "$las" -o "$work/las.zst")
  zt=$(best_of zstd -3 -T0 -q -f "$las" -o "$work/las.zst")
  zd=$(best_of zstd -d -q -f "$work/las.zst" -o "$work/unz.las")
  mzd=$(peak_mb zstd -d -q -f "$work/las.zst" -o "$work/unz.las")
  printf "%-14s %-8s %9s %9s %9s %9s\n" "$name" "zstd" "$z3" "$mz3" "$zd" "$mzd"
  # The goals, on every core: the tool's wall time below zstd -3 -T0
  # compressing and zstd -d decompressing, its CPU time decompressing at
  # most 3 times zstd -d's.
  "$tool" compress -q -f -T "$cores" -o "$mrx" "$las"
  tc=$(best_of "$tool" compress -q -f -T "$cores" -o "$mrx" "$las")
  td=$(best_of "$tool" decompress -q -f -T "$cores" -o "$work/back.las" "$mrx")
  cd_tool=$(cpu_s "$tool" decompress -q -f -T "$cores" -o "$work/back.las" "$mrx")
  cd_zstd=$(cpu_s zstd -d -q -f "$work/las.zst" -o "$work/unz.las")
  awk -v n="$name" -v t="$cores" -v tc="$tc" -v zt="$zt" -v td="$td" -v zd="$zd" -v ct="$cd_tool" -v cz="$cd_zstd" 'BEGIN {
    verdict = "meets"; if (tc >= zt) verdict = "SHORT"
    printf "%-14s goal, -T %s compress %.3f s < zstd -3 -T0 %.3f s: %s\n", n, t, tc, zt, verdict
    verdict = "meets"; if (td >= zd) verdict = "SHORT"
    printf "%-14s goal, -T %s decompress %.3f s < zstd -d %.3f s: %s\n", n, t, td, zd, verdict
    verdict = "meets"; if (ct > 3 * cz) verdict = "SHORT"
    printf "%-14s goal, decompress CPU %.3f s <= 3 x zstd -d %.3f s (%.1f x): %s\n", n, ct, cz, ct / cz, verdict }'
  rm -f "$mrx" "$work/las.zst" "$work/back.las" "$work/unz.las"
done
echo
echo "The tool's peak memory in MB at its default thread count (every core, $cores) and on one thread, per point format"
echo "(${FORMAT_POINTS:-3000000} points each, chunks of 50000), and what a worker holds: the goal is at most two chunks"
echo "of points and their coded bytes, and its coder (bounded by one thread's peak above the tool's floor, its peak"
echo "printing its help)"
floor=$(peak_mb "$tool" compress --help)
printf "%-7s %-10s %9s %9s %11s %9s %8s\n" "format" "" "MB" "-T 1 MB" "per worker" "bound" ""
for format in 1 3 6 8; do
  las=$work/scan-m$format.las
  "$build/bench/codec_bench" synthesize "$las" "$format" "${FORMAT_POINTS:-3000000}"
  "$tool" compress -q -f -T 1 -o "$work/m.mrx" "$las"
  points=$(python3 -c 'import struct, sys
h = open(sys.argv[1], "rb").read(375)
legacy = struct.unpack_from("<I", h, 107)[0]
print(legacy if legacy else struct.unpack_from("<Q", h, 247)[0])' "$las")
  record=$(python3 -c 'import struct, sys; print(struct.unpack_from("<H", open(sys.argv[1], "rb").read(107), 105)[0])' "$las")
  coded=$(stat -c %s "$work/m.mrx")
  for step in compress decompress; do
    if [ "$step" = compress ]; then input=$las output=$work/m.mrx; else input=$work/m.mrx output=$work/m.las; fi
    all=$(peak_mb "$tool" "$step" -q -f -o "$output" "$input")
    one=$(peak_mb "$tool" "$step" -q -f -T 1 -o "$output" "$input")
    awk -v f="$format" -v s="$step" -v all="$all" -v one="$one" -v cores="$cores" -v points="$points" \
        -v record="$record" -v coded="$coded" -v floor="$floor" 'BEGIN {
      chunk = (points < 50000 ? points : 50000)
      # Points are staged as their records, but the LAS 1.4 core as the 40
      # bytes of the fields it owns, the items after it each aligned to 8.
      staged = record
      if (f >= 6) staged = 40 + int((record - 30 + 7) / 8) * 8
      two_chunks = 2 * chunk * (staged + coded / points) / 1048576
      bound = two_chunks + one - floor
      worker = (all - one) / cores
      verdict = "meets"; if (worker > bound) verdict = "SHORT"
      printf "%-7s %-10s %9s %9s %11.1f %9.1f %8s\n", f, s, all, one, worker, bound, verdict }'
  done
  rm -f "$las" "$work/m.mrx" "$work/m.las"
done
