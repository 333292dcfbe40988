#!/usr/bin/env bash
# Measures how long the real Lumbra.exe takes from a quit to the end of its
# process, in each case of the quit end-to-end test (the driver's thread stuck
# in the instrument, a quit inside a box, a menu, the save dialog, the end of
# the session), in the build of one architecture under Xvfb and Wine:
#
#     tools/measure-quit.sh [--arch i686|x86_64] [rounds]
#
# Prints each case's times over the rounds (3 unless given) and the longest.
# The build is made with the presets as for the tests.
set -euo pipefail
cd "$(dirname "$0")/.."
. tools/arch-option.sh
parse_arch_option "$@"
rounds=${other_args[0]:-3}

cmake --preset "windows-$arch" >/dev/null
cmake --build --preset "windows-$arch" -j4 --target quit_end_to_end_test >/dev/null
log=$(mktemp)
trap 'rm -f "$log"' EXIT
for _ in $(seq "$rounds"); do
    xvfb-run -a -s "-screen 0 1280x1024x24" bash -c \
        "export LUMBRA_UNMANAGED_WINDOWS=1; . tools/wine-session.sh $arch;
         \"\$wine_loader\" build/windows-$arch/bin/quit_end_to_end_test.exe" >>"$log" 2>&1 || true
done
echo "== quit to process end, $arch build under Wine, $rounds rounds (ms)"
grep -a '^quit took' "$log" | sed 's/^quit took \([0-9]*\) ms: \(.*\)$/\2 \1/' | tr -d '\r' |
    awk '{ times[$1] = times[$1] " " $2; if ($2 > longest[$1]) longest[$1] = $2 }
         END { for (c in times) printf "%-40s%s   (longest %d)\n", c, times[c], longest[c] }' | sort
