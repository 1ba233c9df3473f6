#!/usr/bin/env bash
# compare.sh - times lzss and unlzss against general-purpose compressors on the benchmark
# corpus, compressing and restoring.
#
#   bench/compare.sh [LZSS_BINARY]        (default: build/release/bin/lzss; unlzss beside it)
#
# Environment:
#   RUNS=3            runs per tool and file; the table shows medians
#   CORPUS=...        corpus folder (default: ../shared/corpus beside the repository)
#   BASELINE=path     another lzss binary, timed as the column "lzss-base" (before/after)
#   CHART=path        chart to write (default: build/compare.png); CHART= skips it
#   UNLZSS_BASELINE=path  another unlzss binary, timed against unlzss on the six files
#   CALLGRIND=1       also count instructions per input byte (valgrind) on the first 2 MB
#                     of silesia/dickens, for lzss and BASELINE
#   SIX=1             only the six-file comparisons and the memory figures: no table, no chart
#
# Speed is input bytes per CPU second (user + sys) of the whole process, so that other
# load on the machine disturbs it as little as possible; runs of different tools are
# interleaved. Ratio is output size / input size. RSS is the peak resident set size.
# Every compressed file is also restored, by the tool's own reader, and checked against the
# original; restoring speed is original bytes per CPU second. The last part times lzss and
# gzip -6, then unlzss and gzip -d, alternately on six files taken together.
set -euo pipefail
cd "$(dirname "$0")/.."

lzss=$(realpath "${1:-build/release/bin/lzss}")
unlzss=$(dirname "$lzss")/unlzss
runs=${RUNS:-3}
corpus=$(realpath "${CORPUS:-../shared/corpus}")
chart=${CHART-build/compare.png}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for tool in gzip zstd lz4 xz cc; do
  command -v "$tool" >/dev/null || { echo "compare.sh: $tool is not installed" >&2; exit 1; }
done
[ -x "$lzss" ] || { echo "compare.sh: no lzss binary at $lzss" >&2; exit 1; }
[ -x "$unlzss" ] || { echo "compare.sh: no unlzss binary at $unlzss" >&2; exit 1; }

# Each tool: a name, a command line in which {in} stands for the input file, and the command
# that restores what it wrote (none for lzss-base, which writes the same files as lzss).
# Commands marked with ">" write to standard output, the others take the output file name
# last.
names=(lzss)
commands=("$lzss {in}")
restorers=("$unlzss -f {in}")
if [ -n "${BASELINE:-}" ]; then
  names+=(lzss-base)
  commands+=("$(realpath "$BASELINE") {in}")
  restorers+=("")
fi
names+=(gzip-1 gzip-6 gzip-9 zstd-3 zstd-19 lz4-1 xz-6)
commands+=("> gzip -1 -c {in}" "> gzip -6 -c {in}" "> gzip -9 -c {in}" "> zstd -q -3 -c {in}"
  "> zstd -q -19 -c {in}" "> lz4 -q -1 -c {in}" "> xz -6 -c {in}")
restorers+=("> gzip -d -c {in}" "> gzip -d -c {in}" "> gzip -d -c {in}" "> zstd -q -d -c {in}"
  "> zstd -q -d -c {in}" "> lz4 -q -d -c {in}" "> xz -d -c {in}")

# measure TO_STDOUT OUT COMMAND...: runs one command and prints "cpu_seconds peak_kb", the
# user + system time and the peak resident size of that process alone, from wait4(), with
# microsecond resolution. A small static program, so that the memory of the measuring
# process, which the child has before it starts the tool, stays far below the tool's.
cat >"$work/measure.c" <<'EOF_C'
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
int main(int argc, char** argv) {
  if (argc < 4) return 2;
  int to_stdout = strcmp(argv[1], "1") == 0;
  char** args = calloc((size_t)argc, sizeof *args);
  int n = 0;
  for (int i = 3; i < argc; ++i) args[n++] = argv[i];
  if (!to_stdout) args[n++] = argv[2];
  pid_t pid = fork();
  if (pid == 0) {
    /* The compressed data, or else lzss's progress lines, which are not wanted here. */
    int fd = to_stdout ? open(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0644) : open("/dev/null", O_WRONLY);
    if (fd < 0 || dup2(fd, 1) < 0) _exit(127);
    execvp(args[0], args);
    _exit(127);
  }
  int status;
  struct rusage ru;
  if (pid < 0 || wait4(pid, &status, 0, &ru) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    fprintf(stderr, "compare.sh: %s failed\n", args[0]);
    return 1;
  }
  printf("%.6f %ld\n", ru.ru_utime.tv_sec + ru.ru_stime.tv_sec + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6,
         ru.ru_maxrss);
  return 0;
}
EOF_C
cc -O2 -static -o "$work/measure" "$work/measure.c"
measure() { "$work/measure" "$@"; }

# Runs command line $1 on file $2 once; prints "cpu_seconds peak_kb output_bytes".
run_command() {
  local cmd=$1 to_stdout=0
  if [ "${cmd:0:2}" = "> " ]; then
    to_stdout=1
    cmd=${cmd:2}
  fi
  local -a argv
  read -r -a argv <<<"${cmd//\{in\}/$2}"
  # A new output every time: no tool pays for truncating the last run's, and none refuses
  # to replace it.
  rm -f "$work/out"
  echo "$(measure "$to_stdout" "$work/out" "${argv[@]}") $(stat -c %s "$work/out")"
}
# Compresses file $2 with tool number $1, or restores file $2 with its reader.
run_once() { run_command "${commands[$1]}" "$2"; }
restore_once() { run_command "${restorers[$1]}" "$2"; }

median() { sort -g | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }

mapfile -t files < <(find "$corpus" -type f ! -name '*.md' | sort)
echo "lzss: $lzss"
echo "corpus: $corpus (${#files[@]} files), $runs runs per tool and file, medians"
six_only=${SIX:-0}
[ "$six_only" = 1 ] && chart=
echo

# Per file: median CPU seconds, median peak KB and the output size of every tool, and the
# median CPU seconds of restoring its output.
declare -A cpu rss out dcpu
table_files=("${files[@]}")
[ "$six_only" = 1 ] && table_files=()
for f in "${table_files[@]}"; do
  for ((round = 0; round < runs; ++round)); do
    for i in "${!names[@]}"; do
      run_once "$i" "$f" >>"$work/$i.samples"
      cp "$work/out" "$work/packed.$i"
    done
  done
  for ((round = 0; round < runs; ++round)); do
    for i in "${!names[@]}"; do
      [ -n "${restorers[$i]}" ] || continue
      restore_once "$i" "$work/packed.$i" >>"$work/$i.restores"
      cmp -s "$work/out" "$f" || { echo "compare.sh: ${names[$i]} does not restore $f" >&2; exit 1; }
    done
  done
  for i in "${!names[@]}"; do
    cpu[$f,$i]=$(awk '{print $1}' "$work/$i.samples" | median)
    rss[$f,$i]=$(awk '{print $2}' "$work/$i.samples" | median)
    out[$f,$i]=$(awk '{print $3; exit}' "$work/$i.samples")
    if [ -n "${restorers[$i]}" ]; then
      dcpu[$f,$i]=$(awk '{print $1}' "$work/$i.restores" | median)
      rm "$work/$i.restores"
    fi
    rm "$work/$i.samples" "$work/packed.$i"
  done
done

# The table: one row per file, then the whole corpus.
if [ "$six_only" != 1 ]; then
header="| file | size |"
rule="|---|---:|"
for name in "${names[@]}"; do
  header+=" $name MB/s | ratio | RSS MiB | restore MB/s |"
  rule+="---:|---:|---:|---:|"
done
echo "$header"
echo "$rule"
declare -A total_cpu total_dcpu total_out max_rss
total_in=0
for f in "${files[@]}"; do
  size=$(stat -c %s "$f")
  total_in=$((total_in + size))
  row="| ${f#"$corpus"/} | $size |"
  for i in "${!names[@]}"; do
    c=${cpu[$f,$i]} o=${out[$f,$i]} k=${rss[$f,$i]}
    total_cpu[$i]=$(echo "${total_cpu[$i]:-0} + $c" | bc)
    total_out[$i]=$((${total_out[$i]:-0} + o))
    [ "$k" -gt "${max_rss[$i]:-0}" ] && max_rss[$i]=$k
    row+=$(awk -v s="$size" -v c="$c" -v o="$o" -v k="$k" \
      'BEGIN {printf " %.1f | %.3f | %.2f |", s / c / 1e6, o / s, k / 1024}')
    if [ -n "${restorers[$i]}" ]; then
      d=${dcpu[$f,$i]}
      total_dcpu[$i]=$(echo "${total_dcpu[$i]:-0} + $d" | bc)
      row+=$(awk -v s="$size" -v d="$d" 'BEGIN {printf " %.1f |", s / d / 1e6}')
    else
      row+=" - |"
    fi
  done
  echo "$row"
done
row="| **all files** | $total_in |"
: >"$work/points"
: >"$work/restore-points"
for i in "${!names[@]}"; do
  row+=$(awk -v s="$total_in" -v c="${total_cpu[$i]}" -v o="${total_out[$i]}" -v k="${max_rss[$i]}" \
    'BEGIN {printf " **%.1f** | **%.3f** | **%.2f** |", s / c / 1e6, o / s, k / 1024}')
  awk -v n="${names[$i]}" -v s="$total_in" -v c="${total_cpu[$i]}" -v o="${total_out[$i]}" \
    'BEGIN {printf "%s %.3f %.4f\n", n, s / c / 1e6, o / s}' >>"$work/points"
  if [ -n "${restorers[$i]}" ]; then
    row+=$(awk -v s="$total_in" -v d="${total_dcpu[$i]}" 'BEGIN {printf " **%.1f** |", s / d / 1e6}')
    awk -v n="${names[$i]}" -v s="$total_in" -v d="${total_dcpu[$i]}" -v o="${total_out[$i]}" \
      'BEGIN {printf "%s %.3f %.4f\n", n, s / d / 1e6, o / s}' >>"$work/restore-points"
  else
    row+=" - |"
  fi
done
echo "$row"
echo
echo "RSS is the largest median over the files in the last row; speed and ratio are totals."
fi

# Six files together, lzss and gzip -6 alternating in every round, then restoring what they
# wrote, unlzss and gzip -d alternating.
six=(silesia/dickens silesia/xml silesia/x-ray silesia/osdb large/E.coli canterbury/kennedy.xls)
gzip6=-1
for i in "${!names[@]}"; do [ "${names[$i]}" = gzip-6 ] && gzip6=$i; done
six_bytes=0
for f in "${six[@]}"; do six_bytes=$((six_bytes + $(stat -c %s "$corpus/$f"))); done
# alternate STEP A_NAME B_NAME A_TOOL B_TOOL FILES...: `STEP tool file` for tool A, then B,
# on each file, for $runs rounds; prints the median CPU seconds of both over all files.
alternate() {
  local step=$1 a_name=$2 b_name=$3 a_tool=$4 b_tool=$5 a b
  shift 5
  for ((round = 0; round < runs; ++round)); do
    a=0 b=0
    for f in "$@"; do
      a=$(echo "$a + $("$step" "$a_tool" "$f" | awk '{print $1}')" | bc)
      b=$(echo "$b + $("$step" "$b_tool" "$f" | awk '{print $1}')" | bc)
    done
    echo "$a $b"
  done >"$work/rounds"
  a=$(awk '{print $1}' "$work/rounds" | median)
  b=$(awk '{print $2}' "$work/rounds" | median)
  awk -v s="$six_bytes" -v a="$a" -v b="$b" -v an="$a_name" -v bn="$b_name" 'BEGIN {
    printf "  %-7s %.3f CPU s  %.1f MB/s\n  %-7s %.3f CPU s  %.1f MB/s\n  %s / %s speed: %.2fx\n",
           an, a, s / a / 1e6, bn, b, s / b / 1e6, an, bn, b / a }'
}
echo
echo "Six files together (${six[*]}), $six_bytes bytes, $runs alternating rounds, medians:"
originals=()
for f in "${six[@]}"; do originals+=("$corpus/$f"); done
alternate run_once lzss gzip-6 0 "$gzip6" "${originals[@]}"

packed=()
for f in "${six[@]}"; do
  run_once 0 "$corpus/$f" >/dev/null
  mv "$work/out" "$work/six.$(basename "$f")"
  run_once "$gzip6" "$corpus/$f" >/dev/null
  mv "$work/out" "$work/six.$(basename "$f").gz"
  packed+=("$work/six.$(basename "$f")")
done
# The restoring step of each tool takes its own file: lzss's, or gzip's beside it.
restore_six() { if [ "$1" = 0 ]; then restore_once 0 "$2"; else restore_once "$1" "$2.gz"; fi; }
echo
echo "Restoring the same six files (lzss's files and gzip -6's), $runs alternating rounds, medians:"
alternate restore_six unlzss "gzip -d" 0 "$gzip6" "${packed[@]}"
if [ -n "${UNLZSS_BASELINE:-}" ]; then
  restorers+=("$(realpath "$UNLZSS_BASELINE") {in}")
  echo
  echo "Restoring lzss's six files, unlzss against $UNLZSS_BASELINE, $runs alternating rounds, medians:"
  alternate restore_once unlzss base 0 $((${#restorers[@]} - 1)) "${packed[@]}"
fi

# Peak memory of lzss and unlzss for a tiny and a large input: the storage is fixed.
head -c 1000 "${files[0]}" >"$work/in-1k"
while [ "$(stat -c %s "$work/in-50m" 2>/dev/null || echo 0)" -lt 50000000 ]; do
  cat "${files[@]}" >>"$work/in-50m"
done
truncate -s 50000000 "$work/in-50m"
echo
echo "Peak resident size, median of $runs runs:"
for input in in-1k in-50m; do
  for ((round = 0; round < runs; ++round)); do
    run_once 0 "$work/$input" | awk '{print $2}'
    cp "$work/out" "$work/$input.lzss"
  done | median | awk -v n="$input" '{printf "  lzss   %-6s %d KiB\n", n, $1}'
  for ((round = 0; round < runs; ++round)); do restore_once 0 "$work/$input.lzss" | awk '{print $2}'; done |
    median | awk -v n="$input" '{printf "  unlzss %-6s %d KiB (restored size)\n", n, $1}'
done
rm -f "$work/in-50m" "$work/in-50m.lzss"

if [ -n "${BASELINE:-}" ] && [ "$six_only" != 1 ]; then
  echo
  echo "Files where lzss took more CPU time than lzss-base (median):"
  slower=0
  for f in "${files[@]}"; do
    if [ "$(echo "${cpu[$f,0]} > ${cpu[$f,1]}" | bc)" = 1 ]; then
      echo "  ${f#"$corpus"/}: ${cpu[$f,0]} s against ${cpu[$f,1]} s"
      slower=1
    fi
  done
  [ "$slower" = 0 ] && echo "  none"
fi

if [ "${CALLGRIND:-0}" = 1 ] && command -v valgrind >/dev/null; then
  head -c 2000000 "$corpus/silesia/dickens" >"$work/dickens2m"
  echo
  echo "Instructions per input byte (callgrind), first 2 MB of silesia/dickens:"
  for bin in "$lzss" ${BASELINE:+"$(realpath "$BASELINE")"}; do
    ir=$(valgrind --tool=callgrind --callgrind-out-file="$work/cg" "$bin" "$work/dickens2m" "$work/out" 2>&1 |
      awk '/Collected/ {print $4}')
    echo "  $bin: $(echo "scale=1; $ir / 2000000" | bc)"
  done
fi

if [ -n "$chart" ] && command -v gnuplot >/dev/null; then
  mkdir -p "$(dirname "$chart")"
  # Labels go above their point, or below it when a point close by sits just above.
  place_labels() {
    awk '{n[NR] = $1; x[NR] = $2; y[NR] = $3}
      END {
        for (i = 1; i <= NR; ++i) {
          dy = 1
          for (j = 1; j <= NR; ++j) {
            d = log(x[i] / x[j]) / log(10)
            if (j != i && d < 0.3 && d > -0.3 && y[j] > y[i] && y[j] - y[i] < 0.04) dy = -1
          }
          print n[i], x[i], y[i], dy
        }
      }' "$1"
  }
  place_labels "$work/points" >"$work/labels"
  place_labels "$work/restore-points" >"$work/restore-labels"
  gnuplot <<EOF
set terminal pngcairo size 720,440 font "sans,10"
set output "$chart"
set title "${#files[@]} files of $(basename "$corpus"), ${runs} runs each: compressed size against speed"
set xlabel "speed, MB of original data per CPU second (log scale)"
set ylabel "compressed size / input size"
set logscale x
set grid
set key bottom right
set offsets graph 0.08, graph 0.12, graph 0.05, graph 0.05
plot "$work/points" using 2:3 with points pointtype 7 pointsize 1.4 lc rgb "#1f77b4" title "compressing", \
     "$work/labels" using 2:(\$3 + \$4 * 0.012):1 with labels font "sans,9" notitle, \
     "$work/restore-points" using 2:3 with points pointtype 6 pointsize 1.4 lc rgb "#d62728" title "restoring", \
     "$work/restore-labels" using 2:(\$3 + \$4 * 0.012):1 with labels font "sans,9" tc rgb "#d62728" notitle
EOF
  echo
  echo "chart: $chart"
fi
