# shellcheck shell=bash
# Shell helpers shared by the benchmark scripts (sourced).

# A UDP port on loopback that no socket uses now.
free_port() {
  local p
  for _ in $(seq 200); do
    p=$((20000 + RANDOM % 30000))
    if ! grep -qi ":$(printf '%04X' "$p") " /proc/net/udp /proc/net/udp6 2>/dev/null; then
      echo "$p"
      return
    fi
  done
  echo "bench: no free UDP port" >&2
  exit 1
}

# A TCP port on loopback that no socket uses now.
free_tcp_port() {
  local p
  for _ in $(seq 200); do
    p=$((20000 + RANDOM % 30000))
    if ! grep -qi ":$(printf '%04X' "$p") " /proc/net/tcp /proc/net/tcp6 2>/dev/null; then
      echo "$p"
      return
    fi
  done
  echo "bench: no free TCP port" >&2
  exit 1
}

field() {  # the value of KEY=VALUE named $1 in the text $2, or 0
  awk -v k="$1" '{ for (i = 1; i <= NF; i++) { n = index($i, "="); if (substr($i, 1, n - 1) == k) { print substr($i, n + 1); exit } } }' \
    <<<"$2" | grep . || echo 0
}

# ---- the build and the corpora. The callers set build (the build tree)
# and corpus (its corpus folder).

# At most 4 compile jobs: the machine is shared.
build_jobs() {
  local jobs
  jobs=$(nproc)
  [ "$jobs" -gt 4 ] && jobs=4
  echo "$jobs"
}
install_benchmark_library() {
  [ -e /usr/include/benchmark/benchmark.h ] && return 0
  if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null 2>&1; then
    (export DEBIAN_FRONTEND=noninteractive; apt-get update -qq && apt-get install -y -qq libbenchmark-dev) >/dev/null
  else
    echo "bench: Google Benchmark (libbenchmark-dev) is missing" >&2
    exit 1
  fi
}
# The Release tree of this checkout with the benchmarks, in $build.
build_bench_tree() {
  install_benchmark_library
  [ -x /usr/bin/time ] || { [ "$(id -u)" = 0 ] && apt-get install -y -qq time >/dev/null; }
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DSFLOWDUMP_BENCH=ON -DSFLOWDUMP_TESTS=OFF >/dev/null
  cmake --build "$build" -j"$(build_jobs)" >/dev/null
}

# make_corpus NAME DATAGRAMS [generator arguments]: $corpus/NAME.pcap, made
# again only when missing or of another size; records the sample count
make_corpus() {
  local name=$1 count=$2
  shift 2
  local file=$corpus/$name.pcap
  mkdir -p "$corpus"
  if [ ! -s "$file" ] || [ ! -s "$file.counts" ] || [ "$(cut -d' ' -f1 "$file.counts")" != "datagrams=$count" ]; then
    "$build/bench/sflow_corpus" "$file" "$count" "$@" >"$file.counts"
  fi
}
count_of() { sed -n "s/.*$2=\([0-9]*\).*/\1/p" "$corpus/$1.pcap.counts"; }

# ---- the receive load test
# Each run starts the receiver on a free port, sends the corpus at one rate
# with udp_load (LOAD_THREADS threads of 16 source ports each, so that
# SO_REUSEPORT spreads them over the workers), waits 0.2 s, stops the
# receiver with SIGTERM (sflowdump then empties its queues and prints -S)
# and keeps its counters. The callers set sflowdump, udp_load, scratch,
# corpus, lines_dir (where the -l output of lines-file goes),
# LOAD_THREADS and LOAD_SECONDS.
sockets_on() {  # IPv4 UDP sockets bound to port $1
  awk -v p=":$(printf '%04X' "$1")" 'toupper($2) ~ p"$" { n++ } END { print n + 0 }' /proc/net/udp
}
wait_bound() {  # until port $1 has $2 sockets, 5 s at most
  for _ in $(seq 100); do
    [ "$(sockets_on "$1")" -ge "$2" ] && return 0
    sleep 0.05
  done
  echo "bench: the receiver did not bind port $1" >&2
  return 1
}
# SIGTERM to $1, then waits (30 s at most) for it to end; sets stop_hwm
# (peak RSS in KB from /proc, last seen), stop_seconds and stop_code.
stop_receiver() {
  local pid=$1 start state hwm
  stop_hwm=$(awk '/^VmHWM:/ { print $2 }' "/proc/$pid/status" 2>/dev/null || echo 0)
  start=$EPOCHREALTIME
  kill -TERM "$pid" 2>/dev/null || true
  for _ in $(seq 3000); do
    read -r state hwm < <(awk '/^State:/ { s = $2 } /^VmHWM:/ { h = $2 } END { print s, h }' "/proc/$pid/status" 2>/dev/null || echo)
    [ -n "$hwm" ] && stop_hwm=$hwm
    [ -z "$state" ] || [ "$state" = Z ] && break
    sleep 0.01
  done
  [ "$state" = Z ] || [ -z "$state" ] || kill -KILL "$pid" 2>/dev/null || true
  stop_seconds=$(awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.2f", b - a }')
  stop_code=0
  wait "$pid" 2>/dev/null || stop_code=$?
}
# load_measure KIND WORKERS RATE: one run of $sflowdump. Sets load_achieved,
# load_sent, load_received, load_kd (kernel drops), load_rd (ring drops, "-"
# for bare), load_unacc, load_outputs and load_expected ("-" where there
# are none), load_lost and load_note. Returns 0 when nothing was lost, 1 on
# loss, 2 when the sender fell short of the rate (under 97 %) without loss,
# 3 when the receiver did not start.
load_measure() {
  local kind=$1 workers=$2 rate=$3 port pid out="" counts=() result
  port=$(free_port)
  local args=(-S -w "$workers" -p "$port")
  case $kind in
    bare) "$udp_load" bare "$port" 60 >"$scratch/bare" 2>"$scratch/err" & pid=$! ;;
    lines-null) "$sflowdump" -l "${args[@]}" >/dev/null 2>"$scratch/err" & pid=$! ;;
    lines-file)
      out=$lines_dir/sflowdump-load-$$.out
      "$sflowdump" -l "${args[@]}" >"$out" 2>"$scratch/err" & pid=$! ;;
    quiet) "$sflowdump" -q "${args[@]}" >/dev/null 2>"$scratch/err" & pid=$! ;;
    metrics | metrics-scraped)
      local metrics_port
      metrics_port=$(free_tcp_port)
      "$sflowdump" -q -M "127.0.0.1:$metrics_port" "${args[@]}" >/dev/null 2>"$scratch/err" & pid=$! ;;
    forward2)
      counts=("$(free_port)" "$(free_port)")
      "$sflowdump" "${args[@]}" -f "127.0.0.1/${counts[0]}" -f "127.0.0.1/${counts[1]}" >/dev/null 2>"$scratch/err" & pid=$! ;;
  esac
  if ! wait_bound "$port" "$([ "$kind" = bare ] && echo 1 || echo "$workers")"; then
    stop_receiver "$pid"
    return 3
  fi
  local scraper=""
  if [ "$kind" = metrics-scraped ]; then
    # A scrape of the whole page every second while the load runs.
    (while kill -0 "$pid" 2>/dev/null; do
      curl -s -o /dev/null --max-time 2 "http://127.0.0.1:$metrics_port/metrics" || true
      sleep 1
    done) &
    scraper=$!
  fi
  result=$("$udp_load" send -t "$LOAD_THREADS" "$corpus/generated-small.pcap" "$port" "$rate" "$LOAD_SECONDS" "${counts[@]}")
  sleep 0.2
  [ -n "$scraper" ] && { kill "$scraper" 2>/dev/null; wait "$scraper" 2>/dev/null || true; }
  stop_receiver "$pid"
  local sent samples achieved received kd rd="-" outputs="-" expected="-" note=""
  sent=$(field sent "$result")
  samples=$(field samples "$result")
  achieved=$(field achieved "$result")
  if [ "$kind" = bare ]; then
    received=$(field received "$(cat "$scratch/bare")")
    kd=$(field kernel_drops "$(cat "$scratch/bare")")
  else
    local stats
    stats=$(grep -m1 '^stats datagrams=' "$scratch/err" || true)
    [ -n "$stats" ] || note="no -S line (exit $stop_code)"
    received=$(field datagrams "$stats")
    kd=$(field kernel_drops "$stats")
    rd=$(field ring_drops "$stats")
  fi
  case $kind in
    lines-file) expected=$samples; outputs=$(grep -c -E '^(FLOW|CNTR),' "$out" || true); rm -f "$out" ;;
    forward2)
      expected=$((2 * sent))
      outputs=$(($(field "received_${counts[0]}" "$result") + $(field "received_${counts[1]}" "$result")))
      local t
      for t in "${counts[@]}"; do
        local line
        line=$(grep -m1 "^stats target=127.0.0.1/$t " "$scratch/err" || true)
        note="$note $t: forwarded=$(field sent "$line") dropped=$(field dropped "$line") errors=$(field errors "$line") target_drops=$(field "drops_$t" "$result");"
      done ;;
  esac
  local drops=$((kd + ${rd/-/0})) unacc=$((sent - received - kd))
  local lost=$((drops + unacc))
  [ "$expected" = - ] || lost=$((lost + expected - outputs))
  [ "$stop_code" = 0 ] || note="$note exit $stop_code"
  local code=0 short=0
  [ "$achieved" -lt $((rate * 97 / 100)) ] && short=1 && note="$note sender short"
  if [ "$lost" -ne 0 ]; then
    code=1
  elif [ "$short" = 1 ]; then
    code=2
  fi
  # shellcheck disable=SC2034  # read by the callers
  load_achieved=$achieved load_sent=$sent load_received=$received load_kd=$kd load_rd=$rd load_unacc=$unacc \
    load_outputs=$outputs load_expected=$expected load_lost=$lost load_note=$note
  return "$code"
}
