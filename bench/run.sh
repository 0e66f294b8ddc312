#!/usr/bin/env bash
# The benchmark, in one command:
#
#   bench/run.sh [SECTION...]      sections: process tshark rss micro load (default: all)
#
# Builds a Release tree with the benchmarks (build-bench/), writes the
# corpora (build-bench/corpus/: DATAGRAMS realistic version 5 datagrams,
# default 1000000, about 1.2 GB; smaller files for tshark and for the RSS
# series), then runs every figure and prints the tables. Each
# whole-process time is the best of REPEAT runs (default 3). The results
# also go to build-bench/results.txt. Loopback only; every loop is bounded.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
DATAGRAMS=${DATAGRAMS:-1000000}
REPEAT=${REPEAT:-3}
TSHARK_DATAGRAMS=${TSHARK_DATAGRAMS:-50000}
LOAD_SECONDS=${LOAD_SECONDS:-3}
LOAD_RATES=${LOAD_RATES:-"50000 100000 150000 200000 250000 300000 400000"}
sections=${*:-"process tshark rss micro load"}

build=$root/build-bench
corpus=$build/corpus
results=$build/results.txt
sflowdump=$build/sflowdump
udp_load=$build/bench/udp_load
scratch=$(mktemp -d)
# The -l output of the load test goes to tmpfs where there is one.
lines_dir=$scratch
[ -d /dev/shm ] && [ -w /dev/shm ] && lines_dir=/dev/shm
trap 'rm -rf "$scratch" "$lines_dir"/sflowdump-load-$$.out' EXIT

say() { echo "$@" | tee -a "$results"; }

# ---- build
install_benchmark_library() {
  [ -e /usr/include/benchmark/benchmark.h ] && return 0
  if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null 2>&1; then
    (export DEBIAN_FRONTEND=noninteractive; apt-get update -qq && apt-get install -y -qq libbenchmark-dev) >/dev/null
  else
    echo "bench: Google Benchmark (libbenchmark-dev) is missing" >&2
    exit 1
  fi
}
install_benchmark_library
[ -x /usr/bin/time ] || { [ "$(id -u)" = 0 ] && apt-get install -y -qq time >/dev/null; }
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DSFLOWDUMP_BENCH=ON -DSFLOWDUMP_TESTS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" >/dev/null
: >"$results"

# ---- corpora: name datagrams [generator arguments]; records the sample count
mkdir -p "$corpus"
make_corpus() {
  local name=$1 count=$2
  shift 2
  local file=$corpus/$name.pcap
  if [ ! -s "$file" ] || [ ! -s "$file.counts" ] || [ "$(cut -d' ' -f1 "$file.counts")" != "datagrams=$count" ]; then
    "$build/bench/sflow_corpus" "$file" "$count" "$@" >"$file.counts"
  fi
}
count_of() { sed -n "s/.*$2=\([0-9]*\).*/\1/p" "$corpus/$1.pcap.counts"; }

make_corpus generated "$DATAGRAMS" 1
make_corpus generated-small "$TSHARK_DATAGRAMS" 1
make_corpus real-small "$TSHARK_DATAGRAMS" --replicate examples/ovs_rate1_hdr128.pcap examples/pmacct_veth_vlan_rate2.pcap
make_corpus generated-10k 10000 1
make_corpus generated-100k 100000 1

# ---- timing helpers: wall time (microsecond clock of the shell), user+sys
# time and peak RSS (from /usr/bin/time) of one run; best_of keeps the run
# with the least wall time of REPEAT.
# timed_once OUTFILE command...: standard output to OUTFILE, or "pipe" for | cat > /dev/null
timed_once() {
  local out=$1 start end
  shift
  start=$EPOCHREALTIME
  if [ "$out" = pipe ]; then
    "${pin[@]}" /usr/bin/time -f "%U %S %M" -o "$scratch/time" "$@" 2>/dev/null | cat >/dev/null
  else
    "${pin[@]}" /usr/bin/time -f "%U %S %M" -o "$scratch/time" "$@" >"$out" 2>/dev/null
  fi
  end=$EPOCHREALTIME
  echo "$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.4f", b - a }') $(tail -1 "$scratch/time")"
}
# The runs go to one CPU (the last), and an untimed first run warms the
# CPU and the page cache.
pin=()
command -v taskset >/dev/null 2>&1 && pin=(taskset -c "$(($(nproc) - 1))")
best_of() {
  local best="" line
  timed_once "$@" >/dev/null
  for _ in $(seq "$REPEAT"); do
    line=$(timed_once "$@")
    if [ -z "$best" ] || awk -v a="${line%% *}" -v b="${best%% *}" 'BEGIN { exit !(a < b) }'; then best=$line; fi
  done
  echo "$best"
}
output_bytes() { "$@" 2>/dev/null | wc -c; }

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

# ---- whole-process figures, every output mode, /dev/null and a pipe
section_process() {
  local file=$corpus/generated.pcap
  local datagrams samples bytes
  datagrams=$(count_of generated datagrams)
  samples=$(count_of generated samples)
  bytes=$(count_of generated datagram_bytes)
  cat "$file" >/dev/null  # into the page cache
  say ""
  say "== Whole process: sflowdump -r FILE, $datagrams datagrams, $samples samples, $((bytes / 1000000)) MB of datagrams (best of $REPEAT)"
  say "$(printf '%-34s %-9s %8s %8s %11s %11s %9s %9s %8s' mode stdout 'wall s' 'cpu s' datagrams/s samples/s 'in MB/s' 'out MB/s' 'RSS KB')"
  local nfport
  nfport=$(free_port)
  local modes=("decode-only (-f 127.0.0.1/9)|-f 127.0.0.1/9" "text dump|" "lines (-l)|-l" "tcpdump (-t)|-t" "HTTP log (-H)|-H"
    "NetFlow (-c 127.0.0.1 -d $nfport)|-c 127.0.0.1 -d $nfport")
  for entry in "${modes[@]}"; do
    local label=${entry%%|*} args=${entry#*|}
    local out_total
    # shellcheck disable=SC2086
    out_total=$(output_bytes "$sflowdump" -r "$file" $args)
    for target in /dev/null pipe; do
      local counter=""
      if [[ $args == -c* ]]; then
        "$udp_load" count "$nfport" 120 >"$scratch/netflow" &
        counter=$!
        sleep 0.3
      fi
      local t
      # shellcheck disable=SC2086
      t=$(best_of "$target" "$sflowdump" -r "$file" $args)
      [ -n "$counter" ] && wait "$counter"
      read -r wall user sys rss <<<"$t"
      say "$(awk -v l="$label" -v o="$target" -v w="$wall" -v u="$user" -v s="$sys" -v r="$rss" -v d="$datagrams" \
        -v n="$samples" -v b="$bytes" -v ob="$out_total" \
        'BEGIN { printf "%-34s %-9s %8.3f %8.2f %11.0f %11.0f %9.0f %9.0f %8d", l, o, w, u + s, d / w, n / w, b / w / 1e6, ob / w / 1e6, r }')"
    done
    if [[ $args == -c* ]]; then
      say "   NetFlow datagrams received by the loopback collector per run: $(($(cut -d= -f2 "$scratch/netflow") / (REPEAT + 1)))"
    fi
  done
}

# ---- tshark on the same files, in the same run
TSHARK_FIELDS=(sflow_245.agent sflow.flow_sample.input_interface_value sflow.flow_sample.output_interface_value
  eth.src eth.dst eth.type sflow_245.vlan.in sflow_245.vlan.out ip.src ip.dst ipv6.src ipv6.dst ip.proto ip.dsfield
  ip.ttl tcp.srcport tcp.dstport udp.srcport udp.dstport tcp.flags sflow_245.header.frame_length ip.len
  sflow.flow_sample.sampling_rate sflow_245.ifindex sflow_245.ifinoct sflow_245.ifoutoct)
section_tshark() {
  if ! command -v tshark >/dev/null 2>&1; then
    say "== tshark: not installed, comparison skipped"
    return
  fi
  local fields=()
  for f in "${TSHARK_FIELDS[@]}"; do fields+=(-e "$f"); done
  say ""
  say "== Against tshark $(tshark --version 2>/dev/null | head -1 | awk '{print $3}') on the same files of $TSHARK_DATAGRAMS datagrams (sflowdump best of $REPEAT, tshark best of 2)"
  say "$(printf '%-15s %-44s %8s %11s %9s %8s' file command 'wall s' samples/s ratio 'RSS KB')"
  for name in generated-small real-small; do
    local file=$corpus/$name.pcap samples
    samples=$(count_of "$name" samples)
    cat "$file" >/dev/null
    local tv tf sv sl
    tv=$(REPEAT=2 best_of /dev/null tshark -r "$file" -d udp.port==6343,sflow -V)
    tf=$(REPEAT=2 best_of /dev/null tshark -r "$file" -d udp.port==6343,sflow -T fields "${fields[@]}")
    sv=$(best_of /dev/null "$sflowdump" -r "$file")
    sl=$(best_of /dev/null "$sflowdump" -r "$file" -l)
    row() {
      awk -v f="$name" -v c="$1" -v t="$2" -v n="$samples" -v ref="$3" \
        'BEGIN { split(t, a, " "); r = ref == "" ? "" : sprintf("%.0fx", (ref + 0) / a[1]);
                 printf "%-15s %-44s %8.3f %11.0f %9s %8d", f, c, a[1], n / a[1], r, a[4] }'
    }
    say "$(row 'tshark -V' "$tv" '')"
    say "$(row 'sflowdump (text dump)' "$sv" "${tv%% *}")"
    say "$(row "tshark -T fields (${#TSHARK_FIELDS[@]} fields)" "$tf" '')"
    say "$(row 'sflowdump -l' "$sl" "${tf%% *}")"
  done
  say "   ratio = tshark wall time / sflowdump wall time on the same file = the ratio of samples/s"
}

# ---- peak RSS against the file's size
section_rss() {
  say ""
  say "== Peak RSS (KB) against the file's size"
  say "$(printf '%-12s %12s %10s %10s %10s %10s' datagrams 'file MB' text -l -t 'decode-only')"
  for name in generated-10k generated-100k generated; do
    local file=$corpus/$name.pcap row
    row=$(printf '%-12s %12d' "$(count_of "$name" datagrams)" "$(($(stat -c %s "$file") / 1000000))")
    for args in "" "-l" "-t" "-f 127.0.0.1/9"; do
      local t
      # shellcheck disable=SC2086
      t=$(timed_once /dev/null "$sflowdump" -r "$file" $args)
      row="$row $(printf '%10d' "${t##* }")"
    done
    say "$row"
  done
  local size
  size=$(size -A "$sflowdump" | awk '$1 == ".bss" || $1 == ".data" { s += $2 } END { print int(s / 1024) }')
  say "   static data and buffers of the binary (.data + .bss): $size KB"
}

# ---- microbenchmarks of the decoder core
section_micro() {
  say ""
  say "== Microbenchmarks (one datagram through the driver, output to memory)"
  "$build/bench/decoder_bench" --benchmark_min_time=0.2 2>/dev/null | tee -a "$results"
}

# ---- UDP receive load test
udp_drops() {  # the drops column of the socket bound to port $1
  awk -v p=":$(printf '%04X' "$1")" 'toupper($2) ~ p"$" { print $NF; found = 1 } END { if (!found) print 0 }' /proc/net/udp
}
snmp_udp() {  # the Udp counter named $1 in /proc/net/snmp
  awk -v k="$1" '$1 == "Udp:" && !n { for (i = 2; i <= NF; i++) name[i] = $i; n = 1; next }
                 $1 == "Udp:" && n { for (i = 2; i <= NF; i++) if (name[i] == k) print $i }' /proc/net/snmp
}
wait_bound() {
  for _ in $(seq 100); do
    grep -qi ":$(printf '%04X' "$1") " /proc/net/udp && return 0
    sleep 0.05
  done
  echo "bench: sflowdump did not bind port $1" >&2
  return 1
}

load_run() {  # kind rate -> one table row
  local kind=$1 rate=$2 port out pid f1 f2 result
  port=$(free_port)
  local rcv_before
  rcv_before=$(snmp_udp RcvbufErrors)
  case $kind in
    bare) "$udp_load" bare "$port" 60 >"$scratch/bare" & pid=$! ;;
    lines-null) "$sflowdump" -l -p "$port" >/dev/null 2>"$scratch/err" & pid=$! ;;
    lines-file) out=$lines_dir/sflowdump-load-$$.out; "$sflowdump" -l -p "$port" >"$out" 2>"$scratch/err" & pid=$! ;;
    forward2)
      f1=$(free_port); f2=$(free_port)
      "$sflowdump" -p "$port" -f "127.0.0.1/$f1" -f "127.0.0.1/$f2" >/dev/null 2>"$scratch/err" & pid=$! ;;
  esac
  wait_bound "$port"
  if [ "$kind" = forward2 ]; then
    result=$("$udp_load" send "$corpus/generated-small.pcap" "$port" "$rate" "$LOAD_SECONDS" "$f1" "$f2")
  else
    result=$("$udp_load" send "$corpus/generated-small.pcap" "$port" "$rate" "$LOAD_SECONDS")
    sleep 0.5
  fi
  local drops
  drops=$(udp_drops "$port")
  [ "$kind" = bare ] || kill "$pid"
  wait "$pid" 2>/dev/null || true
  local rcv_after
  rcv_after=$(snmp_udp RcvbufErrors)
  local sent samples achieved handled expected
  sent=$(sed -n 's/.* sent=\([0-9]*\).*/\1/p' <<<"$result")
  samples=$(sed -n 's/.* samples=\([0-9]*\).*/\1/p' <<<"$result")
  achieved=$(sed -n 's/.* achieved=\([0-9]*\).*/\1/p' <<<"$result")
  case $kind in
    bare) expected=$sent; handled=$(cut -d= -f2 "$scratch/bare") ;;
    lines-null) expected=$sent; handled=$((sent - drops)) ;;
    lines-file) expected=$samples; handled=$(grep -c -E '^(FLOW|CNTR),' "$out" || true); rm -f "$out" ;;
    forward2)
      expected=$((2 * sent))
      handled=$(awk '{ for (i = 1; i <= NF; i++) if ($i ~ /^received_/) { split($i, a, "="); s += a[2] } } END { print s + 0 }' <<<"$result") ;;
  esac
  local lost=$((expected - handled))
  say "$(printf '%-11s %8d %9d %9d %10d %10d %9d %7s %10d %10d' "$kind" "$rate" "$achieved" "$sent" "$expected" "$handled" "$lost" \
    "$(awk -v l="$lost" -v e="$expected" 'BEGIN { printf "%.2f%%", 100 * l / e }')" "$drops" "$((rcv_after - rcv_before))")"
  [ "$lost" -eq 0 ] && [ "$drops" -eq 0 ]
}

section_load() {
  say ""
  say "== UDP receive load test on loopback, $LOAD_SECONDS s per rate, default socket buffer ($(cat /proc/sys/net/core/rmem_default) bytes)"
  say "   bare:       reference receiver, select + recvfrom per datagram and nothing else (udp_load bare)"
  say "   lines-null: sflowdump -l -p PORT > /dev/null, handled = sent - socket drops"
  say "   lines-file: sflowdump -l -p PORT > file on tmpfs, handled = FLOW/CNTR lines, expected = samples sent"
  say "   forward2:   sflowdump -p PORT -f 127.0.0.1/A -f 127.0.0.1/B, handled = datagrams arriving at A and B"
  say "$(printf '%-11s %8s %9s %9s %10s %10s %9s %7s %10s %10s' kind rate/s achieved sent expected handled lost loss sock-drops RcvbufErr)"
  for kind in bare lines-null lines-file forward2; do
    local best=0
    for rate in $LOAD_RATES; do
      if load_run "$kind" "$rate"; then best=$rate; fi
    done
    say "   $kind: highest rate without loss: $best datagrams/s"
  done
}

for s in $sections; do
  case $s in
    process | tshark | rss | micro | load) "section_$s" ;;
    *) echo "bench: unknown section $s (process tshark rss micro load)" >&2; exit 2 ;;
  esac
done
echo ""
echo "results: $results"
