#!/usr/bin/env bash
# Reads every recording the end-to-end test left (tools/check-wav.sh): the
# finished ones must read without complaint, the killed host's file with no
# more than the note about its unfinished tail.
set -uo pipefail
folder=$1
check=$(dirname "$0")/../../tools/check-wav.sh
status=0
"$check" "$folder"/exit-16.wav "$folder"/exit-float.wav "$folder"/stopped-16.wav || status=1
"$check" --killed "$folder"/killed-float.wav || status=1
[ $status -eq 0 ] && echo "[  PASSED  ] 4 test files read cleanly"
exit $status
