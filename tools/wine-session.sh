# Sourced: gives this shell a fresh 32-bit WINEPREFIX and a persistent
# wineserver for the rest of the run, both removed when the shell exits. The
# caller runs under a display (xvfb-run or a real $DISPLAY) already, since the
# wineserver must start with one.
: "${DISPLAY:?wine-session needs a display}"
wine_session_dir=$(mktemp -d /tmp/lumbra-wine.XXXXXX)
end_wine_session() {
    wineserver -k 2>/dev/null || true
    rm -rf "$wine_session_dir"
}
trap end_wine_session EXIT
trap 'exit 130' INT TERM

export WINEPREFIX="$wine_session_dir/prefix"
export WINEARCH=win32
export WINEDEBUG=-all
# No sound system here, and no debugger that would hold a crashed test open.
export WINEDLLOVERRIDES="winealsa.drv=d;winepulse.drv=d;mscoree=d;mshtml=d;winedbg.exe=d"
# A persistent wineserver makes each test process start in well under 0.1 s.
mkdir -p "$WINEPREFIX"
wineserver -p
wineboot -i >/dev/null 2>&1
# Under Xvfb there is no window manager, and Wine waits 2 s whenever a managed
# window is hidden or destroyed: test runs make windows unmanaged.
if [ "${LUMBRA_UNMANAGED_WINDOWS:-0}" = 1 ]; then
    wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1
fi
