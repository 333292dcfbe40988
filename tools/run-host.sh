#!/usr/bin/env bash
# Builds the Windows side and runs Lumbra.exe under Wine with the demo
# instrument beside it and the capture ASIO driver installed, so it plays on a
# machine without an audio interface.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh
cmake --preset windows-i686 >/dev/null
cmake --build --preset windows-i686 -j "$(nproc)"

run() {
    set -euo pipefail
    . tools/wine-session.sh
    trap end_wine_session EXIT
    bin=build/windows-i686/bin
    wine regsvr32 /s "$bin/CaptureAsio.dll" || true
    wine reg add 'HKLM\Software\Quovix software\Zendry\Lumbra' /v 'Last ASIO' /t REG_SZ /d 'Capture ASIO' /f >/dev/null 2>&1 || true
    wine "$bin/Lumbra.exe"
}

if [ -n "${DISPLAY:-}" ]; then
    echo "running Lumbra.exe on display $DISPLAY"
    run
else
    echo "no DISPLAY set: running Lumbra.exe headless under Xvfb"
    export -f run
    xvfb-run -a -s "-screen 0 1280x1024x24" bash -c run
fi
