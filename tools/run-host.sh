#!/usr/bin/env bash
# Builds the Windows side and runs Lumbra.exe under Wine with the demo
# instrument beside it and the capture ASIO driver installed and chosen, so it
# plays on a machine without an audio interface. Runs on $DISPLAY when set,
# otherwise headless under Xvfb.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "${1:-}" != --on-display ]; then
    tools/install-deps.sh
    cmake --preset windows-i686 >/dev/null
    cmake --build --preset windows-i686 -j "$(nproc)" --target Lumbra LumbraDemo CaptureAsio
    if [ -n "${DISPLAY:-}" ]; then
        echo "running Lumbra.exe on display $DISPLAY"
        exec "$0" --on-display
    fi
    echo "no DISPLAY set: running Lumbra.exe headless under Xvfb"
    exec xvfb-run -a -s "-screen 0 1280x1024x24" "$0" --on-display
fi

. tools/wine-session.sh
bin=build/windows-i686/bin
wine regsvr32 /s "$bin/CaptureAsio.dll"
wine reg add 'HKLM\Software\Quovix software\Zendry\Lumbra' /v 'Last ASIO' /t REG_SZ /d 'Capture ASIO' /f >/dev/null 2>&1
echo "playing through the capture ASIO driver (Last ASIO = Capture ASIO)"
wine "$bin/Lumbra.exe"
