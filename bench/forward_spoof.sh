#!/usr/bin/env bash
# Forwarding load on loopback: the highest rate at which sflowdump forwards
# every datagram to two targets, with -P (each datagram sent through a raw
# socket with its agent's address and port) beside plain forwarding.
#
#   bench/forward_spoof.sh         (as root: -P needs CAP_NET_RAW)
#
# Builds the Release tree with the benchmarks (build-bench/, as
# bench/run.sh does) and the corpus generated-small (the first 20000
# datagrams are sent, in turn). Each row: udp_load send (THREADS threads x
# 16 source ports, paced sendmmsg batches) to sflowdump -S -p PORT -f
# 127.0.0.1/A -f 127.0.0.1/B [-P] for SECONDS, the copies counted at A and
# B (64 MiB buffers). A rate is lossless when sflowdump received every
# datagram sent (no kernel or queue drop), each target's line shows every
# one sent (no drop, no error), both counters received them all, and the
# sender reached 97 % of the rate. The rates go up by STEP until one
# loses, then REFINE halvings of the gap. Every loop is bounded.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
# shellcheck source=bench/common.sh
source bench/common.sh
SECONDS_PER_RATE=${SECONDS_PER_RATE:-2}
START=${START:-100000}
STEP=${STEP:-100000}
MAX_RATE=${MAX_RATE:-1500000}
REFINE=${REFINE:-3}
THREADS=${THREADS:-8}
JOBS=${JOBS:-4}

build=$root/build-bench
sflowdump=$build/sflowdump
udp_load=$build/bench/udp_load
corpus=$build/corpus/generated-small.pcap
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DSFLOWDUMP_BENCH=ON -DSFLOWDUMP_TESTS=OFF >/dev/null
cmake --build "$build" -j"$JOBS" >/dev/null
mkdir -p "$build/corpus"
[ -s "$corpus" ] || "$build/bench/sflow_corpus" "$corpus" 50000 1 >"$corpus.counts"

bound() {  # until an IPv4 UDP socket is bound to port $1, 5 s at most
  local p
  p=":$(printf '%04X' "$1")"
  for _ in $(seq 100); do
    awk -v p="$p" 'toupper($2) ~ p"$" { found = 1 } END { exit !found }' /proc/net/udp && return 0
    sleep 0.05
  done
  return 1
}
stop() {  # SIGTERM, then 30 s at most for it to end
  kill -TERM "$1" 2>/dev/null || true
  for _ in $(seq 3000); do
    kill -0 "$1" 2>/dev/null || break
    sleep 0.01
  done
  kill -KILL "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}

# run KIND RATE: one row; returns 0 when lossless.
run() {
  local kind=$1 rate=$2 port a b pid extra=()
  port=$(free_port); a=$(free_port); b=$(free_port)
  [ "$kind" = spoof2 ] && extra=(-P)
  "$sflowdump" -S -p "$port" -f "127.0.0.1/$a" -f "127.0.0.1/$b" "${extra[@]}" >/dev/null 2>"$scratch/err" &
  pid=$!
  if ! bound "$port"; then
    stop "$pid"
    echo "$kind $rate: sflowdump did not start: $(head -c 300 "$scratch/err")" >&2
    return 2
  fi
  local result stats
  result=$("$udp_load" send -t "$THREADS" "$corpus" "$port" "$rate" "$SECONDS_PER_RATE" "$a" "$b")
  local cpu
  cpu=$(awk '{ printf "%.2f", ($14 + $15) / 100 }' "/proc/$pid/stat" 2>/dev/null || echo -)
  sleep 0.2
  stop "$pid"
  stats=$(cat "$scratch/err")
  local sent achieved received drops ca cb note="" lost=0 line
  sent=$(field sent "$result")
  achieved=$(field achieved "$result")
  line=$(grep -m1 '^stats datagrams=' <<<"$stats" || true)
  received=$(field datagrams "$line")
  drops=$(($(field kernel_drops "$line") + $(field ring_drops "$line")))
  ca=$(field "received_$a" "$result")
  cb=$(field "received_$b" "$result")
  for t in "$a" "$b"; do
    line=$(grep -m1 "^stats target=127.0.0.1/$t " <<<"$stats" || true)
    note="$note $t: sent=$(field sent "$line") dropped=$(field dropped "$line") errors=$(field errors "$line")"
    [ "$kind" = spoof2 ] && note="$note unspoofed=$(field unspoofed "$line")"
    [ "$(field dropped "$line")" = 0 ] && [ "$(field errors "$line")" = 0 ] && [ "$(field sent "$line")" = "$sent" ] || lost=1
  done
  [ "$received" = "$sent" ] && [ "$drops" = 0 ] && [ "$ca" = "$sent" ] && [ "$cb" = "$sent" ] || lost=1
  local verdict=lossless code=0
  if [ "$lost" = 1 ]; then
    verdict=loss; code=1
  elif [ "$achieved" -lt $((rate * 97 / 100)) ]; then
    verdict=short; code=1
  fi
  printf '%-8s %8d %8d %8d %8d %8d %9d %9d %8s %8s %s\n' "$kind" "$rate" "$achieved" "$sent" "$received" "$drops" "$ca" "$cb" "$cpu" "$verdict" "$note"
  return "$code"
}

# series KIND: the rates up by STEP until one loses, then REFINE halvings.
series() {
  local kind=$1 lo=0 hi=0 rate=$START why=""
  while [ "$rate" -le "$MAX_RATE" ]; do
    if run "$kind" "$rate"; then lo=$rate; else hi=$rate; break; fi
    rate=$((rate + STEP))
  done
  for _ in $(seq "$REFINE"); do
    [ "$hi" = 0 ] && break
    rate=$(((lo + hi) / 2 / 5000 * 5000))
    { [ "$rate" -le "$lo" ] || [ "$rate" -ge "$hi" ]; } && break
    if run "$kind" "$rate"; then lo=$rate; else hi=$rate; fi
  done
  [ "$hi" = 0 ] || why=" (first loss or shortfall at $hi)"
  summary="$summary
   $kind: highest lossless rate $lo datagrams/s$why"
}

summary=""
echo "== forwarding to two loopback targets, $SECONDS_PER_RATE s per rate, $THREADS sending threads"
echo "   drops: sflowdump's kernel and queue drops; copy_A, copy_B: counted at the targets; cpu_s: sflowdump's user+system time"
printf '%-8s %8s %8s %8s %8s %8s %9s %9s %8s %8s  %s\n' kind rate/s achieved sent received drops copy_A copy_B cpu_s verdict note
series forward2
if [ "$(id -u)" = 0 ]; then
  series spoof2
else
  summary="$summary
   spoof2: not run (-P needs CAP_NET_RAW; run as root)"
fi
echo "$summary"
