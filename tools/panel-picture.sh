#!/usr/bin/env bash
# The README's picture of the parameter panel: Lumbra.exe under Xvfb with the
# test instrument that has no editor, on its second program, pictured with
# its caption and menu bar into docs/lumbra-parameter-panel.png.
#
#   tools/panel-picture.sh [--arch i686|x86_64]     the 32-bit build by default
set -euo pipefail
cd "$(dirname "$0")/.."

. tools/arch-option.sh
parse_arch_option "$@"
step=build
for option in "${other_args[@]}"; do
    case "$option" in
    --under-xvfb) step=picture ;;
    *) echo "usage: tools/panel-picture.sh [--arch i686|x86_64]" >&2; exit 2 ;;
    esac
done
bin=build/windows-$arch/bin
picture=docs/lumbra-parameter-panel.png

case "$step" in
build)
    tools/install-deps.sh
    cmake --preset "windows-$arch" >/dev/null
    cmake --build --preset "windows-$arch" -j "$(( $(nproc) < 8 ? $(nproc) : 8 ))" --target lumbra_session
    exec xvfb-run -a -s "-screen 0 1280x1024x24" "$0" --arch "$arch" --under-xvfb
    ;;
picture)
    # Wine draws the caption and menu bar of unmanaged windows itself, which
    # is what the picture shows.
    export LUMBRA_UNMANAGED_WINDOWS=1
    . tools/wine-session.sh "$arch"
    bmp=$wine_session_dir/panel.bmp
    "$wine_loader" "$bin/lumbra_session.exe" panel "$("$wine_loader" winepath -w "$bmp")"
    python3 tools/bmp_to_png.py "$bmp" "$picture"
    echo "picture: $PWD/$picture"
    ;;
esac
