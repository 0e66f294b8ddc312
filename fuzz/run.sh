#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs each for DURATION seconds
# (default 60), one after the other, or both at once with -p:
#
#   fuzz/run.sh [-p] [DURATION]
#
# The corpora grow in build-fuzz/corpus/; a crash leaves its input in
# build-fuzz/artifacts/ and makes the script fail.
set -euo pipefail
cd "$(dirname "$0")/.."
parallel=0
if [ "${1:-}" = "-p" ]; then parallel=1; shift; fi
duration=${1:-60}

if ! command -v clang++ >/dev/null 2>&1; then
  echo "fuzz: clang++ not found" >&2
  exit 2
fi
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DSFLOWDUMP_FUZZ=ON -DSFLOWDUMP_TESTS=OFF >/dev/null
cmake --build build-fuzz -j"$(nproc)" --target datagram_fuzzer capture_file_fuzzer make_seeds >/dev/null

cd build-fuzz
rm -rf seeds
mkdir -p seeds/datagram seeds/capture corpus/datagram corpus/capture artifacts logs
./fuzz/make_seeds seeds/datagram seeds/capture ../examples >/dev/null
# pcapng forms of the capture seeds, where Wireshark's editcap is at hand.
if command -v editcap >/dev/null 2>&1; then
  for f in seeds/capture/capture-*; do editcap -F pcapng "$f" "$f.pcapng" >/dev/null 2>&1 || rm -f "$f.pcapng"; done
fi

# -close_fd_mask=3: the decoder's own output and messages are dropped;
# libFuzzer and the sanitizers still report on a copy of standard error.
run_target() {
  local target=$1 maxlen=$2 corpus=$3
  ./fuzz/"$target" -max_total_time="$duration" -timeout=10 -rss_limit_mb=2048 -max_len="$maxlen" \
    -close_fd_mask=3 -print_final_stats=1 -artifact_prefix=artifacts/"$target"- \
    corpus/"$corpus" seeds/"$corpus" >logs/"$target".log 2>&1
}

report() {
  local target=$1 status=$2
  local runs
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' logs/"$target".log | grep -o '[0-9]*$' || echo "?")
  if [ "$status" -eq 0 ]; then
    echo "fuzz: $target: $runs runs in ${duration} s, no fault"
  else
    echo "fuzz: $target FAILED (exit $status) after $runs runs; log: build-fuzz/logs/$target.log" >&2
    grep -E 'ERROR|SUMMARY|runtime error|Test unit written' logs/"$target".log | head -20 >&2 || true
  fi
}

failed=0
if [ "$parallel" -eq 1 ]; then
  run_target datagram_fuzzer 65536 datagram & p1=$!
  run_target capture_file_fuzzer 65536 capture & p2=$!
  s1=0; wait "$p1" || s1=$?
  s2=0; wait "$p2" || s2=$?
  report datagram_fuzzer "$s1"; report capture_file_fuzzer "$s2"
  [ "$s1" -eq 0 ] && [ "$s2" -eq 0 ] || failed=1
else
  for pair in "datagram_fuzzer datagram" "capture_file_fuzzer capture"; do
    set -- $pair
    s=0; run_target "$1" 65536 "$2" || s=$?
    report "$1" "$s"
    [ "$s" -eq 0 ] || failed=1
  done
fi
exit "$failed"
