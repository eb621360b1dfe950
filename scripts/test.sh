#!/usr/bin/env bash
# Builds everything and runs every test: the normal build (gcc), then the sanitizer
# builds (clang with ASan + UBSan, and TSan for the network tests). Exits non-zero on
# any failure.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
jobs=$(nproc)

echo "== build (gcc)"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$jobs"
echo "== tests (gcc)"
ctest --test-dir build --output-on-failure -j "$jobs" --timeout 300

echo "== build (clang, ASan + UBSan, libFuzzer targets)"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DZQ_SANITIZE=address,undefined -DZQ_FUZZ=ON -DZQ_BUILD_BENCH=OFF >/dev/null
cmake --build build-asan -j "$jobs"
echo "== tests (ASan + UBSan)"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j "$jobs" --timeout 300 -LE e2e

echo "== build (clang, TSan)"
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DZQ_SANITIZE=thread -DZQ_BUILD_BENCH=OFF >/dev/null
# Only the network tests run under TSan: build just them and the server they start.
cmake --build build-tsan -j "$jobs" --target zq_net_test fetchwick_query_test fetchwick_server_test \
  fetchwick_http_test fetchwick-server
echo "== network tests (TSan)"
TSAN_OPTIONS=halt_on_error=1 ctest --test-dir build-tsan --output-on-failure -j "$jobs" --timeout 300 -L net

echo "== all tests passed"
