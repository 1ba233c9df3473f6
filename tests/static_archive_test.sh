#!/bin/sh
# static_archive_test.sh ARCHIVE EMULATOR CORPUS NATIVE_LZSS - the release archive of a static
# build, as a user gets it: unpacked into an empty folder, its commands must be static
# executables that run with an empty environment (under the emulator's program alone, with
# none of the target's libraries, for another CPU) and compress a corpus file into the bytes
# that the build machine's lzss writes, and restore it (without the corpus, its own manual
# page).
set -eu
archive=$1 emulator=$2 corpus=$3 native=$4
# The emulator's first word: a static program needs none of its options (-L and the folder
# of the target's libraries).
run=${emulator%% *}

fail() {
  echo "static_archive_test: $*" >&2
  exit 1
}

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
tar -xzf "$archive" -C "$tmp"
name=$(basename "$archive" .tar.gz)
top=$tmp/$name
[ -d "$top" ] || fail "$archive holds no folder $name"
listing=$(cd "$tmp" && find "$name" -type f | sort)
expected="$name/LICENSE
$name/bin/lzss
$name/bin/unlzss
$name/share/man/man1/lzss.1
$name/share/man/man1/unlzss.1"
[ "$listing" = "$expected" ] || fail "$archive holds:
$listing"

for tool in lzss unlzss; do
  description=$(file -b "$top/bin/$tool")
  echo "$tool: $description"
  case "$description" in
  *"statically linked"*) ;;
  *) fail "file does not call $tool statically linked" ;;
  esac
  # ldd of a foreign CPU's program says nothing useful; of a static one here, that it is not
  # dynamic.
  if [ -z "$run" ]; then
    if ldd "$top/bin/$tool" >"$tmp/ldd" 2>&1; then
      fail "ldd lists libraries of $tool: $(cat "$tmp/ldd")"
    fi
    grep -q "not a dynamic executable" "$tmp/ldd" || fail "ldd says of $tool: $(cat "$tmp/ldd")"
  fi
done

input=$corpus/canterbury/alice29.txt
[ -f "$input" ] || input=$top/share/man/man1/lzss.1
echo "input: $input"
cp "$input" "$tmp/in"
cd "$tmp"
# shellcheck disable=SC2086 # no emulator at all is no word at all
env -i $run "$top/bin/lzss" in in.lzss >progress || fail "lzss failed"
grep -q "^Out: [0-9]* bytes$" progress || fail "lzss printed no totals"
# shellcheck disable=SC2086
env -i $run "$top/bin/unlzss" in.lzss restored || fail "unlzss failed"
cmp in restored || fail "unlzss restored other bytes"
if [ -n "$native" ] && [ -x "$native" ]; then
  "$native" in by-native >/dev/null
  cmp in.lzss by-native || fail "lzss wrote other bytes than $native"
  echo "same bytes as $native"
else
  echo "not compared with the build machine's lzss: none at '$native'"
fi
echo "$name: static, runs with an empty environment, restores what it compresses"
