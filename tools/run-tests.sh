#!/usr/bin/env bash
# Installs what is missing, builds both sides, runs every test: native first
# (sanitizers), then the Windows build under Wine in one fresh WINEPREFIX.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

tools/install-deps.sh

cmake --preset native >/dev/null
cmake --build --preset native -j "$jobs"
ctest --preset native -j "$jobs"

cmake --preset windows-i686 >/dev/null
cmake --build --preset windows-i686 -j "$jobs"

if ! dpkg-query -W -f='${Status}' wine32:i386 2>/dev/null | grep -q 'install ok installed'; then
    echo "wine32:i386 is missing: 32-bit programs would not start" >&2
    exit 1
fi

# The Windows tests share one registry (the prefix), so they run one at a time.
exec xvfb-run -a -s "-screen 0 1280x1024x24" bash -c '
    set -euo pipefail
    export LUMBRA_UNMANAGED_WINDOWS=1
    . tools/wine-session.sh
    wine build/windows-i686/bin/desktop_keeper.exe >/dev/null 2>&1 &
    ctest --preset windows-i686 -j 1
    tools/test-release.sh
'
