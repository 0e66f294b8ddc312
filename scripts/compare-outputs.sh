#!/usr/bin/env bash
# Checks that a refactoring changed no output: builds sflowdump at an older
# commit and from the work tree, runs both over the same captures in every
# output mode and compares standard output, standard error and the exit
# code byte for byte.
#
#   scripts/compare-outputs.sh [--new COMMIT] [--keep] [OLD_COMMIT]
#
#   OLD_COMMIT    the reference build (default a2145f6)
#   --new COMMIT  build the new side from COMMIT instead of the work tree
#   --keep        keep the temporary directory (outputs of every case)
#
# The old side is built from `git archive OLD_COMMIT` in a temporary
# directory; the work tree, uncommitted changes included, is built in
# build-compare/new. Inputs: the bundled examples/*.pcap, the fuzz seeds
# written by the old tree's fuzz/make_seeds (the datagram seeds wrapped in
# one link type 147 capture), CORPUS_DATAGRAMS (default 20000) datagrams
# of the old tree's benchmark corpus, captures with padded record headers
# for -z 8 (which pads the records it reads too), and broken captures.
# NetFlow output is received on a loopback port by compare-outputs-helper.py.
#
# What depends on the clock is masked on both sides, and nothing else:
# unixSecondsUTC of the text dump, the time field of -H, ts_sec of the -t
# records, SysUptime, unix_secs, First and Last of NetFlow v5. Every run
# has TZ=UTC and a time limit of RUN_TIMEOUT seconds (default 120).
#
# Prints one line per case and a summary. Exit code: 0 when every case is
# the same, 1 when any differs, 2 when a build or the setup fails.
set -euo pipefail

REPO=$(cd "$(dirname "$0")/.." && pwd)
HELPER="$REPO/scripts/compare-outputs-helper.py"
JOBS=$(nproc)
RUN_TIMEOUT=${RUN_TIMEOUT:-120}
BUILD_TIMEOUT=${BUILD_TIMEOUT:-1200}
CORPUS_DATAGRAMS=${CORPUS_DATAGRAMS:-20000}

OLD_COMMIT=a2145f6
NEW_COMMIT=
NEW_SOURCE=
KEEP=0
WORK=
RECEIVER=
NETFLOW_PORT=0
SAME=0
DIFFERENT=0

# The output modes: name, masking of standard output, options after -r FILE.
# @PORT@ stands for the NetFlow receiver's port. A mode that the old commit
# does not have (-b and -J came after a2145f6) shows as different.
MODES=(
  "text       dump     "
  "quiet      plain    -q"
  "lines      plain    -l"
  "json       plain    -j"
  "records    plain    -b"
  "records-j  plain    -J"
  "http-log   http     -H"
  "pcap       pcap:0   -t"
  "pcap-x     pcap:0   -t -x"
  "pcap-z8    pcap:8   -t -z 8"
  "lines+vlan plain    -l +v 0-20,4091"
  "pcap+vlan  pcap:0   -t +v 0-20,4091"
  "lines-vlan plain    -l -v 10-20"
  "pcap-vlan  pcap:0   -t -v 10-20"
  "netflow    netflow  -c 127.0.0.1 -d @PORT@"
  "netflow-s  netflow  -c 127.0.0.1 -d @PORT@ -s"
  "netflow-e  netflow  -c 127.0.0.1 -d @PORT@ -e"
  "forward    plain    -f 127.0.0.1/9"
)

usage() {
  sed -n '7,11p' "$0" | sed 's/^# \{0,1\}//' >&2
  exit 2
}

fail() {
  echo "compare-outputs: $*" >&2
  exit 2
}

note() { echo "compare-outputs: $*" >&2; }

parse_arguments() {
  while [ $# -gt 0 ]; do
    case $1 in
      --new) [ $# -ge 2 ] || usage; NEW_COMMIT=$2; shift 2 ;;
      --keep) KEEP=1; shift ;;
      -h|--help) usage ;;
      -*) usage ;;
      *) OLD_COMMIT=$1; shift ;;
    esac
  done
  git -C "$REPO" rev-parse --verify -q "$OLD_COMMIT^{commit}" >/dev/null || fail "no such commit: $OLD_COMMIT"
  if [ -n "$NEW_COMMIT" ]; then
    git -C "$REPO" rev-parse --verify -q "$NEW_COMMIT^{commit}" >/dev/null || fail "no such commit: $NEW_COMMIT"
  fi
}

cleanup() {
  if [ -n "$RECEIVER" ]; then kill "$RECEIVER" 2>/dev/null || true; fi
  if [ -n "$WORK" ] && [ -d "$WORK" ]; then
    if [ "$KEEP" -eq 1 ]; then note "kept $WORK"; else rm -rf "$WORK"; fi
  fi
}

make_work_directory() {
  WORK=$(mktemp -d "${TMPDIR:-/tmp}/compare-outputs.XXXXXX")
  trap cleanup EXIT
  trap 'exit 130' INT TERM
  mkdir -p "$WORK/logs" "$WORK/inputs" "$WORK/cases" "$WORK/old" "$WORK/new"
}

# export_commit COMMIT DIR: the tree of COMMIT, leaving the work tree, the
# index and the worktree list alone.
export_commit() {
  mkdir -p "$2"
  git -C "$REPO" archive --format=tar "$1" | tar -x -C "$2"
}

# build_sflowdump SOURCE BUILD LOG: a Release build of the program alone.
build_sflowdump() {
  timeout "$BUILD_TIMEOUT" cmake -S "$1" -B "$2" -DCMAKE_BUILD_TYPE=Release -DSFLOWDUMP_TESTS=OFF >"$3" 2>&1 &&
    timeout "$BUILD_TIMEOUT" cmake --build "$2" -j"$JOBS" --target sflowdump >>"$3" 2>&1
}

# build_side NAME SOURCE BUILD: builds one side and copies its binary to
# $WORK/NAME/sflowdump, so both run under the same argv[0].
build_side() {
  local name=$1 source=$2 build=$3 log="$WORK/logs/$1-build.log"
  echo "building the $name side: $source"
  if ! build_sflowdump "$source" "$build" "$log"; then
    tail -n 30 "$log" >&2
    [ "$name" = new ] && [ -z "$NEW_COMMIT" ] &&
      note "the work tree does not build; compare two commits with --new HEAD"
    fail "the $name side does not build (log above)"
  fi
  cp "$build/sflowdump" "$WORK/$name/sflowdump"
}

build_both_sides() {
  export_commit "$OLD_COMMIT" "$WORK/old-src"
  build_side old "$WORK/old-src" "$WORK/old-build"
  if [ -n "$NEW_COMMIT" ]; then
    export_commit "$NEW_COMMIT" "$WORK/new-src"
    NEW_SOURCE="$WORK/new-src"
    build_side new "$NEW_SOURCE" "$WORK/new-build"
  else
    NEW_SOURCE="$REPO"
    build_side new "$NEW_SOURCE" "$REPO/build-compare/new"
  fi
}

# build_seed_writer OUT: fuzz/make_seeds of the old tree, built with the
# default compiler against the old build's library (its CMake target needs
# clang and the fuzz build).
build_seed_writer() {
  local src="$WORK/old-src" objects="$WORK/seed-objects" log="$WORK/logs/make_seeds.log"
  [ -f "$src/fuzz/make_seeds.cpp" ] || return 1
  mkdir -p "$objects"
  # The kit files the seed writer needs, those of them the old tree has.
  local file
  for file in fuzz/make_seeds.cpp bench/traffic.cpp tests/kit/xdr.cpp tests/kit/sflow.cpp tests/kit/pcap.cpp \
    tests/kit/app_records.cpp tests/kit/counter_blocks.cpp tests/kit/harness.cpp tests/kit/in_process.cpp; do
    [ -f "$src/$file" ] && printf '%s\n' "$file"
  done |
    (cd "$src" && timeout "$BUILD_TIMEOUT" xargs -P "$JOBS" -I{} sh -c \
      'c++ -std=c++20 -O1 -Isrc -Itests -Ibench -DSFLOWDUMP_BINARY="\"/nonexistent\"" \
         -DSFLOWDUMP_EXAMPLES="\"$1/examples\"" -c "$2" -o "$3/$(basename "$2" .cpp).o"' \
      _ "$src" {} "$objects") >"$log" 2>&1 &&
    timeout "$BUILD_TIMEOUT" c++ -o "$1" "$objects"/*.o "$WORK/old-build/libsflowcore.a" -pthread >>"$log" 2>&1
}

# build_corpus_writer OUT: bench/corpus_generator of the old tree; the
# benchmark build needs Google Benchmark, installed here when missing.
build_corpus_writer() {
  local build="$WORK/bench-build" log="$WORK/logs/sflow_corpus.log"
  local configure=(cmake -S "$WORK/old-src" -B "$build" -DCMAKE_BUILD_TYPE=Release -DSFLOWDUMP_TESTS=OFF -DSFLOWDUMP_BENCH=ON)
  if ! timeout "$BUILD_TIMEOUT" "${configure[@]}" >"$log" 2>&1; then
    [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null 2>&1 || return 1
    note "installing libbenchmark-dev for the corpus writer"
    DEBIAN_FRONTEND=noninteractive timeout 600 apt-get install -y -qq libbenchmark-dev >>"$log" 2>&1 ||
      { timeout 600 apt-get update -qq >>"$log" 2>&1 &&
        DEBIAN_FRONTEND=noninteractive timeout 600 apt-get install -y -qq libbenchmark-dev >>"$log" 2>&1; } || return 1
    timeout "$BUILD_TIMEOUT" "${configure[@]}" >>"$log" 2>&1 || return 1
  fi
  timeout "$BUILD_TIMEOUT" cmake --build "$build" -j"$JOBS" --target sflow_corpus >>"$log" 2>&1 &&
    cp "$build/bench/sflow_corpus" "$1"
}

add_example_inputs() {
  local f
  mkdir -p "$WORK/inputs/examples"
  for f in "$NEW_SOURCE"/examples/*.pcap; do
    [ -f "$f" ] && cp "$f" "$WORK/inputs/examples/"
  done
}

add_seed_inputs() {
  local seeds="$WORK/seeds"
  if ! build_seed_writer "$WORK/make_seeds"; then
    note "skipping the fuzz seeds: make_seeds of $OLD_COMMIT does not build (log: logs/make_seeds.log)"
    return 0
  fi
  mkdir -p "$seeds/datagram" "$seeds/capture" "$WORK/inputs/seeds"
  timeout "$RUN_TIMEOUT" "$WORK/make_seeds" "$seeds/datagram" "$seeds/capture" "$WORK/old-src/examples" >/dev/null ||
    fail "make_seeds failed"
  cp "$seeds"/capture/* "$WORK/inputs/seeds/"
  # ls -v: datagram-0, datagram-1, ..., datagram-10 in the order written.
  # shellcheck disable=SC2046
  python3 "$HELPER" wrap147 "$WORK/inputs/seeds/datagrams-147.pcap" $(ls -v "$seeds"/datagram/*)
}

add_corpus_input() {
  if ! build_corpus_writer "$WORK/sflow_corpus"; then
    note "skipping the benchmark corpus: sflow_corpus of $OLD_COMMIT does not build (Google Benchmark missing?)"
    return 0
  fi
  mkdir -p "$WORK/inputs/corpus"
  timeout "$RUN_TIMEOUT" "$WORK/sflow_corpus" "$WORK/inputs/corpus/$CORPUS_DATAGRAMS.pcap" "$CORPUS_DATAGRAMS" >/dev/null ||
    fail "sflow_corpus failed"
}

# The examples and the datagram seeds with 8 bytes after each record
# header, for -z 8, which pads the records it reads as well as those it writes.
add_padded_inputs() {
  local f
  mkdir -p "$WORK/inputs/padded"
  for f in "$WORK"/inputs/examples/*.pcap "$WORK"/inputs/seeds/datagrams-147.pcap; do
    [ -f "$f" ] && python3 "$HELPER" pad 8 "$f" "$WORK/inputs/padded/$(basename "$f" .pcap).pad8.pcap"
  done
  return 0
}

# Broken forms of the first example, and a file that does not exist.
add_broken_inputs() {
  local source
  source=$(ls "$WORK"/inputs/examples/*.pcap | head -n 1)
  mkdir -p "$WORK/inputs/broken"
  python3 "$HELPER" malformed "$source" "$WORK/inputs/broken"
}

prepare_inputs() {
  echo "writing the inputs"
  add_example_inputs
  add_seed_inputs
  add_corpus_input
  add_padded_inputs
  add_broken_inputs
}

# The inputs as paths relative to $WORK/inputs, missing.pcap included.
list_inputs() {
  (cd "$WORK/inputs" && find . -type f | sed 's|^\./||' | sort -V)
  echo broken/missing.pcap
}

# run_side SIDE PREFIX ARGS...: one run, from the side's directory, with
# standard output, standard error and the exit code in PREFIX.out/.err/.rc.
run_side() {
  local side=$1 prefix=$2 status=0
  shift 2
  (cd "$WORK/$side" && TZ=UTC timeout -k 5 "$RUN_TIMEOUT" ./sflowdump "$@" <"/dev/null" >"$prefix.out" 2>"$prefix.err") ||
    status=$?
  echo "$status" >"$prefix.rc"
}

# wait_for_file FILE TENTHS: whether FILE appears within TENTHS of a second.
wait_for_file() {
  local i
  for ((i = 0; i < $2; i++)); do
    [ -s "$1" ] && return 0
    sleep 0.1
  done
  return 1
}

# run_netflow_side SIDE PREFIX ARGS...: a run with a NetFlow receiver on
# loopback; the datagrams, masked, go to PREFIX.netflow. The first
# receiver picks a free port and every later one binds the same, so the
# command lines of both sides are the same.
run_netflow_side() {
  local side=$1 prefix=$2 arg
  shift 2
  timeout -k 5 $((RUN_TIMEOUT + 30)) python3 "$HELPER" receive "$NETFLOW_PORT" "$prefix.port" "$prefix.done" \
    "$prefix.received" "$((RUN_TIMEOUT + 10))" 2>"$prefix.receiver-err" &
  RECEIVER=$!
  if ! wait_for_file "$prefix.port" 100; then
    kill "$RECEIVER" 2>/dev/null || true
    wait "$RECEIVER" 2>/dev/null || true
    RECEIVER=
    echo "the NetFlow receiver did not start: $(head -c 300 "$prefix.receiver-err")" >"$prefix.error"
    return 0
  fi
  NETFLOW_PORT=$(cat "$prefix.port")
  local args=()
  for arg in "$@"; do args+=("${arg//@PORT@/$NETFLOW_PORT}"); done
  run_side "$side" "$prefix" "${args[@]}"
  touch "$prefix.done"
  wait "$RECEIVER" || echo "the NetFlow receiver failed: $(head -c 300 "$prefix.receiver-err")" >"$prefix.error"
  RECEIVER=
  [ -f "$prefix.error" ] || python3 "$HELPER" mask-netflow "$prefix.received" "$prefix.netflow"
}

# mask_stdout KIND PREFIX: PREFIX.out with the clock fields of KIND masked,
# to PREFIX.masked.
mask_stdout() {
  local kind=$1 prefix=$2
  case $kind in
    dump) LC_ALL=C sed -E 's/^unixSecondsUTC [0-9]+$/unixSecondsUTC N/' "$prefix.out" >"$prefix.masked" ;;
    http) LC_ALL=C sed -E 's#\[[0-9]{2}/[A-Z][a-z]{2}/[0-9]{4}:[0-9]{2}:[0-9]{2}:[0-9]{2} [+-][0-9]{4}\]#[TIME]#' \
            "$prefix.out" >"$prefix.masked" ;;
    pcap:*) python3 "$HELPER" mask-pcap "${kind#pcap:}" "$prefix.out" "$prefix.masked" ;;
    *) cp "$prefix.out" "$prefix.masked" ;;
  esac
}

# first_byte_difference OLD NEW: the 1-based offset of the first byte that
# differs, counting the end of the shorter file as a difference.
first_byte_difference() {
  local report number
  report=$(cmp "$1" "$2" 2>&1 | head -n 1 || true)
  # "differ: byte N, line L", or "EOF on FILE after byte N" when one
  # file is a prefix of the other ("char" instead of "byte" in the C locale).
  number=$(echo "$report" | grep -oE '(byte|char) [0-9]+' | head -n 1 | grep -oE '[0-9]+$' || true)
  case $report in
    *EOF*"is empty"*) echo 1 ;;
    *EOF*) echo $((${number:-0} + 1)) ;;
    *) echo "${number:-1}" ;;
  esac
}

# line_of FILE N: line N of FILE, visible and cut to 160 characters.
line_of() {
  local text
  text=$(sed -n "$2{p;q}" "$1" | cat -v | cut -c 1-160)
  if [ "$(wc -l <"$1")" -lt "$2" ] && [ -z "$text" ]; then echo "<end>"; else echo "\"$text\""; fi
}

# describe_difference LABEL OLD NEW TEXTUAL: nothing when the files are
# equal, otherwise where they first differ: the line for text, the byte
# offset for binary output.
describe_difference() {
  local label=$1 old=$2 new=$3 textual=$4 byte line
  cmp -s "$old" "$new" && return 0
  byte=$(first_byte_difference "$old" "$new")
  if [ "$textual" = yes ]; then
    line=$(($(head -c $((byte - 1)) "$old" | wc -l) + 1))
    echo "$label line $line: old $(line_of "$old" "$line") new $(line_of "$new" "$line")"
  else
    echo "$label differs from byte $byte (old $(wc -c <"$old") bytes, new $(wc -c <"$new"))"
  fi
}

# case_differences KIND DIR: one line per part of the case that differs.
case_differences() {
  local kind=$1 dir=$2 textual=yes
  local o="$dir/old" n="$dir/new"
  case $kind in pcap:*) textual=no ;; esac
  if [ -f "$o.error" ] || [ -f "$n.error" ]; then
    cat "$o.error" "$n.error" 2>/dev/null
    return 0
  fi
  if ! cmp -s "$o.rc" "$n.rc"; then echo "exit code old $(cat "$o.rc") new $(cat "$n.rc")"; fi
  describe_difference stdout "$o.masked" "$n.masked" "$textual"
  describe_difference stderr "$o.err" "$n.err" yes
  if [ "$kind" = netflow ]; then
    describe_difference "NetFlow (old $(wc -l <"$o.netflow") datagrams, new $(wc -l <"$n.netflow"))" \
      "$o.netflow" "$n.netflow" yes
  fi
}

# compare_case MODE KIND INPUT ARGS...: runs both sides, prints the result.
compare_case() {
  local mode=$1 kind=$2 input=$3 side differences
  shift 3
  local dir="$WORK/cases/$((SAME + DIFFERENT))"
  mkdir -p "$dir"
  for side in old new; do
    if [ "$kind" = netflow ]; then
      run_netflow_side "$side" "$dir/$side" -r "$WORK/inputs/$input" "$@"
    else
      run_side "$side" "$dir/$side" -r "$WORK/inputs/$input" "$@"
    fi
    [ -f "$dir/$side.error" ] || mask_stdout "$kind" "$dir/$side"
  done
  differences=$(case_differences "$kind" "$dir")
  if [ -z "$differences" ]; then
    SAME=$((SAME + 1))
    printf 'same       %-11s %s\n' "$mode" "$input"
  else
    DIFFERENT=$((DIFFERENT + 1))
    printf 'DIFFERENT: %-11s %s: %s\n' "$mode" "$input" "$(echo "$differences" | paste -sd ';' | sed 's/;/; /g')"
  fi
}

run_all_cases() {
  local input entry mode kind options_text
  local -a options
  echo "comparing $OLD_COMMIT (old) with ${NEW_COMMIT:-the work tree} (new)"
  while read -r input; do
    for entry in "${MODES[@]}"; do
      read -r mode kind options_text <<<"$entry"
      read -r -a options <<<"${options_text:-}"
      compare_case "$mode" "$kind" "$input" ${options[@]+"${options[@]}"}
    done
  done < <(list_inputs)
}

main() {
  parse_arguments "$@"
  make_work_directory
  build_both_sides
  prepare_inputs
  run_all_cases
  echo "summary: $((SAME + DIFFERENT)) cases, $SAME same, $DIFFERENT different"
  [ "$DIFFERENT" -eq 0 ]
}

main "$@"
