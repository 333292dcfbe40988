# Sourced with the architecture of the build it runs, i686 (the default) or
# x86_64: gives this shell a fresh WINEPREFIX of that architecture and a
# persistent wineserver for the rest of the run, both removed when the shell
# exits. $wine_loader is the Wine loader for that architecture: in a 64-bit
# prefix the plain `wine` command starts the 32-bit tools (reg, regsvr32),
# which write the 32-bit registry view, where a 64-bit host finds nothing.
# The caller runs under a display (xvfb-run or a real $DISPLAY) already, since
# the wineserver must start with one.
: "${DISPLAY:?wine-session needs a display}"
case "${1:-i686}" in
i686)
    export WINEARCH=win32
    wine_loader=/usr/lib/wine/wine
    ;;
x86_64)
    export WINEARCH=win64
    wine_loader=/usr/lib/wine/wine64
    ;;
*)
    echo "wine-session: the architecture is i686 or x86_64, not '$1'" >&2
    return 2
    ;;
esac
# Without its loader Wine cannot start the programs, and may still exit 0.
if [ ! -x "$wine_loader" ]; then
    echo "wine-session: $wine_loader is missing (tools/install-deps.sh installs it)" >&2
    return 1
fi

wine_session_dir=$(mktemp -d /tmp/lumbra-wine.XXXXXX)
end_wine_session() {
    wineserver -k 2>/dev/null || true
    rm -rf "$wine_session_dir"
}
trap end_wine_session EXIT
trap 'exit 130' INT TERM

export WINEPREFIX="$wine_session_dir/prefix"
export WINEDEBUG=-all
# No sound system here, and no debugger that would hold a crashed test open.
export WINEDLLOVERRIDES="winealsa.drv=d;winepulse.drv=d;mscoree=d;mshtml=d;winedbg.exe=d"
# A persistent wineserver makes each test process start in well under 0.1 s.
mkdir -p "$WINEPREFIX"
wineserver -p
"$wine_loader" wineboot -i >/dev/null 2>&1
# Under Xvfb there is no window manager, and Wine waits 2 s whenever a managed
# window is hidden or destroyed: test runs make windows unmanaged.
if [ "${LUMBRA_UNMANAGED_WINDOWS:-0}" = 1 ]; then
    "$wine_loader" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1
fi
