#!/usr/bin/env bash
# Runs the buffer switch and recording tap benchmarks natively and as the i686 Windows build
# under Wine (and the state file benchmark there only), both optimised and without sanitizers. Build folders and the
# Wine prefix can be moved with BENCH_NATIVE_DIR, BENCH_WINDOWS_DIR, BENCH_WINEPREFIX.
# Fails when a gated conversion stored other bytes than the ungated one, or
# when a recording's file differs from the one written straight from its
# blocks, or when a restored state differs from the saved one.
set -euo pipefail
cd "$(dirname "$0")/.."
native=${BENCH_NATIVE_DIR:-build/bench-native}
windows=${BENCH_WINDOWS_DIR:-build/bench-windows-i686}
jobs=$(( $(nproc) < 6 ? $(nproc) : 6 ))

cmake -S . -B "$native" -DCMAKE_BUILD_TYPE=Release -DLUMBRA_SANITIZE=OFF -DLUMBRA_BUILD_TESTS=OFF >/dev/null
cmake --build "$native" -j "$jobs" --target buffer_switch_bench record_tap_bench >/dev/null
cmake -S . -B "$windows" -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-i686.cmake" -DCMAKE_BUILD_TYPE=Release \
    -DLUMBRA_BUILD_TESTS=OFF >/dev/null
cmake --build "$windows" -j "$jobs" --target buffer_switch_bench record_tap_bench state_file_bench >/dev/null

echo "== native ($(uname -m))"
"$native/bench/buffer_switch_bench"
"$native/bench/record_tap_bench"
echo "== i686 Windows build under Wine"
export WINEPREFIX=${BENCH_WINEPREFIX:-/tmp/lumbra-bench-prefix} WINEARCH=win32 WINEDEBUG=-all
export WINEDLLOVERRIDES="winealsa.drv=d;winepulse.drv=d;mscoree=d;mshtml=d"
wine "$windows/bin/buffer_switch_bench.exe"
# A driver's thread runs at real-time priority; Wine gives a time-critical
# thread none of its own, so the recording benchmark runs under SCHED_FIFO
# where that is allowed (the native one raises its tapping thread itself).
realtime=()
if chrt -f 10 true 2>/dev/null; then realtime=(chrt -f 10); fi
"${realtime[@]}" wine "$windows/bin/record_tap_bench.exe"
wine "$windows/bin/state_file_bench.exe"
