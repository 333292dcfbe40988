#!/usr/bin/env bash
# The soak, run on demand (not part of the test run): random commands at the
# real Lumbra.exe for a while with the capture driver running (driver and
# output picks, rate keys, MIDI port toggles, keys, recordings, editor F1/F2).
# Fails when the host crashes or hangs, when a recording does not read
# cleanly, or when its handle, GDI, USER or memory figures at the end exceed
# those after the first minute by more than a small margin; prints them.
#   tools/soak.sh [seconds]        (default 600)
set -euo pipefail
cd "$(dirname "$0")/.."
bin=build/windows-i686/bin
seconds=${1:-600}

if [ "${2:-}" != --run ]; then
    tools/install-deps.sh
    cmake --preset windows-i686 >/dev/null
    cmake --build --preset windows-i686 -j "$(nproc)" --target Lumbra LumbraDemo CaptureAsio lumbra_session
    exec xvfb-run -a -s "-screen 0 1280x1024x24" "$0" "$seconds" --run
fi

export LUMBRA_UNMANAGED_WINDOWS=1
. tools/wine-session.sh
wine regsvr32 /s "$bin/CaptureAsio.dll"
# A second catalog entry for the same driver, so driver picks switch.
clsid=$(wine reg query 'HKLM\Software\ASIO\Capture ASIO' /v clsid 2>/dev/null | sed -n 's/.*REG_SZ *//p' | tr -d '\r')
wine reg add 'HKLM\Software\ASIO\Capture ASIO 2' /v clsid /t REG_SZ /d "$clsid" /f >/dev/null 2>&1
wine reg add 'HKLM\Software\ASIO\Capture ASIO 2' /v description /t REG_SZ /d 'Capture ASIO 2' /f >/dev/null 2>&1
wine reg add 'HKLM\Software\Quovix software\Zendry\Lumbra' /v 'Last ASIO' /t REG_SZ /d 'Capture ASIO' /f >/dev/null 2>&1

recordings=$(mktemp -d /tmp/lumbra-soak.XXXXXX)
trap 'rm -rf "$recordings"; end_wine_session' EXIT
status=0
# The save dialog's look at every drive makes Wine note the ones it may not read.
wine "$bin/lumbra_session.exe" soak "$seconds" "$(winepath -w "$recordings")" 2> >(grep -v 'Read access denied for device' >&2) ||
    status=1
shopt -s nullglob
files=("$recordings"/*.wav)
echo "${#files[@]} recordings"
[ ${#files[@]} -eq 0 ] || tools/check-wav.sh "${files[@]}" >/dev/null || { tools/check-wav.sh "${files[@]}" | grep FAIL; status=1; }
[ $status -eq 0 ] && echo "soak passed" || echo "soak FAILED"
exit $status
