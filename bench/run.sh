#!/usr/bin/env bash
# The benchmark, in one command:
#
#   bench/run.sh [SECTION...]      sections: process tshark rss kafka records micro load metrics (default: all)
#
# After the sections, a table of the conversion-speed goals gathers the
# figures of this run (process, tshark and rss give them).
# bench/compare.sh BASE sets the conversion and receive figures beside
# those of an earlier commit.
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
# shellcheck source=bench/common.sh
source bench/common.sh
DATAGRAMS=${DATAGRAMS:-1000000}
REPEAT=${REPEAT:-3}
TSHARK_DATAGRAMS=${TSHARK_DATAGRAMS:-50000}
LOAD_SECONDS=${LOAD_SECONDS:-2}
LOAD_RATES=${LOAD_RATES:-"50000 100000 200000 300000 400000"}
LOAD_WORKER_RATES=${LOAD_WORKER_RATES:-"200000 400000 600000 800000 1000000 1200000 1500000"}
LOAD_WORKERS=${LOAD_WORKERS:-"1 2 4 8"}
LOAD_FORWARD_RATES=${LOAD_FORWARD_RATES:-"100000 200000"}
LOAD_REFINE=${LOAD_REFINE:-3}
LOAD_THREADS=${LOAD_THREADS:-8}
LOAD_METRICS_WORKERS=${LOAD_METRICS_WORKERS:-"1 4"}
sections=${*:-"process tshark rss kafka records micro load metrics"}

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
build_bench_tree
: >"$results"

# ---- corpora (make_corpus NAME DATAGRAMS [generator arguments])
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


# Figures of this run kept for the goals table: wall time and samples/s
# by "mode|stdout", tshark ratios by file, the highest peak RSS seen.
declare -A process_wall process_rate tshark_ratio
peak_rss=0
note_rss() { [ "$1" -gt "$peak_rss" ] && peak_rss=$1; return 0; }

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
  local modes=("decode only (-q)|-q" "text dump|" "lines (-l)|-l" "JSON lines (-j)|-j" "tcpdump (-t)|-t" "HTTP log (-H)|-H"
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
      process_wall["$label|$target"]=$wall
      process_rate["$label|$target"]=$(awk -v n="$samples" -v w="$wall" 'BEGIN { printf "%.0f", n / w }')
      process_bytes=$bytes
      note_rss "$rss"
      say "$(awk -v l="$label" -v o="$target" -v w="$wall" -v u="$user" -v s="$sys" -v r="$rss" -v d="$datagrams" \
        -v n="$samples" -v b="$bytes" -v ob="$out_total" \
        'BEGIN { printf "%-34s %-9s %8.3f %8.2f %11.0f %11.0f %9.0f %9.0f %8d", l, o, w, u + s, d / w, n / w, b / w / 1e6, ob / w / 1e6, r }')"
    done
    if [[ $args == -c* ]]; then
      say "   NetFlow datagrams received by the loopback collector per run: $(($(cut -d= -f2 "$scratch/netflow") / (REPEAT + 1)))"
    fi
    [ "$out_total" -gt 0 ] && note_pipe_copy "$label" "$out_total"
  done
  for entry in "${modes[@]}"; do
    local label=${entry%%|*}
    [ -n "${pipe_copy["$label"]:-}" ] &&
      say "   $label: the same $((${pipe_output["$label"]} / 1000000)) MB through the pipe alone (dd bs=64k): ${pipe_copy["$label"]} s"
  done
  return 0
}

# The machine's limit for a mode into a pipe: the time the kernel takes to
# copy the mode's output through the pipe to cat, measured with dd writing
# the same bytes in the same 64 KB blocks (less dd's time into /dev/null).
declare -A pipe_copy pipe_output
note_pipe_copy() {
  local label=$1 bytes=$2 blocks through alone
  blocks=$(((bytes + 65535) / 65536))
  through=$(best_of pipe dd if=/dev/zero bs=64k count="$blocks" status=none)
  alone=$(best_of /dev/null dd if=/dev/zero bs=64k count="$blocks" status=none)
  pipe_copy["$label"]=$(awk -v a="${through%% *}" -v b="${alone%% *}" 'BEGIN { d = a - b; printf "%.3f", (d > 0 ? d : 0) }')
  pipe_output["$label"]=$bytes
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
    tshark_ratio["$name|-V"]=$(awk -v a="${tv%% *}" -v b="${sv%% *}" 'BEGIN { printf "%.0fx", a / b }')
    tshark_ratio["$name|fields"]=$(awk -v a="${tf%% *}" -v b="${sl%% *}" 'BEGIN { printf "%.0fx", a / b }')
    tshark_rate["$name|-V"]=$(awk -v a="${tv%% *}" -v n="$samples" 'BEGIN { printf "%.0f", n / a }')
    tshark_rate["$name|fields"]=$(awk -v a="${tf%% *}" -v n="$samples" 'BEGIN { printf "%.0f", n / a }')
    tshark_rate["$name|text"]=$(awk -v a="${sv%% *}" -v n="$samples" 'BEGIN { printf "%.0f", n / a }')
    tshark_rate["$name|-l"]=$(awk -v a="${sl%% *}" -v n="$samples" 'BEGIN { printf "%.0f", n / a }')
    note_rss "${sv##* }"
    note_rss "${sl##* }"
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
  say "$(printf '%-12s %12s %10s %10s %10s %10s %10s' datagrams 'file MB' text -l -j -t 'decode -q')"
  for name in generated-10k generated-100k generated; do
    local file=$corpus/$name.pcap row
    row=$(printf '%-12s %12d' "$(count_of "$name" datagrams)" "$(($(stat -c %s "$file") / 1000000))")
    for args in "" "-l" "-j" "-t" "-q"; do
      local t
      # shellcheck disable=SC2086
      t=$(timed_once /dev/null "$sflowdump" -r "$file" $args)
      note_rss "${t##* }"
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
LOAD_HEADER=$(printf '%-10s %2s %8s %8s %8s %8s %7s %7s %6s %7s %9s %9s %7s %5s %5s  %s' kind -w rate/s achieved sent received \
  kern_dr ring_dr unacc loss outputs expected out_los 'end s' 'RSS' note)
# load_run KIND WORKERS RATE: one row of load_measure's figures; returns
# 0 when nothing was lost, 1 on loss (or when the receiver did not start),
# 2 when the sender fell short of the rate (under 97 %) without loss.
load_run() {
  local kind=$1 workers=$2 rate=$3 code=0
  load_measure "$kind" "$workers" "$rate" || code=$?
  if [ "$code" = 3 ]; then
    say "$(printf '%-10s %2d %8d  the receiver did not start (exit %s)' "$kind" "$workers" "$rate" "$stop_code")"
    return 1
  fi
  say "$(awk -v k="$kind" -v w="$workers" -v r="$rate" -v a="$load_achieved" -v s="$load_sent" -v rc="$load_received" \
    -v kd="$load_kd" -v rd="$load_rd" -v u="$load_unacc" -v o="$load_outputs" -v e="$load_expected" -v t="$stop_seconds" \
    -v m="$stop_hwm" -v n="$load_note" -v b="$kind" '
    BEGIN { ol = e == "-" ? "-" : sprintf("%.2f%%", e ? 100 * (e - o) / e : 0)
            rss = b == "bare" ? "-" : sprintf("%d", m / 1024)
            printf "%-10s %2d %8d %8d %8d %8d %7d %7s %6d %6.2f%% %9s %9s %7s %5s %5s  %s",
                   k, w, r, a, s, rc, kd, rd, u, s ? 100 * (kd + rd) / s : 0, o, e, ol, t, rss, n }')"
  return "$code"
}

# load_series KIND WORKERS REFINE RATE...: a row for each rate, then the
# highest rate below the first lossy (or short) one. With REFINE > 0,
# rates go on upwards by the last step until one loses (6 more at most),
# then REFINE halvings of the gap between the two.
load_series() {
  local kind=$1 workers=$2 refine=$3 lo=0 hi=0 step=0 prev=0 rate code why=""
  shift 3
  for rate in "$@"; do
    code=0
    load_run "$kind" "$workers" "$rate" || code=$?
    if [ "$hi" = 0 ]; then
      if [ "$code" = 0 ]; then lo=$rate; else hi=$rate; why=$code; fi
    fi
    step=$((rate - prev)); prev=$rate
  done
  if [ "$refine" -gt 0 ]; then
    rate=$prev
    for _ in $(seq 6); do
      [ "$hi" = 0 ] || break
      rate=$((rate + step))
      code=0
      load_run "$kind" "$workers" "$rate" || code=$?
      if [ "$code" = 0 ]; then lo=$rate; else hi=$rate; why=$code; fi
    done
    for _ in $(seq "$refine"); do
      [ "$hi" = 0 ] && break
      rate=$(((lo + hi) / 2 / 5000 * 5000))
      { [ "$rate" -le "$lo" ] || [ "$rate" -ge "$hi" ]; } && break
      code=0
      load_run "$kind" "$workers" "$rate" || code=$?
      if [ "$code" = 0 ]; then lo=$rate; else hi=$rate; why=$code; fi
    done
  fi
  local tail=""
  [ "$hi" = 0 ] || tail=" ($([ "$why" = 2 ] && echo "sender short" || echo "loss") at $hi)"
  local how="steps"
  [ "$refine" -gt 0 ] && how="searched"
  say "   -> $kind -w $workers ($how): highest rate without loss: $lo datagrams/s$tail"
  highest_without_loss="$highest_without_loss $kind -w $workers ($how): $lo$tail;"
}

section_load() {
  local highest_without_loss=""
  say ""
  say "== UDP receive load test on loopback, $LOAD_SECONDS s per rate, corpus generated-small (first 20000 datagrams, $(($(count_of generated-small datagram_bytes) / $(count_of generated-small datagrams))) bytes each on average)"
  say "   sender: udp_load send, $LOAD_THREADS threads x 16 source ports, sendmmsg batches paced against the clock"
  say "   sflowdump: default -B 32m socket buffer, -R 64m queue per worker, -S; stopped with SIGTERM 0.2 s after the send"
  say "   bare:       udp_load bare, poll + recvmmsg batches of 64 on one socket with a 32 MiB buffer, nothing else"
  say "   lines-null: sflowdump -l -S -w N -p PORT > /dev/null"
  say "   lines-file: sflowdump -l -S -w N -p PORT > $lines_dir/FILE; outputs = FLOW/CNTR lines, expected = samples sent"
  say "   forward2:   sflowdump -S -w N -p PORT -f 127.0.0.1/A -f 127.0.0.1/B; outputs = datagrams counted at A and B (64 MiB buffers)"
  say "   received, kern_dr, ring_dr: sflowdump's -S datagrams, kernel_drops, ring_drops (bare: its own count and SO_RXQ_OVFL)"
  say "   unacc = sent - received - kern_dr; loss = (kern_dr + ring_dr) / sent; out_los = (expected - outputs) / expected"
  say "   end s = SIGTERM to exit; RSS = sflowdump's peak (VmHWM), MB"
  say "$LOAD_HEADER"
  local rates worker_rates
  read -ra rates <<<"$LOAD_RATES"
  read -ra worker_rates <<<"$LOAD_WORKER_RATES"
  load_series bare 1 0 "${worker_rates[@]}"
  load_series lines-null 1 "$LOAD_REFINE" "${rates[@]}"
  load_series lines-file 1 "$LOAD_REFINE" "${rates[@]}"
  for rate in $LOAD_FORWARD_RATES; do load_run forward2 1 "$rate" || true; done
  for w in $LOAD_WORKERS; do
    load_series lines-null "$w" 0 "${worker_rates[@]}"
  done
  say "   highest rates without loss:$highest_without_loss"
}

# ---- the metrics endpoint: the highest lossless receive rate of -q -M
# with no scrape and with a scrape of the page every second, one worker
# and four
section_metrics() {
  local highest_without_loss=""
  if ! command -v curl >/dev/null 2>&1; then
    say "== metrics: curl not installed, section skipped"
    return
  fi
  say ""
  say "== Receive load with the metrics endpoint, $LOAD_SECONDS s per rate, corpus generated-small, sender as in the load test"
  say "   quiet:           sflowdump -q -S -w N -p PORT, no endpoint (what -M costs)"
  say "   metrics:         sflowdump -q -S -M 127.0.0.1:PORT -w N -p PORT, never scraped"
  say "   metrics-scraped: the same, its /metrics fetched with curl every second during the send"
  say "$LOAD_HEADER"
  local worker_rates
  read -ra worker_rates <<<"$LOAD_WORKER_RATES"
  for w in $LOAD_METRICS_WORKERS; do
    load_series quiet "$w" "$LOAD_REFINE" "${worker_rates[@]}"
    load_series metrics "$w" "$LOAD_REFINE" "${worker_rates[@]}"
    load_series metrics-scraped "$w" "$LOAD_REFINE" "${worker_rates[@]}"
  done
  say "   highest rates without loss:$highest_without_loss"
}

# ---- publishing to Kafka: librdkafka's mock cluster on loopback (3 brokers,
# a topic of 6 partitions, in a process of its own), beside -j to /dev/null
# on the same file; a run counts only when every message was acknowledged
section_kafka() {
  local cluster=$build/kafka_mock_cluster
  if [ ! -x "$cluster" ]; then
    say ""
    say "== Kafka: built without librdkafka, skipped"
    return
  fi
  local name=generated-100k file samples
  file=$corpus/$name.pcap
  samples=$(count_of "$name" samples)
  cat "$file" >/dev/null
  say ""
  say "== Kafka: sflowdump -r FILE -k BROKERS -S to librdkafka's mock cluster (3 brokers, 6 partitions, loopback), $samples samples (best of $REPEAT)"
  say "$(printf '%-36s %8s %11s %9s %s' 'mode' 'wall s' samples/s 'RSS KB' 'acknowledged')"
  local t
  t=$(best_of /dev/null "$sflowdump" -r "$file" -j)
  note_rss "${t##* }"
  say "$(awk -v t="$t" -v n="$samples" 'BEGIN { split(t, a, " "); printf "%-36s %8.3f %11.0f %9d %s", "-j > /dev/null", a[1], n / a[1], a[4], "-" }')"
  local option
  for option in -j -l; do
    local best="" acked=""
    for _ in $(seq "$REPEAT"); do
      coproc MOCK { exec "$cluster" 3 sflow 6; }
      local bootstrap
      read -r -t 10 bootstrap <&"${MOCK[0]}" || { say "   mock cluster did not start"; return; }
      local start end
      start=$EPOCHREALTIME
      /usr/bin/time -f "%U %S %M" -o "$scratch/time" "$sflowdump" -r "$file" "$option" -k "$bootstrap" -S \
        >/dev/null 2>"$scratch/kafka.err" || true
      end=$EPOCHREALTIME
      exec {MOCK[1]}>&-
      wait "$MOCK_PID" 2>/dev/null || true
      local delivered wall rss
      delivered=$(sed -n 's/^stats kafka .* delivered=\([0-9]*\).*/\1/p' "$scratch/kafka.err")
      wall=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.4f", b - a }')
      rss=$(awk '{ print $3 }' "$scratch/time")
      [ "$delivered" = "$samples" ] || { acked="only ${delivered:-0}"; continue; }
      if [ -z "$best" ] || awk -v a="$wall" -v b="${best%% *}" 'BEGIN { exit !(a < b) }'; then best="$wall $rss"; fi
    done
    if [ -z "$best" ]; then
      say "$(printf '%-36s %s' "$option -k (published)" "no run had every message acknowledged ($acked)")"
      continue
    fi
    # The producer's memory is librdkafka's; it is not part of the RSS goal.
    say "$(awk -v o="$option -k (published and acknowledged)" -v t="$best" -v n="$samples" \
      'BEGIN { split(t, a, " "); printf "%-36s %8.3f %11.0f %9d %s", o, a[1], n / a[1], a[2], "all" }')"
  done
  say "   the wall time runs from the start to the exit, after the brokers acknowledged every message"
}

# ---- flow records (-b, -J) beside -l and -j
# publish_best FILE EXPECTED ARGS...: sflowdump -r FILE ARGS -k (a fresh
# mock cluster each run); "wall rss" of the fastest run whose EXPECTED
# messages were all acknowledged, or "only N".
publish_best() {
  local file=$1 expected=$2 best="" acked=""
  shift 2
  for _ in $(seq "$REPEAT"); do
    coproc MOCK { exec "$build/kafka_mock_cluster" 3 flows 6; }
    local bootstrap start end delivered wall rss
    read -r -t 10 bootstrap <&"${MOCK[0]}" || { echo "no cluster"; return; }
    start=$EPOCHREALTIME
    /usr/bin/time -f "%U %S %M" -o "$scratch/time" "$sflowdump" -r "$file" "$@" -k "$bootstrap" -K flows -S \
      >/dev/null 2>"$scratch/kafka.err" || true
    end=$EPOCHREALTIME
    exec {MOCK[1]}>&-
    wait "$MOCK_PID" 2>/dev/null || true
    delivered=$(sed -n 's/^stats kafka .* delivered=\([0-9]*\).*/\1/p' "$scratch/kafka.err")
    wall=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.4f", b - a }')
    rss=$(awk '{ print $3 }' "$scratch/time")
    [ "$delivered" = "$expected" ] || { acked="only ${delivered:-0}"; continue; }
    if [ -z "$best" ] || awk -v a="$wall" -v b="${best%% *}" 'BEGIN { exit !(a < b) }'; then best="$wall $rss"; fi
  done
  echo "${best:-$acked}"
}
# bare_best RECORDS.bin EXPECTED: the bare librdkafka producer of the same
# messages; its seconds from the first produce to the last acknowledgement.
bare_best() {
  local best=""
  for _ in $(seq "$REPEAT"); do
    coproc MOCK { exec "$build/kafka_mock_cluster" 3 flows 6; }
    local bootstrap line seconds
    read -r -t 10 bootstrap <&"${MOCK[0]}" || { echo ""; return; }
    line=$("$build/bench/kafka_bare_producer" "$bootstrap" flows "$1" 2>/dev/null || true)
    exec {MOCK[1]}>&-
    wait "$MOCK_PID" 2>/dev/null || true
    [[ $line == *"delivered=$2 "* ]] || continue
    seconds=${line##*seconds=}
    if [ -z "$best" ] || awk -v a="$seconds" -v b="$best" 'BEGIN { exit !(a < b) }'; then best=$seconds; fi
  done
  echo "$best"
}
declare -A record_rate
# kafka_records CORPUS OPTION...: each option's records published with
# -k, then the -b records by the bare librdkafka producer.
kafka_records() {
  local name=$1 file samples records
  shift
  file=$corpus/$name.pcap
  samples=$(count_of "$name" samples)
  records=$("$sflowdump" -r "$file" -J 2>/dev/null | wc -l)
  "$sflowdump" -r "$file" -b >"$scratch/records.bin" 2>/dev/null
  say ""
  say "== Kafka: records of $name ($(count_of "$name" datagrams) datagrams) to librdkafka's mock cluster (3 brokers, 6 partitions, loopback), every message acknowledged (best of $REPEAT)"
  say "$(printf '%-44s %8s %11s %9s' 'publisher' 'wall s' 'messages/s' 'RSS KB')"
  local option
  for option in "$@"; do
    local expected=$records t
    [ "$option" = -j ] && expected=$samples
    t=$(publish_best "$file" "$expected" "$option")
    if [[ $t == only* || -z $t ]]; then
      say "$(printf '%-44s %s' "sflowdump $option -k" "no run had all $expected messages acknowledged (${t:-none})")"
      continue
    fi
    record_rate["kafka$option|$name"]=$(awk -v n="$expected" -v w="${t%% *}" 'BEGIN { printf "%.0f", n / w }')
    say "$(awk -v o="sflowdump $option -k ($expected messages)" -v t="$t" -v n="$expected" \
      'BEGIN { split(t, a, " "); printf "%-44s %8.3f %11.0f %9d", o, a[1], n / a[1], a[2] }')"
  done
  local bare
  bare=$(bare_best "$scratch/records.bin" "$records")
  rm -f "$scratch/records.bin"
  if [ -n "$bare" ]; then
    record_rate["kafka-bare|$name"]=$(awk -v n="$records" -v w="$bare" 'BEGIN { printf "%.0f", n / w }')
    say "$(awk -v o="bare librdkafka, the -b messages ($records)" -v w="$bare" -v n="$records" \
      'BEGIN { printf "%-44s %8.3f %11.0f %9s", o, w, n / w, "-" }')"
  else
    say "   bare librdkafka producer: no run had every message acknowledged"
  fi
}
section_records() {
  local file=$corpus/generated.pcap samples records
  samples=$(count_of generated samples)
  cat "$file" >/dev/null
  records=$("$sflowdump" -r "$file" -J 2>/dev/null | wc -l)
  say ""
  say "== Flow records: sflowdump -r FILE MODE > /dev/null, $(count_of generated datagrams) datagrams, $samples samples, $records flow records (best of $REPEAT)"
  say "$(printf '%-26s %8s %8s %11s %11s %11s %8s' mode 'wall s' 'cpu s' samples/s 'lines or records' 'written/s' 'RSS KB')"
  local entry
  for entry in "lines (-l)|-l|$samples" "JSON lines (-j)|-j|$samples" "protobuf records (-b)|-b|$records" \
    "JSON records (-J)|-J|$records"; do
    local label args written t
    IFS='|' read -r label args written <<<"$entry"
    t=$(best_of /dev/null "$sflowdump" -r "$file" "$args")
    read -r wall user sys rss <<<"$t"
    note_rss "$rss"
    record_rate["$args"]=$(awk -v n="$written" -v w="$wall" 'BEGIN { printf "%.0f", n / w }')
    say "$(awk -v l="$label" -v w="$wall" -v u="$user" -v s="$sys" -v r="$rss" -v n="$samples" -v k="$written" \
      'BEGIN { printf "%-26s %8.3f %8.2f %11.0f %16d %11.0f %8d", l, w, u + s, n / w, k, k / w, r }')"
  done

  local real=$corpus/real-small.pcap real_records
  real_records=$("$sflowdump" -r "$real" -J 2>/dev/null | wc -l)
  say ""
  say "== Bytes per record on the real-agent corpus (examples/ replicated, $(count_of real-small datagrams) datagrams, $real_records flow records)"
  for args in -b -J -j -l; do
    local bytes lines
    bytes=$(output_bytes "$sflowdump" -r "$real" "$args")
    case $args in -b | -J) lines=$real_records ;; *) lines=$("$sflowdump" -r "$real" "$args" 2>/dev/null | wc -l) ;; esac
    record_rate["bytes$args"]=$(awk -v b="$bytes" -v n="$lines" 'BEGIN { printf "%.1f", b / n }')
    say "$(printf '   %-3s %12d bytes, %8d records or lines, %7.1f bytes each' "$args" "$bytes" "$lines" "${record_rate["bytes$args"]}")"
  done

  if [ -x "$build/bench/protobuf_encoding_bench" ]; then
    say ""
    say "== Protobuf encoding alone, records of the generated mix (the same bytes both ways): sflowdump's writer, libprotobuf"
    "${pin[@]}" "$build/bench/protobuf_encoding_bench" 2>/dev/null | grep Encoding | tee -a "$results"
  else
    say "== Protobuf encoding beside libprotobuf: built without libprotobuf-dev, skipped"
  fi

  if [ ! -x "$build/kafka_mock_cluster" ] || [ ! -x "$build/bench/kafka_bare_producer" ]; then
    say "== Kafka publishing of records: built without librdkafka, skipped"
    return
  fi
  kafka_records generated-100k -b -J -j
  kafka_records generated -b
  say "   sflowdump's wall time runs from its start (decode included) to its exit after the last acknowledgement;"
  say "   the bare producer's from its first produce call to the last acknowledgement (the records read beforehand)"
}

# ---- the goals of the conversion-speed work, from the figures above
declare -A tshark_rate
goal_row() { say "$(printf '| %s | %s | %s |' "$1" "$2" "$3")"; }
pipe_ratio() {  # wall time into /dev/null / wall time into a pipe, for mode $1
  local n=${process_wall["$1|/dev/null"]:-} p=${process_wall["$1|pipe"]:-}
  [ -n "$n" ] && [ -n "$p" ] && awk -v n="$n" -v p="$p" 'BEGIN { printf "%.2f", n / p }' || echo "-"
}
# The best ratio a writer can reach that does its work and then copies its
# output into the pipe: time into /dev/null / (that + the copy alone).
pipe_limit() {
  local n=${process_wall["$1|/dev/null"]:-} c=${pipe_copy["$1"]:-}
  [ -n "$n" ] && [ -n "$c" ] && awk -v n="$n" -v c="$c" 'BEGIN { printf "%.2f", n / (n + c) }' || echo "-"
}
section_goals() {
  say ""
  say "== Goals, from this run (ratios: tshark wall time / sflowdump wall time on the same file)"
  say "| figure | this run | goal |"
  say "|---|---|---|"
  local decode=${process_wall["decode only (-q)|/dev/null"]:-}
  [ -n "$decode" ] && goal_row "decode only, GB/s of datagrams on one core" \
    "$(awk -v b="$process_bytes" -v w="$decode" 'BEGIN { printf "%.2f", b / w / 1e9 }')" "2.0 or more"
  local f
  for f in real-small generated-small; do
    [ -n "${tshark_ratio["$f|-V"]:-}" ] || continue
    goal_row "text dump vs tshark -V, $f (samples/s: ${tshark_rate["$f|text"]} vs ${tshark_rate["$f|-V"]})" \
      "${tshark_ratio["$f|-V"]}" "$([ $f = real-small ] && echo "60x" || echo "80x") or more"
    goal_row "-l vs tshark -T fields, $f (samples/s: ${tshark_rate["$f|-l"]} vs ${tshark_rate["$f|fields"]})" \
      "${tshark_ratio["$f|fields"]}" "$([ $f = real-small ] && echo "100x or more" || echo "-")"
  done
  local m
  for m in "text dump" "lines (-l)" "JSON lines (-j)" "tcpdump (-t)" "HTTP log (-H)"; do
    [ -n "${process_wall["$m|pipe"]:-}" ] || continue
    goal_row "$m into a pipe read by cat > /dev/null, vs into /dev/null" \
      "$(pipe_ratio "$m") (the copy into the pipe alone allows $(pipe_limit "$m"))" "0.9 or more"
  done
  [ -n "${process_rate["tcpdump (-t)|pipe"]:-}" ] && goal_row "-t to a pipe, samples/s" "${process_rate["tcpdump (-t)|pipe"]}" "2 000 000 or more"
  [ -n "${process_rate["JSON lines (-j)|/dev/null"]:-}" ] && goal_row "-j to /dev/null, samples/s" "${process_rate["JSON lines (-j)|/dev/null"]}" "1 500 000 or more"
  [ -n "${record_rate[-b]:-}" ] && goal_row "-b records/s to /dev/null, vs -l lines/s" "${record_rate[-b]} vs ${record_rate[-l]}" "at least as fast as -l"
  [ -n "${record_rate[bytes-b]:-}" ] && goal_row "-b bytes per record, real-agent corpus" "${record_rate[bytes-b]}" "under 150"
  [ -n "${record_rate[kafka-b|generated]:-}" ] && goal_row "-b -k records/s, all acknowledged (bare librdkafka: ${record_rate[kafka-bare|generated]:-?})" "${record_rate[kafka-b|generated]}" "1 000 000 or more, or the mock cluster's limit"
  [ "$peak_rss" -gt 0 ] && goal_row "peak RSS, any mode but -k and any input size of this run" "$(awk -v k="$peak_rss" 'BEGIN { printf "%.1f MB", k / 1024 }')" "under 4 MB"
  # A goal left out (its section not run) is not a failure of the run.
  return 0
}

for s in $sections; do
  case $s in
    process | tshark | rss | kafka | records | micro | load | metrics) "section_$s" ;;
    *) echo "bench: unknown section $s (process tshark rss kafka records micro load metrics)" >&2; exit 2 ;;
  esac
done
section_goals
echo ""
echo "results: $results"
