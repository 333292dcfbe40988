#!/usr/bin/env bash
# The release zip as a user meets it: unpacked into a fresh folder, its
# capture driver registered in a fresh Wine prefix, Lumbra.exe started from
# there with nothing else around. Passes when the host opened the instrument,
# the driver played it, and the host quit cleanly on a close request.
#   tools/test-release.sh [--arch i686|x86_64]      (needs $DISPLAY)
set -euo pipefail
cd "$(dirname "$0")/.."
. tools/arch-option.sh
. tools/capture-driver.sh
parse_only_arch_option "$@"
zip_file=$(tools/make-release.sh --arch "$arch" | tail -n 1)

work=$(mktemp -d /tmp/lumbra-release.XXXXXX)
trap 'rm -rf "$work"' EXIT
(cd "$work" && unzip -q "$zip_file")
folder=$work/Lumbra
for file in Lumbra.exe Lumbra.dll CaptureAsio.dll ReadMe.txt; do
    [ -f "$folder/$file" ] || { echo "release: $file missing from the zip" >&2; exit 1; }
done

(
    # The loader of this architecture: it registers the driver and writes the
    # setting in the registry view that this Lumbra.exe reads.
    . tools/wine-session.sh "$arch"
    cd "$folder"
    register_capture_driver CaptureAsio.dll
    export CAPTURE_ASIO_CONFIG=$work/capture.cfg LUMBRA_DEMO_LOG=$work/demo.log
    echo "call_log = $work/driver.log" >"$CAPTURE_ASIO_CONFIG"
    "$wine_loader" Lumbra.exe &
    host=$!
    played=0
    for _ in $(seq 100); do
        if grep -q '^process ' "$work/demo.log" 2>/dev/null && grep -q '^bufferSwitch' "$work/driver.log" 2>/dev/null; then
            played=1
            break
        fi
        sleep 0.1
    done
    # A close request, as the window's close box sends it.
    "$wine_loader" taskkill /im Lumbra.exe >/dev/null 2>&1 || true
    status=0
    wait "$host" || status=$?
    [ "$played" = 1 ] || { echo "release: Lumbra.exe did not play the instrument through the capture driver" >&2; exit 1; }
    [ "$status" = 0 ] || { echo "release: Lumbra.exe ended with $status" >&2; exit 1; }
    grep -q '^dispatcher 1 ' "$work/demo.log" || { echo "release: the instrument was not closed on quit" >&2; exit 1; }
    echo "release: $(basename "$zip_file") unpacks, registers its driver, plays and quits"
)
