# Sourced: gives this shell a fresh 32-bit WINEPREFIX, a display and a
# persistent wineserver for the rest of the run. The caller runs under a display
# (xvfb-run or a real $DISPLAY) already, since the wineserver must start with one.
: "${DISPLAY:?wine-session needs a display}"
wine_session_dir=$(mktemp -d /tmp/lumbra-wine.XXXXXX)
export WINEPREFIX="$wine_session_dir/prefix"
export WINEARCH=win32
export WINEDEBUG=-all
export WINEDLLOVERRIDES="winealsa.drv=d;winepulse.drv=d;mscoree=d;mshtml=d"
wineboot -i >/dev/null 2>&1
# Without a window manager Wine waits 2 s whenever a managed window is hidden
# or destroyed; unmanaged windows make every message box and quit fast.
wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1
wineserver -p
end_wine_session() {
    wineserver -k 2>/dev/null || true
    rm -rf "$wine_session_dir"
}
