#!/usr/bin/env bash
# Measures the longest silence in the output pair around a rate key (F4)
# that stops a take, on a disk that answers and on one that does not answer
# for 3 s: the stalling test build of the host with the capture driver, the
# silence read from what the driver captured, blocks at their real-time pace.
# Not part of the test run (a figure, not a verdict).
#   tools/measure-silent-disk.sh [--arch i686|x86_64] [runs]
set -euo pipefail
cd "$(dirname "$0")/.."
. tools/arch-option.sh
parse_arch_option "$@"
runs=${other_args[0]:-5}
cmake --preset "windows-$arch" >/dev/null
cmake --build --preset "windows-$arch" -j 4 --target recording_end_to_end_test >/dev/null
log=$(mktemp)
trap 'rm -f "$log"' EXIT
xvfb-run -a -s "-screen 0 1280x1024x24" bash -c '
    set -euo pipefail
    export LUMBRA_UNMANAGED_WINDOWS=1
    . tools/wine-session.sh "$1"
    "$wine_loader" "build/windows-$1/bin/recording_end_to_end_test.exe" --gtest_also_run_disabled_tests \
        --gtest_filter="*RateKeySilence*" --gtest_repeat="$2"
' measure "$arch" "$runs" >"$log" 2>&1 || { cat "$log"; exit 1; }
echo "$arch build, $runs runs of each:"
awk '/^longest silence in the pair/ { name = $6; sub(":", "", name); print name, $7 }' "$log" | sort -k1,1 -k2,2n |
    awk '{ v[$1, ++n[$1]] = $2 }
         END { for (name in n) printf "%s: median %.1f ms, longest %.1f ms\n", name, v[name, int((n[name] + 1) / 2)], v[name, n[name]] }'
