#!/usr/bin/env bash
# Reads WAV files with libsndfile's sndfile-info and with sox. A finished file
# must read without a word of complaint and hold frames that both readers
# count alike. With --killed, a file whose writer was killed may also end in
# bytes written after its last size update, which sndfile-info notes as an
# unknown chunk; that note is all it may say.
#   tools/check-wav.sh [--killed] file...
set -uo pipefail
killed=0
if [ "${1:-}" = --killed ]; then killed=1; shift; fi
status=0
fail() { echo "FAIL $1: $2"; status=1; }

for file in "$@"; do
    name=$(basename "$file")
    [ -f "$file" ] || { fail "$name" "missing"; continue; }
    info=$(sndfile-info "$file" 2>&1) || fail "$name" "sndfile-info exit status"
    soxed=$(sox "$file" -n 2>&1) || fail "$name" "sox exit status"
    samples=$(sox --i -s "$file" 2>&1) || fail "$name" "sox --i exit status"
    frames=$(sed -n 's/^Frames *: *//p' <<<"$info")
    complaints=$(grep -E '\*\*\*|[Ww]arn|[Ee]rror|[Uu]nknown|[Mm]ismatch|should be' <<<"$info")
    if [ "$killed" = 1 ]; then
        complaints=$(grep -vE 'Unknown chunk marker at position [0-9]+\. Resynching\.|\*\*\* Chunk size [0-9]+ > file length [0-9]+\. Exiting parser\.' <<<"$complaints")
    fi
    [ -z "$complaints" ] || fail "$name" "sndfile-info says: $complaints"
    [ -z "$soxed" ] || fail "$name" "sox says: $soxed"
    [ "${frames:-0}" -gt 0 ] || fail "$name" "sndfile-info finds no frames"
    [ "${samples:-0}" = "${frames:-x}" ] || fail "$name" "sox finds $samples frames, sndfile-info $frames"
    echo "$name: $frames frames"
done
exit $status
