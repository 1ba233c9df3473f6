#!/bin/sh
# Writes the seed inputs in fuzz/seeds: small, deterministic, each aimed at one path of the
# coder. Run from anywhere; the files are checked in, so this only documents and renews them.
set -eu
cd "$(dirname "$0")/seeds"
: > empty
printf 'A' > one_byte
printf '%040d' 0 | tr 0 ' ' > fill_bytes              # matches the ring's initial spaces
awk 'BEGIN { for (i = 0; i < 33; i++) printf "abc" }' > short_period
LC_ALL=C awk 'BEGIN { for (i = 0; i < 256; i++) printf "%c", i }' > all_bytes
printf 'the quick brown fox jumps over the lazy dog; the lazy dog sleeps.\n' > text
# 4400 bytes over a 4-letter alphabet from a fixed linear congruential sequence: long
# enough to wrap the 4096-byte ring, so the trees lose positions that hold input.
awk 'BEGIN { x = 1; for (i = 0; i < 4400; i++) { x = (x * 75 + 74) % 65537;
             printf "%c", 97 + int(x / 256) % 4 } }' > ring_wrap
