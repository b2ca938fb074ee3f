#!/usr/bin/env bash
# Peak resident memory of the morlix tool compressing a large LAS file that
# arrives through a pipe, next to the same file named on the command line.
#   bench/tool_pipe_memory.sh               about 300 MB of LAS
#   REPEAT=n BUILD=dir bench/tool_pipe_memory.sh
# The LAS is the golden real-data file decompressed (10.4 MB, 274305 points)
# with its points repeated REPEAT times (30 by default). Needs GNU time
# (/usr/bin/time, Debian package "time") and python3.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD:-build-bench-tool}
repeat=${REPEAT:-30}
golden=tests/data/golden/real12-x4-v2-c300000.mrx
[[ -x /usr/bin/time ]] || { echo "needs /usr/bin/time (apt-get install time)" >&2; exit 1; }
[[ -f "$golden" ]] || { echo "needs $golden" >&2; exit 1; }

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DMORLIX_BUILD_TESTS=OFF -DMORLIX_BUILD_EXAMPLES=OFF >/dev/null
cmake --build "$build" -j 2 --target morlix_cli >/dev/null
tool=$build/tools/morlix
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$tool" decompress -q "$golden" -o "$work/one.las"
python3 bench/repeat_las.py "$work/one.las" "$work/big.las" "$repeat"
size=$(stat -c %s "$work/big.las")
echo "LAS of $size bytes"
measure() {
  local label=$1
  shift
  /usr/bin/time -f "$label: %M KiB peak resident, %e s" "$@"
}
measure "named file      " "$tool" compress -q "$work/big.las" -o "$work/file.mrx"
measure "from a pipe     " bash -c "cat '$work/big.las' | '$tool' compress -q - -o '$work/pipe.mrx'"
measure "pipe to a pipe  " bash -c "cat '$work/big.las' | '$tool' compress -q - > '$work/stdout.mrx'"
cmp "$work/file.mrx" "$work/pipe.mrx" && cmp "$work/file.mrx" "$work/stdout.mrx" && echo "outputs identical"
