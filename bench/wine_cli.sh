#!/usr/bin/env bash
# The Windows command-line tool's `kestrinseo-cli.exe rewrite -n 1` under wine: wall time from
# start to exit, median of N runs (default 20) after one unmeasured run, for each build folder
# given. Each build's kestrinseo-cli.exe (linked statically) is copied into a scratch folder
# of its own under $KESTRIN_WINE_BENCH_DIR (default build/wine-cli-bench), with its own wine
# prefix and zh_CN locale (scripts/windows/wine-session): the build folder is only read. A
# 32-bit program runs under 32-bit wine. The stand-in runs on the host and answers at once;
# the wineserver stays up between runs, as it does on a machine that runs wine programs.
#   bench/wine_cli.sh <kestrin-stand-in> <build folder>... [-n runs]
# Prints one line per build: "<build> <bits>-bit: <median> ms (min, max) over N runs".
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
stand_in=${1:?usage: bench/wine_cli.sh <kestrin-stand-in> <build folder>... [-n runs]}
shift
runs=20
builds=()
while [[ $# -gt 0 ]]; do
  if [[ $1 == -n ]]; then runs=$2; shift 2; else builds+=("$(cd "$1" && pwd)"); shift; fi
done
scratch_root=${KESTRIN_WINE_BENCH_DIR:-$here/build/wine-cli-bench}
mkdir -p "$scratch_root"
scratch_root=$(cd "$scratch_root" && pwd)

stand_in_pid=
sessions=()
finish() {
  for session in "${sessions[@]}"; do "$here/scripts/windows/wine-session" stop "$session" >/dev/null 2>&1 || true; done
  [[ -n "$stand_in_pid" ]] && kill "$stand_in_pid" 2>/dev/null || true
}
trap finish EXIT

"$stand_in" 0 >"$scratch_root/stand-in.out" 2>/dev/null &
stand_in_pid=$!
port=
for _ in $(seq 100); do
  port=$(sed -nE 's/.*listening on 127\.0\.0\.1:([0-9]+).*/\1/p' "$scratch_root/stand-in.out")
  [[ -n "$port" ]] && break
  sleep 0.1
done
[[ -n "$port" ]] || { echo "bench/wine_cli.sh: the stand-in did not start" >&2; exit 1; }
export KESTRIN_PRIMARY_HOST="127.0.0.1:$port"

# The article of scripts/bench: about 10 KB of UTF-8.
python3 - "$scratch_root/article.txt" <<'PY'
import sys
lines = ["床前明月光，疑是地上霜。举头望明月，低头思故乡。", "白日依山尽，黄河入海流。欲穷千里目，更上一层楼。",
         "春眠不觉晓，处处闻啼鸟。夜来风雨声，花落知多少。", "红豆生南国，春来发几枝。愿君多采撷，此物最相思。"]
text, i = "", 0
while len(text.encode("utf-8")) < 10 * 1024:
    text += lines[i % 4] + "\n"
    i += 1
open(sys.argv[1], "w", encoding="utf-8").write(text)
PY

for build in "${builds[@]}"; do
  program="$build/src/cli/kestrinseo-cli.exe"
  [[ -f "$program" ]] || { echo "bench/wine_cli.sh: no $program" >&2; exit 1; }
  if file -b "$program" | grep -q 'Intel 80386'; then arch=win32 bits=32; else arch=win64 bits=64; fi
  scratch="$scratch_root/$(basename "$build")"
  mkdir -p "$scratch"
  cp "$program" "$scratch/kestrinseo-cli.exe"
  cp "$scratch_root/article.txt" "$scratch/article.txt"
  export KESTRIN_WINE_ARCH=$arch
  sessions+=("$scratch")
  "$here/scripts/windows/wine-session" start "$scratch" >/dev/null 2>&1
  # shellcheck source=../scripts/windows/wine-env
  . "$here/scripts/windows/wine-env" "$scratch"
  times=()
  for run in $(seq 0 "$runs"); do
    start=$(date +%s%N)
    (cd "$scratch" && "${kestrin_locale_env[@]}" "$kestrin_wine" kestrinseo-cli.exe rewrite -n 1 article.txt \
      </dev/null >/dev/null 2>"$scratch/run.err") ||
      { echo "bench/wine_cli.sh: $program failed:" >&2; cat "$scratch/run.err" >&2; exit 1; }
    end=$(date +%s%N)
    ((run > 0)) && times+=("$(( (end - start) / 1000 ))")
  done
  printf '%s\n' "${times[@]}" | sort -n | awk -v name="$(basename "$build")" -v bits="$bits" '
    { t[NR] = $1 / 1000 }
    END { m = NR % 2 ? t[(NR + 1) / 2] : (t[NR / 2] + t[NR / 2 + 1]) / 2
          printf "%s %s-bit: %.1f ms (min %.1f, max %.1f) over %d runs\n", name, bits, m, t[1], t[NR], NR }'
  "$here/scripts/windows/wine-session" stop "$scratch" >/dev/null 2>&1 || true
  unset KESTRIN_WINE_ARCH
done
