#!/usr/bin/env bash
# Installs the peer programs that some tests use as readers and senders
# (tcpdump, tshark, nfdump). Without them, or without root, those tests skip.
set -u
missing=()
command -v tcpdump >/dev/null 2>&1 || missing+=(tcpdump)
command -v tshark >/dev/null 2>&1 || missing+=(tshark)
command -v nfcapd >/dev/null 2>&1 || missing+=(nfdump)
[ ${#missing[@]} -eq 0 ] && exit 0
if [ "$(id -u)" != 0 ] || ! command -v apt-get >/dev/null 2>&1; then
  echo "note: ${missing[*]} not installed; the tests that need them will be skipped" >&2
  exit 0
fi
export DEBIAN_FRONTEND=noninteractive
(apt-get update -qq && apt-get install -y -qq "${missing[@]}") >/dev/null 2>&1 ||
  echo "note: could not install ${missing[*]}; the tests that need them will be skipped" >&2
exit 0
