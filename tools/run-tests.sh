#!/usr/bin/env bash
# Installs what is missing, builds, runs every test: native first
# (sanitizers), then each Windows build under Wine in a fresh WINEPREFIX of its
# architecture. Takes the architectures to test, i686 and x86_64 by default.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ $# -eq 0 ]; then architectures=(i686 x86_64); else architectures=("$@"); fi
for arch in "${architectures[@]}"; do
    case "$arch" in
    i686 | x86_64) ;;
    *) echo "usage: tools/run-tests.sh [i686] [x86_64]" >&2; exit 2 ;;
    esac
done
# The machine may be shared: at most 8 compilers at a time.
jobs=$(( $(nproc) < 8 ? $(nproc) : 8 ))

tools/install-deps.sh

cmake --preset native >/dev/null
cmake --build --preset native -j "$jobs"
ctest --preset native -j "$jobs"

for arch in "${architectures[@]}"; do
    cmake --preset "windows-$arch" >/dev/null
    cmake --build --preset "windows-$arch" -j "$jobs"
done

# The Windows tests of one build share one registry (the prefix), so they run
# one at a time; then its release zip is played as a user meets it.
for arch in "${architectures[@]}"; do
    echo "== Windows tests, $arch, under Wine"
    xvfb-run -a -s "-screen 0 1280x1024x24" bash -c '
        set -euo pipefail
        export LUMBRA_UNMANAGED_WINDOWS=1
        . tools/wine-session.sh "$1"
        "$wine_loader" "build/windows-$1/bin/desktop_keeper.exe" >/dev/null 2>&1 &
        ctest --preset "windows-$1" -j 1
        tools/test-release.sh --arch "$1"
    ' windows-tests "$arch"
done
