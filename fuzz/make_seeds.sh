#!/bin/sh
# Writes the seed inputs in fuzz/seeds, one folder per fuzz target: small, deterministic, each
# aimed at one path of the coder or the reader. Run from anywhere; the files are checked in,
# so this only documents and renews them.
set -eu
cd "$(dirname "$0")/seeds"

# compress_fuzz: inputs to compress.
cd compress_fuzz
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
cd ..

# parallel_fuzz: the same inputs, whose first two bytes also choose the threads and the
# length of a block.
mkdir -p parallel_fuzz
cp compress_fuzz/* parallel_fuzz/
# Two threads, blocks of 12 positions (3 in the short ones), pushed in pieces of 75 bytes:
# the long pairs in the run of FF reach past a whole short block, which the parse must then
# pass over.
LC_ALL=C awk 'BEGIN { for (i = 0; i < 48; i++) printf "%c", i; printf "%c", 91;
             for (i = 48; i < 222; i++) printf "%c", i; for (i = 0; i < 76; i++) printf "%c", 255;
             for (i = 222; i < 256; i++) printf "%c", i }' > parallel_fuzz/pair_past_a_short_block

# decompress_fuzz: compressed files, valid and damaged, written from upper-case hex digits
# (spaces, bars and line ends ignored).
hex() {
  LC_ALL=C awk -v h="$1" 'BEGIN {
    gsub(/[ |\n]/, "", h); d = "0123456789ABCDEF"
    for (i = 1; i < length(h); i += 2)
      printf "%c", (index(d, substr(h, i, 1)) - 1) * 16 + index(d, substr(h, i + 1, 1)) - 1 }'
}
cd decompress_fuzz
: > empty
hex '00000000 00' > short_header
hex '01000000 02000000 | 01 41' > one_literal
hex '64000000 0E000000 | 01 61 EE FF 00 0F 12 0F 24 0F 36 0F 40 06' > run_of_a
hex '32000000 07000000 | 00 DC FF FF FF 11 0B' > run_of_spaces
hex '28000000 09000000 | 33 61 62 EE FF 00 0F 61 62' > period_two
hex '03000000 03000000 | 00 EE F0' > own_position
hex '02000000 03000000 | 00 ED F0' > pair_past_the_end
hex '01000000 03000000 | 01 41 42' > payload_left_over
hex 'FFFFFFFF 04000000 | 00 00 0F 00' > huge_claim
hex '42000000 3B000000 | FF 74 68 65 20 71 75 69 63 FF 6B 20 62 72 6F 77 6E 20
     FF 66 6F 78 20 6A 75 6D 70 BF 73 20 6F 76 65 72 ED F2 6C FF 61 7A 79 20 64 6F 67 3B
     FE 0C 0A 20 73 6C 65 65 70 73 03 2E 0A' > text
