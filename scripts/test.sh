#!/usr/bin/env bash
# Builds sflowdump and runs every test three times: in a release build
# (build/), under AddressSanitizer and UndefinedBehaviorSanitizer
# (build-sanitize/), and under ThreadSanitizer (build-tsan/), where the
# concurrent decode test runs decoders on several threads at once. The
# release build is also installed and packaged (scripts/check-install.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-test-tools.sh
jobs=$(nproc)
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j"$jobs"
ctest --test-dir build --no-tests=error --output-on-failure -j"$jobs"
scripts/check-install.sh build
cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Debug -DSFLOWDUMP_SANITIZE=ON >/dev/null
cmake --build build-sanitize -j"$jobs"
ctest --test-dir build-sanitize --no-tests=error --output-on-failure -j"$jobs"
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSFLOWDUMP_TSAN=ON >/dev/null
cmake --build build-tsan -j"$jobs"
ctest --test-dir build-tsan --no-tests=error --output-on-failure -j"$jobs"
