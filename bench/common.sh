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
