#!/usr/bin/env bash
# Installs GoogleTest, which the tests are built with, librdkafka, which
# -k and its tests are built with, and the peer programs that some tests
# use as readers and senders (tcpdump, tshark, nfdump, kcat). Without the
# peers, or without root, the tests that need them skip.
set -u
missing=()
[ -e /usr/include/gtest/gtest.h ] || missing+=(libgtest-dev)
[ -e /usr/include/librdkafka/rdkafka_mock.h ] || missing+=(librdkafka-dev)
command -v kcat >/dev/null 2>&1 || missing+=(kcat)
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
