#!/usr/bin/env bash
# Reads every recording the end-to-end test left (tools/check-wav.sh): the
# finished ones must read without complaint, the killed host's file and the
# one a quit left to a stuck writer with no more than the note about their
# unfinished tail.
set -uo pipefail
folder=$1
check=$(dirname "$0")/../../tools/check-wav.sh
status=0
"$check" "$folder"/exit-16.wav "$folder"/exit-float.wav "$folder"/stopped-16.wav \
    "$folder"/silent-disk-stop.wav "$folder"/silent-disk-rate-key.wav "$folder"/silent-disk-quit.wav || status=1
# The host gave up on a writer stuck on the disk: ended like a killed one.
"$check" --killed "$folder"/killed-float.wav "$folder"/stuck-disk-quit.wav || status=1
[ $status -eq 0 ] && echo "[  PASSED  ] 8 test files read cleanly"
exit $status
