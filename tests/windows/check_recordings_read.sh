#!/usr/bin/env bash
# Reads every recording the end-to-end test left with libsndfile's sndfile-info
# and with sox. A finished file must read without a word of complaint. A file
# of a killed host ends in the bytes written after its last size update, which
# sndfile-info's parser notes as an unknown chunk; that note is all it may say,
# and both readers must still find its frames.
set -uo pipefail
folder=$1
status=0
count=0
fail() { echo "FAIL $1: $2"; status=1; }

for file in "$folder"/exit-16.wav "$folder"/exit-float.wav "$folder"/stopped-16.wav "$folder"/killed-float.wav; do
    name=$(basename "$file")
    [ -f "$file" ] || { fail "$name" "missing"; continue; }
    count=$((count + 1))
    info=$(sndfile-info "$file" 2>&1) || fail "$name" "sndfile-info exit status"
    soxed=$(sox "$file" -n 2>&1) || fail "$name" "sox exit status"
    samples=$(sox --i -s "$file" 2>&1) || fail "$name" "sox --i exit status"
    frames=$(sed -n 's/^Frames *: *//p' <<<"$info")
    case $name in
    killed-*)
        complaints=$(grep -E '\*\*\*|[Ww]arn|[Ee]rror|[Uu]nknown|[Mm]ismatch|should be' <<<"$info" |
            grep -vE 'Unknown chunk marker at position [0-9]+\. Resynching\.|\*\*\* Chunk size [0-9]+ > file length [0-9]+\. Exiting parser\.')
        ;;
    *)
        complaints=$(grep -E '\*\*\*|[Ww]arn|[Ee]rror|[Uu]nknown|[Mm]ismatch|should be' <<<"$info")
        ;;
    esac
    [ -z "$complaints" ] || fail "$name" "sndfile-info says: $complaints"
    [ -z "$soxed" ] || fail "$name" "sox says: $soxed"
    [ "${frames:-0}" -gt 0 ] || fail "$name" "sndfile-info finds no frames"
    [ "${samples:-0}" = "${frames:-x}" ] || fail "$name" "sox finds $samples frames, sndfile-info $frames"
    echo "$name: $frames frames"
done
[ $status -eq 0 ] && echo "[  PASSED  ] $count test files read cleanly"
exit $status
