#!/usr/bin/env bash
# Builds the Windows side and runs Lumbra.exe under Wine with the demo
# instrument beside it and the capture ASIO driver installed and chosen, so it
# plays on a machine without an audio interface.
#
# With $DISPLAY set, the window opens there to be played. Without one, the host
# runs headless under Xvfb and plays itself: a short phrase on the computer
# keyboard, recorded through the record menu and the save dialog; it then
# prints where it left the WAV file and a picture of the window.
set -euo pipefail
cd "$(dirname "$0")/.."
bin=build/windows-i686/bin
out=build/first-run

case "${1:-}" in
--on-display)
    . tools/wine-session.sh
    wine regsvr32 /s "$bin/CaptureAsio.dll"
    wine reg add 'HKLM\Software\Quovix software\Zendry\Lumbra' /v 'Last ASIO' /t REG_SZ /d 'Capture ASIO' /f >/dev/null 2>&1
    echo "playing through the capture ASIO driver (Last ASIO = Capture ASIO)"
    exec wine "$bin/Lumbra.exe"
    ;;
--headless)
    # Wine draws the caption and menu bar of unmanaged windows itself, which
    # is what the picture shows.
    export LUMBRA_UNMANAGED_WINDOWS=1
    . tools/wine-session.sh
    wine regsvr32 /s "$bin/CaptureAsio.dll"
    wine reg add 'HKLM\Software\Quovix software\Zendry\Lumbra' /v 'Last ASIO' /t REG_SZ /d 'Capture ASIO' /f >/dev/null 2>&1
    mkdir -p "$out"
    rm -f "$out"/lumbra-first-run.*
    wav=$PWD/$out/lumbra-first-run.wav
    # The save dialog's look at every drive makes Wine note the ones it may not read.
    wine "$bin/lumbra_session.exe" play "$(winepath -w "$wav")" "$(winepath -w "$PWD/$out/lumbra-first-run.bmp")" \
        2> >(grep -v 'Read access denied for device' >&2)
    python3 tools/bmp_to_png.py "$out/lumbra-first-run.bmp" "$out/lumbra-first-run.png"
    rm -f "$out/lumbra-first-run.bmp"
    sndfile-info "$wav" | grep -E 'Sample Rate|Frames|Channels|Format' || true
    echo "recorded: $wav"
    echo "picture:  $PWD/$out/lumbra-first-run.png"
    exit 0
    ;;
esac

tools/install-deps.sh
cmake --preset windows-i686 >/dev/null
if [ -n "${DISPLAY:-}" ]; then
    cmake --build --preset windows-i686 -j "$(nproc)" --target Lumbra LumbraDemo CaptureAsio
    echo "running Lumbra.exe on display $DISPLAY"
    exec "$0" --on-display
fi
cmake --build --preset windows-i686 -j "$(nproc)" --target Lumbra LumbraDemo CaptureAsio lumbra_session
echo "no DISPLAY set: Lumbra.exe plays itself headless under Xvfb"
exec xvfb-run -a -s "-screen 0 1280x1024x24" "$0" --headless
