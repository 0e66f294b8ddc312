#!/usr/bin/env bash
# Checks what an operator installs, from a configured and built tree
# (default build/):
#  - cmake --install into a temporary prefix: the program runs from there,
#    and its manual page (compressed) renders with man -l and passes
#    groff -ww without a warning, documenting every option of the usage
#    text;
#  - cpack -G DEB: the package's fields, dependencies (librdkafka1 and
#    libmicrohttpd12 recommended, not depended on, the program not linked
#    to them), files and conffiles; lintian reports no error and no warning on it;
#  - as root with dpkg: dpkg -i of the package, systemd-analyze verify of
#    the installed sflowdump.service, the installed /usr/bin/sflowdump
#    decodes the bundled captures exactly as the build tree's program
#    does, then dpkg -r (which keeps the options file, a conffile) and
#    dpkg --purge, leaving the machine as found.
# lintian and systemd-analyze are skipped, with a line, where absent.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
built="$build/sflowdump"
[ -x "$built" ] || { echo "check-install: $built not built" >&2; exit 1; }
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")

work=$(mktemp -d)
installed_package=0
cleanup() {
  if [ "$installed_package" = 1 ]; then
    dpkg --purge sflowdump >/dev/null 2>&1 || echo "check-install: dpkg --purge sflowdump failed" >&2
  fi
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "check-install: $*" >&2
  exit 1
}

# What the program writes for each way of decoding a bundled capture, into
# files named after the way: the text dump (its clock line masked, as it
# shows the time of decoding), the CSV lines and the pcap stream.
decode_examples() {
  local program=$1 into=$2
  mkdir -p "$into"
  local capture name
  for capture in examples/*.pcap; do
    name=$(basename "$capture" .pcap)
    TZ=UTC "$program" -r "$capture" >"$into/$name.text" 2>"$into/$name.text.err" ||
      fail "$program -r $capture failed"
    sed -i 's/^unixSecondsUTC [0-9]*$/unixSecondsUTC <clock>/' "$into/$name.text"
    TZ=UTC "$program" -r "$capture" -l >"$into/$name.lines" 2>"$into/$name.lines.err" ||
      fail "$program -r $capture -l failed"
    TZ=UTC "$program" -r "$capture" -t >"$into/$name.pcap" 2>"$into/$name.pcap.err" ||
      fail "$program -r $capture -t failed"
  done
}

# 1. cmake --install into a temporary prefix.
prefix="$work/prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null
program="$prefix/bin/sflowdump"
page="$prefix/share/man/man1/sflowdump.1.gz"
[ -x "$program" ] || fail "cmake --install left no $program"
[ -f "$page" ] || fail "cmake --install left no $page"
for f in flow.proto flow-record.schema.json sflowdump.schema.json; do
  [ -f "$prefix/share/sflowdump/$f" ] || fail "cmake --install left no $prefix/share/sflowdump/$f"
done
if command -v file >/dev/null 2>&1; then
  file -b "$program" | grep -q '^ELF .* executable' || fail "$program is not an executable: $(file -b "$program")"
fi
# --version: the version, then what the build has ("built with: kafka").
check_version() {
  local output
  output=$("$1" --version)
  [ "$(sed -n 1p <<<"$output")" = "sflowdump $version" ] || fail "$1 --version: $output"
  [ "$output" = "$("$built" --version)" ] || fail "$1 --version differs from the build tree's: $output"
}
# Whether the build tree's program was built with a feature (a word of
# --version's "built with:" line).
built_with() { "$built" --version | sed -n 's/^built with://p' | tr ' ' '\n' | grep -qx "$1"; }
check_version "$program"

# 2. The manual page.
if command -v groff >/dev/null 2>&1; then
  gzip -dc "$page" | groff -ww -z -man 2>"$work/groff.err" || fail "groff failed on $page"
  [ ! -s "$work/groff.err" ] || fail "groff -ww warns on $page: $(cat "$work/groff.err")"
else
  echo "check-install: groff not installed; the groff -ww check is skipped"
fi
if command -v man >/dev/null 2>&1; then
  LC_ALL=C.UTF-8 MANWIDTH=80 MANPAGER=cat PAGER=cat man -l "$page" >"$work/page.txt" 2>"$work/man.err" ||
    fail "man -l failed: $(cat "$work/man.err")"
  [ ! -s "$work/man.err" ] || fail "man -l warns: $(cat "$work/man.err")"
  for section in NAME SYNOPSIS DESCRIPTION OPTIONS "OUTPUT FORMATS" STATISTICS SIGNALS "EXIT STATUS" EXAMPLES "SEE ALSO"; do
    grep -qx "$section" "$work/page.txt" || fail "the manual page has no $section section"
  done
  # Each option of the usage text has an entry of its own in OPTIONS: a
  # line that begins with it at the indent of the option lists.
  "$program" --help | sed -n 's/^   \([-+][^ ]*\) .*/\1/p' >"$work/usage-options"
  [ -s "$work/usage-options" ] || fail "no options found in the usage text"
  sed -n '/^OPTIONS$/,/^OUTPUT FORMATS$/s/^       \([-+][^ ]*\).*/\1/p' "$work/page.txt" | sort -u >"$work/page-options"
  while read -r option; do
    grep -qxF -- "$option" "$work/page-options" || fail "the manual page does not document $option"
  done <"$work/usage-options"
else
  echo "check-install: man not installed; the man -l check is skipped"
fi

# 3. The Debian package.
if ! command -v dpkg-deb >/dev/null 2>&1 || ! command -v dpkg-shlibdeps >/dev/null 2>&1; then
  echo "check-install: dpkg-deb or dpkg-shlibdeps (dpkg-dev) not installed; the package checks are skipped"
  exit 0
fi
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/package" >"$work/cpack.log" 2>&1 ||
  fail "cpack -G DEB failed: $(cat "$work/cpack.log")"
deb=$(ls "$work"/package/sflowdump_*.deb)
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = sflowdump ] || fail "package name $(field Package)"
[ "$(field Version)" = "$version" ] || fail "package version $(field Version), not $version"
[ "$(field Section)" = net ] || fail "package section $(field Section)"
[ -n "$(field Maintainer)" ] || fail "the package has no maintainer"
field Description | grep -q sFlow || fail "package description: $(field Description)"
field Depends | grep -q 'libc6 (>=' || fail "package dependencies (dpkg-shlibdeps): $(field Depends)"
if built_with metrics; then
  field Recommends | grep -q 'libmicrohttpd12' || fail "the package recommends libmicrohttpd12 for -M: $(field Recommends)"
fi
# -k and -M load their libraries when they run: the program is not linked
# to them, nor does the package depend on them.
if command -v readelf >/dev/null 2>&1; then
  if readelf -d "$built" | grep -E 'NEEDED.*(librdkafka|libmicrohttpd)' >"$work/needed"; then
    fail "$built is linked to a library -k or -M loads: $(cat "$work/needed")"
  fi
fi
if field Depends | grep -E 'librdkafka|libmicrohttpd' >/dev/null; then
  fail "the package depends on a library -k or -M loads: $(field Depends)"
fi
if built_with kafka; then
  field Recommends | grep -q 'librdkafka1' || fail "the package recommends librdkafka1 for -k: $(field Recommends)"
fi
dpkg-deb -c "$deb" | awk '{print $6}' >"$work/contents"
for f in ./usr/bin/sflowdump ./usr/share/man/man1/sflowdump.1.gz ./usr/lib/systemd/system/sflowdump.service \
  ./etc/default/sflowdump ./usr/share/doc/sflowdump/copyright ./usr/share/doc/sflowdump/changelog.gz \
  ./usr/share/sflowdump/sflowdump.schema.json ./usr/share/sflowdump/flow.proto; do
  grep -qxF "$f" "$work/contents" || fail "the package lacks $f"
done
dpkg-deb -I "$deb" conffiles >"$work/conffiles" 2>/dev/null || true
[ "$(cat "$work/conffiles")" = /etc/default/sflowdump ] || fail "the package's conffiles: $(cat "$work/conffiles")"
mkdir "$work/unpacked"
dpkg-deb -x "$deb" "$work/unpacked"
grep -qx 'SFLOWDUMP_OPTIONS="-p 6343 -q -M :9145"' "$work/unpacked/etc/default/sflowdump" ||
  fail "the options file's default: $(grep SFLOWDUMP_OPTIONS= "$work/unpacked/etc/default/sflowdump")"
if command -v lintian >/dev/null 2>&1; then
  # Errors and warnings only; lintian's notes on running as root aside.
  lintian "$deb" >"$work/lintian.out" 2>"$work/lintian.err" || true
  if grep -E '^[EW]: ' "$work/lintian.out" "$work/lintian.err" >"$work/lintian.tags"; then
    fail "lintian: $(cat "$work/lintian.tags")"
  fi
else
  echo "check-install: lintian not installed; the lintian check is skipped"
fi

# 4. dpkg -i, the installed program against the build tree's, dpkg -r.
if [ "$(id -u)" != 0 ] || ! command -v dpkg >/dev/null 2>&1; then
  echo "check-install: not root or no dpkg; dpkg -i of $(basename "$deb") is skipped"
  exit 0
fi
package_state() { dpkg-query -W -f='${db:Status-Status}' sflowdump 2>/dev/null || true; }
state=$(package_state)
if { [ -n "$state" ] && [ "$state" != not-installed ]; } || [ -e /usr/bin/sflowdump ]; then
  echo "check-install: sflowdump is already installed on this machine; dpkg -i is skipped to leave it as it is"
  exit 0
fi
# Another installer may hold the dpkg lock for a while.
for _ in $(seq 1 60); do
  if dpkg -i "$deb" >"$work/dpkg.log" 2>&1; then
    installed_package=1
    break
  fi
  grep -qi lock "$work/dpkg.log" || fail "dpkg -i failed: $(cat "$work/dpkg.log")"
  sleep 2
done
[ "$installed_package" = 1 ] || fail "dpkg -i: the dpkg lock stayed taken"
check_version /usr/bin/sflowdump
# The unit checked where it is installed, its program and manual page there.
if command -v systemd-analyze >/dev/null 2>&1; then
  systemd-analyze verify /usr/lib/systemd/system/sflowdump.service >"$work/verify.log" 2>&1 ||
    fail "systemd-analyze verify sflowdump.service: $(cat "$work/verify.log")"
  [ ! -s "$work/verify.log" ] || fail "systemd-analyze verify sflowdump.service says: $(cat "$work/verify.log")"
else
  echo "check-install: systemd-analyze not installed; the unit check is skipped"
fi
decode_examples "$built" "$work/from-build"
decode_examples /usr/bin/sflowdump "$work/from-package"
diff -r "$work/from-build" "$work/from-package" >"$work/decode.diff" ||
  fail "the packaged program decodes the examples differently: $(head -20 "$work/decode.diff")"
[ -s "$work/from-build/ovs_rate1_hdr128.lines" ] || fail "no FLOW/CNTR lines decoded from the examples"
dpkg -r sflowdump >/dev/null 2>&1 || fail "dpkg -r sflowdump failed"
[ ! -e /usr/bin/sflowdump ] || fail "dpkg -r left /usr/bin/sflowdump"
[ -e /etc/default/sflowdump ] || fail "dpkg -r removed the options file, a conffile"
dpkg --purge sflowdump >/dev/null 2>&1 || fail "dpkg --purge sflowdump failed"
installed_package=0
[ ! -e /etc/default/sflowdump ] || fail "dpkg --purge left /etc/default/sflowdump"
state=$(package_state)
[ -z "$state" ] || [ "$state" = not-installed ] || fail "dpkg --purge left the package in state $state"
echo "check-install: cmake --install, the manual page and $(basename "$deb") (lintian, installed, unit verified, compared, removed, purged) are good"
