#!/bin/sh
# check-layer-links.sh NM LAYER_NAME LAYER_OBJECT... -- [LOWER_OBJECT...] -- [OTHER_OBJECT...]
# Fails when the layer's objects use a symbol that none of its own
# objects and none of the layers below it define, but another layer does:
# a call that runs upward or sideways. Symbols of the C and C++ libraries
# are left alone.
set -eu
nm_tool=$1
name=$2
shift 2
layer=
while [ $# -gt 0 ] && [ "$1" != "--" ]; do
  layer="$layer $1"
  shift
done
[ $# -gt 0 ] && shift
below=
while [ $# -gt 0 ] && [ "$1" != "--" ]; do
  below="$below $1"
  shift
done
[ $# -gt 0 ] && shift
above="$*"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
defined() { "$nm_tool" --defined-only --format=posix "$@" 2>/dev/null | awk 'NF >= 2 && $2 != "U" {print $1}' | sort -u; }
# shellcheck disable=SC2086
"$nm_tool" --undefined-only --format=posix $layer 2>/dev/null | awk '{print $1}' | sort -u >"$tmp/used"
# shellcheck disable=SC2086
defined $layer $below >"$tmp/here"
[ -n "$above" ] || exit 0
# shellcheck disable=SC2086
defined $above >"$tmp/above"
comm -23 "$tmp/used" "$tmp/here" | comm -12 - "$tmp/above" >"$tmp/upward"
if [ -s "$tmp/upward" ]; then
  echo "layer $name uses what only a layer it does not stand on defines (above it or beside it):" >&2
  if command -v c++filt >/dev/null 2>&1; then c++filt <"$tmp/upward" >&2; else cat "$tmp/upward" >&2; fi
  exit 1
fi
