#!/usr/bin/env bash
# Builds the Windows programs and packs them with their read-me into
# build/release/Lumbra-<arch>.zip (one folder, Lumbra/, inside).
#   tools/make-release.sh [--arch i686|x86_64]
set -euo pipefail
cd "$(dirname "$0")/.."
. tools/arch-option.sh
parse_only_arch_option "$@"

tools/install-deps.sh
# A build folder of its own, so the test build's settings stay as they are.
build=build/release-build-$arch
cmake --preset "windows-$arch" -B "$build" -DLUMBRA_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target Lumbra LumbraDemo CaptureAsio

bin=$build/bin
staging=build/release/$arch/Lumbra
rm -rf "build/release/$arch"
mkdir -p "$staging"
cp "$bin/Lumbra.exe" "$bin/Lumbra.dll" "$bin/CaptureAsio.dll" "$staging/"
# Windows users read it in Notepad: CRLF line ends.
sed 's/$/\r/' tools/release/ReadMe.txt >"$staging/ReadMe.txt"
zip_file=$PWD/build/release/Lumbra-$arch.zip
rm -f "$zip_file"
(cd "build/release/$arch" && zip -q -r -X "$zip_file" Lumbra)
echo "$zip_file"
