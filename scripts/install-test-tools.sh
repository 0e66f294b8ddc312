#!/usr/bin/env bash
# Installs GoogleTest, which the tests are built with, librdkafka, which
# -k and its tests are built with, the peer programs that some tests use
# as readers and senders (tcpdump, tshark, nfdump, kcat), the JSON readers
# of the -j tests (jq, Debian's Python with jsonschema), the protobuf
# readers of the -b tests (protoc, Debian's Python with protobuf), and what the
# install check uses (man-db, groff's base, dpkg-dev for cpack's
# dpkg-shlibdeps, file, lintian, systemd for systemd-analyze), and for
# the metrics endpoint libmicrohttpd-dev, which -M is built with, and
# prometheus, whose server and promtool the metrics tests run. Without
# them, or without root, the tests and checks that need them skip.
set -u
missing=()
[ -e /usr/include/gtest/gtest.h ] || missing+=(libgtest-dev)
[ -e /usr/include/librdkafka/rdkafka_mock.h ] || missing+=(librdkafka-dev)
command -v kcat >/dev/null 2>&1 || missing+=(kcat)
command -v tcpdump >/dev/null 2>&1 || missing+=(tcpdump)
command -v tshark >/dev/null 2>&1 || missing+=(tshark)
command -v nfcapd >/dev/null 2>&1 || missing+=(nfdump)
command -v man >/dev/null 2>&1 || missing+=(man-db)
command -v groff >/dev/null 2>&1 || missing+=(groff-base)
command -v dpkg-shlibdeps >/dev/null 2>&1 || missing+=(dpkg-dev)
command -v file >/dev/null 2>&1 || missing+=(file)
command -v jq >/dev/null 2>&1 || missing+=(jq)
/usr/bin/python3 -c 'import jsonschema' >/dev/null 2>&1 || missing+=(python3-jsonschema)
command -v protoc >/dev/null 2>&1 || missing+=(protobuf-compiler)
/usr/bin/python3 -c 'import google.protobuf' >/dev/null 2>&1 || missing+=(python3-protobuf)
[ -e /usr/include/microhttpd.h ] || missing+=(libmicrohttpd-dev)
command -v prometheus >/dev/null 2>&1 || missing+=(prometheus)
command -v lintian >/dev/null 2>&1 || missing+=(lintian)
command -v systemd-analyze >/dev/null 2>&1 || missing+=(systemd)
[ ${#missing[@]} -eq 0 ] && exit 0
if [ "$(id -u)" != 0 ] || ! command -v apt-get >/dev/null 2>&1; then
  echo "note: ${missing[*]} not installed; the tests that need them will be skipped" >&2
  exit 0
fi
export DEBIAN_FRONTEND=noninteractive
(apt-get update -qq && apt-get install -y -qq "${missing[@]}") >/dev/null 2>&1 ||
  echo "note: could not install ${missing[*]}; the tests that need them will be skipped" >&2
exit 0
