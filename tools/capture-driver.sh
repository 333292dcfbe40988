# Sourced after tools/wine-session.sh. `register_capture_driver DLL` registers
# the capture ASIO driver in DLL and chooses it, stored as the host's
# "Last ASIO", both through the session's loader: they land in the registry
# view of the session's architecture, the one its Lumbra.exe reads.
register_capture_driver() {
    "$wine_loader" regsvr32 /s "$1"
    "$wine_loader" reg add 'HKLM\Software\Quovix software\Zendry\Lumbra' /v 'Last ASIO' /t REG_SZ \
        /d 'Capture ASIO' /f >/dev/null 2>&1
}
