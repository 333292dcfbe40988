#!/usr/bin/env bash
# Builds the Windows side and runs Lumbra.exe under Wine with the demo
# instrument beside it and the capture ASIO driver installed and chosen, so it
# plays on a machine without an audio interface.
#
#   tools/run-host.sh [--arch i686|x86_64]     the 32-bit build by default
#
# With $DISPLAY set, the window opens there to be played. Without one, the host
# runs headless under Xvfb and plays itself: a short phrase on the computer
# keyboard, recorded through the record menu and the save dialog; it then
# prints where it left the WAV file and a picture of the window.
set -euo pipefail
cd "$(dirname "$0")/.."

. tools/arch-option.sh
. tools/capture-driver.sh
parse_arch_option "$@"
mode=build
for option in "${other_args[@]}"; do
    case "$option" in
    --on-display | --headless) mode=${option#--} ;;
    *) echo "usage: tools/run-host.sh [--arch i686|x86_64]" >&2; exit 2 ;;
    esac
done
bin=build/windows-$arch/bin
out=build/first-run

# A fresh prefix of this architecture with the capture driver registered and
# chosen by this architecture's loader, which writes the registry view that
# this Lumbra.exe reads.
start_session_with_capture_driver() {
    . tools/wine-session.sh "$arch"
    register_capture_driver "$bin/CaptureAsio.dll"
}

case "$mode" in
on-display)
    start_session_with_capture_driver
    echo "playing through the capture ASIO driver (Last ASIO = Capture ASIO)"
    # Not exec'd: the session removes its prefix and wineserver when the host ends.
    "$wine_loader" "$bin/Lumbra.exe"
    exit 0
    ;;
headless)
    # Wine draws the caption and menu bar of unmanaged windows itself, which
    # is what the picture shows.
    export LUMBRA_UNMANAGED_WINDOWS=1
    start_session_with_capture_driver
    mkdir -p "$out"
    rm -f "$out"/lumbra-first-run.*
    wav=$PWD/$out/lumbra-first-run.wav
    # The save dialog's look at every drive makes Wine note the ones it may not read.
    "$wine_loader" "$bin/lumbra_session.exe" play "$("$wine_loader" winepath -w "$wav")" \
        "$("$wine_loader" winepath -w "$PWD/$out/lumbra-first-run.bmp")" 2> >(grep -v 'Read access denied for device' >&2)
    python3 tools/bmp_to_png.py "$out/lumbra-first-run.bmp" "$out/lumbra-first-run.png"
    rm -f "$out/lumbra-first-run.bmp"
    sndfile-info "$wav" | grep -E 'Sample Rate|Frames|Channels|Format' || true
    echo "recorded: $wav"
    echo "picture:  $PWD/$out/lumbra-first-run.png"
    exit 0
    ;;
esac

tools/install-deps.sh
cmake --preset "windows-$arch" >/dev/null
if [ -n "${DISPLAY:-}" ]; then
    cmake --build --preset "windows-$arch" -j "$(nproc)" --target Lumbra LumbraDemo CaptureAsio
    echo "running the $arch Lumbra.exe on display $DISPLAY"
    exec "$0" --arch "$arch" --on-display
fi
cmake --build --preset "windows-$arch" -j "$(nproc)" --target Lumbra LumbraDemo CaptureAsio lumbra_session
echo "no DISPLAY set: the $arch Lumbra.exe plays itself headless under Xvfb"
exec xvfb-run -a -s "-screen 0 1280x1024x24" "$0" --arch "$arch" --headless
