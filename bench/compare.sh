#!/usr/bin/env bash
# The conversion and receive paths of this checkout against an earlier
# commit, in one command:
#
#   bench/compare.sh BASE [SECTION...]      sections: process load (default: both)
#
# Builds this checkout as bench/run.sh does (build-bench/, Release, with the
# benchmarks) and the sflowdump of commit BASE alone (git archive into a
# temporary folder, its own Release build, removed at exit). The corpora,
# the corpus generator and the load sender are this checkout's, so both
# programs read the same input.
#
# process: sflowdump -r FILE MODE > /dev/null for every mode on the
# generated corpus of DATAGRAMS datagrams (default 300000; the corpus of
# run.sh when it has that size, else build-bench/corpus/generated-Nk.pcap).
# After one warm-up run of each, PAIRS pairs (default 7) of a BASE run
# then a HEAD run, all on one CPU (CPU, default the last), each timed as
# its user+sys CPU time. Per mode: the median and the min-max of each
# side, head/base of the medians, and a verdict: "slower" when the head's
# median is above the base's slowest run, "faster" when it is below the
# base's fastest, "same" when it lies within the base's own spread. "n/a"
# marks a mode one of the two programs does not have.
#
# load: the live receive path, sflowdump -q and -l > /dev/null (run.sh's
# kinds quiet and lines-null) with -w 1 and -w 4 (LOAD_COMPARE_WORKERS),
# each at the fixed rates LOAD_COMPARE_RATES (default 200000 400000
# 800000 datagrams/s) for LOAD_SECONDS (default 2), LOAD_PAIRS rounds
# (default 2) of a BASE run then a HEAD run. Per rate and side: datagrams
# received and lost (summed over the rounds; lost as run.sh counts it:
# kernel and queue drops plus what was sent and never received) and the
# loss of each round; a verdict from the rounds' losses.
#
# The results also go to build-bench/compare.txt. Loopback only; every
# loop is bounded.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
# shellcheck source=bench/common.sh
source bench/common.sh

if [ $# -lt 1 ] || [[ $1 == -* ]]; then
  echo "usage: bench/compare.sh BASE [process] [load]" >&2
  exit 2
fi
base_rev=$1
shift
sections=${*:-"process load"}
for s in $sections; do
  case $s in
    process | load) ;;
    *) echo "bench: unknown section $s (process load)" >&2; exit 2 ;;
  esac
done
base_commit=$(git rev-parse --verify --quiet "$base_rev^{commit}") || {
  echo "bench: $base_rev is not a commit" >&2
  exit 2
}

DATAGRAMS=${DATAGRAMS:-300000}
PAIRS=${PAIRS:-7}
CPU=${CPU:-$(($(nproc) - 1))}
TSHARK_DATAGRAMS=${TSHARK_DATAGRAMS:-50000}
LOAD_SECONDS=${LOAD_SECONDS:-2}
LOAD_THREADS=${LOAD_THREADS:-8}
LOAD_PAIRS=${LOAD_PAIRS:-2}
LOAD_COMPARE_RATES=${LOAD_COMPARE_RATES:-"200000 400000 800000"}
LOAD_COMPARE_WORKERS=${LOAD_COMPARE_WORKERS:-"1 4"}

build=$root/build-bench
corpus=$build/corpus
results=$build/compare.txt
udp_load=$build/bench/udp_load
head_bin=$build/sflowdump
scratch=$(mktemp -d)
base_bin=$scratch/base/build/sflowdump
# The -l output of a load run goes to tmpfs where there is one.
lines_dir=$scratch
[ -d /dev/shm ] && [ -w /dev/shm ] && lines_dir=/dev/shm
trap 'rm -rf "$scratch" "$lines_dir"/sflowdump-load-$$.out' EXIT

say() { echo "$@" | tee -a "$results"; }

# ---- builds: this checkout as run.sh builds it, BASE's program alone
build_base() {
  mkdir -p "$scratch/base"
  git archive "$base_commit" | tar -x -C "$scratch/base"
  cmake -S "$scratch/base" -B "$scratch/base/build" -DCMAKE_BUILD_TYPE=Release -DSFLOWDUMP_TESTS=OFF >/dev/null
  cmake --build "$scratch/base/build" --target sflowdump -j"$(build_jobs)" >/dev/null
}
build_bench_tree
build_base
: >"$results"

head_name=$(git rev-parse --short HEAD)
[ -z "$(git status --porcelain --untracked-files=no)" ] || head_name="$head_name + uncommitted changes"
say "base: $(git log -1 --format='%h %s' "$base_commit")"
say "head: $head_name (this checkout)"

# ---- numbers: the median, min and max of the figures on standard input
spread_of() {
  sort -g | awk '{ v[NR] = $1 } END {
    m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
    printf "%.3f %.3f %.3f\n", m, v[1], v[NR] }'
}

# ---- conversion: user+sys CPU seconds of one run, pinned, output to
# /dev/null; "failed N" when the program exits with status N
pin=()
command -v taskset >/dev/null 2>&1 && pin=(taskset -c "$CPU")
cpu_once() {
  local TIMEFORMAT='%3U %3S' t code=0
  t=$({ time "${pin[@]}" "$@" >/dev/null 2>&1; } 2>&1) || code=$?
  if [ "$code" != 0 ]; then
    echo "failed $code"
    return
  fi
  awk '{ printf "%.3f", $1 + $2 }' <<<"$t"
}
# Whether BINARY takes the mode's options: a run on a small capture.
has_mode() {
  local bin=$1
  shift
  "$bin" -r examples/ovs_rate1_hdr128.pcap "$@" >/dev/null 2>&1
}
process_corpus_name() {
  local known=$corpus/generated.pcap.counts
  if [ -s "$known" ] && [ "$(cut -d' ' -f1 "$known")" = "datagrams=$DATAGRAMS" ]; then
    echo generated
  elif [ $((DATAGRAMS % 1000)) = 0 ]; then
    echo "generated-$((DATAGRAMS / 1000))k"
  else
    echo "generated-$DATAGRAMS"
  fi
}
# process_verdict BASE_MIN BASE_MAX HEAD_MEDIAN: the head's median against
# the base's runs, their spread widened by 1 % of the base's slowest run
# and by at least 2 ms (the timing's resolution is 1 ms)
process_verdict() {
  awk -v lo="$1" -v hi="$2" -v h="$3" 'BEGIN {
    d = hi * 0.01; if (d < 0.002) d = 0.002
    print (h > hi + d ? "slower" : h < lo - d ? "faster" : "same") }'
}
process_row() { printf '%-34s %9s %13s %9s %13s %9s  %s' "$@"; }
slower_modes=""
# The NetFlow collector of a run: a loopback counter that ends one second
# after the last datagram, so that the sends succeed; "" for other modes.
netflow_port=""
start_counter() {
  counter=""
  [ -n "$netflow_port" ] || return 0
  "$udp_load" count "$netflow_port" 600 >"$scratch/netflow" &
  counter=$!
  wait_bound "$netflow_port" 1 || true
}
# finish_counter SIDE: waits (10 s at most) for the counter to end and
# keeps its count in $scratch/SIDE.netflow ("-" when it did not end).
finish_counter() {
  [ -n "$counter" ] || return 0
  for _ in $(seq 100); do
    kill -0 "$counter" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$counter" 2>/dev/null; then
    kill "$counter" 2>/dev/null || true
    wait "$counter" 2>/dev/null || true
    echo - >>"$scratch/$1.netflow"
    return
  fi
  wait "$counter" 2>/dev/null || true
  field received "$(cat "$scratch/netflow")" >>"$scratch/$1.netflow"
}
# run_side SIDE FILE ARGS...: one timed run of that side's program
run_side() {
  local side=$1 file=$2 bin=$head_bin counter t
  shift 2
  [ "$side" = base ] && bin=$base_bin
  start_counter
  t=$(cpu_once "$bin" -r "$file" "$@")
  finish_counter "$side"
  echo "$t"
}
# process_mode LABEL FILE ARGS...: the pairs of one mode and its row
process_mode() {
  local label=$1 file=$2
  shift 2
  local missing=""
  has_mode "$base_bin" "$@" || missing="$missing base"
  has_mode "$head_bin" "$@" || missing="$missing head"
  if [ -n "$missing" ]; then
    say "$(process_row "$label" n/a - n/a - - "n/a (not in${missing})")"
    return
  fi
  local side t
  for side in base head; do
    run_side "$side" "$file" "$@" >/dev/null  # the warm-up
    : >"$scratch/$side.times"
    : >"$scratch/$side.netflow"
  done
  for _ in $(seq "$PAIRS"); do
    for side in base head; do
      t=$(run_side "$side" "$file" "$@")
      if [[ $t == failed* ]]; then
        say "$(process_row "$label" - - - - - "$side run $t")"
        return
      fi
      echo "$t" >>"$scratch/$side.times"
    done
  done
  local bm blo bhi hm hlo hhi verdict
  read -r bm blo bhi < <(spread_of <"$scratch/base.times")
  read -r hm hlo hhi < <(spread_of <"$scratch/head.times")
  verdict=$(process_verdict "$blo" "$bhi" "$hm")
  [ "$verdict" = slower ] && slower_modes="$slower_modes $label;"
  say "$(process_row "$label" "$bm" "$blo-$bhi" "$hm" "$hlo-$hhi" \
    "$(awk -v h="$hm" -v b="$bm" 'BEGIN { printf "%.3f", (b > 0 ? h / b : 0) }')" "$verdict")"
  [ -n "$netflow_port" ] && say "   NetFlow datagrams counted at the loopback collector per run: base $(counts_of base), head $(counts_of head)"
  return 0
}
counts_of() { sort -u "$scratch/$1.netflow" | paste -sd/; }
section_process() {
  local name file
  name=$(process_corpus_name)
  make_corpus "$name" "$DATAGRAMS" 1
  file=$corpus/$name.pcap
  cat "$file" >/dev/null  # into the page cache
  say ""
  say "== Conversion: sflowdump -r FILE MODE > /dev/null, $(count_of "$name" datagrams) datagrams, $(count_of "$name" samples) samples ($name.pcap)"
  say "   user+sys CPU s of each run on CPU $CPU; $PAIRS pairs (a base run, then a head run) after one warm-up run of each"
  say "   slower / faster: the head's median above the base's slowest run / below its fastest (by over 1 % and 2 ms);"
  say "   same: within the base's own spread"
  say "$(process_row mode 'base med' 'base min-max' 'head med' 'head min-max' head/base verdict)"
  local port
  port=$(free_port)
  local modes=("decode only (-q)|-q" "text dump|" "lines (-l)|-l" "JSON lines (-j)|-j" "tcpdump (-t)|-t" "HTTP log (-H)|-H"
    "protobuf records (-b)|-b" "JSON records (-J)|-J" "NetFlow v5 (-c 127.0.0.1 -d PORT)|-c 127.0.0.1 -d $port"
    "IPFIX (-c 127.0.0.1 -d PORT -N 10)|-c 127.0.0.1 -d $port -N 10")
  local entry
  for entry in "${modes[@]}"; do
    local label=${entry%%|*} options=${entry#*|}
    netflow_port=""
    [[ $options == -c* ]] && netflow_port=$port
    # shellcheck disable=SC2086
    process_mode "$label" "$file" $options
  done
  say "   modes slower at head:${slower_modes:- none}"
}

# ---- receive: the rounds of one kind, worker count and rate, and its row
load_row() { printf '%-10s %2s %8s  %13s %9s %-17s  %13s %9s %-17s  %s' "$@"; }
worse_loads=""
# load_side KIND WORKERS RATE SIDE: one run of that side's program; appends
# "received lost sent note" to $scratch/SIDE.load
load_side() {
  local kind=$1 workers=$2 rate=$3 side=$4 code=0
  sflowdump=$head_bin
  [ "$side" = base ] && sflowdump=$base_bin
  load_measure "$kind" "$workers" "$rate" || code=$?
  if [ "$code" = 3 ]; then
    echo "0 0 0 did-not-start" >>"$scratch/$side.load"
    return
  fi
  local note=""
  [[ $load_note == *"sender short"* ]] && note=sender-short
  [ "$stop_code" = 0 ] || note="${note:+$note,}exit-$stop_code"
  echo "$load_received $load_lost $load_sent ${note:--}" >>"$scratch/$side.load"
}
# load_summary SIDE: "received lost loss%/round..." of the rounds
load_summary() {
  awk '{ r += $1; l += $2; p = p (NR > 1 ? "/" : "") sprintf("%.2f", $3 ? 100 * $2 / $3 : 0) }
       END { printf "%d %d %s", r, l, p }' "$scratch/$1.load"
}
# load_notes SIDE: the rounds with a remark (sender short, an exit status
# other than 0, a receiver that did not start)
load_notes() {
  awk -v side="$1" '$4 != "-" { n[$4]++ } END { for (k in n) printf "; %s: %s in %d of %d", side, k, n[k], NR }' \
    "$scratch/$1.load"
}
# load_verdict: from each round's loss (lost / sent) of the two sides;
# "more" or "less" only when every round of the head's loses more or less
# than every round of the base's, by over a hundredth of what was sent
load_verdict() {
  awk 'FNR == 1 { side++ }
       { x = $3 ? $2 / $3 : 0
         if (!(side in lo) || x < lo[side]) lo[side] = x
         if (!(side in hi) || x > hi[side]) hi[side] = x }
       END { print (lo[2] > hi[1] + 0.01 ? "head loses more" : hi[2] < lo[1] - 0.01 ? "head loses less" : "same") }' \
    "$scratch/base.load" "$scratch/head.load"
}
load_compare() {
  local kind=$1 workers=$2 rate=$3
  : >"$scratch/base.load"
  : >"$scratch/head.load"
  for _ in $(seq "$LOAD_PAIRS"); do
    load_side "$kind" "$workers" "$rate" base
    load_side "$kind" "$workers" "$rate" head
  done
  local br bl bp hr hl hp verdict
  read -r br bl bp <<<"$(load_summary base)"
  read -r hr hl hp <<<"$(load_summary head)"
  verdict=$(load_verdict)
  [ "$verdict" = "head loses more" ] && worse_loads="$worse_loads $kind -w $workers at $rate;"
  say "$(load_row "$kind" "$workers" "$rate" "$br" "$bl" "$bp" "$hr" "$hl" "$hp" \
    "$verdict$(load_notes base)$(load_notes head)")"
}
section_load() {
  make_corpus generated-small "$TSHARK_DATAGRAMS" 1
  say ""
  say "== Receive on loopback: $LOAD_SECONDS s per run, corpus generated-small, sender as in run.sh's load test ($LOAD_THREADS threads)"
  say "   quiet: sflowdump -q -S -w N -p PORT; lines-null: sflowdump -l -S -w N -p PORT > /dev/null"
  say "   rounds: $LOAD_PAIRS, each a base run then a head run; received and lost: summed over the rounds"
  say "   lost = kernel drops + queue drops + (sent - received - kernel drops); loss %: lost / sent, each round"
  say "   head loses more / less: every head round's loss % above / below every base round's, by over 1 point; else same"
  say "$(load_row kind -w rate/s 'base received' lost 'loss % by round' 'head received' lost 'loss % by round' verdict)"
  local kind workers rate
  for kind in quiet lines-null; do
    for workers in $LOAD_COMPARE_WORKERS; do
      for rate in $LOAD_COMPARE_RATES; do
        load_compare "$kind" "$workers" "$rate"
      done
    done
  done
  say "   rates where head loses more:${worse_loads:- none}"
}

for s in $sections; do "section_$s"; done
echo ""
echo "results: $results"
