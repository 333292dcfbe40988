#!/usr/bin/env bash
# The soak, run on demand (not part of the test run): random commands at the
# real Lumbra.exe for a while with the capture driver running (driver and
# output picks, rate keys, MIDI port toggles, keys, recordings, editor F1/F2).
# Fails when the host crashes or hangs, when a recording does not read
# cleanly, or when its handle, GDI, USER or memory figures at the end exceed
# those after the first minute by more than a small margin; prints them.
#   tools/soak.sh [--arch i686|x86_64] [seconds]     (the 32-bit build, 600 s by default)
set -euo pipefail
cd "$(dirname "$0")/.."
. tools/arch-option.sh
. tools/capture-driver.sh
parse_arch_option "$@"
seconds=600
run=0
for option in "${other_args[@]}"; do
    case "$option" in
    --run) run=1 ;;
    *) seconds=$option ;;
    esac
done
bin=build/windows-$arch/bin

if [ "$run" = 0 ]; then
    tools/install-deps.sh
    cmake --preset "windows-$arch" >/dev/null
    cmake --build --preset "windows-$arch" -j "$(nproc)" --target Lumbra LumbraDemo CaptureAsio lumbra_session
    exec xvfb-run -a -s "-screen 0 1280x1024x24" "$0" --arch "$arch" "$seconds" --run
fi

export LUMBRA_UNMANAGED_WINDOWS=1
# The loader of this architecture writes the registry view this Lumbra.exe reads.
. tools/wine-session.sh "$arch"
register_capture_driver "$bin/CaptureAsio.dll"
# A second catalog entry for the same driver, so driver picks switch.
clsid=$("$wine_loader" reg query 'HKLM\Software\ASIO\Capture ASIO' /v clsid 2>/dev/null | sed -n 's/.*REG_SZ *//p' |
    tr -d '\r')
"$wine_loader" reg add 'HKLM\Software\ASIO\Capture ASIO 2' /v clsid /t REG_SZ /d "$clsid" /f >/dev/null 2>&1
"$wine_loader" reg add 'HKLM\Software\ASIO\Capture ASIO 2' /v description /t REG_SZ /d 'Capture ASIO 2' /f \
    >/dev/null 2>&1

recordings=$(mktemp -d /tmp/lumbra-soak.XXXXXX)
trap 'rm -rf "$recordings"; end_wine_session' EXIT
status=0
# The save dialog's look at every drive makes Wine note the ones it may not read.
"$wine_loader" "$bin/lumbra_session.exe" soak "$seconds" "$("$wine_loader" winepath -w "$recordings")" 2> >(grep -v 'Read access denied for device' >&2) ||
    status=1
shopt -s nullglob
files=("$recordings"/*.wav)
echo "${#files[@]} recordings"
[ ${#files[@]} -eq 0 ] || tools/check-wav.sh "${files[@]}" >/dev/null || { tools/check-wav.sh "${files[@]}" | grep FAIL; status=1; }
[ $status -eq 0 ] && echo "soak passed" || echo "soak FAILED"
exit $status
